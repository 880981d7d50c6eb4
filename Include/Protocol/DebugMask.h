// EFI_DEBUG_MASK_PROTOCOL: lets other images read and change this image's error-level mask.
#pragma once

#include "Uefi.h"

// clang-format off
#define EFI_DEBUG_MASK_PROTOCOL_GUID {0x4c8a2451, 0xc207, 0x405b, {0x96, 0x94, 0x99, 0xea, 0x13, 0x25, 0x13, 0x41}}
// clang-format on
#define EFI_DEBUG_MASK_REVISION 0x10000

// Declared ahead of the structure because the function types below take a pointer to it.
typedef struct _EFI_DEBUG_MASK_PROTOCOL EFI_DEBUG_MASK_PROTOCOL;

// The mask comes back through CurrentDebugMask, since the return value carries the status.
typedef EFI_STATUS(EFIAPI *EFI_GET_DEBUG_MASK)(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask);
typedef EFI_STATUS(EFIAPI *EFI_SET_DEBUG_MASK)(EFI_DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask);

struct _EFI_DEBUG_MASK_PROTOCOL {
  INT64 Revision;
  EFI_GET_DEBUG_MASK GetDebugMask;
  EFI_SET_DEBUG_MASK SetDebugMask;
};
// Three 8-byte members without padding; other images reach the functions by these offsets, so the
// layout must not change.
static_assert(sizeof(EFI_DEBUG_MASK_PROTOCOL) == 24, "EFI_DEBUG_MASK_PROTOCOL layout");

extern "C" EFI_GUID gEfiDebugMaskProtocolGuid;
