// PCI configuration space over the PCI Express window at 0x80000000.
#pragma once

#include "Uefi.h"

#define PCI_EXPRESS_BASE_ADDRESS 0x80000000ULL
// 256 MB, which is 256 buses of 1 MB each.
#define PCI_EXPRESS_WINDOW_SIZE 0x10000000ULL

// Gives an offset within the window, not a full address. Bus 0, device 31, function 3, register
// 0x10 gives 0xF8000 | 0x3000 | 0x10 = 0xFB010. Fields are not masked, so an oversized one spills
// into its neighbour.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  ((((UINTN)(Bus)) << 20) | (((UINTN)(Device)) << 15) | (((UINTN)(Function)) << 12) | ((UINTN)(Register)))

extern "C" {

UINT8 EFIAPI PciRead8(UINTN Address);
UINT16 EFIAPI PciRead16(UINTN Address);
UINT32 EFIAPI PciRead32(UINTN Address);
UINT8 EFIAPI PciWrite8(UINTN Address, UINT8 Value);
UINT16 EFIAPI PciWrite16(UINTN Address, UINT16 Value);
UINT32 EFIAPI PciWrite32(UINTN Address, UINT32 Value);
UINT8 EFIAPI PciOr8(UINTN Address, UINT8 OrData);

}  // extern "C"
