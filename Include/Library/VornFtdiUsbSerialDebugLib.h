// The board's debug output library: its constructors, destructor and the mask query.
#pragma once

#include "Uefi.h"

extern "C" {

EFI_STATUS EFIAPI DebugMaskConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DebugMaskDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
RETURN_STATUS EFIAPI SerialPortLibConstructor(VOID);
EFI_STATUS EFIAPI SerialOutputConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID);

}  // extern "C"
