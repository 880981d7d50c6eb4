// The platform's secondary BIOS attribute service: hands each value over in a pool
// buffer that the caller frees. Only the second member is called.
#pragma once

#include "Uefi.h"

typedef struct _SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *SECONDARY_ATTRIBUTE_SERVICE_GET_BUFFER)(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *This,
                                                                   CONST EFI_GUID *Namespace, CONST CHAR16 *Name,
                                                                   UINT16 *Size, VOID **Buffer);

struct _SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL {
  EFI_UNUSED_SERVICE Reserved0;
  SECONDARY_ATTRIBUTE_SERVICE_GET_BUFFER GetAttributeBuffer;
};
static_assert(OFFSET_OF(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL, GetAttributeBuffer) == 8,
              "GetAttributeBuffer is the second member");

// All zero in the image: no platform assigns it, so the lookup finds nothing on a
// conforming firmware.
extern "C" EFI_GUID gSecondaryAttributeServiceProtocolGuid;
