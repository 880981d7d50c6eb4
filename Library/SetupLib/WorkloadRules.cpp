// Workload profile: under the telco and NFV profiles, PackageCStates sets the package
// C-state option and, for two of them, CustomUncoreFrequency the uncore frequency.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "RuleHandlers.h"

// Byte offsets into the power-management namespace. The handler writes one byte at each without
// knowing the buffer's length, so Data must hold at least 56 bytes.
#define POWER_MANAGEMENT_UNCORE_FREQUENCY_OFFSET 2
#define POWER_MANAGEMENT_PACKAGE_C_STATE_OFFSET 55
#define PACKAGE_C_STATE_DISABLED 0
#define PACKAGE_C_STATE_ENABLED 2

// Uncore frequencies in units of 100 MHz, written as "X.YGHz".
#define UNCORE_FREQUENCY_MIN 5
#define UNCORE_FREQUENCY_MAX 30
// Both ends count: 30 - 5 + 1 = 26 rows.
#define UNCORE_FREQUENCY_COUNT (UNCORE_FREQUENCY_MAX - UNCORE_FREQUENCY_MIN + 1)

namespace {

struct UncoreFrequencyRow {
  // Six characters and the terminator, so that StrCmp can take a row's text as it stands.
  CHAR16 Text[7];
  UINT8 Value;
};

struct UncoreFrequencyTable {
  UncoreFrequencyRow Rows[UNCORE_FREQUENCY_COUNT];
};

// "3.0GHz" -> 30 down to "0.5GHz" -> 5.
constexpr UncoreFrequencyTable BuildUncoreFrequencyTable() {
  // The braces zero the table first; before C++20 a constexpr function may not leave a local
  // uninitialized.
  UncoreFrequencyTable Table{};
  for (UINTN Index = 0; Index < UNCORE_FREQUENCY_COUNT; Index++) {
    UINT8 Value = (UINT8)(UNCORE_FREQUENCY_MAX - Index);
    UncoreFrequencyRow &Row = Table.Rows[Index];
    Row.Value = Value;
    // The tens digit is the whole GHz and the ones digit the tenths: 24 gives '2' and '4', hence
    // "2.4GHz". One character for each holds only for values below 100.
    Row.Text[0] = (CHAR16)(u'0' + Value / 10);
    Row.Text[1] = u'.';
    Row.Text[2] = (CHAR16)(u'0' + Value % 10);
    Row.Text[3] = u'G';
    Row.Text[4] = u'H';
    Row.Text[5] = u'z';
    Row.Text[6] = 0;
  }
  return Table;
}

constexpr UncoreFrequencyTable mUncoreFrequencies = BuildUncoreFrequencyTable();

// Compares the terminator too, so Text needs at least seven elements. Being constexpr, it lets the
// assertions below check the first, a middle and the last row at build time.
constexpr bool RowIs(const UncoreFrequencyRow &Row, const CHAR16 *Text, UINT8 Value) {
  for (UINTN Index = 0; Index < 7; Index++) {
    if (Row.Text[Index] != Text[Index]) {
      return false;
    }
  }
  return Row.Value == Value;
}
static_assert(UNCORE_FREQUENCY_COUNT == 26, "one row per 0.1 GHz from 3.0 down to 0.5");
static_assert(RowIs(mUncoreFrequencies.Rows[0], u"3.0GHz", 30) && RowIs(mUncoreFrequencies.Rows[6], u"2.4GHz", 24) &&
                  RowIs(mUncoreFrequencies.Rows[UNCORE_FREQUENCY_COUNT - 1], u"0.5GHz", 5),
              "frequency texts and values");

enum WorkloadProfile { WorkloadOther, WorkloadTelco, WorkloadNfviFpOptimizedTurbo, WorkloadNfviFpEngBalTurbo };

// A failed read, an absent value and an unlisted profile name all end as WorkloadOther, which
// makes the handler leave Data alone.
WorkloadProfile ReadWorkloadProfile(VOID) {
  ScopedPool<CHAR16> Profile;
  if (EFI_ERROR(GetAttributeString(u"WorkloadProfile", Profile.Out())) || !Profile) {
    return WorkloadOther;
  }
  if (StrCmp(Profile.Get(), u"TelcoOptimizedProfile") == 0) {
    return WorkloadTelco;
  }
  if (StrCmp(Profile.Get(), u"NfviFpOptimizedTurboProfile") == 0) {
    return WorkloadNfviFpOptimizedTurbo;
  }
  if (StrCmp(Profile.Get(), u"NfviFpEngBalTurboProfile") == 0) {
    return WorkloadNfviFpEngBalTurbo;
  }
  return WorkloadOther;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyWorkloadProfileSettings(EFI_GUID *Guid, UINT8 *Data) {
  // ApplyAttributeOverlay calls each handler for whatever namespace is being read, so another
  // namespace's GUID is an ordinary case and not an error.
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  WorkloadProfile Profile = ReadWorkloadProfile();
  if (Profile == WorkloadOther) {
    return EFI_SUCCESS;
  }

  ScopedPool<CHAR16> PackageCStates;
  // Any text other than the two below, or a failed read, keeps the byte that the earlier overlay
  // steps wrote.
  if (!EFI_ERROR(GetAttributeString(u"PackageCStates", PackageCStates.Out())) && PackageCStates) {
    if (StrCmp(PackageCStates.Get(), u"Disabled") == 0) {
      Data[POWER_MANAGEMENT_PACKAGE_C_STATE_OFFSET] = PACKAGE_C_STATE_DISABLED;
    } else if (StrCmp(PackageCStates.Get(), u"Enabled") == 0) {
      Data[POWER_MANAGEMENT_PACKAGE_C_STATE_OFFSET] = PACKAGE_C_STATE_ENABLED;
    }
  }

  // WorkloadNfviFpEngBalTurbo stops at the C-state option; its uncore frequency byte stays as the
  // earlier steps left it.
  if (Profile == WorkloadTelco || Profile == WorkloadNfviFpOptimizedTurbo) {
    ScopedPool<CHAR16> Frequency;
    if (!EFI_ERROR(GetAttributeString(u"CustomUncoreFrequency", Frequency.Out())) && Frequency) {
      for (const UncoreFrequencyRow &Row : mUncoreFrequencies.Rows) {
        // The match is exact: "2.4GHz" writes 24, while "2.40GHz" or "3.1GHz" matches no row and
        // leaves the byte unchanged.
        if (StrCmp(Frequency.Get(), Row.Text) == 0) {
          Data[POWER_MANAGEMENT_UNCORE_FREQUENCY_OFFSET] = Row.Value;
          break;
        }
      }
    }
  }
  return EFI_SUCCESS;
}

}  // extern "C"
