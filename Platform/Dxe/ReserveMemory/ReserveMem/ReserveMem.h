#pragma once

#include "Uefi.h"

// The TAGEC region: 16 MiB, first tried at its preferred address, then at the fallback.
#define TAGEC_PREFERRED_ADDRESS 0xF000000ULL
#define TAGEC_FALLBACK_ADDRESS 0x1000000ULL
#define TAGEC_PAGES 4096
#define TAGEC_ATTEMPTS 4

// The Setup options that steer the reservations.
#define SETUP_RESERVE_PAGE_ENABLE_OFFSET 286
#define SETUP_RESERVE_PAGE_ADDRESS_OFFSET 287
#define SETUP_TAGEC_RESERVE_ENABLE_OFFSET 295

// clang-format off
#define RESERVE_MEM_FLAG_GUID {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}}
// clang-format on

extern "C" {

EFI_STATUS EFIAPI ReserveMemEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI SetupReserveMemory(VOID);
EFI_STATUS EFIAPI ReserveTagecMemory(VOID);

}  // extern "C"
