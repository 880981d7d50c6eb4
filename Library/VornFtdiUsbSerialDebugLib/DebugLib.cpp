// Messages and assertion reports: formatted once, recorded in the memory log window,
// filtered by the error-level mask, then sent to both UARTs and the USB serial adapter.
#include "Library/DebugLib.h"

#include "DebugOutputInternal.h"
#include "DebugOutputSettings.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/IoLib.h"
#include "Library/PcdLib.h"
#include "Library/PrintLib.h"
#include "Library/SerialPortLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"

extern "C" {

EFI_GUID gBoardPcdTokenSpaceGuid = BOARD_PCD_TOKEN_SPACE_GUID;
EFI_GUID gUsbSerialDeviceTypeGuid = USB_SERIAL_DEVICE_TYPE_GUID;

// Set once the PCD has been read, after which the switch is not read again. Until then
// mUsbSerialDebugEnabled says nothing about the setting.
BOOLEAN mUsbSerialDebugChecked = FALSE;
BOOLEAN mUsbSerialDebugEnabled = FALSE;

EFI_SERIAL_IO_PROTOCOL *EFIAPI FindUsbSerialIo(VOID) {
  if (mDebugSystemTable == nullptr) {
    return nullptr;
  }
  EFI_BOOT_SERVICES *BootServices = mDebugSystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &gEfiSerialIoProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }

  EFI_SERIAL_IO_PROTOCOL *Match = nullptr;
  for (UINTN Index = 0; Index < Count && Match == nullptr; Index++) {
    EFI_SERIAL_IO_PROTOCOL *Io = nullptr;
    if (EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **)&Io)) ||
        Io == nullptr) {
      continue;
    }
    // An interface older than revision 1.1 ends before DeviceTypeGuid: it has no device type.
    if (Io->Revision >= EFI_SERIAL_IO_PROTOCOL_REVISION1p1 && Io->DeviceTypeGuid != nullptr &&
        CompareGuid(Io->DeviceTypeGuid, &gUsbSerialDeviceTypeGuid)) {
      Match = Io;
    }
  }
  // Freed through the services that allocated it: gBS may not be set yet this early.
  if (Handles != nullptr) {
    BootServices->FreePool(Handles);
  }
  return Match;
}

VOID EFIAPI DebugPrintWorker(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST VaListMarker, BASE_LIST BaseListMarker) {
  if (Format == NULL) {
    ASSERT_AT_LINE(173, Format != NULL);
    return;
  }

  CHAR8 Buffer[DebugMessageBufferSize];
  BOOLEAN Formatted = FALSE;
  if ((ErrorLevel & DebugLogWindowLevels) != 0) {
    UINTN Length = BaseListMarker != nullptr ? AsciiBSPrint(Buffer, sizeof(Buffer), Format, BaseListMarker)
                                             : AsciiVSPrint(Buffer, sizeof(Buffer), Format, VaListMarker);
    LogWindowWrite(Buffer, Length);
    Formatted = TRUE;
  }

  if ((ErrorLevel & GetDebugPrintErrorLevel()) == 0) {
    return;
  }
  if (!Formatted) {
    if (BaseListMarker != nullptr) {
      AsciiBSPrint(Buffer, sizeof(Buffer), Format, BaseListMarker);
    } else {
      AsciiVSPrint(Buffer, sizeof(Buffer), Format, VaListMarker);
    }
  }

  SerialPortWrite((UINT8 *)Buffer, AsciiStrLen(Buffer));

  if (mDebugSystemTable == nullptr || mDebugSystemTable->ConsoleOutHandle == nullptr) {
    return;
  }
  if (!mUsbSerialDebugChecked) {
    // PcdLib reaches the protocol through gBS or, before that is set, through this
    // library's table. With neither the switch cannot be read yet: leave it open.
    if (gBS == nullptr && mDebugSystemTable->BootServices == nullptr) {
      return;
    }
    if (PcdGetExBool(&gBoardPcdTokenSpaceGuid, PcdUsbSerialDebugEnableToken)) {
      mUsbSerialDebugEnabled = TRUE;
    }
    mUsbSerialDebugChecked = TRUE;
  }
  if (!mUsbSerialDebugEnabled) {
    return;
  }
  EFI_SERIAL_IO_PROTOCOL *Io = FindUsbSerialIo();
  if (Io != nullptr) {
    UINTN Size = AsciiStrSize(Buffer);
    Io->Write(Io, &Size, Buffer);
  }
}

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugVPrint(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

VOID EFIAPI DebugVPrint(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST VaListMarker) {
  DebugPrintWorker(ErrorLevel, Format, VaListMarker, nullptr);
}

// BaseListMarker must not be null: DebugPrintWorker would take that as a request to use the unused
// VA_LIST.
VOID EFIAPI DebugBPrint(UINTN ErrorLevel, CONST CHAR8 *Format, BASE_LIST BaseListMarker) {
  VA_LIST Unused = nullptr;
  DebugPrintWorker(ErrorLevel, Format, Unused, BaseListMarker);
}

// Writes to the UARTs directly, so a report passes neither the error-level mask nor the log window
// and does not reach the USB adapter.
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  CHAR8 Buffer[DebugMessageBufferSize];
  AsciiSPrint(Buffer, sizeof(Buffer), "ASSERT [%a] %a(%d): %a\n", gEfiCallerBaseName, FileName, LineNumber,
              Description);
  SerialPortWrite((UINT8 *)Buffer, AsciiStrLen(Buffer));

  IoWrite8(AssertSignalPort, AssertSignalValue);

  // The breakpoint wins when both bits are set. With neither, the function returns and the caller
  // runs on past its failed assertion.
  if ((PcdDebugPropertyMask & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    CpuBreakpoint();
  } else if ((PcdDebugPropertyMask & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    CpuDeadLoop();
  }
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return (PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0; }

BOOLEAN EFIAPI DebugPrintEnabled(VOID) { return (PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0; }

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) { return (ErrorLevel & PcdFixedDebugPrintErrorLevel) != 0; }

VOID EFIAPI CpuDeadLoop(VOID) {
  // The port reads serve as a delay that needs no timer. Both signals go out before
  // CpuSpinForever, since nothing can be sent once the processor spins.
  for (UINT32 Read = 0; Read < DeadLoopDelayReads; Read++) {
    IoRead8(DeadLoopDelayPort);
  }
  IoWrite8(AssertSignalPort, AssertSignalValue);
  IoWrite32(DeadLoopSignalPort, DeadLoopSignalValue);
  CpuSpinForever();
}

}  // extern "C"
