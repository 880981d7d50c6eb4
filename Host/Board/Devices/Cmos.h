// The RTC's CMOS RAM behind index port 0x70 (bit 7 masks NMI) and data port 0x71.
#pragma once

#include <array>
#include <cstdint>

#include "Board/Devices.h"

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

}  // namespace reservemem
