// CPU-socket presence, read from the board's HSIO expander with SMIs held off for the
// duration of each expander transaction.
#pragma once

#include "Uefi.h"

// The ACPI power-management I/O base of this board, fixed at build.
#define PcdAcpiIoPortBaseAddress ((UINT16)0x500)
// The SMI enable register, relative to the ACPI PM base; bit 0 is the global enable.
#define SMI_ENABLE_REGISTER_OFFSET 0x30
#define SMI_ENABLE_GLOBAL BIT0

// The expander's I/O window.
#define HSIOX_COMMAND_PORT 0x200
#define HSIOX_ADDRESS_LOW_PORT 0x201
#define HSIOX_ADDRESS_HIGH_PORT 0x202
#define HSIOX_DATA_PORT 0x208
#define HSIOX_CONTROL_STATUS_PORT 0x228
#define HSIOX_IOXCFG1_PORT 0x22A
#define HSIOX_IOXCFG2_PORT 0x22B

#define HSIOX_IOXCFG1_VALUE 0x07
#define HSIOX_IOXCFG2_VALUE 0x34
#define HSIOX_POLL_LIMIT 100

// The presence byte: bits 4 to 7, one per socket, 0 when populated.
#define HSIOX_CPU_PRESENCE_PORT 0x0009
#define CPU_PRESENCE_MASK 0xF0
#define CPU_PRESENCE_3RD_4TH 0xC0

extern "C" {

BOOLEAN EFIAPI Is3rd4thCPU(VOID);
UINT8 EFIAPI GetCpuPresence(VOID);
EFI_STATUS EFIAPI HsioxReadPort(UINT16 Port, UINT8 *Value);
EFI_STATUS EFIAPI HsioxReadPortField(UINT16 Port, UINT8 StartBit, UINT8 Width, UINT8 *Value);
EFI_STATUS EFIAPI HsioxReadPortByte(UINT16 Port, UINT8 *Value);

UINT16 EFIAPI GetAcpiPmBase(VOID);
EFI_STATUS EFIAPI ReadSmiEnable(UINT8 *Value);
EFI_STATUS EFIAPI ClearGlobalSmiEnable(VOID);
EFI_STATUS EFIAPI WriteSmiEnable(UINT8 Value);

}  // extern "C"
