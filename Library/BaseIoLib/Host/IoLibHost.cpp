// Port and MMIO access for the host image: the board model's buses answer.
#include "HostHardware.h"
#include "Library/IoLib.h"

extern "C" {

// Forwards each access to the gHostHardware table with its width in bytes as an argument, so one
// table entry serves all three widths. The table must be set before the first call, as the pointer
// is used unchecked. Port numbers are cut to 16 bits, while memory addresses pass through whole.
UINT8 EFIAPI IoRead8(UINTN Port) { return (UINT8)gHostHardware->IoRead((UINT16)Port, 1); }
UINT16 EFIAPI IoRead16(UINTN Port) { return (UINT16)gHostHardware->IoRead((UINT16)Port, 2); }
UINT32 EFIAPI IoRead32(UINTN Port) { return gHostHardware->IoRead((UINT16)Port, 4); }

// Returns the caller's value without reading the port back, so the result doesn't show what the
// device kept.
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  gHostHardware->IoWrite((UINT16)Port, 1, Value);
  return Value;
}

UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  gHostHardware->IoWrite((UINT16)Port, 2, Value);
  return Value;
}

UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  gHostHardware->IoWrite((UINT16)Port, 4, Value);
  return Value;
}

UINT8 EFIAPI MmioRead8(UINTN Address) { return (UINT8)gHostHardware->MmioRead(Address, 1); }
UINT16 EFIAPI MmioRead16(UINTN Address) { return (UINT16)gHostHardware->MmioRead(Address, 2); }
UINT32 EFIAPI MmioRead32(UINTN Address) { return gHostHardware->MmioRead(Address, 4); }

// As with the port writes, the result is the argument, not a fresh read.
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) {
  gHostHardware->MmioWrite(Address, 1, Value);
  return Value;
}

UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) {
  gHostHardware->MmioWrite(Address, 2, Value);
  return Value;
}

UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) {
  gHostHardware->MmioWrite(Address, 4, Value);
  return Value;
}

}  // extern "C"
