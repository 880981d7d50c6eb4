/*
 * Finds a vendor's table by its GUID in the system configuration table, reading gST afresh on each
 * call; the constructor has nothing to prepare.
 */
#include "Library/UefiLib.h"

#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

EFI_STATUS EFIAPI UefiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiGetSystemConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table) {
  // Invalid arguments leave the output untouched; past this check it is cleared, so EFI_NOT_FOUND
  // comes with a null table.
  if (TableGuid == nullptr || Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  if (gST == nullptr || gST->ConfigurationTable == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // extern "C"
