// The static-override protocol of another driver: the platform's fixed namespace
// overrides for a platform ID. The map and its records stay the provider's.
#pragma once

#include "Library/SetupLib.h"

// clang-format off
#define STATIC_OVERRIDE_PROTOCOL_GUID {0xffaac65b, 0xfbca, 0x4038, {0xab, 0x61, 0xf5, 0x70, 0xcc, 0x9b, 0xc1, 0x1f}}
// clang-format on

typedef struct _STATIC_OVERRIDE_PROTOCOL STATIC_OVERRIDE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *STATIC_OVERRIDE_GET_NAMESPACE_MAP)(STATIC_OVERRIDE_PROTOCOL *This, UINT16 PlatformId,
                                                              PLATFORM_NAMESPACE_MAP **Map, UINT32 *Count);

struct _STATIC_OVERRIDE_PROTOCOL {
  VOID *Reserved;
  STATIC_OVERRIDE_GET_NAMESPACE_MAP GetNamespaceMap;
};

extern "C" EFI_GUID gStaticOverrideProtocolGuid;
