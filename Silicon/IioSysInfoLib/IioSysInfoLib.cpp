// IIO stacks per socket, from the kit's IIO record of the running CPU type.
#include "Library/DebugLib.h"
#include "Library/SiliconKitLib.h"

namespace {

struct IioRecord {
  UINT8 CpuType;
  UINT8 StackCount;
};

// Tried in this order; the first record whose types match the running CPU answers.
// A type of 0 marks an unused slot.
constexpr struct {
  UINT8 CpuTypes[2];
  IioRecord Record;
} mIioRecords[] = {
    {{CPU_TYPE_SPR, CPU_TYPE_SPR_HBM}, {CPU_TYPE_SPR, 7}},
    {{CPU_TYPE_SRF, CPU_TYPE_GNR}, {CPU_TYPE_GNR, 7}},
    {{CPU_TYPE_CWF, 0}, {CPU_TYPE_CWF, 7}},
    {{CPU_TYPE_GNR_D, 0}, {CPU_TYPE_GNR_D, 7}},
};

}  // namespace

extern "C" {

UINT8 EFIAPI GetIioStackCount(VOID) {
  for (CONST auto &Entry : mIioRecords) {
    for (UINT8 CpuType : Entry.CpuTypes) {
      if (CpuType != 0 && IsCpuAndRevision(CpuType, CPU_REVISION_ANY)) {
        return Entry.Record.StackCount;
      }
    }
  }
  ASSERT(FALSE);
  return 0;
}

}  // extern "C"
