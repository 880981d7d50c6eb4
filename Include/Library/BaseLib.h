// String helpers and the CPU primitives. The primitives have two instances: real
// instructions for the shipping image, calls into the board model for the host image.
#pragma once

#include "Uefi.h"

extern "C" {

UINTN EFIAPI StrLen(CONST CHAR16 *String);
UINTN EFIAPI StrSize(CONST CHAR16 *String);
INTN EFIAPI StrCmp(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString);
INTN EFIAPI StrnCmp(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length);
UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String);
UINTN EFIAPI AsciiStrSize(CONST CHAR8 *String);
INTN EFIAPI AsciiStrCmp(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString);

// CPU primitives.
UINT64 EFIAPI AsmReadMsr64(UINT32 Index);
UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
VOID EFIAPI CpuBreakpoint(VOID);
VOID EFIAPI CpuPause(VOID);
// The endless spin at the end of a halt; never returns.
[[noreturn]] VOID EFIAPI CpuSpinForever(VOID);

// The board's halt; provided by the debug library of this image.
[[noreturn]] VOID EFIAPI CpuDeadLoop(VOID);

}  // extern "C"
