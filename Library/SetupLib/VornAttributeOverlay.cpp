// The attribute overlay that ReadSetupOption runs over a namespace's cached bytes: the
// table-driven passes, then the rule handlers in their fixed order.
#include "Library/SetupLib.h"
#include "RuleHandlers.h"

#define RULE_HANDLER(Function) {#Function, Function}

extern "C" {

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

EFI_STATUS EFIAPI ApplyAttributeOverlay(EFI_GUID *Guid, UINT8 *Data, PLATFORM_MAP_CALLBACK Callback) {
  (void)Callback;
  for (UINTN Index = 0; Index < OVERLAY_RULE_HANDLER_COUNT; Index++) {
    mOverlayRuleHandlers[Index].Handler(Guid, Data);
  }
  return EFI_SUCCESS;
}

}  // extern "C"
