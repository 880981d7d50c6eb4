// The overlay's rule handlers. Each one tests the namespace GUID itself and writes fixed
// values at fixed offsets of that namespace's bytes; the pipeline ignores the result.
#pragma once

#include "Uefi.h"

typedef EFI_STATUS(EFIAPI *OVERLAY_RULE_HANDLER)(EFI_GUID *Guid, UINT8 *Data);

// One slot of the handler sequence. The name lets tools outside the image replay the
// sequence step by step in the image's own order.
typedef struct {
  CONST CHAR8 *Name;
  OVERLAY_RULE_HANDLER Handler;
} OVERLAY_RULE_HANDLER_ENTRY;

#define OVERLAY_RULE_HANDLER_COUNT 18

extern "C" {

EFI_STATUS EFIAPI ApplyFixedMemoryAndPchSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyProcPwrPerfSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyEnergyPerfBiasSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyFlexRatioOverrideControl(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyNvdimmErrInjSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyMmiohSizeSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyX2ApicAndVtSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyFactoryMemTestSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyHbmFactoryMemTestSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyMHCMemTestSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyHbmMemorySettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplySgxNumericSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplySataRaidSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ClampPowerLimit(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyWorkloadProfileSettings(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplySdpmSetting(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyWheaErrInjSupportEn(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI ApplyCxlSupportEn(EFI_GUID *Guid, UINT8 *Data);

// Called only by ApplyFlexRatioOverrideControl, with the same arguments.
EFI_STATUS EFIAPI ApplyFlexRatioSettings(EFI_GUID *Guid, UINT8 *Data);

// Board PCD token spaces the rules read: the board's own settings (defined with the debug
// library, which reads them too) and the board identifier.
#define BOARD_ID_PCD_TOKEN 0x3000E
extern EFI_GUID gBoardPcdTokenSpaceGuid;
extern EFI_GUID gBoardIdPcdTokenSpaceGuid;

// The handler sequence in its fixed order; the pipeline walks it after the three passes.
extern CONST OVERLAY_RULE_HANDLER_ENTRY mOverlayRuleHandlers[OVERLAY_RULE_HANDLER_COUNT];

}  // extern "C"
