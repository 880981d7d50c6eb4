// Power and performance overrides: the power/performance profile and energy bias
// attributes, the flex-ratio settings behind their secondary-service gate, and the
// power-limit clamp for high-TDP processors on some boards.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupNamespaces.h"
#include "RuleHandlers.h"

#define MSR_RAPL_POWER_UNIT 0x606
#define MSR_PACKAGE_POWER_INFO 0x614
#define PACKAGE_TDP_MASK 0x7FFF
#define POWER_UNIT_MASK 0xF
// The divisor is held in 8 bits, so 2^7 is the largest power unit it can represent.
#define POWER_UNIT_LIMIT 8
#define CLAMP_TDP_THRESHOLD_WATTS 250

#define PROCESSOR_CORE_FLEX_RATIO_OFFSET 29
#define PROCESSOR_CORE_FLEX_RATIO_COPY_OFFSET 30

// ApplyProcPwrPerfSettings: three bytes from ProcPwrPerf, and EnergyPerformanceBias on a
// scale of 0 to 255.
#define POWER_MANAGEMENT_PROC_PWR_PERF_OFFSET 17
#define POWER_MANAGEMENT_PROC_PWR_PERF_BYTES 3
#define POWER_MANAGEMENT_ENERGY_PERF_BIAS_OFFSET 20
// ApplyEnergyPerfBiasSettings: a byte of 0 or 1 from ProcPwrPerf, and EnergyPerformanceBias
// on a scale of 0 to 15.
#define POWER_MANAGEMENT_PROC_PWR_PERF_FLAG_OFFSET 86
#define POWER_MANAGEMENT_ENERGY_PERF_BIAS_NIBBLE_OFFSET 87

static_assert(POWER_MANAGEMENT_PROC_PWR_PERF_OFFSET + POWER_MANAGEMENT_PROC_PWR_PERF_BYTES <=
                      POWER_MANAGEMENT_ENERGY_PERF_BIAS_OFFSET &&
                  POWER_MANAGEMENT_PROC_PWR_PERF_FLAG_OFFSET != POWER_MANAGEMENT_ENERGY_PERF_BIAS_NIBBLE_OFFSET &&
                  POWER_MANAGEMENT_ENERGY_PERF_BIAS_NIBBLE_OFFSET <
                      SetupNamespaceSize(&gEfiSocketPowermanagementVarGuid),
              "power-profile bytes apart and inside SocketPowerManagementConfig");

