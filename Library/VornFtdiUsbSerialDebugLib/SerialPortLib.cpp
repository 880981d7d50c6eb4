// The two legacy UARTs at 0x3F8 and 0x2F8: Super I/O enable, set-up at the CMOS-chosen
// rate, and polled output of every byte to both. A reference UART (fixed, or found on PCI)
// gates the output by its FIFO state.
#include "DebugOutputInternal.h"
#include "DebugOutputSettings.h"
#include "Library/IoLib.h"
#include "Library/PciLib.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"

namespace {

// Polls Ready until it holds; FALSE when PcdSerialStatusPollLimit polls have failed, so a
// UART that never gets ready delays a write instead of hanging the boot.
template <typename Condition>
BOOLEAN PollUntil(Condition Ready) {
  for (UINT32 Poll = 0; Poll < PcdSerialStatusPollLimit; Poll++) {
    if (Ready()) {
      return TRUE;
    }
  }
  return FALSE;
}

// The legacy UARTs are always port UARTs with consecutive registers.
UINT8 LegacyUartRead(UINT16 Port, UINT8 Offset) { return IoRead8((UINTN)Port + Offset); }

VOID LegacyUartWrite(UINT16 Port, UINT8 Offset, UINT8 Value) { IoWrite8((UINTN)Port + Offset, Value); }

BOOLEAN WaitForLegacyLineStatus(UINT16 Port, UINT8 Bits) {
  return PollUntil([Port, Bits] { return (LegacyUartRead(Port, SERIAL_REGISTER_LSR) & Bits) == Bits; });
}

BOOLEAN WaitForAnyLegacyUartReady() {
  return PollUntil([] { return SerialReadyToSend(LegacyUartPorts[0]) || SerialReadyToSend(LegacyUartPorts[1]); });
}

constexpr UINTN TransmitFifoDepth() {
  if ((PcdSerialFifoControl & SERIAL_FCR_ENABLE) == 0) {
    return 1;
  }
  return (PcdSerialFifoControl & SERIAL_FCR_EXTENDED) != 0 ? PcdSerialExtendedTxFifoSize : 16;
}
static_assert(TransmitFifoDepth() >= 1, "at least one byte per transmitter-empty wait");

// The divisor latch's value, leaving the line control as it was found.
UINT16 ReadLegacyDivisor(UINT16 Port, UINT8 LineControl) {
  LegacyUartWrite(Port, SERIAL_REGISTER_LCR, (UINT8)(LineControl | SERIAL_LCR_DLAB));
  UINT8 High = LegacyUartRead(Port, SERIAL_REGISTER_IER);
  UINT8 Low = LegacyUartRead(Port, SERIAL_REGISTER_THR);
  LegacyUartWrite(Port, SERIAL_REGISTER_LCR, (UINT8)(LegacyUartRead(Port, SERIAL_REGISTER_LCR) & ~SERIAL_LCR_DLAB));
  return (UINT16)((High << 8) | Low);
}

// FALSE when the transmitter did not drain in time. The port is programmed all the same,
// so one left draining slowly at an earlier rate still ends up usable.
BOOLEAN ProgramLegacyUart(UINT16 Port, UINT16 Divisor) {
  UINT8 LineControl = LegacyUartRead(Port, SERIAL_REGISTER_LCR);
  UINT16 CurrentDivisor = ReadLegacyDivisor(Port, LineControl);
  if ((LineControl & 0x3F) == (PcdSerialLineControl & 0x3F) && CurrentDivisor == Divisor) {
    return TRUE;
  }
  BOOLEAN Drained = WaitForLegacyLineStatus(Port, SERIAL_LSR_THRE | SERIAL_LSR_TEMT);
  LegacyUartWrite(Port, SERIAL_REGISTER_LCR, SERIAL_LCR_DLAB);
  LegacyUartWrite(Port, SERIAL_REGISTER_IER, (UINT8)(Divisor >> 8));
  LegacyUartWrite(Port, SERIAL_REGISTER_THR, (UINT8)Divisor);
  LegacyUartWrite(Port, SERIAL_REGISTER_LCR, (UINT8)(PcdSerialLineControl & 0x3F));
  LegacyUartWrite(Port, SERIAL_REGISTER_FCR, 0x00);
  LegacyUartWrite(Port, SERIAL_REGISTER_FCR, (UINT8)(PcdSerialFifoControl & (SERIAL_FCR_ENABLE | SERIAL_FCR_EXTENDED)));
  LegacyUartWrite(Port, SERIAL_REGISTER_IER, 0x00);
  LegacyUartWrite(Port, SERIAL_REGISTER_MCR, 0x00);
  return Drained;
}

UINT8 ReadSuperIoActivation(UINT8 LogicalDevice) {
  IoWrite8(SuperIoIndexPort, SuperIoLogicalDeviceSelect);
  IoWrite8(SuperIoDataPort, LogicalDevice);
  IoWrite8(SuperIoIndexPort, SuperIoActivate);
  return IoRead8(SuperIoDataPort);
}

}  // namespace

