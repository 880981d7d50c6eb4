/*
 * Serves an index and data port pair: an index write selects one of 128 bytes, which data accesses
 * then read or replace.
 */
#include "Board/Devices/Cmos.h"

namespace reservemem {

uint32_t Cmos::IoRead(uint16_t Port, uint32_t Width) {
  (void)Width;
  // The index register cannot be read back.
  return Port == kDataPort ? mBytes[mIndex] : 0xFF;
}

void Cmos::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  (void)Width;
  if (Port == kIndexPort) {
    // Seven bits keep mIndex inside the 128-byte array.
    mIndex = static_cast<uint8_t>(Value & 0x7F);
    mNmiMasked = (Value & 0x80) != 0;
  } else if (Port == kDataPort) {
    mBytes[mIndex] = static_cast<uint8_t>(Value);
  }
}

}  // namespace reservemem