namespace {

// EnergyPerformanceBias: its byte on either scale.
struct EnergyPerfBiasRow {
  CONST CHAR16 *Value;
  UINT8 Bias;
  UINT8 BiasNibble;
};
// Used when the attribute cannot be read, with the same bytes as BalancedPerformance. The null
// Value is never compared, because this row lies outside the searched table.
constexpr EnergyPerfBiasRow mEnergyPerfBiasUnreadable = {nullptr, 85, 7};
constexpr EnergyPerfBiasRow mEnergyPerfBiasRows[] = {
    {u"MaxPower", 0, 0},
    {u"BalancedPerformance", 85, 7},
    {u"BalancedEfficiency", 170, 8},
    {u"LowPower", 255, 15},
};

// ProcPwrPerf: its three bytes and its flag; every value writes them.
struct ProcPwrPerfRow {
  CONST CHAR16 *Value;
  UINT8 Profile[POWER_MANAGEMENT_PROC_PWR_PERF_BYTES];
  UINT8 Flag;
};
constexpr ProcPwrPerfRow mProcPwrPerfUnreadable = {nullptr, {3, 0, 1}, 1};
constexpr ProcPwrPerfRow mProcPwrPerfOther = {nullptr, {0, 0, 0}, 0};
constexpr ProcPwrPerfRow mProcPwrPerfRows[] = {
    {u"SysDbpm", {3, 0, 1}, 1},
    {u"SysDbpmTelco", {3, 0, 0}, 1},
    {u"OsDbpm", {1, 0, 1}, 0},
    {u"MaxPerf", {0, 0, 0}, 1},
};

constexpr UINT16 mClampPowerLimitBoardIds[] = {130, 178, 131, 179, 163};

// The power-limit fields written on a high-TDP processor, in the order they are written.
struct PowerLimitField {
  UINT16 Offset;
  UINT8 Size;
  UINT16 Value;
};
constexpr PowerLimitField mClampedPowerLimits[] = {
    {325, 2, 300},
    {321, 2, 250},
    {100, 1, 1},
    {101, 2, 3440},
};

// Evaluated at compile time by the static_assert below, so a bad row stops the build instead of
// writing past the namespace or losing its high byte. The row {325, 2, 300}, for example, needs a
// namespace of at least 327 bytes.
constexpr bool PowerLimitsFit() {
  for (const PowerLimitField &Field : mClampedPowerLimits) {
    if (Field.Offset + Field.Size > SetupNamespaceSize(&gEfiSocketPowermanagementVarGuid) ||
        (Field.Size == 1 && Field.Value > 0xFF)) {
      return false;
    }
  }
  return true;
}
static_assert(PowerLimitsFit(), "power-limit fields inside SocketPowerManagementConfig and their values fit");

// Reads ProcPwrPerf and then EnergyPerformanceBias (both reads are always made) and picks
// their rows. *EnergyPerfBias is NULL for a value outside the table: its bytes stay.
VOID ReadPowerProfileRows(CONST ProcPwrPerfRow **ProcPwrPerf, CONST EnergyPerfBiasRow **EnergyPerfBias) {
  ScopedPool<CHAR16> ProcPwrPerfValue;
  ScopedPool<CHAR16> EnergyPerfBiasValue;
  EFI_STATUS ProcPwrPerfStatus = GetAttributeString(u"ProcPwrPerf", ProcPwrPerfValue.Out());
  EFI_STATUS EnergyPerfBiasStatus = GetAttributeString(u"EnergyPerformanceBias", EnergyPerfBiasValue.Out());

  *ProcPwrPerf = &mProcPwrPerfUnreadable;
  // A successful read that yields no string counts as unreadable too, which keeps NULL away from
  // StrCmp.
  if (!EFI_ERROR(ProcPwrPerfStatus) && ProcPwrPerfValue) {
    *ProcPwrPerf = &mProcPwrPerfOther;
    // Row must stay a reference: its address is handed to the caller and has to point into the
    // static table, not at a loop copy.
    for (const ProcPwrPerfRow &Row : mProcPwrPerfRows) {
      if (StrCmp(ProcPwrPerfValue.Get(), Row.Value) == 0) {
        *ProcPwrPerf = &Row;
        break;
      }
    }
  }

  *EnergyPerfBias = &mEnergyPerfBiasUnreadable;
  if (!EFI_ERROR(EnergyPerfBiasStatus) && EnergyPerfBiasValue) {
    *EnergyPerfBias = nullptr;
    for (const EnergyPerfBiasRow &Row : mEnergyPerfBiasRows) {
      if (StrCmp(EnergyPerfBiasValue.Get(), Row.Value) == 0) {
        *EnergyPerfBias = &Row;
        break;
      }
    }
  }
}

BOOLEAN IsClampPowerLimitBoard(VOID) {
  // The board identifier is read afresh for every comparison.
  for (UINT16 BoardId : mClampPowerLimitBoardIds) {
    if (PcdGetEx16(&gBoardIdPcdTokenSpaceGuid, BOARD_ID_PCD_TOKEN) == BoardId) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyProcPwrPerfSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  CONST ProcPwrPerfRow *ProcPwrPerf;
  CONST EnergyPerfBiasRow *EnergyPerfBias;
  ReadPowerProfileRows(&ProcPwrPerf, &EnergyPerfBias);
  if (EnergyPerfBias != nullptr) {
    Data[POWER_MANAGEMENT_ENERGY_PERF_BIAS_OFFSET] = EnergyPerfBias->Bias;
  }
  for (UINTN Index = 0; Index < POWER_MANAGEMENT_PROC_PWR_PERF_BYTES; Index++) {
    Data[POWER_MANAGEMENT_PROC_PWR_PERF_OFFSET + Index] = ProcPwrPerf->Profile[Index];
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyEnergyPerfBiasSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  CONST ProcPwrPerfRow *ProcPwrPerf;
  CONST EnergyPerfBiasRow *EnergyPerfBias;
  ReadPowerProfileRows(&ProcPwrPerf, &EnergyPerfBias);
  if (EnergyPerfBias != nullptr) {
    Data[POWER_MANAGEMENT_ENERGY_PERF_BIAS_NIBBLE_OFFSET] = EnergyPerfBias->BiasNibble;
  }
  Data[POWER_MANAGEMENT_PROC_PWR_PERF_FLAG_OFFSET] = ProcPwrPerf->Flag;
  return EFI_SUCCESS;
}

// The gate is tested before the namespace, which ApplyFlexRatioSettings checks itself. With the
// gate closed, both ratio bytes keep their present values.
EFI_STATUS EFIAPI ApplyFlexRatioOverrideControl(EFI_GUID *Guid, UINT8 *Data) {
  // Asked on every read, whatever the namespace.
  if (AttributeIsSecondary(u"FlexRatioOverrideControl", u"Enabled", nullptr)) {
    ApplyFlexRatioSettings(Guid, Data);
  }
  return EFI_SUCCESS;
}

// Writes a ratio of 0 unless ProcFlexRatioOverride is Enabled and the setting can be read, so an
// earlier ratio does not survive once the gate is open.
EFI_STATUS EFIAPI ApplyFlexRatioSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketProcessorCoreVarGuid)) {
    return EFI_SUCCESS;
  }
  UINT8 Ratio = 0;
  if (AttributeIs(u"ProcFlexRatioOverride", u"Enabled", nullptr)) {
    UINT16 Size = sizeof(Ratio);
    // Resetting Ratio here keeps the result independent of anything a failed read may have left in
    // it.
    if (EFI_ERROR(GetAttributeData(u"ProcFlexRatioSetting", &Ratio, &Size))) {
      Ratio = 0;
    }
  }
  Data[PROCESSOR_CORE_FLEX_RATIO_COPY_OFFSET] = Ratio;
  Data[PROCESSOR_CORE_FLEX_RATIO_OFFSET] = Ratio;
  return EFI_SUCCESS;
}

