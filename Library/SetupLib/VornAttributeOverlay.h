// The overlay's passes, callable on their own so that tools can replay a read step by
// step; ApplyAttributeOverlay runs them and then the rule handlers.
#pragma once

#include "Library/SetupLib.h"

// Dynamic PCDs of the attribute-map rules: the DMA-protection byte and the BIOS boot flag.
// clang-format off
#define DMA_PROTECTION_PCD_TOKEN_SPACE_GUID {0xa9f8d54e, 0x1107, 0x4f0a, {0xad, 0xd0, 0x45, 0x87, 0xe7, 0xa4, 0xa7, 0x35}}
#define DMA_PROTECTION_PCD_TOKEN 2
#define BIOS_BOOT_MODE_PCD_TOKEN_SPACE_GUID {0xfcdd2efc, 0x6ca8, 0x4d0b, {0x9d, 0x00, 0x6f, 0x9c, 0xfa, 0x57, 0x8f, 0x98}}
// clang-format on
#define BIOS_BOOT_MODE_PCD_TOKEN 68

extern "C" {

extern EFI_GUID gDmaProtectionPcdTokenSpaceGuid;
extern EFI_GUID gBiosBootModePcdTokenSpaceGuid;

EFI_STATUS EFIAPI ApplyStaticDefaults(EFI_GUID *Guid, UINT8 *Data);
EFI_STATUS EFIAPI GetPlatformMap(EFI_GUID *Guid, UINT8 *Data, PLATFORM_MAP_CALLBACK Callback);
EFI_STATUS EFIAPI ApplyAttributeMap(EFI_GUID *Guid, UINT8 *Data);

}  // extern "C"
