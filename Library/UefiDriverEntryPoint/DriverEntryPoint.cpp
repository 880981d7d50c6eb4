// Entry point of a DXE driver: revision check, library constructors, module entry, and the
// destructors when the module entry fails.
#include "Library/UefiDriverEntryPoint.h"

#include "Library/DebugLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/LoadedImage.h"

extern "C" {

EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A _gUefiDriverRevision of 0 turns the check off. It comes before the constructors, so a
  // refusal leaves nothing to undo.
  if (_gUefiDriverRevision != 0 && SystemTable->Hdr.Revision < _gUefiDriverRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }

  // Must come before the code below, which already relies on library globals such as gBS.
  ProcessLibraryConstructorList(ImageHandle, SystemTable);

  if (_gDriverUnloadImageCount != 0) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
    EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
    ASSERT_EFI_ERROR_AT_LINE(116, Status);
    if (!EFI_ERROR(Status) && LoadedImage != nullptr) {
      LoadedImage->Unload = _DriverUnloadHandler;
    }
  }

  EFI_STATUS Status = ProcessModuleEntryPointList(ImageHandle, SystemTable);
  // A driver whose entry fails does not stay loaded, so what the constructors set up is undone
  // here.
  if (EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, SystemTable);
  }
  return Status;
}

EFI_STATUS EFIAPI _DriverUnloadHandler(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = ProcessModuleUnloadList(ImageHandle);
  // When the unload list fails the driver stays resident and still needs its libraries, so the
  // destructors run only after success.
  if (!EFI_ERROR(Status)) {
    ProcessLibraryDestructorList(ImageHandle, gST);
  }
  return Status;
}

}  // extern "C"
