// CPU primitives as real instructions, for the shipping image.
#include "Library/BaseLib.h"

extern "C" {

// Wraps single privileged or special instructions as C functions; rdmsr faults outside ring 0 or
// on an unimplemented index.
UINT64 EFIAPI AsmReadMsr64(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

UINT32 EFIAPI AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  // ECX is set to 0 because some leaves select a subleaf by it; otherwise a leftover value would
  // choose.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(0));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
  return Index;
}

VOID EFIAPI CpuBreakpoint(VOID) { __asm__ __volatile__("int3"); }

VOID EFIAPI CpuPause(VOID) { __asm__ __volatile__("pause"); }

VOID EFIAPI CpuSpinForever(VOID) {
  for (;;) {
    // Eases the processor's load while spinning; the loop has no exit.
    __asm__ __volatile__("pause");
  }
}

}  // extern "C"
