// HOB list walking. A HOB whose length is shorter than a HOB header, or not a multiple of
// 8, ends every walk: nothing past it is trusted. A walk that starts at the handoff HOB
// stays inside the list it describes (up to and including its end HOB).
#pragma once

#include "Pi/PiHob.h"
#include "Uefi.h"

#define GET_HOB_TYPE(HobStart) (((EFI_HOB_GENERIC_HEADER *)(HobStart))->HobType)
#define GET_HOB_LENGTH(HobStart) (((EFI_HOB_GENERIC_HEADER *)(HobStart))->HobLength)
#define GET_NEXT_HOB(HobStart) ((VOID *)((UINT8 *)(HobStart) + GET_HOB_LENGTH(HobStart)))
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE(HobStart) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
#define GET_GUID_HOB_DATA(HobStart) ((VOID *)((UINT8 *)(HobStart) + sizeof(EFI_HOB_GUID_TYPE)))
#define GET_GUID_HOB_DATA_SIZE(HobStart) ((UINT16)(GET_HOB_LENGTH(HobStart) - sizeof(EFI_HOB_GUID_TYPE)))

extern "C" {

EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// NULL when the list could not be found at start-up.
VOID *EFIAPI GetHobList(VOID);
// TRUE when the HOB at Hob can be stepped over: a sane length and not the end record.
BOOLEAN EFIAPI IsWalkableHob(CONST VOID *Hob);
VOID *EFIAPI GetNextHob(UINT16 Type, CONST VOID *HobStart);
VOID *EFIAPI GetFirstHob(UINT16 Type);
VOID *EFIAPI GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart);
VOID *EFIAPI GetFirstGuidHob(CONST EFI_GUID *Guid);
// Bytes of data a GUID HOB carries (0 for a HOB too short to hold its GUID).
UINTN EFIAPI GetGuidHobDataSize(CONST VOID *GuidHob);

}  // extern "C"
