// The host bridge at bus 0, device 0, function 0. The byte at 0xFC tells the serial
// output whether the reference UART works strictly (it reads 4 then).
#pragma once

#include <cstdint>

#include "Board/Devices.h"
#include "Board/Module.h"

namespace reservemem {

class HostBridge : public PciConfigSpace {
 public:
  static constexpr uint16_t kStrictModeRegister = 0xFC;

  explicit HostBridge(uint8_t Byte00FC) : PciConfigSpace(0x8086, 0x09A2, false) {
    SetByte(0x0B, 0x06);  // class: bridge device, host bridge
    SetByte(kStrictModeRegister, Byte00FC);
  }

  uint32_t ConfigRead(uint16_t Register, uint32_t Width) override {
    if (Register <= kStrictModeRegister && kStrictModeRegister < Register + Width) mStrictModeReads++;
    return PciConfigSpace::ConfigRead(Register, Width);
  }

  bool Strict() const { return Byte(kStrictModeRegister) == 4; }
  // The serial output reads the byte at the start of every write it makes.
  uint64_t StrictModeReads() const { return mStrictModeReads; }

 private:
  uint64_t mStrictModeReads = 0;
};

// The board.pci00FC module: the byte the host bridge holds at 0xFC.
extern const BoardModule kHostBridgeModule;

}  // namespace reservemem
