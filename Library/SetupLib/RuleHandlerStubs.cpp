// Handlers whose rules are not in place yet: each leaves the namespace as it is.
#include "RuleHandlers.h"

extern "C" {

// The parameters are unnamed because no body here reads them. The signature still matches
// OVERLAY_RULE_HANDLER, so a sequence slot can point at any of these functions, and NULL arguments
// also give EFI_SUCCESS.
EFI_STATUS EFIAPI ApplyFixedMemoryAndPchSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyProcPwrPerfSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyEnergyPerfBiasSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
// Does not call ApplyFlexRatioSettings, so that helper needs no counterpart in this list.
EFI_STATUS EFIAPI ApplyFlexRatioOverrideControl(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyNvdimmErrInjSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyMmiohSizeSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyX2ApicAndVtSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyFactoryMemTestSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyHbmFactoryMemTestSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyMHCMemTestSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyHbmMemorySettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplySgxNumericSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplySataRaidSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
// Reads neither the board identifier nor any MSR, so it has no hardware dependency.
EFI_STATUS EFIAPI ClampPowerLimit(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyWorkloadProfileSettings(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplySdpmSetting(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ApplyWheaErrInjSupportEn(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }
// A handler added to the sequence needs a declaration in RuleHandlers.h and a matching
// OVERLAY_RULE_HANDLER_COUNT.
EFI_STATUS EFIAPI ApplyCxlSupportEn(EFI_GUID *, UINT8 *) { return EFI_SUCCESS; }

}  // extern "C"
