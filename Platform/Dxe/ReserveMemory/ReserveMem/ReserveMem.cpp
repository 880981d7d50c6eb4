// The module's own work: one setup-chosen page, recorded in ReserveMemFlag, and the
// 16 MiB TAGEC region.
#include "ReserveMem.h"

#include "Guid/SetupVariable.h"
#include "Library/DebugLib.h"
#include "Library/SetupLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"

namespace {

EFI_GUID mReserveMemFlagGuid = RESERVE_MEM_FLAG_GUID;
CHAR16 mReserveMemFlagName[] = u"ReserveMemFlag";

}  // namespace

extern "C" {

EFI_STATUS EFIAPI SetupReserveMemory(VOID) {
  UINT8 Flag = 0;
  UINT8 ReservePageEnable = 0;
  UINT64 ReservePageAddress = 0;

  if (EFI_ERROR(ReadSetupOption(&gSetupVariableGuid, SETUP_RESERVE_PAGE_ENABLE_OFFSET, &ReservePageEnable,
                                sizeof(ReservePageEnable)))) {
    ReservePageEnable = 0;
  }
  if (EFI_ERROR(ReadSetupOption(&gSetupVariableGuid, SETUP_RESERVE_PAGE_ADDRESS_OFFSET, &ReservePageAddress,
                                sizeof(ReservePageAddress)))) {
    ReservePageAddress = 0;
  }

  if (ReservePageEnable != 0) {
    EFI_PHYSICAL_ADDRESS Page = ReservePageAddress;
    EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
    // Round up to the next page; an address in the last page below 2^64 would wrap to a
    // low page that was never asked for, so it counts as a failed reservation.
    if ((Page & EFI_PAGE_MASK) == 0 || Page <= MAX_UINTN - EFI_PAGE_MASK) {
      Page = (Page + EFI_PAGE_MASK) & ~(EFI_PHYSICAL_ADDRESS)EFI_PAGE_MASK;
      Status = gBS->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Page);
    }
    if (Status == EFI_SUCCESS) {
      // The whole address: most of a server's RAM lies above 4 GiB, where %x would print
      // only the low half. Below 4 GiB the text is the same.
      DEBUG((DEBUG_INFO, "SetupReserveMemory(): Page of memory reserved at 0x%lx\n", Page));
      Flag = 1;
    } else {
      DEBUG((DEBUG_ERROR, "SetupReserveMemory(): Failed to reserve a page of memory.\n"));
    }
  }

  UINT8 StoredFlag = 0;
  UINTN DataSize = sizeof(StoredFlag);
  EFI_STATUS Status = gRT->GetVariable(mReserveMemFlagName, &mReserveMemFlagGuid, nullptr, &DataSize, &StoredFlag);
  // A read that gives back no byte found no flag, whatever the buffer still holds.
  if (Status == EFI_SUCCESS && DataSize == sizeof(StoredFlag) && StoredFlag == Flag) {
    return EFI_SUCCESS;
  }
  return gRT->SetVariable(mReserveMemFlagName, &mReserveMemFlagGuid,
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Flag), &Flag);
}

EFI_STATUS EFIAPI ReserveTagecMemory(VOID) {
  EFI_PHYSICAL_ADDRESS Address = TAGEC_PREFERRED_ADDRESS;
  UINT8 TagecReserveEnable = 0;

  EFI_STATUS Status = ReadSetupOption(&gSetupVariableGuid, SETUP_TAGEC_RESERVE_ENABLE_OFFSET, &TagecReserveEnable,
                                      sizeof(TagecReserveEnable));
  if (EFI_ERROR(Status)) {
    return EFI_UNSUPPORTED;
  }
  if (TagecReserveEnable != 1) {
    return Status;
  }

  for (UINTN Attempt = 0; Attempt < TAGEC_ATTEMPTS; Attempt++) {
    Status = gBS->AllocatePages(AllocateAddress, EfiReservedMemoryType, TAGEC_PAGES, &Address);
    if (!EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "Successfully reserved 16MB for TAGEC at 0x%x!\n", Address));
      break;
    }
    DEBUG((DEBUG_ERROR, "Unable to reserve memory for TAGEC at 0x%x!\n", Address));
    Address = TAGEC_FALLBACK_ADDRESS;
  }
  return Status;
}

EFI_STATUS EFIAPI ReserveMemEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  SetupReserveMemory();
  return ReserveTagecMemory();
}

}  // extern "C"
