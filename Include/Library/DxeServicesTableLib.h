/*
 * Declares the shared DXE services table pointer and its library's constructor.
 */
#pragma once

#include "Pi/PiDxeServices.h"

extern "C" {

extern EFI_DXE_SERVICES *gDS;

EFI_STATUS EFIAPI DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

}  // extern "C"
