// Build settings of the debug output library, fixed in the image. A test build may
// replace any _PCD_VALUE_<name> with a compile definition; ReserveMem.efi uses these.
#pragma once

#include "Uefi.h"

// --- Messages and assertions ---------------------------------------------------------

// 0x01 assertions on, 0x02 messages on, 0x10 a report ends in a breakpoint, 0x20 in the
// dead loop (only when 0x10 is clear).
#ifndef _PCD_VALUE_PcdDebugPropertyMask
#define _PCD_VALUE_PcdDebugPropertyMask 0x1F
#endif
#ifndef _PCD_VALUE_PcdFixedDebugPrintErrorLevel
#define _PCD_VALUE_PcdFixedDebugPrintErrorLevel 0xFFFFFFFF
#endif

constexpr UINT8 PcdDebugPropertyMask = _PCD_VALUE_PcdDebugPropertyMask;
constexpr UINT32 PcdFixedDebugPrintErrorLevel = _PCD_VALUE_PcdFixedDebugPrintErrorLevel;

#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED 0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED 0x02
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED 0x20

// Levels that reach the memory log window whatever the mask says.
constexpr UINTN DebugLogWindowLevels = 0x80000042;  // DEBUG_ERROR | DEBUG_INFO | DEBUG_WARN

// Both message buffers: 255 characters and the NUL.
constexpr UINTN DebugMessageBufferSize = 256;

// The USB forwarding switch, a board PCD read once per image.
// clang-format off
#define BOARD_PCD_TOKEN_SPACE_GUID {0x3df141ba, 0x47eb, 0x45b3, {0x98, 0xc2, 0x30, 0x41, 0xaf, 0x59, 0xda, 0x19}}
constexpr UINTN PcdUsbSerialDebugEnableToken = 0x50000029;
#define USB_SERIAL_DEVICE_TYPE_GUID {0xa8154b55, 0x2021, 0x4d40, {0xae, 0x81, 0x2e, 0x23, 0xa0, 0x2d, 0xcc, 0x46}}
// clang-format on

// The assertion signal and the halt's port writes.
constexpr UINT16 AssertSignalPort = 0xCB0;
constexpr UINT8 AssertSignalValue = 0xD2;
constexpr UINT16 DeadLoopDelayPort = 0x84;
constexpr UINT32 DeadLoopDelayReads = 200000;
constexpr UINT16 DeadLoopSignalPort = 0xE8;
constexpr UINT32 DeadLoopSignalValue = 0x4C6F6F70;  // "Loop"

// --- Error-level mask ------------------------------------------------------------------

#ifndef _PCD_VALUE_PcdDebugPrintErrorLevel
#define _PCD_VALUE_PcdDebugPrintErrorLevel 0x00000000
#endif
// Bit 63 set: valid, bits 0..31 are the mask. Only used without configuration entries.
#ifndef _PCD_VALUE_EarlyErrorLevelMask
#define _PCD_VALUE_EarlyErrorLevelMask 0x0000000000000000ULL
#endif

constexpr UINT32 PcdDebugPrintErrorLevel = _PCD_VALUE_PcdDebugPrintErrorLevel;
constexpr UINT64 EarlyErrorLevelMask = _PCD_VALUE_EarlyErrorLevelMask;
constexpr UINT64 EarlyErrorLevelMaskValid = 0x8000000000000000ULL;

constexpr UINT16 CmosIndexPort = 0x70;
constexpr UINT16 CmosDataPort = 0x71;
constexpr UINT8 CmosErrorLevelMaskIndex = 0x7A;  // 0x7A..0x7D, little-endian
constexpr UINT8 CmosBaudRateIndex = 0x6F;

// --- Serial output ---------------------------------------------------------------------

