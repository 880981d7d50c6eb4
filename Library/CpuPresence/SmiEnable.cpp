// The chipset's global SMI enable, held off while the HSIO expander is addressed. Only the
// register's low byte is touched.
#include "Library/CpuPresenceLib.h"
#include "Library/IoLib.h"

// The ACPI power-management I/O base of this board, fixed at build.
#define PcdAcpiIoPortBaseAddress ((UINT16)0x500)
// The SMI enable register, relative to the ACPI PM base; bit 0 is the global enable.
#define SMI_ENABLE_REGISTER_OFFSET 0x30
#define SMI_ENABLE_GLOBAL BIT0

extern "C" {

UINT16 EFIAPI GetAcpiPmBase(VOID) { return PcdAcpiIoPortBaseAddress; }

EFI_STATUS EFIAPI ReadSmiEnable(UINT8 *Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = IoRead8((UINTN)GetAcpiPmBase() + SMI_ENABLE_REGISTER_OFFSET);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearGlobalSmiEnable(VOID) {
  UINTN Port = (UINTN)GetAcpiPmBase() + SMI_ENABLE_REGISTER_OFFSET;
  IoWrite8(Port, (UINT8)(IoRead8(Port) & ~SMI_ENABLE_GLOBAL));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteSmiEnable(UINT8 Value) {
  IoWrite8((UINTN)GetAcpiPmBase() + SMI_ENABLE_REGISTER_OFFSET, Value);
  return EFI_SUCCESS;
}

}  // extern "C"
