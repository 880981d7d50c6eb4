// Factory, HBM factory and health-check memory tests: memory-test requests kept as BIOS
// attributes, turned into SocketMemoryConfig options; the health-check list is printed.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/SetupNamespaces.h"
#include "Library/SiliconKitLib.h"
#include "RuleHandlers.h"

#define ADV_MEM_TEST_OPTIONS_OFFSET 82
#define ADV_MEM_TEST_OPTIONS_REQUESTED 0x70000u
#define FACTORY_MEM_TEST_OFFSET 190
#define HBM_MEM_TEST_OFFSET 727
#define ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES_OFFSET 781
#define ADV_MEM_TEST_RANK_LIST_OFFSET 782
#define ADV_MEM_TEST_RANK_LIST_ENTRIES 8
// An entry with all bits set holds no rank. ApplyMHCMemTestSettings first fills the list with it,
// and DisplayMemoryHealthCheckList prints no fields for it.
#define ADV_MEM_TEST_RANK_EMPTY 0xFFFFFFFFu

namespace {

// One attribute per health-check entry, in entry order.
constexpr CONST CHAR16 *mHealthCheckOptionNames[] = {
    u"VornMemHealthCheckOption00", u"VornMemHealthCheckOption01", u"VornMemHealthCheckOption02",
    u"VornMemHealthCheckOption03", u"VornMemHealthCheckOption04", u"VornMemHealthCheckOption05",
    u"VornMemHealthCheckOption06", u"VornMemHealthCheckOption07",
};
// ApplyMHCMemTestSettings indexes the names up to the entry limit, so a ninth entry without a
// ninth name would read past the array.
static_assert(ARRAY_SIZE(mHealthCheckOptionNames) == ADV_MEM_TEST_RANK_LIST_ENTRIES, "one attribute per entry");
// The eight 4-byte records take offsets 782 to 813.
static_assert(ADV_MEM_TEST_RANK_LIST_OFFSET + ADV_MEM_TEST_RANK_LIST_ENTRIES * sizeof(UINT32) <=
                  SetupNamespaceSize(&gEfiSocketMemoryVariableGuid),
              "the rank list lies inside SocketMemoryConfig");

// A rank record's 4-bit fields, from bit 16 down.
struct RankRecordField {
  // Takes the function name, the entry index and the field value, in that order, as
  // DisplayMemoryHealthCheckList passes them to every format.
  CONST CHAR8 *Format;
  UINT8 Shift;
};
// Record 0x12345 prints as socket 1, Mc 2, channel 3, Dimm 4 and rank 5.
constexpr RankRecordField mRankRecordFields[] = {
    {"%a(): AdvMemTestRankList[%d] - Socket.: %d\n", 16}, {"%a(): AdvMemTestRankList[%d] - Mc.....: %d\n", 12},
    {"%a(): AdvMemTestRankList[%d] - Channel: %d\n", 8},  {"%a(): AdvMemTestRankList[%d] - Dimm...: %d\n", 4},
    {"%a(): AdvMemTestRankList[%d] - Rank...: %d\n", 0},
};

// Copied rather than read through a UINT32 pointer because the offsets in use, 82 and 782 onwards,
// aren't multiples of 4.
UINT32 ReadOption32(CONST UINT8 *Data, UINTN Offset) {
  UINT32 Value;
  CopyMem(&Value, Data + Offset, sizeof(Value));
  return Value;
}

VOID WriteOption32(UINT8 *Data, UINTN Offset, UINT32 Value) { CopyMem(Data + Offset, &Value, sizeof(Value)); }

// A one-byte count attribute; 0 when it cannot be read.
EFI_STATUS ReadCountAttribute(CONST CHAR16 *Name, UINT8 *Count) {
  *Count = 0;
  UINT16 Size = sizeof(*Count);
  EFI_STATUS Status = GetAttributeData(Name, Count, &Size);
  if (EFI_ERROR(Status)) {
    *Count = 0;
  }
  return Status;
}

}  // namespace

extern "C" {

// Prints all eight entries, not only those the count covers, so unused ones show as 0xFFFFFFFF.
// Data has to be the start of the SocketMemoryConfig namespace and not null.
VOID EFIAPI DisplayMemoryHealthCheckList(UINT8 *Data) {
  DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankListNumEntries: %d\n", __func__,
         (INT32)Data[ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES_OFFSET]));
  for (UINTN Index = 0; Index < ADV_MEM_TEST_RANK_LIST_ENTRIES; Index++) {
    UINT32 Record = ReadOption32(Data, ADV_MEM_TEST_RANK_LIST_OFFSET + Index * sizeof(UINT32));
    // The blank after these three line feeds is the console's own: it opens the next line.
    DEBUG((DEBUG_INFO, "%a(): <========================================>\n ", __func__));
    DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Data...: 0x%X\n ", __func__, (INT32)Index, Record));
    if (Record != ADV_MEM_TEST_RANK_EMPTY) {
      for (const RankRecordField &Field : mRankRecordFields) {
        DEBUG((DEBUG_INFO, Field.Format, __func__, (INT32)Index, (INT32)((Record >> Field.Shift) & 0xF)));
      }
    }
    DEBUG((DEBUG_INFO, "%a(): >========================================<\n ", __func__));
  }
}

