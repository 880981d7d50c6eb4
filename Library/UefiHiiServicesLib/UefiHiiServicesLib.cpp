/*
 * Looks up the HII protocols once, in the library constructor, and keeps them in globals for the
 * rest of the module. Code that uses these globals must therefore run after the constructor, and
 * must test gHiiFont and gHiiImage for null first.
 */
#include "Library/UefiHiiServicesLib.h"

#include "Library/DebugLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

EFI_HII_STRING_PROTOCOL *gHiiString = nullptr;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting = nullptr;
EFI_HII_FONT_PROTOCOL *gHiiFont = nullptr;
EFI_HII_IMAGE_PROTOCOL *gHiiImage = nullptr;

EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  // String, database and configuration routing are required; font and image are optional.
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&gHiiString);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&gHiiDatabase);
  ASSERT_EFI_ERROR(Status);
  Status = gBS->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&gHiiConfigRouting);
  ASSERT_EFI_ERROR(Status);
  // A failed lookup is normal here. Resetting the pointer makes null the one sign of absence,
  // whatever the call left in it.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, (VOID **)&gHiiFont))) {
    gHiiFont = nullptr;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiImageProtocolGuid, nullptr, (VOID **)&gHiiImage))) {
    gHiiImage = nullptr;
  }
  return EFI_SUCCESS;
}

}  // extern "C"
