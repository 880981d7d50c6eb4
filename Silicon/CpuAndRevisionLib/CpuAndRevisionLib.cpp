// The running CPU's type, from CPUID leaf 1, kept in the kit's CPU-and-revision record.
#include "../SysHostPointerLib/SysHostPointerLib.h"
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/SiliconKitLib.h"

namespace {

// Answers whether the running CPU is of a given type and stepping. The first question that finds
// the shared record unfilled reads CPUID, looks family and model up in a table and stores the
// result; later ones answer from the record without CPUID.
struct CpuTypeByModel {
  UINT32 FamilyModel;  // CPUID leaf 1 EAX bits 19:4
  UINT8 CpuType;
};

constexpr CpuTypeByModel mCpuTypes[] = {
    {0x806F, CPU_TYPE_SPR}, {0xA06D, CPU_TYPE_GNR},   {0xA06E, CPU_TYPE_CWF},
    {0xA06F, CPU_TYPE_SRF}, {0xB066, CPU_TYPE_GNR_D}, {0xC06F, CPU_TYPE_SPR_HBM},
};

EFI_STATUS GetCpuType(UINT8 *CpuType, UINT8 *Stepping) {
  UINT32 Eax = 0;
  AsmCpuid(1, &Eax, nullptr, nullptr, nullptr);
  // Drops the stepping in bits 3:0. An EAX of 0x000806F8 gives 0x806F, which is CPU_TYPE_SPR, with
  // stepping 8; IsCpuAndRevision then matches a Revision with bit 0x0100 set.
  UINT32 FamilyModel = (Eax >> 4) & 0xFFFF;
  for (CONST CpuTypeByModel &Entry : mCpuTypes) {
    if (Entry.FamilyModel == FamilyModel) {
      *CpuType = Entry.CpuType;
      *Stepping = (UINT8)(Eax & 0xF);
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_ERROR, "Unknown CPU family 0x%x\n", FamilyModel));
  return EFI_UNSUPPORTED;
}

}  // namespace

extern "C" {

BOOLEAN EFIAPI IsCpuAndRevision(UINT8 CpuType, UINT16 Revision) {
  CPU_AND_REVISION_RECORD *Record = GetCpuAndRevisionRecord();
  if (Record == nullptr) {
    return FALSE;
  }
  if (Record->Valid == 0) {
    UINT8 Type = 0;
    UINT8 Stepping = 0;
    if (EFI_ERROR(GetCpuType(&Type, &Stepping))) {
      return FALSE;
    }
    Record->CpuType = Type;
    Record->CpuStepping = Stepping;
    // Set only after both fields are filled. An unknown CPU returns earlier, so the record stays
    // unfilled and the next call tries again.
    Record->Valid = 1;
  }
  if (Record->CpuType != CpuType) {
    return FALSE;
  }
  // Revisions are one bit per stepping; CPU_REVISION_ANY matches every stepping.
  return (Revision == CPU_REVISION_ANY || (Record->CpuStepping < 16 && (Revision & (1u << Record->CpuStepping)) != 0))
             ? TRUE
             : FALSE;
}

}  // extern "C"
