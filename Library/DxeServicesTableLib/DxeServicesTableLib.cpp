/*
 * Finds the DXE services table in the system configuration table at construction and keeps it in
 * gDS, which is left null, with the error returned, when the lookup fails.
 */
#include "Library/DxeServicesTableLib.h"

#include "Guid/DxeServices.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"

extern "C" {

EFI_DXE_SERVICES *gDS = nullptr;

EFI_STATUS EFIAPI DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  VOID *Table = nullptr;
  EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiDxeServicesTableGuid, &Table);
  ASSERT_EFI_ERROR(Status);
  ASSERT(Table != NULL);
  gDS = EFI_ERROR(Status) ? nullptr : (EFI_DXE_SERVICES *)Table;
  return Status;
}

}  // extern "C"
