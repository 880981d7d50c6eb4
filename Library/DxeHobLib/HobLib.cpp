// GUID HOB search over the HOB list from the configuration table.
#include "Library/HobLib.h"

#include "Guid/HobList.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"

namespace {

VOID *mHobList = nullptr;

}  // namespace

extern "C" {

EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &mHobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT(mHobList != NULL);
  if (EFI_ERROR(Status)) {
    mHobList = nullptr;
  }
  return EFI_SUCCESS;
}

VOID *EFIAPI GetHobList(VOID) { return mHobList; }

BOOLEAN EFIAPI IsWalkableHob(CONST VOID *Hob) {
  // A length below the header size would never advance the walk (0) or would step into
  // the middle of the header; such a HOB ends the list.
  return Hob != NULL && !END_OF_HOB_LIST(Hob) && GET_HOB_LENGTH(Hob) >= sizeof(EFI_HOB_GENERIC_HEADER);
}

VOID *EFIAPI GetNextHob(UINT16 Type, CONST VOID *HobStart) {
  CONST VOID *Hob = HobStart;
  while (IsWalkableHob(Hob)) {
    if (GET_HOB_TYPE(Hob) == Type) {
      return (VOID *)Hob;
    }
    Hob = GET_NEXT_HOB(Hob);
  }
  return nullptr;
}

VOID *EFIAPI GetFirstHob(UINT16 Type) {
  return mHobList == nullptr ? nullptr : GetNextHob(Type, mHobList);
}

VOID *EFIAPI GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  CONST VOID *Hob = HobStart;
  while ((Hob = GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, Hob)) != nullptr) {
    // Only a HOB long enough to hold its name can be matched by it.
    if (GET_HOB_LENGTH(Hob) >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(Guid, &((CONST EFI_HOB_GUID_TYPE *)Hob)->Name)) {
      return (VOID *)Hob;
    }
    Hob = GET_NEXT_HOB(Hob);
  }
  return nullptr;
}

VOID *EFIAPI GetFirstGuidHob(CONST EFI_GUID *Guid) {
  return mHobList == nullptr ? nullptr : GetNextGuidHob(Guid, mHobList);
}

UINTN EFIAPI GetGuidHobDataSize(CONST VOID *GuidHob) {
  UINTN Length = GET_HOB_LENGTH(GuidHob);
  return Length < sizeof(EFI_HOB_GUID_TYPE) ? 0 : Length - sizeof(EFI_HOB_GUID_TYPE);
}

}  // extern "C"
