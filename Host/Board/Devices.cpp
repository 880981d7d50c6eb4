/*
 * Routes port, configuration-space and memory accesses to the devices attached at them, and keeps
 * the processor's MSR and CPUID tables. A configuration access finds its device by bus, device and
 * function, then needs a chain of programmed bridges back to bus 0. Every configuration space
 * shares one generation counter, which each write advances; MmioBus keeps its last page lookup
 * only while that counter stands still, because bridge and BAR registers decide what decodes an
 * address.
 */
#include "Board/Devices.h"

#include <cstring>

namespace reservemem {

namespace {

// Width is in bytes: 2 gives 0xFFFF. Widths of 4 and up are split off because shifting a 32-bit
// value by 32 is undefined.
uint32_t AllOnes(uint32_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

}  // namespace

void IoBus::Attach(uint16_t First, uint16_t Last, IoDevice *Device) {
  // Port is wider than 16 bits so that the loop ends when Last is 0xFFFF.
  for (uint32_t Port = First; Port <= Last; Port++) {
    auto &Page = mPages[Port >> 8];
    if (Page == nullptr) Page = std::make_unique<std::array<IoDevice *, 256>>();
    if ((*Page)[Port & 0xFF] == nullptr) (*Page)[Port & 0xFF] = Device;
  }
}

// Mask bits not set here stay zero, so those registers are read-only to ConfigWrite until
// SetWriteMask opens them.
PciConfigSpace::PciConfigSpace(uint16_t VendorId, uint16_t DeviceId, bool Bridge) : mBridge(Bridge) {
  mBytes[0x00] = static_cast<uint8_t>(VendorId);
  mBytes[0x01] = static_cast<uint8_t>(VendorId >> 8);
  mBytes[0x02] = static_cast<uint8_t>(DeviceId);
  mBytes[0x03] = static_cast<uint8_t>(DeviceId >> 8);
  mBytes[0x0E] = Bridge ? 0x01 : 0x00;
  // Command register: I/O, memory and bus-master enables.
  mWriteMask[0x04] = 0x07;
  if (Bridge) {
    // Bus numbers and the memory window of a type 1 header.
    for (uint16_t Register : {0x18, 0x19, 0x1A, 0x20, 0x21, 0x22, 0x23}) {
      mWriteMask[Register] = 0xFF;
    }
    // The low four bits of the window base and limit are read-only in a type 1 header, so these
    // two masks replace the 0xFF set above.
    mWriteMask[0x20] = 0xF0;
    mWriteMask[0x22] = 0xF0;
  }
}

uint32_t PciConfigSpace::ConfigRead(uint16_t Register, uint32_t Width) {
  uint32_t Value = 0;
  for (uint32_t Index = 0; Index < Width && Register + Index < mBytes.size(); Index++) {
    Value |= static_cast<uint32_t>(mBytes[Register + Index]) << (8 * Index);
  }
  return Value;
}

void PciConfigSpace::ConfigWrite(uint16_t Register, uint32_t Width, uint32_t Value) {
  for (uint32_t Index = 0; Index < Width && Register + Index < mBytes.size(); Index++) {
    uint8_t Mask = mWriteMask[Register + Index];
    uint8_t Byte = static_cast<uint8_t>(Value >> (8 * Index));
    // Bits outside the mask keep their old value: writing 0xFF to register 0x04, whose mask is
    // 0x07, sets only the low three bits.
    mBytes[Register + Index] = static_cast<uint8_t>((mBytes[Register + Index] & ~Mask) | (Byte & Mask));
  }
  sGeneration++;
  Written(Register, Width);
}

bool PciConfigSpace::ForwardsBus(uint8_t Bus) const {
  if (!mBridge) {
    return false;
  }
  uint8_t Secondary = mBytes[0x19];
  uint8_t Subordinate = mBytes[0x1A];
  // A secondary number of 0 means not yet programmed. With secondary 1 and subordinate 2, buses 1
  // and 2 are forwarded and bus 3 is not.
  return Secondary != 0 && Bus >= Secondary && Bus <= Subordinate;
}

uint32_t PciConfigSpace::Dword(uint16_t Register) const {
  uint32_t Value;
  std::memcpy(&Value, &mBytes[Register], sizeof(Value));
  return Value;
}

void PciConfigSpace::SetDword(uint16_t Register, uint32_t Value) {
  // This bypasses both the write mask and Written(). Register must be at most 4092, as there is no
  // bounds check.
  std::memcpy(&mBytes[Register], &Value, 4);
  sGeneration++;
}

void PciBus::Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciDevice *Device_) {
  // Attaching again at the same address replaces the earlier device, unlike on the I/O bus.
  mDevices[(static_cast<uint32_t>(Bus) << 8) | (static_cast<uint32_t>(Device) << 3) | Function] = Device_;
}

PciDevice *PciBus::Find(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  auto It = mDevices.find((static_cast<uint32_t>(Bus) << 8) | (static_cast<uint32_t>(Device) << 3) | Function);
  return It == mDevices.end() ? nullptr : It->second;
}

bool PciBus::Reachable(uint8_t Bus) const {
  if (Bus == 0) {
    return true;
  }
  // Walk up: some bridge on a reachable bus below this number must forward it.
  for (const auto &[Key, Device] : mDevices) {
    uint8_t DeviceBus = static_cast<uint8_t>(Key >> 8);
    // Only bridges on lower-numbered buses are tried, so the recursion ends at bus 0 even if
    // bridges are programmed in a loop.
    if (DeviceBus < Bus && Device->ForwardsBus(Bus) && Reachable(DeviceBus)) {
      return true;
    }
  }
  return false;
}

uint32_t PciBus::Read(uint64_t Address, uint32_t Width) {
  // The cast drops the bits above the bus number, such as the window's base. Offset 0x70000 is bus
  // 0, device 0x0E, function 0, register 0.
  uint8_t Bus = static_cast<uint8_t>(Address >> 20);
  uint8_t Dev = static_cast<uint8_t>((Address >> 15) & 0x1F);
  uint8_t Function = static_cast<uint8_t>((Address >> 12) & 0x7);
  uint16_t Register = static_cast<uint16_t>(Address & 0xFFF);
  PciDevice *Device = Find(Bus, Dev, Function);
  if (Device == nullptr || !Reachable(Bus) || Register + Width > 4096) {
    return AllOnes(Width);
  }
  return Device->ConfigRead(Register, Width) & AllOnes(Width);
}

void PciBus::Write(uint64_t Address, uint32_t Width, uint32_t Value) {
  uint8_t Bus = static_cast<uint8_t>(Address >> 20);
  uint8_t Dev = static_cast<uint8_t>((Address >> 15) & 0x1F);
  uint8_t Function = static_cast<uint8_t>((Address >> 12) & 0x7);
  uint16_t Register = static_cast<uint16_t>(Address & 0xFFF);
  PciDevice *Device = Find(Bus, Dev, Function);
  if (Device != nullptr && Reachable(Bus) && Register + Width <= 4096) {
    Device->ConfigWrite(Register, Width, Value & AllOnes(Width));
  }
}

void MmioBus::Attach(uint64_t Base, uint64_t Size, MmioDevice *Device) {
  mRanges.push_back({Base, Size, Device});
  // A new range may change the answer for the kept page. UINT64_MAX matches no page, since page
  // numbers have at most 52 bits.
  mCachedPage = UINT64_MAX;
}

MmioDevice *MmioBus::Search(uint64_t Address) const {
  const uint64_t Page = Address & ~static_cast<uint64_t>(0xFFF);
  MmioDevice *Found = nullptr;
  // The answer holds for the whole page when every range touching it covers it and
  // decodes by whole pages, or no range touches it at all.
  bool WholePage = true;
  for (const Range &R : mRanges) {
    const bool Touches = Page < R.Base + R.Size && R.Base < Page + 0x1000;
    if (!Touches) continue;
    const bool Covers = R.Base <= Page && Page + 0x1000 <= R.Base + R.Size;
    WholePage = WholePage && Covers && R.Device->DecodesWholePages();
    // The first range attached wins, but the loop runs on because later ranges still affect
    // WholePage.
    if (Found == nullptr && Address >= R.Base && Address - R.Base < R.Size && R.Device->Decodes(Address)) {
      Found = R.Device;
    }
  }
  if (WholePage) {
    mCachedPage = Address >> 12;
    mCachedGeneration = PciConfigSpace::Generation();
    // A null result is kept too, so repeated accesses to an empty page skip the search.
    mCachedDevice = Found;
  } else {
    mCachedPage = UINT64_MAX;
  }
  return Found;
}

uint64_t Cpu::ReadMsr(uint32_t Index) const {
  auto It = mMsrs.find(Index);
  return It == mMsrs.end() ? 0 : It->second;
}

std::array<uint32_t, 4> Cpu::Cpuid(uint32_t Leaf) const {
  auto It = mCpuid.find(Leaf);
  return It == mCpuid.end() ? std::array<uint32_t, 4>{0, 0, 0, 0} : It->second;
}

}  // namespace reservemem
