// The table through which the host build of the driver reaches the board model's
// hardware. The loader stores its address in gHostHardware before the entry point runs.
#pragma once

#include "Base.h"

typedef struct {
  UINT32(EFIAPI *IoRead)(UINT16 Port, UINT8 Width);
  VOID(EFIAPI *IoWrite)(UINT16 Port, UINT8 Width, UINT32 Value);
  UINT32(EFIAPI *MmioRead)(UINT64 Address, UINT8 Width);
  VOID(EFIAPI *MmioWrite)(UINT64 Address, UINT8 Width, UINT32 Value);
  UINT64(EFIAPI *ReadMsr)(UINT32 Index);
  VOID(EFIAPI *Cpuid)(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
  VOID(EFIAPI *Breakpoint)(VOID);
  VOID(EFIAPI *Pause)(VOID);
  // Ends the running boot as a halt; does not return.
  VOID(EFIAPI *SpinForever)(VOID);
  // Set only while the board records a timeline: a driver function was entered, with the
  // four argument registers as it found them (NULL when they were not seen), or returned.
  VOID(EFIAPI *FunctionEntered)(UINT64 Function, CONST UINT64 *Arguments);
  VOID(EFIAPI *FunctionReturned)(UINT64 Function);
} HOST_HARDWARE_TABLE;

extern "C" HOST_HARDWARE_TABLE *gHostHardware;