#ifndef _PCD_VALUE_PcdSerialUseMmio
#define _PCD_VALUE_PcdSerialUseMmio FALSE
#endif
#ifndef _PCD_VALUE_PcdSerialRegisterAccessWidth
#define _PCD_VALUE_PcdSerialRegisterAccessWidth 8
#endif
#ifndef _PCD_VALUE_PcdSerialRegisterStride
#define _PCD_VALUE_PcdSerialRegisterStride 1
#endif
#ifndef _PCD_VALUE_PcdSerialRegisterBase
#define _PCD_VALUE_PcdSerialRegisterBase 0x3F8
#endif
// Entries { Device, Function, PmCsrOffset }: bridges from bus 0 down, then the UART, then
// the terminator. Only the terminator: a fixed UART at PcdSerialRegisterBase.
#ifndef _PCD_VALUE_PcdSerialPciDeviceInfo
// clang-format off
#define _PCD_VALUE_PcdSerialPciDeviceInfo {0xFF, 0x00, 0x0000}
// clang-format on
#endif
#ifndef _PCD_VALUE_PcdSerialFifoControl
#define _PCD_VALUE_PcdSerialFifoControl 0x07
#endif
#ifndef _PCD_VALUE_PcdSerialExtendedTxFifoSize
#define _PCD_VALUE_PcdSerialExtendedTxFifoSize 64
#endif
#ifndef _PCD_VALUE_PcdSerialLineControl
#define _PCD_VALUE_PcdSerialLineControl 0x03
#endif
#ifndef _PCD_VALUE_PcdSerialUseHardwareFlowControl
#define _PCD_VALUE_PcdSerialUseHardwareFlowControl FALSE
#endif
#ifndef _PCD_VALUE_PcdSerialDetectCable
#define _PCD_VALUE_PcdSerialDetectCable FALSE
#endif
// How often a UART status bit is polled before the wait gives up. A port read takes at
// least a microsecond, so this is over 100 ms; the slowest drain this library sets up
// (16 FIFO bytes and the shift register at 9600 baud) takes 18 ms.
#ifndef _PCD_VALUE_PcdSerialStatusPollLimit
#define _PCD_VALUE_PcdSerialStatusPollLimit 100000
#endif

#pragma pack(push, 1)
typedef struct {
  UINT8 Device;  // 0xFF ends the list
  UINT8 Function;
  UINT16 PmCsrOffset;  // 0: no power-management register
} PCI_UART_PATH_ENTRY;
#pragma pack(pop)
static_assert(sizeof(PCI_UART_PATH_ENTRY) == 4, "PciUartPathEntry is 4 bytes");

constexpr BOOLEAN PcdSerialUseMmio = _PCD_VALUE_PcdSerialUseMmio;
constexpr UINT8 PcdSerialRegisterAccessWidth = _PCD_VALUE_PcdSerialRegisterAccessWidth;
constexpr UINT32 PcdSerialRegisterStride = _PCD_VALUE_PcdSerialRegisterStride;
constexpr UINT64 PcdSerialRegisterBase = _PCD_VALUE_PcdSerialRegisterBase;
constexpr PCI_UART_PATH_ENTRY PcdSerialPciDeviceInfo[] = {_PCD_VALUE_PcdSerialPciDeviceInfo};
constexpr UINT8 PcdSerialFifoControl = _PCD_VALUE_PcdSerialFifoControl;
constexpr UINT32 PcdSerialExtendedTxFifoSize = _PCD_VALUE_PcdSerialExtendedTxFifoSize;
constexpr UINT8 PcdSerialLineControl = _PCD_VALUE_PcdSerialLineControl;
constexpr BOOLEAN PcdSerialUseHardwareFlowControl = _PCD_VALUE_PcdSerialUseHardwareFlowControl;
constexpr BOOLEAN PcdSerialDetectCable = _PCD_VALUE_PcdSerialDetectCable;
constexpr UINT32 PcdSerialStatusPollLimit = _PCD_VALUE_PcdSerialStatusPollLimit;

constexpr UINTN PciUartPathTerminator = 0xFF;

// Entries before the terminator; the list must have one.
constexpr UINTN PciUartPathLength() {
  for (UINTN Index = 0; Index < ARRAY_SIZE(PcdSerialPciDeviceInfo); Index++) {
    if (PcdSerialPciDeviceInfo[Index].Device == PciUartPathTerminator) {
      return Index;
    }
  }
  return MAX_UINTN;
}
static_assert(PciUartPathLength() != MAX_UINTN, "PcdSerialPciDeviceInfo needs its 0xFF terminator");
static_assert(PciUartPathLength() <= 8, "PcdSerialPciDeviceInfo: at most seven bridges above the UART");
static_assert(PcdSerialRegisterStride >= 1, "PcdSerialRegisterStride must be at least 1");
static_assert(PcdSerialUseMmio || PcdSerialRegisterBase + 6 * PcdSerialRegisterStride <= 0xFFFF,
              "a port UART's registers must lie in the I/O space");
