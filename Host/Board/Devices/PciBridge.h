// A PCI-to-PCI bridge (type 1 header) with writable bus numbers, I/O, memory and
// prefetchable windows. It forwards an address downstream only while its command
// register enables that space and the address lies in one of its windows.
#pragma once

#include <cstdint>

#include "Board/Devices.h"

namespace reservemem {

class PciBridge : public PciConfigSpace {
 public:
  struct Programmed {
    uint32_t BusNumbers = 0;         // offset 0x18
    uint16_t IoBaseLimit = 0;        // offset 0x1C
    uint32_t MemoryBaseLimit = 0;    // offset 0x20
    uint32_t PrefetchBaseLimit = 0;  // offset 0x24
    uint16_t Command = 0;            // offset 0x04
  };

  // Io32: the I/O window has upper 16 bits at 0x30/0x32 (bit 0 of 0x1C and 0x1D set).
  PciBridge(uint16_t VendorId, uint16_t DeviceId, bool Io32 = false);
  void Program(const Programmed &Registers);

  bool ForwardsMemory(uint64_t Address) const;
  bool ForwardsIo(uint32_t Port) const;
};

}  // namespace reservemem
