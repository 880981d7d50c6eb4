// CPU primitives for the host image: each one asks the board model.
#include "HostHardware.h"
#include "Library/BaseLib.h"

extern "C" {

// Passes MSR reads, CPUID, breakpoints, pauses and the final spin to the gHostHardware table,
// which must be set first.
UINT64 EFIAPI AsmReadMsr64(UINT32 Index) { return gHostHardware->ReadMsr(Index); }

UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // Zeroed locals give the model somewhere to write even when the caller passes null for a
  // register.
  UINT32 A = 0;
  UINT32 B = 0;
  UINT32 C = 0;
  UINT32 D = 0;
  gHostHardware->Cpuid(Index, &A, &B, &C, &D);
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
  return Index;
}

VOID EFIAPI CpuBreakpoint(VOID) { gHostHardware->Breakpoint(); }

VOID EFIAPI CpuPause(VOID) { gHostHardware->Pause(); }

VOID EFIAPI CpuSpinForever(VOID) {
  gHostHardware->SpinForever();
  // Reaching this is undefined behaviour, so SpinForever must not return.
  __builtin_unreachable();
}

}  // extern "C"
