// The ports the assertion path and the halt write to: 0xCB0 (the assertion signal),
// 0xE8 (a 32-bit signature) and 0x84 (a DMA page register, read as a delay).
#pragma once

#include <cstdint>
#include <vector>

#include "Board/Devices.h"

namespace reservemem {

class DebugSignalPorts : public IoDevice {
 public:
  static constexpr uint16_t kAssertPort = 0xCB0;
  static constexpr uint16_t kSignaturePort = 0xE8;
  static constexpr uint16_t kDelayPort = 0x84;

  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  std::string AccessName(uint64_t Address, bool) const override {
    if (Address == kAssertPort) return "assert.signal";
    if (Address == kDelayPort) return "delay.page";
    return "signature";
  }

  const std::vector<uint8_t> &AssertSignals() const { return mAssertSignals; }
  const std::vector<uint32_t> &Signatures() const { return mSignatures; }
  uint64_t DelayReads() const { return mDelayReads; }

 private:
  std::vector<uint8_t> mAssertSignals;
  std::vector<uint32_t> mSignatures;
  uint8_t mPageRegister = 0;
  uint64_t mDelayReads = 0;
};

}  // namespace reservemem
