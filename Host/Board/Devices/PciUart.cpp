/*
 * Puts a 16550 model behind a PCI function, reached through one memory or I/O BAR. Decodes
 * combines the command register, power state, bus reachability, upstream bridges and BAR, and
 * Register maps an address to one of the eight UART registers. The port handlers call Decodes
 * themselves and then share the memory handlers, which check only the BAR mapping.
 */
#include "Board/Devices/PciUart.h"

namespace reservemem {

namespace {

constexpr uint16_t kCommand = 0x04;
constexpr uint16_t kCapabilityPointer = 0x34;
constexpr uint16_t kPmCapability = 0x40;

}  // namespace

PciUart::PciUart(Uart16550 *Uart, const PciBus &Bus, uint8_t OwnBus, std::vector<const PciBridge *> Upstream,
                 const Setup &Initial)
    : PciConfigSpace(0x8086, 0x7A28, false),
      mUart(Uart),
      mBus(Bus),
      mOwnBus(OwnBus),
      mUpstream(std::move(Upstream)),
      mSetup(Initial) {
  SetByte(0x0B, 0x07);  // class: simple communication controller
  SetByte(0x0A, 0x00);  // serial
  SetByte(0x09, 0x02);  // 16550-compatible
  uint16_t Bar = static_cast<uint16_t>(0x10 + 4 * mSetup.BarIndex);
  // The bits left read-only tell software the BAR's size: after a write of all ones, bits 11 to 4
  // of a memory BAR still read 0, which means 4 KiB.
  if (mSetup.Memory) {
    // 4 KiB, 32-bit, non-prefetchable.
    SetWriteMask(Bar + 1, 0xF0);
    SetWriteMask(Bar + 2, 0xFF);
    SetWriteMask(Bar + 3, 0xFF);
  } else {
    // Eight ports.
    SetByte(Bar, 0x01);
    SetWriteMask(Bar, 0xF8);
    SetWriteMask(Bar + 1, 0xFF);
  }
  // Sets the whole register, so the I/O space flag in bit 0 has to be merged in again.
  SetDword(Bar, mSetup.Bar | (mSetup.Memory ? 0u : 1u));
  // Status: capabilities list; one power-management capability.
  SetByte(0x06, 0x10);
  SetByte(kCapabilityPointer, kPmCapability);
  SetByte(kPmCapability, 0x01);
  SetByte(kPmCapability + 2, 0x03);
  SetByte(kPmCsrOffset, mSetup.PowerState & 0x03);
  SetWriteMask(kPmCsrOffset, 0x03);
}

// With a stride of 4, Base + 0x0C is register 3, Base + 0x0D falls between registers, and Base +
// 0x20 would be register 8 and is refused although the BAR covers it. Index may have been written
// even when the result is false, so use it only on true.
bool PciUart::Register(uint64_t Address, uint32_t *Index) const {
  uint64_t Base = BarValue() & (mSetup.Memory ? ~0xFull : ~0x7ull);
  uint64_t Size = mSetup.Memory ? 0x1000 : 8;
  if (Address < Base || Address - Base >= Size || (Address - Base) % mSetup.Stride != 0) {
    return false;
  }
  *Index = static_cast<uint32_t>((Address - Base) / mSetup.Stride);
  return *Index < 8;
}

bool PciUart::Decodes(uint64_t Address) const {
  uint8_t Enable = mSetup.Memory ? 0x02 : 0x01;
  // A UART in any state but D0 stays silent even with its BAR and command set, so software must
  // power it up through the PMCSR first.
  if ((Byte(kCommand) & Enable) == 0 || PowerState() != 0 || !mBus.Reachable(mOwnBus)) {
    return false;
  }
  for (const PciBridge *Bridge : mUpstream) {
    if (!(mSetup.Memory ? Bridge->ForwardsMemory(Address) : Bridge->ForwardsIo(static_cast<uint32_t>(Address)))) {
      return false;
    }
  }
  uint32_t Index = 0;
  return Register(Address, &Index);
}

uint32_t PciUart::MmioRead(uint64_t Address, uint32_t Width) {
  // Recorded before the lookup, so a memory access that hits no register counts too. A port access
  // that Decodes refuses never gets here.
  mWidths.push_back(Width);
  uint32_t Index = 0;
  return Register(Address, &Index) ? mUart->Read(Index) : 0xFFFFFFFF;
}

void PciUart::MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value) {
  mWidths.push_back(Width);
  uint32_t Index = 0;
  if (Register(Address, &Index)) {
    // Only the low byte reaches the UART, whatever the access width.
    mUart->Write(Index, static_cast<uint8_t>(Value));
  }
}

uint32_t PciUart::IoRead(uint16_t Port, uint32_t Width) {
  if (!Decodes(Port)) {
    return 0xFFFFFFFF;
  }
  return MmioRead(Port, Width);
}

void PciUart::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (Decodes(Port)) {
    MmioWrite(Port, Width, Value);
  }
}

}  // namespace reservemem
