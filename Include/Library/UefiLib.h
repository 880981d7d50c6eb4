#pragma once

#include "Uefi.h"

extern "C" {

EFI_STATUS EFIAPI UefiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The configuration table entry of TableGuid, or EFI_NOT_FOUND.
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table);

}  // extern "C"
