// Where the reference UART is: the fixed base, or a PCI UART at the end of a path of
// bridges, checked against each bridge's window, given a BAR if it has none and woken.
#include "DebugOutputInternal.h"
#include "DebugOutputSettings.h"
#include "Library/PciLib.h"

namespace {

// Bridge windows in register format: memory as address bits 31..20 in bits 15..4, I/O in
// 4 KiB units.
struct BRIDGE_WINDOW {
  UINT32 Base;
  UINT32 Limit;
};

constexpr UINT16 PciCommandRegister = 0x04;
constexpr UINT16 PciBar0Register = 0x10;
constexpr UINTN PciBarCount = 6;
constexpr UINT16 PciSecondaryBusRegister = 0x19;
constexpr UINT16 PciSubordinateBusRegister = 0x1A;
constexpr UINT16 PciIoBaseRegister = 0x1C;
constexpr UINT16 PciIoLimitRegister = 0x1D;
constexpr UINT16 PciMemoryBaseRegister = 0x20;
constexpr UINT16 PciMemoryLimitRegister = 0x22;
constexpr UINT16 PciIoBaseUpperRegister = 0x30;
constexpr UINT16 PciIoLimitUpperRegister = 0x32;
constexpr UINT16 PciPowerStateMask = 0x0003;

constexpr UINT16 DecodeBit() { return PcdSerialUseMmio ? 0x02 : 0x01; }

VOID PciOrWord(UINTN Address, UINT16 OrData) { PciWrite16(Address, (UINT16)(PciRead16(Address) | OrData)); }

VOID PciAndWord(UINTN Address, UINT16 AndData) { PciWrite16(Address, (UINT16)(PciRead16(Address) & AndData)); }

// The bridge's I/O base or limit in 4 KiB units; the upper 16 bits count only when the
// low byte says the bridge decodes 32-bit I/O.
UINT32 ReadIoWindowEdge(UINTN Bridge, UINT16 LowRegister, UINT16 UpperRegister) {
  UINT32 Low = PciRead8(Bridge + LowRegister);
  if ((Low & 0x01) == 0) {
    return Low >> 4;
  }
  return ((UINT32)PciRead16(Bridge + UpperRegister) << 4) | (Low >> 4);
}

BOOLEAN NestWindow(BRIDGE_WINDOW *Parent, UINT32 Base, UINT32 Limit) {
  if (Limit < Base || Base < Parent->Base || Base > Parent->Limit || Limit > Parent->Limit) {
    return FALSE;
  }
  Parent->Base = Base;
  Parent->Limit = Limit;
  return TRUE;
}

// Leaves D3..D1 for D0 when the device has a power-management register.
BOOLEAN WakeDevice(UINTN Device, UINT16 PmCsrOffset) {
  if (PmCsrOffset == 0 || (PciRead16(Device + PmCsrOffset) & PciPowerStateMask) == 0) {
    return FALSE;
  }
  PciAndWord(Device + PmCsrOffset, (UINT16)~PciPowerStateMask);
  return TRUE;
}

}  // namespace

extern "C" {

UINT32 EFIAPI UpdatePciBar32(UINTN BarAddress, UINT32 Value, UINT32 Mask) {
  UINT32 Current = PciRead32(BarAddress) & Mask;
  if (Current != 0) {
    return Current;
  }
  PciWrite32(BarAddress, Value & Mask);
  return Value & Mask;
}

UINTN EFIAPI FindSerialRegisterBase(VOID) {
  constexpr UINTN Bridges = PciUartPathLength() == 0 ? 0 : PciUartPathLength() - 1;
  if (PciUartPathLength() == 0) {
    return (UINTN)PcdSerialRegisterBase;
  }

  BRIDGE_WINDOW Window = PcdSerialUseMmio ? BRIDGE_WINDOW{0x0000, 0xFFF0} : BRIDGE_WINDOW{0x0, 0xF};
  UINT8 Bus = 0;
  for (UINTN Index = 0; Index < Bridges; Index++) {
    UINTN Bridge =
        PCI_LIB_ADDRESS(Bus, PcdSerialPciDeviceInfo[Index].Device, PcdSerialPciDeviceInfo[Index].Function, 0);
    UINT8 Secondary = PciRead8(Bridge + PciSecondaryBusRegister);
    UINT8 Subordinate = PciRead8(Bridge + PciSubordinateBusRegister);
    if (Secondary == 0 || Secondary > Subordinate) {
      return 0;
    }
    BOOLEAN Nested;
    if (PcdSerialUseMmio) {
      UINT32 Limit = PciRead16(Bridge + PciMemoryLimitRegister) & 0xFFF0u;
      UINT32 Base = PciRead16(Bridge + PciMemoryBaseRegister) & 0xFFF0u;
      Nested = NestWindow(&Window, Base, Limit);
    } else {
      UINT32 Limit = ReadIoWindowEdge(Bridge, PciIoLimitRegister, PciIoLimitUpperRegister);
      UINT32 Base = ReadIoWindowEdge(Bridge, PciIoBaseRegister, PciIoBaseUpperRegister);
      Nested = NestWindow(&Window, Base, Limit);
    }
    if (!Nested) {
      return 0;
    }
    Bus = Secondary;
  }

  CONST PCI_UART_PATH_ENTRY *Uart = &PcdSerialPciDeviceInfo[Bridges];
  UINTN Device = PCI_LIB_ADDRESS(Bus, Uart->Device, Uart->Function, 0);
  UINTN Bar = 0;
  for (UINTN Index = 0; Index < PciBarCount && Bar == 0; Index++) {
    UINTN Candidate = Device + PciBar0Register + 4 * Index;
    BOOLEAN IoBar = (PciRead32(Candidate) & 0x01) != 0;
    if (IoBar != (BOOLEAN)!PcdSerialUseMmio) {
      continue;
    }
    Bar = Candidate;
  }
  if (Bar == 0) {
    return 0;
  }
  UINT32 Address = UpdatePciBar32(Bar, (UINT32)PcdSerialRegisterBase, PcdSerialUseMmio ? 0xFFFFFFF0u : 0xFFFFFFF8u);

  UINT32 InWindow = PcdSerialUseMmio ? (Address >> 16) & 0xFFF0u : Address >> 12;
  if (InWindow < Window.Base || InWindow > Window.Limit) {
    return 0;
  }

  PciOrWord(Device + PciCommandRegister, DecodeBit());
  BOOLEAN Woken = WakeDevice(Device, Uart->PmCsrOffset);

  Bus = 0;
  for (UINTN Index = 0; Index < Bridges; Index++) {
    UINTN Bridge =
        PCI_LIB_ADDRESS(Bus, PcdSerialPciDeviceInfo[Index].Device, PcdSerialPciDeviceInfo[Index].Function, 0);
    PciOrWord(Bridge + PciCommandRegister, DecodeBit());
    WakeDevice(Bridge, PcdSerialPciDeviceInfo[Index].PmCsrOffset);
    Bus = PciRead8(Bridge + PciSecondaryBusRegister);
  }

  // A UART back from D3 lost its FIFO set-up. Written once the bridges forward to it, or
  // the write would go nowhere.
  if (Woken) {
    SerialRegisterWrite(Address, SERIAL_REGISTER_FCR,
                        (UINT8)(PcdSerialFifoControl & (SERIAL_FCR_ENABLE | SERIAL_FCR_EXTENDED)));
  }
  return Address;
}

}  // extern "C"
