// Dynamic-ex PCDs through the PCD protocol. The protocol is located on first use and
// kept; without it every read gives 0 and every write reports EFI_NOT_FOUND.
#include "Library/PcdLib.h"

#include "Library/UefiBootServicesTableLib.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"
#include "Protocol/Pcd.h"

namespace {

EFI_PCD_PROTOCOL *mPcdProtocol = nullptr;

// gBS, or before its constructor has run, the boot services of the debug library's table
// (set by the first constructor): messages printed that early read a PCD too.
EFI_BOOT_SERVICES *PcdBootServices() {
  if (gBS != nullptr) {
    return gBS;
  }
  return mDebugSystemTable != nullptr ? mDebugSystemTable->BootServices : nullptr;
}

EFI_PCD_PROTOCOL *GetPcdProtocol() {
  EFI_BOOT_SERVICES *BootServices = PcdBootServices();
  if (mPcdProtocol == nullptr && BootServices != nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(BootServices->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, &Interface))) {
      mPcdProtocol = (EFI_PCD_PROTOCOL *)Interface;
    }
  }
  return mPcdProtocol;
}

}  // namespace

extern "C" {

UINT8 EFIAPI LibPcdGetEx8(CONST EFI_GUID *Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? (UINT8)0 : Pcd->Get8(Guid, TokenNumber);
}

UINT16 EFIAPI LibPcdGetEx16(CONST EFI_GUID *Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? (UINT16)0 : Pcd->Get16(Guid, TokenNumber);
}

UINT32 EFIAPI LibPcdGetEx32(CONST EFI_GUID *Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? 0u : Pcd->Get32(Guid, TokenNumber);
}

BOOLEAN EFIAPI LibPcdGetExBool(CONST EFI_GUID *Guid, UINTN TokenNumber) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? FALSE : Pcd->GetBool(Guid, TokenNumber);
}

RETURN_STATUS EFIAPI LibPcdSetEx8S(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? EFI_NOT_FOUND : Pcd->Set8(Guid, TokenNumber, Value);
}

RETURN_STATUS EFIAPI LibPcdSetExBoolS(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  EFI_PCD_PROTOCOL *Pcd = GetPcdProtocol();
  return Pcd == nullptr ? EFI_NOT_FOUND : Pcd->SetBool(Guid, TokenNumber, Value);
}

}  // extern "C"
