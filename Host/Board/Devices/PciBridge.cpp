/*
 * Models the address filtering of a PCI-to-PCI bridge. The constructor fixes the identity bytes
 * and makes the window registers writable; Program or later configuration writes then fill them
 * in. ForwardsMemory and ForwardsIo work out the windows from the registers on each call, so a
 * reprogrammed window takes effect at once.
 */
#include "Board/Devices/PciBridge.h"

namespace reservemem {

namespace {

constexpr uint16_t kCommand = 0x04;
constexpr uint16_t kIoBase = 0x1C;
constexpr uint16_t kIoLimit = 0x1D;
constexpr uint16_t kMemoryBase = 0x20;
constexpr uint16_t kPrefetchBase = 0x24;
constexpr uint16_t kIoBaseUpper = 0x30;
constexpr uint16_t kIoLimitUpper = 0x32;

// Each 16-bit half holds address bits 31 to 20 in its upper 12 bits, and the limit is filled up to
// the end of its megabyte. 0x94F094C0 gives 0x94C00000 to 0x94FFFFFF. A base above the limit
// closes the window, while a value of 0 leaves the first megabyte open.
bool InMemoryWindow(uint32_t BaseLimit, uint64_t Address) {
  uint64_t Base = static_cast<uint64_t>(BaseLimit & 0xFFF0) << 16;
  uint64_t Limit = (static_cast<uint64_t>((BaseLimit >> 16) & 0xFFF0) << 16) | 0xFFFFF;
  return Base <= Limit && Address >= Base && Address <= Limit;
}

}  // namespace

PciBridge::PciBridge(uint16_t VendorId, uint16_t DeviceId, bool Io32) : PciConfigSpace(VendorId, DeviceId, true) {
  SetByte(0x0B, 0x06);  // class: bridge device
  SetByte(0x0A, 0x04);  // PCI-to-PCI
  SetByte(kIoBase, Io32 ? 0x01 : 0x00);
  SetByte(kIoLimit, Io32 ? 0x01 : 0x00);
  SetWriteMask(0x1B, 0xFF);  // secondary latency timer
  // Bit 0 stays out of the mask because it tells ForwardsIo whether the upper 16 bits count.
  SetWriteMask(kIoBase, 0xF0);
  SetWriteMask(kIoLimit, 0xF0);
  // Prefetchable memory base and limit.
  for (uint16_t Register : {kPrefetchBase, static_cast<uint16_t>(kPrefetchBase + 2)}) {
    SetWriteMask(Register, 0xF0);
    SetWriteMask(Register + 1, 0xFF);
  }
  if (Io32) {
    for (uint16_t Register = kIoBaseUpper; Register < kIoBaseUpper + 4; Register++) {
      SetWriteMask(Register, 0xFF);
    }
  }
}

void PciBridge::Program(const Programmed &Registers) {
  ConfigWrite(0x18, 4, Registers.BusNumbers);
  ConfigWrite(kIoBase, 2, Registers.IoBaseLimit);
  ConfigWrite(kMemoryBase, 4, Registers.MemoryBaseLimit);
  ConfigWrite(kPrefetchBase, 4, Registers.PrefetchBaseLimit);
  // The command comes last, so the windows are in place before forwarding is turned on.
  ConfigWrite(kCommand, 2, Registers.Command);
}

bool PciBridge::ForwardsMemory(uint64_t Address) const {
  if ((Byte(kCommand) & 0x02) == 0) {
    return false;
  }
  // Either window is enough. Both limits end at 0xFFFFFFFF at most, so an address above 4 GiB is
  // not forwarded.
  return InMemoryWindow(Dword(kMemoryBase), Address) || InMemoryWindow(Dword(kPrefetchBase), Address);
}

bool PciBridge::ForwardsIo(uint32_t Port) const {
  if ((Byte(kCommand) & 0x01) == 0) {
    return false;
  }
  bool Io32 = (Byte(kIoBase) & 0x01) != 0;
  // The upper four bits of each byte are port bits 15 to 12, so windows come in 4 KiB steps: 0x30
  // in both registers forwards 0x3000 to 0x3FFF.
  uint32_t Base = static_cast<uint32_t>(Byte(kIoBase) & 0xF0) << 8;
  uint32_t Limit = (static_cast<uint32_t>(Byte(kIoLimit) & 0xF0) << 8) | 0xFFF;
  if (Io32) {
    Base |= static_cast<uint32_t>(Byte(kIoBaseUpper) | (Byte(kIoBaseUpper + 1) << 8)) << 16;
    Limit |= static_cast<uint32_t>(Byte(kIoLimitUpper) | (Byte(kIoLimitUpper + 1) << 8)) << 16;
  }
  return Base <= Limit && Port >= Base && Port <= Limit;
}

}  // namespace reservemem
