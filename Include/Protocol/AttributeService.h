// The platform's primary BIOS attribute service, published by another driver. Only the
// second (GetAttribute) and fifth (SetAttribute) members are called.
#pragma once

#include "Uefi.h"

// clang-format off
#define ATTRIBUTE_SERVICE_PROTOCOL_GUID {0x85a3c2a8, 0x0b8a, 0x41d9, {0x91, 0x53, 0x14, 0x47, 0xac, 0x37, 0x5e, 0xff}}
// The group of attributes that this driver reads and writes, passed on every call.
#define ATTRIBUTE_NAMESPACE_GUID {0xdb4b9aa9, 0x459a, 0x488c, {0xa3, 0xe6, 0x07, 0xe6, 0x3c, 0xf2, 0x03, 0x08}}
// clang-format on

// The fourth argument of every read and every write.
#define ATTRIBUTE_SERVICE_READ_FLAGS 0
#define ATTRIBUTE_SERVICE_WRITE_FLAGS 8

typedef struct _ATTRIBUTE_SERVICE_PROTOCOL ATTRIBUTE_SERVICE_PROTOCOL;

// *Size: the buffer's capacity on entry, the value's length on return; a value that does
// not fit gives EFI_BUFFER_TOO_SMALL with the needed length in *Size.
typedef EFI_STATUS(EFIAPI *ATTRIBUTE_SERVICE_GET_ATTRIBUTE)(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace,
                                                            CONST CHAR16 *Name, UINTN Flags, UINT16 *Size,
                                                            VOID *Buffer);
typedef EFI_STATUS(EFIAPI *ATTRIBUTE_SERVICE_SET_ATTRIBUTE)(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace,
                                                            CONST CHAR16 *Name, UINTN Flags, UINT16 Size,
                                                            CONST VOID *Data);

struct _ATTRIBUTE_SERVICE_PROTOCOL {
  EFI_UNUSED_SERVICE Reserved0;
  ATTRIBUTE_SERVICE_GET_ATTRIBUTE GetAttribute;
  EFI_UNUSED_SERVICE Reserved2;
  EFI_UNUSED_SERVICE Reserved3;
  ATTRIBUTE_SERVICE_SET_ATTRIBUTE SetAttribute;
};
static_assert(OFFSET_OF(ATTRIBUTE_SERVICE_PROTOCOL, GetAttribute) == 8, "GetAttribute is the second member");
static_assert(OFFSET_OF(ATTRIBUTE_SERVICE_PROTOCOL, SetAttribute) == 32, "SetAttribute is the fifth member");

extern "C" {

extern EFI_GUID gAttributeServiceProtocolGuid;
extern EFI_GUID gAttributeNamespaceGuid;

}  // extern "C"
