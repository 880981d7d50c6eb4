// Reading, comparing and writing BIOS attributes through the platform's attribute
// services. Values are byte buffers with a 16-bit length; a string value's length
// includes its terminating NUL.
#pragma once

#include "Uefi.h"

extern "C" {

// *Value receives a new NUL-terminated string that the caller releases with FreePool.
EFI_STATUS EFIAPI GetAttributeString(CONST CHAR16 *Name, CHAR16 **Value);
// *Size: the buffer's capacity on entry, the value's length on return (also the needed
// length after EFI_BUFFER_TOO_SMALL).
EFI_STATUS EFIAPI GetAttributeData(CONST CHAR16 *Name, VOID *Buffer, UINT16 *Size);
// TRUE only when the attribute holds exactly Expected (Length bytes, or StrSize(Expected)
// when Length is NULL); every failure is FALSE.
BOOLEAN EFIAPI AttributeIs(CONST CHAR16 *Name, CONST CHAR16 *Expected, CONST UINT16 *Length);
// The same question asked of the secondary attribute service.
BOOLEAN EFIAPI AttributeIsSecondary(CONST CHAR16 *Name, CONST CHAR16 *Expected, CONST UINT16 *Length);
// Stores Value with its NUL.
EFI_STATUS EFIAPI SetAttributeString(CONST CHAR16 *Name, CONST CHAR16 *Value);
EFI_STATUS EFIAPI SetAttributeData(CONST CHAR16 *Name, CONST VOID *Data, UINT16 Size);

}  // extern "C"
