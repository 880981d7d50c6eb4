// Placeholder debug library: prints nothing and asserts nothing. It stands in until the
// board's own debug library is linked.
#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"

extern "C" {

VOID EFIAPI DebugPrint(UINTN, CONST CHAR8 *, ...) {}
VOID EFIAPI DebugVPrint(UINTN, CONST CHAR8 *, VA_LIST) {}
VOID EFIAPI DebugBPrint(UINTN, CONST CHAR8 *, BASE_LIST) {}
VOID EFIAPI DebugAssert(CONST CHAR8 *, UINTN, CONST CHAR8 *) {}
BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return FALSE; }
BOOLEAN EFIAPI DebugPrintEnabled(VOID) { return FALSE; }
BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN) { return FALSE; }

VOID EFIAPI CpuDeadLoop(VOID) { CpuSpinForever(); }

}  // extern "C"

extern "C" {

EFI_STATUS EFIAPI DebugMaskConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DebugMaskDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
RETURN_STATUS EFIAPI SerialPortLibConstructor(VOID) { return RETURN_SUCCESS; }
EFI_STATUS EFIAPI SerialOutputConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
UINT32 EFIAPI GetDebugPrintErrorLevel(VOID) { return 0; }

}  // extern "C"
