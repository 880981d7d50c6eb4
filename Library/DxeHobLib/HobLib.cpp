// GUID HOB search over the HOB list from the configuration table.
#include "Library/HobLib.h"

#include "Guid/HobList.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiLib.h"

namespace {

VOID *mHobList = nullptr;
// The list that walks run over, [start, end) as its handoff HOB gives it; NULL while no
// walk has started at a handoff HOB.
CONST UINT8 *mHobListStart = nullptr;
CONST UINT8 *mHobListEnd = nullptr;

// Where the list holding Hob ends (Hob at that end included), or NULL when not known.
CONST UINT8 *ListEndOf(CONST VOID *Hob) {
  UINTN At = (UINTN)Hob;
  return mHobListEnd != nullptr && At >= (UINTN)mHobListStart && At <= (UINTN)mHobListEnd ? mHobListEnd : nullptr;
}

// A walk that starts at the handoff HOB learns from it where the list ends (its end HOB
// included), so that no length can take a walk out of the list.
VOID NoteHobList(CONST VOID *HobStart) {
  CONST EFI_HOB_HANDOFF_INFO_TABLE *Phit = (CONST EFI_HOB_HANDOFF_INFO_TABLE *)HobStart;
  if (HobStart == nullptr || ListEndOf(HobStart) != nullptr || GET_HOB_TYPE(HobStart) != EFI_HOB_TYPE_HANDOFF ||
      GET_HOB_LENGTH(HobStart) < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return;
  }
  UINTN Start = (UINTN)HobStart;
  UINTN EndHob = (UINTN)Phit->EfiEndOfHobList;
  if (EndHob < Start + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || EndHob > MAX_UINTN - sizeof(EFI_HOB_GENERIC_HEADER)) {
    return;
  }
  mHobListStart = (CONST UINT8 *)HobStart;
  mHobListEnd = (CONST UINT8 *)(EndHob + sizeof(EFI_HOB_GENERIC_HEADER));
}

BOOLEAN IsWalkableHobWithin(CONST VOID *Hob, CONST UINT8 *End) {
  if (Hob == NULL) {
    return FALSE;
  }
  UINTN At = (UINTN)Hob;
  if (End != nullptr && (At >= (UINTN)End || (UINTN)End - At < sizeof(EFI_HOB_GENERIC_HEADER))) {
    return FALSE;
  }
  // A length below the header size would never advance the walk (0) or would step into
  // the middle of the header, one that is not a multiple of 8 would leave the 8-byte
  // alignment every HOB has, and one that runs past the list's end has nothing behind
  // it; such a HOB ends the list.
  UINT16 Length = GET_HOB_LENGTH(Hob);
  return !END_OF_HOB_LIST(Hob) && Length >= sizeof(EFI_HOB_GENERIC_HEADER) && (Length & 7) == 0 &&
         (End == nullptr || Length <= (UINTN)End - At);
}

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
  NoteHobList(mHobList);
  return EFI_SUCCESS;
}

VOID *EFIAPI GetHobList(VOID) { return mHobList; }

BOOLEAN EFIAPI IsWalkableHob(CONST VOID *Hob) { return IsWalkableHobWithin(Hob, ListEndOf(Hob)); }

VOID *EFIAPI GetNextHob(UINT16 Type, CONST VOID *HobStart) {
  NoteHobList(HobStart);
  // The end is the one of the list the walk starts in: a step out of it ends the walk.
  CONST UINT8 *End = ListEndOf(HobStart);
  CONST VOID *Hob = HobStart;
  while (IsWalkableHobWithin(Hob, End)) {
    if (GET_HOB_TYPE(Hob) == Type) {
      return (VOID *)Hob;
    }
    Hob = GET_NEXT_HOB(Hob);
  }
  return nullptr;
}

VOID *EFIAPI GetFirstHob(UINT16 Type) { return mHobList == nullptr ? nullptr : GetNextHob(Type, mHobList); }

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
