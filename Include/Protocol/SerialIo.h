// EFI_SERIAL_IO_PROTOCOL, revision 1.1 (with DeviceTypeGuid). A revision 1.0 interface
// ends before DeviceTypeGuid.
#pragma once

#include "Uefi.h"

// clang-format off
#define EFI_SERIAL_IO_PROTOCOL_GUID {0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}}
// clang-format on
#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000
#define EFI_SERIAL_IO_PROTOCOL_REVISION1p1 0x00010001

typedef struct _EFI_SERIAL_IO_PROTOCOL EFI_SERIAL_IO_PROTOCOL;

typedef struct {
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
} EFI_SERIAL_IO_MODE;

// BufferSize is in bytes and works both ways: the amount requested on entry, the amount
// transferred on return.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

struct _EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_UNUSED_SERVICE Reset;
  EFI_UNUSED_SERVICE SetAttributes;
  EFI_UNUSED_SERVICE SetControl;
  EFI_UNUSED_SERVICE GetControl;
  EFI_SERIAL_WRITE Write;
  EFI_SERIAL_READ Read;
  EFI_SERIAL_IO_MODE *Mode;
  CONST EFI_GUID *DeviceTypeGuid;
};
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 72, "EFI_SERIAL_IO_PROTOCOL layout");
// Revision fills 4 bytes plus 4 of padding, then four pointers follow: 8 + 4 * 8 = 40.
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, Write) == 40, "EFI_SERIAL_IO_PROTOCOL layout");
static_assert(OFFSET_OF(EFI_SERIAL_IO_PROTOCOL, DeviceTypeGuid) == 64, "EFI_SERIAL_IO_PROTOCOL layout");

extern "C" EFI_GUID gEfiSerialIoProtocolGuid;
