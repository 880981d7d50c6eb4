// The attribute overlay that ReadSetupOption runs over a namespace's cached bytes.
// For now it leaves the bytes as they are.
#include "Library/SetupLib.h"

extern "C" {

EFI_STATUS EFIAPI ApplyAttributeOverlay(EFI_GUID *Guid, UINT8 *Data, PLATFORM_MAP_CALLBACK Callback) {
  (void)Guid;
  (void)Data;
  (void)Callback;
  return EFI_SUCCESS;
}

}  // extern "C"
