// The driver entry point and the start-up lists it runs; the lists belong to the module.
#pragma once

#include "Uefi.h"

extern "C" {

extern CONST UINT32 _gUefiDriverRevision;
extern CONST UINT8 _gDriverUnloadImageCount;
// The module's base name, as assertion reports show it.
extern CONST CHAR8 *gEfiCallerBaseName;

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI _DriverUnloadHandler(EFI_HANDLE ImageHandle);

VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE ImageHandle);

}  // extern "C"
