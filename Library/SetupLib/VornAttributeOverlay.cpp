// The attribute overlay that ReadSetupOption runs over a namespace's cached bytes: the
// static defaults, the platform's static overrides and the attribute map, then the rule
// handlers in their fixed order. A later step's write wins.
#include "VornAttributeOverlay.h"

#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupNamespaces.h"
#include "OverlayTables.h"
#include "RuleHandlers.h"

// clang-format off
#define RULE_HANDLER(Function) {#Function, Function}
// clang-format on

// The widest value a record can carry.
#define OVERLAY_MAX_WRITE_SIZE 8

// SocketIioConfig bytes of the DMA-protection rule: 1 when DMA protection is asked for, and
// then bit 0 of the DMA-protection PCD.
#define IIO_DMA_PROTECTION_OFFSET 2
#define IIO_DMA_PROTECTION_PCD_BIT0_OFFSET 8
static_assert(IIO_DMA_PROTECTION_OFFSET < SetupNamespaceSize(&gEfiSocketIioVariableGuid) &&
                  IIO_DMA_PROTECTION_PCD_BIT0_OFFSET < SetupNamespaceSize(&gEfiSocketIioVariableGuid),
              "DMA-protection bytes inside SocketIioConfig");

extern "C" {

EFI_GUID gDmaProtectionPcdTokenSpaceGuid = DMA_PROTECTION_PCD_TOKEN_SPACE_GUID;
EFI_GUID gBiosBootModePcdTokenSpaceGuid = BIOS_BOOT_MODE_PCD_TOKEN_SPACE_GUID;

// clang-format off
constexpr OVERLAY_RULE_HANDLER_ENTRY mOverlayRuleHandlers[OVERLAY_RULE_HANDLER_COUNT] = {
    RULE_HANDLER(ApplyFixedMemoryAndPchSettings),
    RULE_HANDLER(ApplyProcPwrPerfSettings),
    RULE_HANDLER(ApplyEnergyPerfBiasSettings),
    RULE_HANDLER(ApplyFlexRatioOverrideControl),
    RULE_HANDLER(ApplyNvdimmErrInjSettings),
    RULE_HANDLER(ApplyMmiohSizeSettings),
    RULE_HANDLER(ApplyX2ApicAndVtSettings),
    RULE_HANDLER(ApplyFactoryMemTestSettings),
    RULE_HANDLER(ApplyHbmFactoryMemTestSettings),
    RULE_HANDLER(ApplyMHCMemTestSettings),
    RULE_HANDLER(ApplyHbmMemorySettings),
    RULE_HANDLER(ApplySgxNumericSettings),
    RULE_HANDLER(ApplySataRaidSettings),
    RULE_HANDLER(ClampPowerLimit),
    RULE_HANDLER(ApplyWorkloadProfileSettings),
    RULE_HANDLER(ApplySdpmSetting),
    RULE_HANDLER(ApplyWheaErrInjSupportEn),
    RULE_HANDLER(ApplyCxlSupportEn),
};
// clang-format on

}  // extern "C"