extern "C" {

UINT8 EFIAPI SerialRegisterRead(UINTN Base, UINTN Offset) {
  UINTN Address = Base + Offset * PcdSerialRegisterStride;
  if (!PcdSerialUseMmio) {
    return IoRead8(Address);
  }
  return PcdSerialRegisterAccessWidth == 32 ? (UINT8)MmioRead32(Address) : MmioRead8(Address);
}

VOID EFIAPI SerialRegisterWrite(UINTN Base, UINTN Offset, UINT8 Value) {
  UINTN Address = Base + Offset * PcdSerialRegisterStride;
  if (!PcdSerialUseMmio) {
    IoWrite8(Address, Value);
  } else if (PcdSerialRegisterAccessWidth == 32) {
    MmioWrite32(Address, Value);
  } else {
    MmioWrite8(Address, Value);
  }
}

// Called for the legacy port UARTs only.
BOOLEAN EFIAPI SerialReadyToSend(UINTN Base) {
  if (!PcdSerialUseHardwareFlowControl) {
    return TRUE;
  }
  UINT8 ModemStatus = LegacyUartRead((UINT16)Base, SERIAL_REGISTER_MSR) & (SERIAL_MSR_CTS | SERIAL_MSR_DSR);
  if (PcdSerialDetectCable) {
    return ModemStatus == (SERIAL_MSR_CTS | SERIAL_MSR_DSR);
  }
  // No cable counts as ready; a cable without clear-to-send does not.
  return ModemStatus != SERIAL_MSR_DSR;
}

VOID EFIAPI EnableSuperIoUarts(VOID) {
  UINT8 Com1Active = ReadSuperIoActivation(SuperIoUartDevices[0]);
  UINT8 Com2Active = ReadSuperIoActivation(SuperIoUartDevices[1]);
  if (Com1Active == 1 || Com2Active == 1) {
    return;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE(SuperIoUartTable); Index++) {
    IoWrite8(SuperIoIndexPort, SuperIoUartTable[Index].Index);
    IoWrite8(SuperIoDataPort, SuperIoUartTable[Index].Value);
  }
}

RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID) {
  EnableSuperIoUarts();
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI SerialPortInitialize(VOID) {
  RETURN_STATUS Status = PlatformHookSerialPortInitialize();
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  if (FindSerialRegisterBase() == 0) {
    return RETURN_DEVICE_ERROR;
  }

  IoWrite8(CmosIndexPort, CmosBaudRateIndex);
  UINT16 Divisor = BaudDivisors[(IoRead8(CmosDataPort) & CmosBaudRateBits) >> 1];

  Status = RETURN_SUCCESS;
  for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
    if (!ProgramLegacyUart(LegacyUartPorts[Index], Divisor)) {
      Status = RETURN_DEVICE_ERROR;
    }
  }
  return Status;
}

UINTN EFIAPI SerialPortWrite(UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == nullptr) {
    return 0;
  }
  UINTN Base = FindSerialRegisterBase();
  if (Base == 0) {
    return 0;
  }
  BOOLEAN Strict = PciRead8(PCI_LIB_ADDRESS(0, 0, 0, StrictModeRegister)) == StrictModeValue;

  if (NumberOfBytes == 0) {
    for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
      WaitForLegacyLineStatus(LegacyUartPorts[Index], SERIAL_LSR_THRE | SERIAL_LSR_TEMT);
    }
    for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
      UINT16 Port = LegacyUartPorts[Index];
      PollUntil([Port] { return SerialReadyToSend(Port); });
    }
    return 0;
  }

  if (Strict) {
    // The reset drops whatever the FIFO still holds: let the last message drain first.
    if (!PollUntil([Base] { return (SerialRegisterRead(Base, SERIAL_REGISTER_LSR) & SERIAL_LSR_TEMT) != 0; })) {
      return 0;
    }
    SerialRegisterWrite(Base, SERIAL_REGISTER_FCR, SERIAL_FCR_RESET_BOTH);
  }

  UINTN Sent = 0;
  while (Sent < NumberOfBytes) {
    UINTN Reference = FindSerialRegisterBase();
    if (Reference == 0) {
      return 0;
    }
    UINT8 FifoState = SerialRegisterRead(Reference, SERIAL_REGISTER_IIR) & SERIAL_IIR_FIFO_MASK;
    if (FifoState == 0 || (Strict && FifoState != SERIAL_IIR_FIFO_MASK)) {
      return 0;
    }
    for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
      if (!WaitForLegacyLineStatus(LegacyUartPorts[Index], SERIAL_LSR_TEMT)) {
        return Sent;
      }
    }
    for (UINTN InGroup = 0; InGroup < TransmitFifoDepth() && Sent < NumberOfBytes; InGroup++) {
      if (!WaitForAnyLegacyUartReady()) {
        return Sent;
      }
      for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
        LegacyUartWrite(LegacyUartPorts[Index], SERIAL_REGISTER_THR, Buffer[Sent]);
      }
      Sent++;
    }
  }
  return NumberOfBytes;
}

RETURN_STATUS EFIAPI SerialPortLibConstructor(VOID) { return RETURN_SUCCESS; }

EFI_STATUS EFIAPI SerialOutputConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mDebugSystemTable = SystemTable;
  return SerialPortInitialize();
}

}  // extern "C"
