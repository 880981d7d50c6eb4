// The five HII protocols. The driver only keeps their interface pointers, so their
// members are left opaque.
#pragma once

#include "Uefi.h"

// clang-format off
#define EFI_HII_STRING_PROTOCOL_GUID {0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}}
#define EFI_HII_DATABASE_PROTOCOL_GUID {0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}}
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID {0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}}
#define EFI_HII_FONT_PROTOCOL_GUID {0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}}
#define EFI_HII_IMAGE_PROTOCOL_GUID {0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}}
// clang-format on

typedef struct _EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;
typedef struct _EFI_HII_DATABASE_PROTOCOL EFI_HII_DATABASE_PROTOCOL;
typedef struct _EFI_HII_CONFIG_ROUTING_PROTOCOL EFI_HII_CONFIG_ROUTING_PROTOCOL;
typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;
typedef struct _EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;

// Protocol lookups take a GUID by address, which is why each one also exists as a variable.
extern "C" EFI_GUID gEfiHiiStringProtocolGuid;
extern "C" EFI_GUID gEfiHiiDatabaseProtocolGuid;
extern "C" EFI_GUID gEfiHiiConfigRoutingProtocolGuid;
extern "C" EFI_GUID gEfiHiiFontProtocolGuid;
extern "C" EFI_GUID gEfiHiiImageProtocolGuid;
