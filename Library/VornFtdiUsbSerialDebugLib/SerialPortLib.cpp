// The two legacy UARTs at 0x3F8 and 0x2F8: Super I/O enable, set-up at the CMOS-chosen
// rate, and polled output of every byte to both. A reference UART (fixed, or found on PCI)
// gates the output by its FIFO state. A UART whose transmitter does not empty in time is
// dropped until the set-up programs it again, so one stuck transmitter neither silences
// the other port nor slows every message.
#include "Library/SerialPortLib.h"

#include "DebugOutputInternal.h"
#include "DebugOutputSettings.h"
#include "Library/IoLib.h"
#include "Library/PciLib.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"

extern "C" {

// TRUE for a legacy UART (as indexed in LegacyUartPorts) whose transmitter failed to empty
// in time: it gets no more waits and no more bytes until the set-up programs it. The only
// serial state kept from one call to the next; zero at load.
BOOLEAN mLegacyUartDropped[ARRAY_SIZE(LegacyUartPorts)] = {};

}  // extern "C"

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

BOOLEAN LegacyLineStatusHas(UINT16 Port, UINT8 Bits) {
  return (LegacyUartRead(Port, SERIAL_REGISTER_LSR) & Bits) == Bits;
}

// Waits for Bits in the line status of legacy UART Index unless it has been dropped; a
// wait that runs out drops it. TRUE while the port is still served.
BOOLEAN WaitForLegacyLineStatus(UINTN Index, UINT8 Bits) {
  if (mLegacyUartDropped[Index]) {
    return FALSE;
  }
  UINT16 Port = LegacyUartPorts[Index];
  if (!PollUntil([Port, Bits] { return LegacyLineStatusHas(Port, Bits); })) {
    mLegacyUartDropped[Index] = TRUE;
    return FALSE;
  }
  return TRUE;
}

BOOLEAN AnyLegacyUartServed() {
  for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
    if (!mLegacyUartDropped[Index]) {
      return TRUE;
    }
  }
  return FALSE;
}

// Until one of the ports still served is ready to send; FALSE when none got ready in
// time. A receiver that holds clear-to-send off is paused, not broken: nothing is dropped.
BOOLEAN WaitForAnyLegacyUartReady() {
  return PollUntil([] {
    for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
      if (!mLegacyUartDropped[Index] && SerialReadyToSend(LegacyUartPorts[Index])) {
        return TRUE;
      }
    }
    return FALSE;
  });
}

// FALSE when legacy UART Index is still served and did not get ready to send in time.
BOOLEAN WaitForLegacyUartReady(UINTN Index) {
  UINT16 Port = LegacyUartPorts[Index];
  return mLegacyUartDropped[Index] || PollUntil([Port] { return SerialReadyToSend(Port); });
}

// The legacy UART that is the reference UART, or -1 when the reference is another.
INTN LegacyUartAt(UINTN Base) {
  for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
    if (!PcdSerialUseMmio && PcdSerialRegisterStride == 1 && Base == LegacyUartPorts[Index]) {
      return (INTN)Index;
    }
  }
  return -1;
}

BOOLEAN WaitForReferenceUartDrained(UINTN Base) {
  return PollUntil([Base] { return (SerialRegisterRead(Base, SERIAL_REGISTER_LSR) & SERIAL_LSR_TEMT) != 0; });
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

// Programming a port puts it back in use, whatever an earlier wait on it found. Text
// still going out at a slow rate the earlier boot phase chose may outlast the wait before
// the rate changes; the set-up's own FIFO reset then empties a working transmitter at
// once, so only one that stays busy after it is dropped.
VOID ProgramLegacyUart(UINTN Index, UINT16 Divisor) {
  UINT16 Port = LegacyUartPorts[Index];
  mLegacyUartDropped[Index] = FALSE;
  UINT8 LineControl = LegacyUartRead(Port, SERIAL_REGISTER_LCR);
  UINT16 CurrentDivisor = ReadLegacyDivisor(Port, LineControl);
  if ((LineControl & 0x3F) == (PcdSerialLineControl & 0x3F) && CurrentDivisor == Divisor) {
    return;
  }
  constexpr UINT8 Drained = SERIAL_LSR_THRE | SERIAL_LSR_TEMT;
  BOOLEAN DrainedBefore = PollUntil([Port] { return LegacyLineStatusHas(Port, Drained); });
  LegacyUartWrite(Port, SERIAL_REGISTER_LCR, SERIAL_LCR_DLAB);
  LegacyUartWrite(Port, SERIAL_REGISTER_IER, (UINT8)(Divisor >> 8));
  LegacyUartWrite(Port, SERIAL_REGISTER_THR, (UINT8)Divisor);
  LegacyUartWrite(Port, SERIAL_REGISTER_LCR, (UINT8)(PcdSerialLineControl & 0x3F));
  LegacyUartWrite(Port, SERIAL_REGISTER_FCR, 0x00);
  LegacyUartWrite(Port, SERIAL_REGISTER_FCR, (UINT8)(PcdSerialFifoControl & (SERIAL_FCR_ENABLE | SERIAL_FCR_EXTENDED)));
  LegacyUartWrite(Port, SERIAL_REGISTER_IER, 0x00);
  LegacyUartWrite(Port, SERIAL_REGISTER_MCR, 0x00);
  if (!DrainedBefore) {
    WaitForLegacyLineStatus(Index, Drained);
  }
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

  for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
    ProgramLegacyUart(Index, Divisor);
  }
  return RETURN_SUCCESS;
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
      WaitForLegacyLineStatus(Index, SERIAL_LSR_THRE | SERIAL_LSR_TEMT);
    }
    // As in a write: one ready-to-send wait may run out, then the flush is over.
    for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
      if (!WaitForLegacyUartReady(Index)) {
        break;
      }
    }
    return 0;
  }

  if (Strict) {
    // The reset drops whatever the FIFO still holds: let the last message drain first. A
    // legacy reference UART that does not drain is dropped and the write goes on.
    INTN Legacy = LegacyUartAt(Base);
    if (Legacy >= 0) {
      WaitForLegacyLineStatus((UINTN)Legacy, SERIAL_LSR_TEMT);
    } else if (!WaitForReferenceUartDrained(Base)) {
      return 0;
    }
    SerialRegisterWrite(Base, SERIAL_REGISTER_FCR, SERIAL_FCR_RESET_BOTH);
  }

  // Set once a ready-to-send wait has run out: the rest of this message goes without
  // them, so a message costs at most one poll limit; the next one waits again.
  BOOLEAN ReadyWaitSpent = FALSE;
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
      WaitForLegacyLineStatus(Index, SERIAL_LSR_TEMT);
    }
    // With both ports dropped the bytes have nowhere to go.
    if (!AnyLegacyUartServed()) {
      return Sent;
    }
    for (UINTN InGroup = 0; InGroup < TransmitFifoDepth() && Sent < NumberOfBytes; InGroup++) {
      if (!ReadyWaitSpent && !WaitForAnyLegacyUartReady()) {
        ReadyWaitSpent = TRUE;
      }
      for (UINTN Index = 0; Index < ARRAY_SIZE(LegacyUartPorts); Index++) {
        if (!mLegacyUartDropped[Index]) {
          LegacyUartWrite(LegacyUartPorts[Index], SERIAL_REGISTER_THR, Buffer[Sent]);
        }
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