// Clears the options first, so a request from an earlier read is gone once the test is no longer
// enabled. ApplyMHCMemTestSettings writes the same four bytes and would lose its request if this
// ran after it. The count itself is only printed, but if it can't be read the enable attribute
// isn't looked at and the error is returned.
EFI_STATUS EFIAPI ApplyFactoryMemTestSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a(): START\n", __func__));
  WriteOption32(Data, ADV_MEM_TEST_OPTIONS_OFFSET, 0);

  UINT8 Count;
  EFI_STATUS Status = ReadCountAttribute(u"VornFactoryMemTestCount", &Count);
  DEBUG((DEBUG_INFO, "%a: Factory Memory Test count=%d 0x%X, Status = %r\n", __func__, (INT32)Count, (UINT32)Count,
         Status));
  if (!EFI_ERROR(Status)) {
    if (AttributeIs(u"VornFactoryMemTestEnable", u"Enabled", nullptr)) {
      WriteOption32(Data, ADV_MEM_TEST_OPTIONS_OFFSET, ADV_MEM_TEST_OPTIONS_REQUESTED);
      Data[FACTORY_MEM_TEST_OFFSET] = 1;
    }
    DEBUG((DEBUG_INFO, "%a(): AdvMemTestOptions = 0x%X\n", __func__, ReadOption32(Data, ADV_MEM_TEST_OPTIONS_OFFSET)));
  }
  DEBUG((DEBUG_INFO, "%a(): END\n", __func__));
  return Status;
}

// HBM is checked first, so without it neither attribute is read. The count is only printed; the
// status of reading it decides whether the enable attribute is looked at, and is also the result.
EFI_STATUS EFIAPI ApplyHbmFactoryMemTestSettings(EFI_GUID *Guid, UINT8 *Data) {
  // Asked on every read, whatever the namespace.
  if (IsHbmPresent() == 0) {
    return EFI_SUCCESS;
  }
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a(): START\n", __func__));
  UINT8 Count;
  EFI_STATUS Status = ReadCountAttribute(u"VornHbmFactoryMemTestCount", &Count);
  DEBUG((DEBUG_INFO, "%a: HBM Factory Memory Test count=%d 0x%X, Status = %r\n", __func__, (INT32)Count, (UINT32)Count,
         Status));
  if (!EFI_ERROR(Status)) {
    // Only ever set here: without "Enabled" the byte keeps what the namespace holds.
    if (AttributeIs(u"VornHbmFactoryMemTestEnable", u"Enabled", nullptr)) {
      Data[HBM_MEM_TEST_OFFSET] = 1;
    }
    DEBUG((DEBUG_INFO, "%a(): HbmMemTest = 0x%X\n", __func__, (UINT32)Data[HBM_MEM_TEST_OFFSET]));
  }
  DEBUG((DEBUG_INFO, "%a(): END\n", __func__));
  return Status;
}

// With a count of 3, entries 0 to 2 at offsets 782, 786 and 790 take the records from their
// attributes and entries 3 to 7 hold 0xFFFFFFFF. A count of 0 writes nothing, the options
// included.
EFI_STATUS EFIAPI ApplyMHCMemTestSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a(): START\n", __func__));

  // An unreadable count is 0: the list stays as the earlier steps left it.
  UINT8 Count;
  EFI_STATUS Status = ReadCountAttribute(u"VornMemHealthCheckCount", &Count);
  if (Count != 0) {
    // The list has room for eight records; a larger count is cut to fit.
    if (Count > ADV_MEM_TEST_RANK_LIST_ENTRIES) {
      Count = ADV_MEM_TEST_RANK_LIST_ENTRIES;
    }
    Data[ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES_OFFSET] = Count;
    // Filled before the loop, so that an entry whose attribute can't be read shows as empty and
    // not as a record from an earlier read. It is still included in the number of entries.
    SetMem(Data + ADV_MEM_TEST_RANK_LIST_OFFSET, ADV_MEM_TEST_RANK_LIST_ENTRIES * sizeof(UINT32), 0xFF);
    for (UINTN Index = 0; Index < Count; Index++) {
      UINT32 Record = 0;
      UINT16 Size = sizeof(Record);
      Status = GetAttributeData(mHealthCheckOptionNames[Index], &Record, &Size);
      if (!EFI_ERROR(Status)) {
        WriteOption32(Data, ADV_MEM_TEST_RANK_LIST_OFFSET + Index * sizeof(UINT32), Record);
      }
    }
    // The same request that ApplyFactoryMemTestSettings writes, but the factory test byte isn't
    // touched here.
    WriteOption32(Data, ADV_MEM_TEST_OPTIONS_OFFSET, ADV_MEM_TEST_OPTIONS_REQUESTED);
    DisplayMemoryHealthCheckList(Data);
  }

  DEBUG((DEBUG_INFO, "%a(): END\n", __func__));
  return Status;
}

}  // extern "C"