// Checks the namespace and the board before reading either MSR, so other boards never reach the
// register reads.
EFI_STATUS EFIAPI ClampPowerLimit(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gEfiSocketPowermanagementVarGuid)) {
    return EFI_SUCCESS;
  }
  if (!IsClampPowerLimitBoard()) {
    return EFI_SUCCESS;
  }

  // The raw TDP counts units of 1/2^PowerUnit watt, so it means nothing in watts until it is
  // divided below.
  UINT16 PackageTdp = (UINT16)(AsmReadMsr64(MSR_PACKAGE_POWER_INFO) & PACKAGE_TDP_MASK);
  DEBUG((DEBUG_INFO, "Get Default PackageTDP = 0x%lx\n", (UINT64)PackageTdp));

  UINT8 PowerUnit = (UINT8)(AsmReadMsr64(MSR_RAPL_POWER_UNIT) & POWER_UNIT_MASK);
  if (PowerUnit >= POWER_UNIT_LIMIT) {
    // 2^PowerUnit does not fit the 8-bit divisor; the TDP cannot be scaled.
    DEBUG(
        (DEBUG_WARN, "%a - Power unit %d out of range, power limits left as they are.\n", __func__, (INT32)PowerUnit));
    return EFI_SUCCESS;
  }
  // Computes 2^PowerUnit: 3 gives 2 << 2 = 8, and the largest accepted unit, 7, gives 128. Zero is
  // handled apart because the shift count would be -1.
  UINT8 Divisor = PowerUnit == 0 ? 1 : (UINT8)(2u << (PowerUnit - 1));
  DEBUG((DEBUG_INFO, "Convert PackageTdpWatt by ProcessorPowerUnit = 0x%lx\n", (UINT64)Divisor));

  // The division drops fractions of a watt: with a divisor of 8, a raw 2007 becomes 250 and stays
  // unclamped, while 2008 becomes 251 and is clamped.
  UINT16 PackageTdpWatt = (UINT16)(PackageTdp / Divisor);
  DEBUG((DEBUG_INFO, "Get Default PackageTdpWatt = 0x%lx\n", (UINT64)PackageTdpWatt));
  if (PackageTdpWatt <= CLAMP_TDP_THRESHOLD_WATTS) {
    return EFI_SUCCESS;
  }

  // "SRART" (sic): the console's own text, kept as it is.
  DEBUG((DEBUG_INFO, "%a - SRART and Clear Power Limit capping setting.\n", __func__));
  DEBUG((DEBUG_INFO, "%a - TDP over 250W >> Config Power Limit.\n", __func__));
  for (const PowerLimitField &Field : mClampedPowerLimits) {
    // Copies the low-order bytes of Value, which relies on little-endian storage: 300 (0x012C)
    // puts 0x2C at 325 and 0x01 at 326. A one-byte field takes just the low byte.
    CopyMem(Data + Field.Offset, &Field.Value, Field.Size);
  }
  return EFI_SUCCESS;
}

}  // extern "C"
