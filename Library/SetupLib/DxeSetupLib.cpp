// The setup option store: all eleven namespaces copied from their GUID HOBs into one cache
// at start-up, and ReadSetupOption, which runs the attribute overlay before every copy out.
#include "Library/SetupLib.h"

#include "Guid/SetupVariable.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/SetupNamespaces.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/PlatformId.h"
#include "Protocol/StaticOverride.h"

extern "C" {

// The last record, with a null Guid, ends the loops over this table, so they carry no count. The
// order of the others fixes both their index in mNamespaceData and their place in SetupCache.
constexpr SETUP_VARIABLE_ENTRY SetupVariableTable[SETUP_NAMESPACE_COUNT + 1] = {
    SETUP_NAMESPACE_LIST(SETUP_NAMESPACE_ENTRY){nullptr, nullptr, 0},
};

UINT8 SetupCache[SETUP_CACHE_SIZE];
// Points into SetupCache, by table index. The constructor fills it, so it has to run before
// ReadSetupOption, which reads through these pointers.
UINT8 *mNamespaceData[SETUP_NAMESPACE_COUNT];
// 0 means not known yet: GetPlatformNamespaceMap asks while it is 0 and reuses any other value.
UINT16 mPlatformId;

}  // extern "C"

namespace {

// Adds up the sizes of the records before Index. The first two sizes, 22247 and 184, give
// NamespaceStart(2) = 22431.
constexpr UINTN NamespaceStart(UINTN Index) {
  UINTN Start = 0;
  for (UINTN Entry = 0; Entry < Index; Entry++) {
    Start += SetupVariableTable[Entry].Size;
  }
  return Start;
}

// The cache holds the namespaces back to back in table order; tools outside the image
// know them by these start offsets.
static_assert(NamespaceStart(SETUP_NAMESPACE_COUNT) == SETUP_CACHE_SIZE, "the namespaces fill the cache exactly");
static_assert(NamespaceStart(1) == 22247 && NamespaceStart(2) == 22431 && NamespaceStart(3) == 22802 &&
                  NamespaceStart(4) == 24210 && NamespaceStart(5) == 24734 && NamespaceStart(6) == 25092 &&
                  NamespaceStart(7) == 25316 && NamespaceStart(8) == 27142 && NamespaceStart(9) == 30224 &&
                  NamespaceStart(10) == 30244,
              "namespace start offsets");
static_assert(SetupVariableTable[SETUP_NAMESPACE_COUNT].Guid == nullptr, "the table ends with a NULL record");

}  // namespace

extern "C" {

// Cursor moves on by the full table size even when a HOB is missing or short, so each namespace
// keeps its fixed start. One without a HOB stays zero from ZeroMem if the assertion doesn't stop
// the boot.
RETURN_STATUS EFIAPI DxeSetupLibConstructor(VOID) {
  ZeroMem(SetupCache, sizeof(SetupCache));
  UINT8 *Cursor = SetupCache;
  for (UINTN Index = 0; SetupVariableTable[Index].Guid != nullptr; Index++) {
    CONST SETUP_VARIABLE_ENTRY *Entry = &SetupVariableTable[Index];
    VOID *HobData = GetFirstGuidHob(Entry->Guid);
    ASSERT_AT_LINE(57, HobData != NULL);
    if (HobData != nullptr) {
      // A HOB shorter than its namespace gives what it has; the rest stays zero.
      UINTN Available = GetGuidHobDataSize(HobData);
      CopyMem(Cursor, GET_GUID_HOB_DATA(HobData), Available < Entry->Size ? Available : Entry->Size);
    }
    mNamespaceData[Index] = Cursor;
    Cursor += Entry->Size;
  }
  return RETURN_SUCCESS;
}

INTN EFIAPI FindNamespaceIndex(CONST EFI_GUID *Guid) {
  if (Guid == nullptr) {
    return -1;
  }
  for (UINTN Index = 0; SetupVariableTable[Index].Guid != nullptr; Index++) {
    if (CompareGuid(SetupVariableTable[Index].Guid, Guid)) {
      return (INTN)Index;
    }
  }
  return -1;
}

UINTN EFIAPI GetNamespaceSize(CONST EFI_GUID *Guid) {
  INTN Index = FindNamespaceIndex(Guid);
  return Index < 0 ? 0 : SetupVariableTable[Index].Size;
}

EFI_STATUS EFIAPI ReadSetupOption(EFI_GUID *Guid, UINTN Offset, VOID *Buffer, UINTN Size) {
  if (Guid == nullptr || Buffer == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  INTN Index = FindNamespaceIndex(Guid);
  if (Index == -1) {
    return EFI_NOT_FOUND;
  }
  // Written so that no Offset or Size can wrap around and pass.
  UINTN NamespaceSize = SetupVariableTable[Index].Size;
  // In a 184-byte namespace, Offset 180 leaves 4 bytes, so Size 4 passes and Size 5 fails. Testing
  // Offset first keeps the subtraction from wrapping.
  if (Offset > NamespaceSize || Size > NamespaceSize - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  // Gets the whole cached namespace, not just the bytes asked for, and must come before CopyMem so
  // that the caller receives the overlaid values.
  ApplyAttributeOverlay(Guid, mNamespaceData[Index], GetPlatformNamespaceMap);
  CopyMem(Buffer, mNamespaceData[Index] + Offset, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPlatformNamespaceMap(PLATFORM_NAMESPACE_MAP **Map, UINT32 *Count) {
  if (mPlatformId == 0) {
    PLATFORM_ID_PROTOCOL *PlatformIdProtocol = nullptr;
    UINT16 PlatformId = 0xFFFF;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPlatformIdProtocolGuid, nullptr, (VOID **)&PlatformIdProtocol)) &&
        PlatformIdProtocol != nullptr) {
      VOID *PlatformInfo = nullptr;
      PlatformIdProtocol->GetPlatformInfo(&PlatformInfo);
      if (PlatformInfo != nullptr) {
        CopyMem(&PlatformId, (UINT8 *)PlatformInfo + PLATFORM_INFO_PLATFORM_ID_OFFSET, sizeof(PlatformId));
      }
    }
    // 0xFFFF remains when the protocol or its information is missing. It isn't 0, so it is kept
    // and later calls don't try the lookup again.
    mPlatformId = PlatformId;
  }

  STATIC_OVERRIDE_PROTOCOL *StaticOverride = nullptr;
  // Looked up on every call, unlike the platform ID. If the lookup fails, its error goes back to
  // the caller and Map and Count are left as they were.
  EFI_STATUS Status = gBS->LocateProtocol(&gStaticOverrideProtocolGuid, nullptr, (VOID **)&StaticOverride);
  if (!EFI_ERROR(Status) && StaticOverride != nullptr) {
    Status = StaticOverride->GetNamespaceMap(StaticOverride, mPlatformId, Map, Count);
  }
  DEBUG((DEBUG_VERBOSE, "Get Platform Namespace Map static overrides for 0x%X, %r.\n", mPlatformId, Status));
  return Status;
}

}  // extern "C"
