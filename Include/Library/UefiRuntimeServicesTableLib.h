/*
 * Declares gRT, the shared runtime services pointer, and its library's constructor.
 */
#pragma once

#include "Uefi.h"

extern "C" {

extern EFI_RUNTIME_SERVICES *gRT;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"
