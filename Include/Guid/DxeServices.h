#pragma once
#include "Uefi/UefiBaseType.h"
// clang-format off
#define DXE_SERVICES_TABLE_GUID {0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}}
// clang-format on

extern "C" EFI_GUID gEfiDxeServicesTableGuid;
