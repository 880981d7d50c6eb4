// The setup option store: every namespace cached at start-up, read through the overlay.
#pragma once

#include "Uefi.h"

// One unconditional write: the first Size bytes (low-order first) of Value at Offset.
typedef struct {
  UINTN Offset;
  UINTN Size;
  UINT64 Value;
} STATIC_DEFAULT;
static_assert(sizeof(STATIC_DEFAULT) == 24, "STATIC_DEFAULT layout");

// The platform's static overrides of one namespace, as the static-override protocol
// delivers them.
typedef struct {
  EFI_GUID *Guid;
  STATIC_DEFAULT *Records;
  UINTN RecordCount;
} PLATFORM_NAMESPACE_MAP;
static_assert(sizeof(PLATFORM_NAMESPACE_MAP) == 24, "PLATFORM_NAMESPACE_MAP layout");

typedef EFI_STATUS(EFIAPI *PLATFORM_MAP_CALLBACK)(PLATFORM_NAMESPACE_MAP **Map, UINT32 *Count);

typedef struct {
  EFI_GUID *Guid;
  CONST CHAR16 *Name;
  UINTN Size;
} SETUP_VARIABLE_ENTRY;

#define SETUP_NAMESPACE_COUNT 11
#define SETUP_CACHE_SIZE 30511

extern "C" {

RETURN_STATUS EFIAPI DxeSetupLibConstructor(VOID);
EFI_STATUS EFIAPI ReadSetupOption(EFI_GUID *Guid, UINTN Offset, VOID *Buffer, UINTN Size);
INTN EFIAPI FindNamespaceIndex(CONST EFI_GUID *Guid);
EFI_STATUS EFIAPI GetPlatformNamespaceMap(PLATFORM_NAMESPACE_MAP **Map, UINT32 *Count);

// The namespace's size, or 0 for a GUID the store does not know.
UINTN EFIAPI GetNamespaceSize(CONST EFI_GUID *Guid);

// The overlay that every read runs over the namespace's cached bytes.
EFI_STATUS EFIAPI ApplyAttributeOverlay(EFI_GUID *Guid, UINT8 *Data, PLATFORM_MAP_CALLBACK Callback);

extern CONST SETUP_VARIABLE_ENTRY SetupVariableTable[SETUP_NAMESPACE_COUNT + 1];
extern UINT8 SetupCache[SETUP_CACHE_SIZE];
extern UINT8 *mNamespaceData[SETUP_NAMESPACE_COUNT];
extern UINT16 mPlatformId;

}  // extern "C"
