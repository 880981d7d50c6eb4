// A 16550 on PCI: one BAR (I/O, 8 registers, or memory, 4 KiB) with registers Stride
// bytes apart, a power-management capability whose PMCSR sits at 0x44, and decoding
// only in D0 with its command bit set and every upstream bridge forwarding the BAR.
#pragma once

#include <cstdint>
#include <vector>

#include "Board/Devices.h"
#include "Board/Devices/PciBridge.h"
#include "Board/Devices/Uart16550.h"

namespace reservemem {

class PciUart : public PciConfigSpace, public IoDevice, public MmioDevice {
 public:
  static constexpr uint16_t kPmCsrOffset = 0x44;
  struct Setup {
    bool Memory = true;    // a memory BAR, else an I/O BAR
    uint32_t Stride = 4;   // bytes between registers
    uint8_t BarIndex = 0;  // which BAR holds the registers; the others are unimplemented
    uint32_t Bar = 0;      // the BAR's value at reset (0: unprogrammed)
    uint8_t PowerState = 3;
  };

  PciUart(Uart16550 *Uart, const PciBus &Bus, uint8_t OwnBus, std::vector<const PciBridge *> Upstream,
          const Setup &Initial);

  uint32_t IoRead(uint16_t Port, uint32_t Width) override;
  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override;
  uint32_t MmioRead(uint64_t Address, uint32_t Width) override;
  void MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value) override;
  bool Decodes(uint64_t Address) const override;

  uint32_t BarValue() const { return Dword(static_cast<uint16_t>(0x10 + 4 * mSetup.BarIndex)); }
  uint8_t PowerState() const { return Byte(kPmCsrOffset) & 0x03; }
  // The widths of the register accesses seen, in order.
  const std::vector<uint32_t> &AccessWidths() const { return mWidths; }

 private:
  bool Register(uint64_t Address, uint32_t *Index) const;
  Uart16550 *mUart;
  const PciBus &mBus;
  uint8_t mOwnBus;
  std::vector<const PciBridge *> mUpstream;
  Setup mSetup;
  std::vector<uint32_t> mWidths;
};

}  // namespace reservemem
