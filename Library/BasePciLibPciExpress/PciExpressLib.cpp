// PCI configuration access through the memory-mapped PCI Express window. An address
// outside the window reads all ones and drops writes, as the chipset does.
#include "Library/IoLib.h"
#include "Library/PciLib.h"

namespace {

BOOLEAN InWindow(UINTN Address, UINTN Width) {
  return Address < PCI_EXPRESS_WINDOW_SIZE && Width <= PCI_EXPRESS_WINDOW_SIZE - Address;
}

UINTN WindowAddress(UINTN Address) { return (UINTN)PCI_EXPRESS_BASE_ADDRESS + Address; }

}  // namespace

extern "C" {

UINT8 EFIAPI PciRead8(UINTN Address) { return InWindow(Address, 1) ? MmioRead8(WindowAddress(Address)) : (UINT8)0xFF; }

UINT16 EFIAPI PciRead16(UINTN Address) {
  return InWindow(Address, 2) ? MmioRead16(WindowAddress(Address)) : (UINT16)0xFFFF;
}

UINT32 EFIAPI PciRead32(UINTN Address) {
  return InWindow(Address, 4) ? MmioRead32(WindowAddress(Address)) : 0xFFFFFFFFu;
}

UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value) {
  if (InWindow(Address, 1)) {
    MmioWrite8(WindowAddress(Address), Value);
  }
  return Value;
}

UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value) {
  if (InWindow(Address, 2)) {
    MmioWrite16(WindowAddress(Address), Value);
  }
  return Value;
}

UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value) {
  if (InWindow(Address, 4)) {
    MmioWrite32(WindowAddress(Address), Value);
  }
  return Value;
}

UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData) { return PciWrite8(Address, (UINT8)(PciRead8(Address) | OrData)); }

}  // extern "C"