namespace {

// The low-order Size bytes of Value, little-endian, at Data + Offset; no alignment needed.
VOID WriteOptionValue(UINT8 *Data, UINTN Offset, UINTN Size, UINT64 Value) {
  for (UINTN Byte = 0; Byte < Size; Byte++) {
    Data[Offset + Byte] = (UINT8)(Value >> (8 * Byte));
  }
}

// Follows CorrEccSmi into CorErrLogging. "Disabled" turns the default to 0 for good.
VOID ApplyCorrEccSmiRule(VOID) {
  ScopedPool<CHAR16> CorrEccSmi;
  if (EFI_ERROR(GetAttributeString(u"CorrEccSmi", CorrEccSmi.Out())) || !CorrEccSmi) {
    return;
  }
  if (StrCmp(CorrEccSmi.Get(), u"Enabled") == 0) {
    SetAttributeString(u"CorErrLogging", u"Enabled");
  } else if (StrCmp(CorrEccSmi.Get(), u"Disabled") == 0) {
    mCorrEccSmiDefault.Value = 0;
    SetAttributeString(u"CorErrLogging", u"Disabled");
  }
}

// DMA protection asks for VT-d, UEFI boot and kernel DMA protection together; the PCD
// records it for the drivers that set up remapping.
VOID ApplyDmaProtectionRule(UINT8 *Data) {
  UINT8 Protection = PcdGetEx8(&gDmaProtectionPcdTokenSpaceGuid, DMA_PROTECTION_PCD_TOKEN);
  Data[IIO_DMA_PROTECTION_PCD_BIT0_OFFSET] = 0;
  Data[IIO_DMA_PROTECTION_OFFSET] = 0;
  if (AttributeIs(u"ProcVirtualization", u"Enabled", nullptr) && AttributeIs(u"BootMode", u"Uefi", nullptr) &&
      AttributeIs(u"KernelDmaProtection", u"Enabled", nullptr)) {
    Data[IIO_DMA_PROTECTION_OFFSET] = 1;
    if (!AttributeIs(u"IntelTxt", u"On", nullptr)) {
      PcdSetEx8S(&gDmaProtectionPcdTokenSpaceGuid, DMA_PROTECTION_PCD_TOKEN, (UINT8)(Protection | BIT1));
    }
    if ((Protection & BIT0) != 0) {
      Data[IIO_DMA_PROTECTION_PCD_BIT0_OFFSET] = 1;
    }
  } else {
    PcdSetEx8S(&gDmaProtectionPcdTokenSpaceGuid, DMA_PROTECTION_PCD_TOKEN, 0);
  }
}

VOID ApplyBootModeRule(VOID) {
  if (AttributeIs(u"BootMode", u"Bios", nullptr)) {
    PcdSetExBoolS(&gBiosBootModePcdTokenSpaceGuid, BIOS_BOOT_MODE_PCD_TOKEN, TRUE);
  }
}

// The platform's records come from another driver: each must fit the namespace.
BOOLEAN OverrideFits(CONST STATIC_DEFAULT *Record, UINTN NamespaceSize) {
  return Record->Size <= OVERLAY_MAX_WRITE_SIZE && Record->Offset <= NamespaceSize &&
         Record->Size <= NamespaceSize - Record->Offset;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyStaticDefaults(EFI_GUID *Guid, UINT8 *Data) {
  for (CONST STATIC_DEFAULT_TABLE_ENTRY &Table : StaticDefaultTable) {
    if (!CompareGuid(Table.Guid, Guid)) {
      continue;
    }
    for (UINTN Index = 0; Index < Table.Count; Index++) {
      CONST STATIC_DEFAULT *Record = &Table.Records[Index];
      if (Record->Offset == CORR_ECC_SMI_DEFAULT_OFFSET) {
        ApplyCorrEccSmiRule();
        Record = &mCorrEccSmiDefault;
      }
      WriteOptionValue(Data, Record->Offset, Record->Size, Record->Value);
    }
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPlatformMap(EFI_GUID *Guid, UINT8 *Data, PLATFORM_MAP_CALLBACK Callback) {
  PLATFORM_NAMESPACE_MAP *Map = nullptr;
  UINT32 Count = 0;
  EFI_STATUS Status = Callback(&Map, &Count);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    DEBUG((DEBUG_ERROR, "GetPlatformMap() Call Back returned %r, instead of Success or Not Found.\n", Status));
    return Status;
  }
  if (Map == nullptr) {
    return EFI_SUCCESS;
  }

  INTN NamespaceIndex = FindNamespaceIndex(Guid);
  UINTN NamespaceSize = GetNamespaceSize(Guid);
  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    CONST PLATFORM_NAMESPACE_MAP *Overrides = &Map[Entry];
    // An entry without a namespace can match none; other namespaces' entries are theirs.
    if (Overrides->Guid == nullptr) {
      DEBUG((DEBUG_WARN, "GetPlatformMap() skipped map entry %u: no namespace or no records.\n", Entry));
      continue;
    }
    if (!CompareGuid(Overrides->Guid, Guid)) {
      continue;
    }
    // The first match decides, even one whose records are missing.
    if (Overrides->Records == nullptr && Overrides->RecordCount != 0) {
      DEBUG((DEBUG_WARN, "GetPlatformMap() skipped map entry %u: no namespace or no records.\n", Entry));
      break;
    }
    for (UINTN Index = 0; Index < Overrides->RecordCount; Index++) {
      CONST STATIC_DEFAULT *Record = &Overrides->Records[Index];
      if (!OverrideFits(Record, NamespaceSize)) {
        DEBUG((DEBUG_WARN, "GetPlatformMap() skipped override of namespace %d at offset %lu, size %lu.\n",
               (INT32)NamespaceIndex, (UINT64)Record->Offset, (UINT64)Record->Size));
        continue;
      }
      WriteOptionValue(Data, Record->Offset, Record->Size, Record->Value);
    }
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyAttributeMap(EFI_GUID *Guid, UINT8 *Data) {
  CONST NAMESPACE_ATTRIBUTE_MAP_ENTRY *Map = nullptr;
  for (CONST NAMESPACE_ATTRIBUTE_MAP_ENTRY &Candidate : NamespaceAttributeMap) {
    if (CompareGuid(Candidate.Guid, Guid)) {
      Map = &Candidate;
      break;
    }
  }
  if (Map == nullptr) {
    return EFI_SUCCESS;
  }

  // Each attribute is fetched once per run; the unnamed entries after it reuse the value.
  ScopedPool<CHAR16> Current;
  for (UINTN Index = 0; Index < Map->Count; Index++) {
    CONST ATTRIBUTE_MAP_ENTRY *Entry = &Map->Entries[Index];
    if (Entry->AttributeName != nullptr) {
      EFI_STATUS Status = GetAttributeString(Entry->AttributeName, Current.Out());
      // A missing attribute ends the pass for this read, the two rules below included.
      if (Status == EFI_NOT_FOUND) {
        return EFI_NOT_FOUND;
      }
      if (EFI_ERROR(Status)) {
        ASSERT_EFI_ERROR_AT_LINE(1966, Status);
        return Status;
      }
    }
    if (Current && StrCmp(Current.Get(), Entry->ValueName) == 0) {
      WriteOptionValue(Data, Entry->Offset, Entry->Size, Entry->Value);
    }
  }

  if (CompareGuid(Guid, &gEfiSocketIioVariableGuid)) {
    ApplyDmaProtectionRule(Data);
  }
  ApplyBootModeRule();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyAttributeOverlay(EFI_GUID *Guid, UINT8 *Data, PLATFORM_MAP_CALLBACK Callback) {
  EFI_STATUS StaticDefaultsStatus = ApplyStaticDefaults(Guid, Data);
  EFI_STATUS PlatformMapStatus = GetPlatformMap(Guid, Data, Callback);
  EFI_STATUS AttributeMapStatus = ApplyAttributeMap(Guid, Data);
  for (CONST OVERLAY_RULE_HANDLER_ENTRY &Entry : mOverlayRuleHandlers) {
    Entry.Handler(Guid, Data);
  }
  // ORed, not the first error, on purpose: the result says only whether a pass failed.
  return StaticDefaultsStatus | PlatformMapStatus | AttributeMapStatus;
}

}  // extern "C"
