// The ports the assertion path and the halt write to: 0xCB0 (the assertion signal),
// 0xE8 (a 32-bit signature) and 0x84 (a DMA page register, read as a delay).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Board/Devices.h"

namespace reservemem {

class DebugSignalPorts : public IoDevice {
 public:
  static constexpr uint16_t kAssertPort = 0xCB0;
  static constexpr uint16_t kSignaturePort = 0xE8;
  static constexpr uint16_t kDelayPort = 0x84;
  // The halt reads the delay port this often before it writes its own signal.
  static constexpr uint64_t kDeadLoopDelayReads = 200000;

  struct Signal {
    uint8_t Value = 0;
    // Reads of the delay port since the previous signal (or the board's start).
    uint64_t DelayReadsBefore = 0;
    // The halt's signal, after its delay, rather than an assertion report's.
    bool FromDeadLoop() const { return DelayReadsBefore >= kDeadLoopDelayReads; }
  };

  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  std::string AccessName(uint64_t Address, bool) const override {
    if (Address == kAssertPort) return "assert.signal";
    if (Address == kDelayPort) return "delay.page";
    return "signature";
  }

  // Called with each signal once it is recorded.
  void OnSignal(std::function<void(const Signal &)> Listener) { mListener = std::move(Listener); }

  const std::vector<Signal> &Signals() const { return mSignals; }
  const std::vector<uint32_t> &Signatures() const { return mSignatures; }
  uint64_t DelayReads() const { return mDelayReads; }

 private:
  std::vector<Signal> mSignals;
  std::vector<uint32_t> mSignatures;
  std::function<void(const Signal &)> mListener;
  uint8_t mPageRegister = 0;
  uint64_t mDelayReads = 0;
  uint64_t mDelayReadsAtLastSignal = 0;
};

}  // namespace reservemem
