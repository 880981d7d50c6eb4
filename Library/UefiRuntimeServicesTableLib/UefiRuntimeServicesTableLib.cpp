/*
 * Stores the system table's runtime services pointer in gRT, which stays null until the
 * constructor has run.
 */
#include "Library/UefiRuntimeServicesTableLib.h"

#include "Library/DebugLib.h"

extern "C" {

EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  gRT = SystemTable->RuntimeServices;
  ASSERT(gRT != NULL);
  return EFI_SUCCESS;
}

}  // extern "C"
