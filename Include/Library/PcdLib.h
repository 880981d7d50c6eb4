// Dynamic-ex PCDs through the PI PCD protocol, located once and kept.
#pragma once

#include "Uefi.h"

extern "C" {

// A token number is meaningful only together with its token-space GUID, so the same number under
// two GUIDs names two PCDs. The getters return just the value and have no way to report a failure.
UINT8 EFIAPI LibPcdGetEx8(CONST EFI_GUID *Guid, UINTN TokenNumber);
UINT16 EFIAPI LibPcdGetEx16(CONST EFI_GUID *Guid, UINTN TokenNumber);
UINT32 EFIAPI LibPcdGetEx32(CONST EFI_GUID *Guid, UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetExBool(CONST EFI_GUID *Guid, UINTN TokenNumber);
// The setters return a status, so a caller can tell when a value was not stored.
RETURN_STATUS EFIAPI LibPcdSetEx8S(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
RETURN_STATUS EFIAPI LibPcdSetExBoolS(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

}  // extern "C"

// Each argument is forwarded exactly once, so arguments with side effects behave as in a direct
// call.
#define PcdGetEx8(Guid, TokenNumber) LibPcdGetEx8((Guid), (TokenNumber))
#define PcdGetEx16(Guid, TokenNumber) LibPcdGetEx16((Guid), (TokenNumber))
#define PcdGetEx32(Guid, TokenNumber) LibPcdGetEx32((Guid), (TokenNumber))
#define PcdGetExBool(Guid, TokenNumber) LibPcdGetExBool((Guid), (TokenNumber))
#define PcdSetEx8S(Guid, TokenNumber, Value) LibPcdSetEx8S((Guid), (TokenNumber), (Value))
#define PcdSetExBoolS(Guid, TokenNumber, Value) LibPcdSetExBoolS((Guid), (TokenNumber), (Value))
