// State and functions shared by the parts of the debug output library: the print path,
// the error-level mask, the serial ports and the memory log window.
#pragma once

#include "Library/VornFtdiUsbSerialDebugLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/SerialIo.h"
#include "Uefi.h"

extern "C" {

extern EFI_GUID gBoardPcdTokenSpaceGuid;
extern EFI_GUID gUsbSerialDeviceTypeGuid;

// Print path.
extern BOOLEAN mUsbSerialDebugChecked;
extern BOOLEAN mUsbSerialDebugEnabled;
VOID EFIAPI DebugPrintWorker(UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST VaListMarker, BASE_LIST BaseListMarker);
EFI_SERIAL_IO_PROTOCOL *EFIAPI FindUsbSerialIo(VOID);

// Error-level mask.
extern UINT32 mErrorLevelMask;
extern BOOLEAN mErrorLevelMaskResolved;
extern EFI_DEBUG_MASK_PROTOCOL mDebugMaskProtocol;
EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask);
EFI_STATUS EFIAPI SetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask);

// Serial ports: what the serial port library's instance shares among its own files.
extern BOOLEAN mLegacyUartDropped[];  // by LegacyUartPorts index
RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID);
VOID EFIAPI EnableSuperIoUarts(VOID);
UINTN EFIAPI FindSerialRegisterBase(VOID);
UINT32 EFIAPI UpdatePciBar32(UINTN BarAddress, UINT32 Value, UINT32 Mask);
UINT8 EFIAPI SerialRegisterRead(UINTN Base, UINTN Offset);
VOID EFIAPI SerialRegisterWrite(UINTN Base, UINTN Offset, UINT8 Value);
BOOLEAN EFIAPI SerialReadyToSend(UINTN Base);

// Memory log window.
VOID EFIAPI LogWindowWrite(CONST CHAR8 *Text, UINTN Length);
BOOLEAN EFIAPI IsBootProcessor(VOID);
EFI_STATUS EFIAPI LogWindowMapBridges(UINT8 RootBus, UINT8 Bus, UINT32 BarValue, UINT32 WindowRegister);
VOID EFIAPI LogWindowUnmapBridges(UINT8 RootBus, UINT8 Bus);

}  // extern "C"

// UART register offsets, in register units.
#define SERIAL_REGISTER_THR 0  // transmit holding; divisor latch low while LCR bit 7 is set
#define SERIAL_REGISTER_IER 1  // interrupt enable; divisor latch high while LCR bit 7 is set
#define SERIAL_REGISTER_IIR 2  // interrupt identification (read)
#define SERIAL_REGISTER_FCR 2  // FIFO control (write)
#define SERIAL_REGISTER_LCR 3
#define SERIAL_REGISTER_MCR 4
#define SERIAL_REGISTER_LSR 5
#define SERIAL_REGISTER_MSR 6

#define SERIAL_LCR_DLAB 0x80
#define SERIAL_LSR_THRE 0x20
#define SERIAL_LSR_TEMT 0x40
#define SERIAL_IIR_FIFO_MASK 0xC0
#define SERIAL_FCR_ENABLE 0x01
#define SERIAL_FCR_RESET_BOTH 0x07
#define SERIAL_FCR_EXTENDED 0x20
#define SERIAL_MSR_CTS 0x10
#define SERIAL_MSR_DSR 0x20
