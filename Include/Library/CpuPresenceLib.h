// CPU-socket presence, read from the board's HSIO expander with SMIs held off for the
// duration of each expander transaction.
#pragma once

#include "Uefi.h"

extern "C" {

// TRUE when the third and fourth sockets are both populated.
BOOLEAN EFIAPI Is3rd4thCPU(VOID);
// Bits 4 to 7, one per socket, 0 when populated; 0xF0 (every socket empty) when the
// expander cannot be read.
UINT8 EFIAPI GetCpuPresence(VOID);

// One expander read transaction for the byte at Port, the byte's bit field, and the whole
// byte through it.
EFI_STATUS EFIAPI HsioxReadPortByte(UINT16 Port, UINT8 *Value);
EFI_STATUS EFIAPI HsioxReadPortField(UINT16 Port, UINT8 StartBit, UINT8 Width, UINT8 *Value);
EFI_STATUS EFIAPI HsioxReadPort(UINT16 Port, UINT8 *Value);

// The chipset's SMI enable register (the low byte), held off around each transaction.
UINT16 EFIAPI GetAcpiPmBase(VOID);
EFI_STATUS EFIAPI ReadSmiEnable(UINT8 *Value);
EFI_STATUS EFIAPI ClearGlobalSmiEnable(VOID);
EFI_STATUS EFIAPI WriteSmiEnable(UINT8 Value);

}  // extern "C"
