// The SysHost static pointer table, handed over in a GUID HOB.
#include "SysHostPointerLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/SiliconKitLib.h"

namespace {

EFI_GUID mSysHostPointerTableHobGuid = SYSHOST_POINTER_TABLE_HOB_GUID;
SYSHOST_POINTER_TABLE *mStaticPointerTable = nullptr;

}  // namespace

extern "C" {

RETURN_STATUS EFIAPI SysHostPointerLibConstructor(VOID) {
  VOID *HobPtr = GetFirstGuidHob(&mSysHostPointerTableHobGuid);
  if (HobPtr == nullptr) {
    ASSERT(HobPtr != NULL);
    return EFI_NOT_FOUND;
  }
  // A payload too short to be the table, or of another layout, is no table.
  SYSHOST_POINTER_TABLE *Table = (SYSHOST_POINTER_TABLE *)GET_GUID_HOB_DATA(HobPtr);
  if (GetGuidHobDataSize(HobPtr) >= sizeof(SYSHOST_POINTER_TABLE) &&
      Table->Signature == SYSHOST_POINTER_TABLE_SIGNATURE) {
    mStaticPointerTable = Table;
  }
  return RETURN_SUCCESS;
}

CPU_AND_REVISION_RECORD *EFIAPI GetCpuAndRevisionRecord(VOID) {
  if (mStaticPointerTable == nullptr || mStaticPointerTable->CpuAndRevisionRecord == 0) {
    return nullptr;
  }
  return (CPU_AND_REVISION_RECORD *)(UINTN)mStaticPointerTable->CpuAndRevisionRecord;
}

}  // extern "C"
