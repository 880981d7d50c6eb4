/*
 * Records assertion and signature writes in arrival order, timing each signal by the delay-port
 * reads counted since the one before.
 */
#include "Board/Devices/DebugSignalPorts.h"

namespace reservemem {

uint32_t DebugSignalPorts::IoRead(uint16_t Port, uint32_t Width) {
  (void)Width;
  if (Port == kDelayPort) {
    mDelayReads++;
    return mPageRegister;
  }
  return 0xFFFFFFFF;
}

void DebugSignalPorts::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (Port == kAssertPort) {
    mSignals.push_back({static_cast<uint8_t>(Value), mDelayReads - mDelayReadsAtLastSignal});
    mDelayReadsAtLastSignal = mDelayReads;
    if (mListener) mListener(mSignals.back());
  } else if (Port == kSignaturePort) {
    // Writes narrower than 4 bytes keep the low byte: a 2-byte 0x1234 is stored as 0x34.
    mSignatures.push_back(Width == 4 ? Value : Value & 0xFF);
  } else if (Port == kDelayPort) {
    mPageRegister = static_cast<uint8_t>(Value);
  }
}

}  // namespace reservemem
