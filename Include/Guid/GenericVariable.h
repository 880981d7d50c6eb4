#pragma once
#include "Uefi/UefiBaseType.h"
// Names both the "EFIDebug" variable and the GUID HOB that carries an error-level mask.
// clang-format off
#define EFI_GENERIC_VARIABLE_GUID {0x59d1c24f, 0x50f1, 0x401a, {0xb1, 0x01, 0xf3, 0x3e, 0x0d, 0xae, 0xd4, 0x43}}
// clang-format on

extern "C" EFI_GUID gEfiGenericVariableGuid;
