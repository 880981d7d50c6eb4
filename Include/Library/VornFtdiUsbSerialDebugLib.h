// The board's debug output library: its constructors, destructor, the mask query and its
// copy of the system table pointer.
#pragma once

#include "Uefi.h"

extern "C" {

// The library's own copy of the system table pointer; NULL until its first constructor,
// which runs before the boot services table library's.
extern EFI_SYSTEM_TABLE *mDebugSystemTable;

EFI_STATUS EFIAPI DebugMaskConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DebugMaskDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
RETURN_STATUS EFIAPI SerialPortLibConstructor(VOID);
EFI_STATUS EFIAPI SerialOutputConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID);

}  // extern "C"
