// The RTC's CMOS RAM behind index port 0x70 (bit 7 masks NMI) and data port 0x71.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Board/Devices.h"
#include "Board/Module.h"

namespace reservemem {

class Cmos : public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;

  explicit Cmos(const std::array<uint8_t, 128> &Bytes) : mBytes(Bytes) {}
  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  std::string AccessName(uint64_t Address, bool) const override {
    return Address == kIndexPort ? "cmos.index" : "cmos.data";
  }

  uint8_t Byte(uint8_t Index) const { return mBytes[Index & 0x7F]; }
  bool NmiMasked() const { return mNmiMasked; }

 private:
  std::array<uint8_t, 128> mBytes;
  uint8_t mIndex = 0;
  bool mNmiMasked = false;
};

// The board.cmos module: CMOS bytes by index. Absent bytes read 0 but the error-level mask
// (0x7A..0x7D), which is DEBUG_ERROR | DEBUG_WARN | DEBUG_INFO.
struct CmosSettings {
  std::array<uint8_t, 128> Bytes = [] {
    std::array<uint8_t, 128> Initial{};
    Initial[0x7A] = 0x42;
    Initial[0x7D] = 0x80;
    return Initial;
  }();
  // The indices the scenario gives, in the order its keys sort.
  std::vector<uint8_t> Given;
};
extern const BoardModule kCmosModule;

}  // namespace reservemem
