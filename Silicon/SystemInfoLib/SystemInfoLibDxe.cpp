// The silicon kit's system-information protocol, located once at start-up.
#include "Library/DebugLib.h"
#include "Library/SiliconKitLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

EFI_GUID gSystemInfoProtocolGuid = SYSTEM_INFO_PROTOCOL_GUID;

}  // extern "C"

namespace {

VOID *mSystemInfo = nullptr;

}  // namespace

extern "C" {

EFI_STATUS EFIAPI SystemInfoLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  EFI_STATUS Status = gBS->LocateProtocol(&gSystemInfoProtocolGuid, nullptr, &mSystemInfo);
  if (EFI_ERROR(Status)) {
    mSystemInfo = nullptr;
    ASSERT_EFI_ERROR(Status);
  }
  return Status;
}

}  // extern "C"
