// Port and MMIO access as real instructions, for the shipping image.
#include "Library/IoLib.h"

extern "C" {

// Performs each access as a single instruction or volatile access of the named width, because a
// device may react differently to another size or to a repeated read. Port numbers are cut to 16
// bits, and writes return their argument without reading back.
UINT8 EFIAPI IoRead8(UINTN Port) {
  UINT8 Value;
  // Volatile keeps the read even if its result is unused. "Nd" allows an immediate for constant
  // ports up to 255 and DX otherwise.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
}

UINT16 EFIAPI IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
}

UINT32 EFIAPI IoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"((UINT16)Port));
  return Value;
}

UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
  return Value;
}

UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
  return Value;
}

UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
  return Value;
}

// The address is dereferenced as given, so it must be mapped.
UINT8 EFIAPI MmioRead8(UINTN Address) { return *(volatile UINT8 *)Address; }
UINT16 EFIAPI MmioRead16(UINTN Address) { return *(volatile UINT16 *)Address; }
UINT32 EFIAPI MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }

UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) {
  *(volatile UINT8 *)Address = Value;
  return Value;
}

UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) {
  *(volatile UINT16 *)Address = Value;
  return Value;
}

UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) {
  *(volatile UINT32 *)Address = Value;
  return Value;
}

}  // extern "C"