static_assert(PcdSerialStatusPollLimit > 0, "PcdSerialStatusPollLimit must be positive");

// The two legacy UARTs that receive every byte, in this order.
constexpr UINT16 LegacyUartPorts[] = {0x3F8, 0x2F8};

// Baud selection by bits 1 and 2 of CMOS 0x6F: the divisor of 115200.
constexpr UINT8 CmosBaudRateBits = 0x06;
constexpr UINT16 BaudDivisors[] = {1, 2, 6, 12};  // 115200, 57600, 19200, 9600
static_assert(ARRAY_SIZE(BaudDivisors) == (CmosBaudRateBits >> 1) + 1, "one divisor per CMOS selection");
static_assert(115200 / BaudDivisors[1] == 57600 && 115200 / BaudDivisors[2] == 19200 &&
                  115200 / BaudDivisors[3] == 9600,
              "divisors of the CMOS-selected rates");

// The Super I/O configuration ports and the UART set-up written to them.
constexpr UINT16 SuperIoIndexPort = 0x4E;
constexpr UINT16 SuperIoDataPort = 0x4F;
constexpr UINT8 SuperIoLogicalDeviceSelect = 0x07;
constexpr UINT8 SuperIoActivate = 0x30;
constexpr UINT8 SuperIoUartDevices[] = {0x03, 0x02};  // COM1's and COM2's logical devices

typedef struct {
  UINT8 Index;
  UINT8 Value;
} SUPER_IO_REGISTER_WRITE;

constexpr SUPER_IO_REGISTER_WRITE SuperIoUartTable[] = {
    {0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
    {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01},
};
static_assert(ARRAY_SIZE(SuperIoUartTable) == 10, "ten Super I/O writes");
static_assert(((SuperIoUartTable[1].Value << 8) | SuperIoUartTable[2].Value) == LegacyUartPorts[0] &&
                  ((SuperIoUartTable[6].Value << 8) | SuperIoUartTable[7].Value) == LegacyUartPorts[1],
              "the Super I/O places the UARTs at the legacy ports");

// The reference UART works strictly when this byte of PCI 0:0.0 reads 4.
constexpr UINT16 StrictModeRegister = 0xFC;
constexpr UINT8 StrictModeValue = 4;

// --- Memory log window -----------------------------------------------------------------

// Applied by XOR to every stored byte; the reader (logwindow-decode) uses the same value.
#ifndef _PCD_VALUE_LogScrambleByte
#define _PCD_VALUE_LogScrambleByte 0xA5
#endif
constexpr UINT8 LogScrambleByte = _PCD_VALUE_LogScrambleByte;

constexpr UINT8 LogWindowRootBus = 0;
constexpr UINT8 LogWindowBus = 1;
constexpr UINT8 LogWindowRootBridgeDevice = 0x0E;
constexpr UINT32 LogWindowBarValue = 0x94000000;
constexpr UINT32 LogWindowBridgeWindow = 0x94F09400;  // memory limit 0x94F, base 0x940
constexpr UINT64 LogWindowAddress = (LogWindowBarValue & ~0xFULL) + 0xC00000;
constexpr UINT32 LogWindowAbsent = 0xFFFFFFFF;
constexpr UINT32 LogWindowDataSize = 0x3FFFF0;
constexpr UINT32 LogWindowIndexOffset = 4;
constexpr UINT32 LogWindowDataOffset = 8;
static_assert(LogWindowAddress == 0x94C00000, "the log window's address");
static_assert(LogWindowAddress + LogWindowDataOffset + LogWindowDataSize <= ((UINT64)(LogWindowBridgeWindow >> 20) + 1)
                                                                                << 20,
              "the log window lies inside the bridges' memory window");

constexpr UINT32 MsrIa32ApicBase = 0x1B;
constexpr UINT64 ApicBaseBsp = 1ULL << 8;
