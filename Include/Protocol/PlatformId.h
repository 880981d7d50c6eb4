// The platform-ID protocol of another driver. Only its second member is called, with the
// address of a record pointer and no interface pointer.
#pragma once

#include "Uefi.h"

// clang-format off
#define PLATFORM_ID_PROTOCOL_GUID {0x87c6b749, 0x63cf, 0x430d, {0x87, 0xb8, 0xe8, 0xcb, 0xdc, 0x87, 0x39, 0xe2}}
// clang-format on

// The platform ID is the UINT16 at this byte offset of the record.
#define PLATFORM_INFO_PLATFORM_ID_OFFSET 50

typedef EFI_STATUS(EFIAPI *PLATFORM_ID_GET_PLATFORM_INFO)(VOID **PlatformInfo);

typedef struct {
  VOID *Reserved;
  PLATFORM_ID_GET_PLATFORM_INFO GetPlatformInfo;
} PLATFORM_ID_PROTOCOL;

extern "C" EFI_GUID gPlatformIdProtocolGuid;
