// The image's error-level mask: settled from the build setting, the early mask, the mask
// HOB or CMOS, and published to other images through EFI_DEBUG_MASK_PROTOCOL.
#include "DebugOutputInternal.h"
#include "DebugOutputSettings.h"
#include "Guid/GenericVariable.h"
#include "Guid/HobList.h"
#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"
#include "Library/IoLib.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"

namespace {

CHAR16 mEfiDebugVariableName[] = u"EFIDebug";

// The mask from the first GUID HOB of gEfiGenericVariableGuid that holds a whole 64-bit
// value; FALSE when there is none.
BOOLEAN FindMaskHob(CONST VOID *HobList, UINT32 *Mask) {
  CONST VOID *Hob = GetNextGuidHob(&gEfiGenericVariableGuid, HobList);
  while (Hob != nullptr) {
    if (GetGuidHobDataSize(Hob) >= sizeof(UINT64)) {
      UINT64 Value;
      CopyMem(&Value, GET_GUID_HOB_DATA(Hob), sizeof(Value));
      *Mask = (UINT32)Value;
      return TRUE;
    }
    // The search includes the HOB it starts from, so it must step past the one just rejected or
    // the loop would find it again forever.
    Hob = GetNextGuidHob(&gEfiGenericVariableGuid, GET_NEXT_HOB(Hob));
  }
  return FALSE;
}

// Each byte needs its own index write before the data read. Bytes 0x42, 0x00, 0x00, 0x80 at 0x7A
// to 0x7D give 0x80000042.
UINT32 ReadCmosErrorLevelMask() {
  UINT32 Mask = 0;
  for (UINT32 Byte = 0; Byte < sizeof(UINT32); Byte++) {
    IoWrite8(CmosIndexPort, (UINT8)(CmosErrorLevelMaskIndex + Byte));
    Mask |= (UINT32)IoRead8(CmosDataPort) << (8 * Byte);
  }
  return Mask;
}

}  // namespace

extern "C" {

EFI_SYSTEM_TABLE *mDebugSystemTable = nullptr;
UINT32 mErrorLevelMask = 0;
// Zero is a legitimate mask, so this flag, not the mask's value, tells whether the sources have
// been settled.
BOOLEAN mErrorLevelMaskResolved = FALSE;

EFI_DEBUG_MASK_PROTOCOL mDebugMaskProtocol = {EFI_DEBUG_MASK_REVISION, GetDebugMask, SetDebugMask};

EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask) {
  (void)This;
  if (CurrentDebugMask == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *CurrentDebugMask = mErrorLevelMask;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask) {
  (void)This;
  // Leaves the resolved flag alone: a nonzero mask set before resolution survives it, while a zero
  // one is still replaced by the CMOS value.
  mErrorLevelMask = (UINT32)NewDebugMask;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DebugMaskConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mErrorLevelMask = PcdDebugPrintErrorLevel;
  if (mErrorLevelMask != 0) {
    mErrorLevelMaskResolved = TRUE;
  } else if (SystemTable->NumberOfTableEntries == 0) {
    if ((EarlyErrorLevelMask & EarlyErrorLevelMaskValid) != 0) {
      mErrorLevelMaskResolved = TRUE;
      mErrorLevelMask = (UINT32)EarlyErrorLevelMask;
    }
  } else {
    for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
      EFI_CONFIGURATION_TABLE *Entry = &SystemTable->ConfigurationTable[Index];
      if (CompareGuid(&Entry->VendorGuid, &gEfiHobListGuid)) {
        if (Entry->VendorTable != nullptr && FindMaskHob(Entry->VendorTable, &mErrorLevelMask)) {
          mErrorLevelMaskResolved = TRUE;
        }
        break;
      }
    }
  }

  mDebugSystemTable = SystemTable;
  EFI_STATUS Status =
      SystemTable->BootServices->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDebugMaskProtocolGuid,
                                                                   &mDebugMaskProtocol, NULL);
  // Consults the remaining sources now, if the priority level allows it.
  GetDebugPrintErrorLevel();
  return Status;
}

EFI_STATUS EFIAPI DebugMaskDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return SystemTable->BootServices->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDebugMaskProtocolGuid,
                                                                        &mDebugMaskProtocol, NULL);
}

UINT32 EFIAPI GetDebugPrintErrorLevel(VOID) {
  if (mDebugSystemTable == nullptr) {
    return PcdDebugPrintErrorLevel;
  }
  if (mErrorLevelMaskResolved) {
    return mErrorLevelMask;
  }

  EFI_BOOT_SERVICES *BootServices = mDebugSystemTable->BootServices;
  EFI_TPL OldTpl = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->RestoreTPL(OldTpl);
  if (OldTpl > TPL_CALLBACK) {
    return mErrorLevelMask;
  }

  // The variable is read, but it never decides the mask.
  UINT64 Ignored = 0;
  UINTN DataSize = sizeof(Ignored);
  mDebugSystemTable->RuntimeServices->GetVariable(mEfiDebugVariableName, &gEfiGenericVariableGuid, nullptr, &DataSize,
                                                  &Ignored);

  mErrorLevelMaskResolved = TRUE;
  if (mErrorLevelMask == 0) {
    mErrorLevelMask = ReadCmosErrorLevelMask();
  }
  return mErrorLevelMask;
}

}  // extern "C"
