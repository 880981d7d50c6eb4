// The module's start-up lists, written out by hand: the fourteen library constructors in
// their fixed order, the one destructor, the module entry, and the GUIDs the image uses.
// Each status is asserted with the line number under which platform tools know it.
#include "Library/UefiDriverEntryPoint.h"

#include "Guid/DxeServices.h"
#include "Guid/GenericVariable.h"
#include "Guid/HobList.h"
#include "Library/DebugLib.h"
#include "Library/DxeServicesTableLib.h"
#include "Library/HobLib.h"
#include "Library/SetupLib.h"
#include "Library/SiliconKitLib.h"
#include "Library/TimerLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiHiiServicesLib.h"
#include "Library/UefiLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "Library/VornFtdiUsbSerialDebugLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Pcd.h"
#include "Protocol/SerialIo.h"
#include "ReserveMem.h"

extern "C" {

// Supplies the module-specific names that the driver entry library links against: name, revision,
// GUID definitions and the functions that run constructors, destructor, entry point and unload.
// The constructors run strictly in list order, because later ones call through tables that earlier
// ones set up. A failing constructor does not end the list: its status goes to the assert macro
// and nowhere else. ReserveMemEntryPoint does the module's real work and relies on the whole list
// having run before it.
CONST UINT32 _gUefiDriverRevision = 0x00000000;
// With a count of 0 the entry library installs no unload handler on the loaded image.
CONST UINT8 _gDriverUnloadImageCount = 0;
CONST CHAR8 *gEfiCallerBaseName = "ReserveMem";

EFI_GUID gEfiHobListGuid = EFI_HOB_LIST_GUID;
EFI_GUID gEfiDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;
EFI_GUID gEfiGenericVariableGuid = EFI_GENERIC_VARIABLE_GUID;
EFI_GUID gEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
EFI_GUID gEfiSerialIoProtocolGuid = EFI_SERIAL_IO_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiDebugMaskProtocolGuid = EFI_DEBUG_MASK_PROTOCOL_GUID;
EFI_GUID gEfiHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;
EFI_GUID gEfiHiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
EFI_GUID gEfiHiiConfigRoutingProtocolGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
EFI_GUID gEfiHiiFontProtocolGuid = EFI_HII_FONT_PROTOCOL_GUID;
EFI_GUID gEfiHiiImageProtocolGuid = EFI_HII_IMAGE_PROTOCOL_GUID;

VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status;

  Status = DebugMaskConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(739, Status);

  Status = SerialPortLibConstructor();
  ASSERT_RETURN_ERROR_AT_LINE(742, Status);

  Status = SerialOutputConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(745, Status);

  // Sets gBS, through which the UPI host data and system information constructors below locate
  // protocols, so it has to stay above both.
  Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(748, Status);

  Status = UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(751, Status);

  Status = UefiLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(754, Status);

  // Finds the HOB list. The UPI host data and SysHost pointer constructors search that list for
  // their GUID HOBs and so must come later.
  Status = HobLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(757, Status);

  Status = UpiHostDataLibDxeConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(760, Status);

  Status = AcpiTimerLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(763, Status);

  Status = SystemInfoLibDxeConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(766, Status);

  // Takes no handle or table and returns a RETURN_STATUS, hence the other assert macro. Until it
  // has stored the pointer table, IsCpuAndRevision answers FALSE for every CPU type.
  Status = SysHostPointerLibConstructor();
  ASSERT_RETURN_ERROR_AT_LINE(769, Status);

  Status = UefiHiiServicesLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(772, Status);

  Status = DxeServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(775, Status);

  Status = DxeSetupLibConstructor();
  ASSERT_RETURN_ERROR_AT_LINE(778, Status);
}

// Undoes the first constructor alone. KTI host data that UpiHostDataLibDxeConstructor installed
// stays in place.
VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = DebugMaskDestructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR_AT_LINE(801, Status);
}

// The status is that of ReserveTagecMemory, since ReserveMemEntryPoint drops the result of
// SetupReserveMemory. UEFI unloads a driver whose entry point returns an error.
EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ReserveMemEntryPoint(ImageHandle, SystemTable);
}

EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE ImageHandle) {
  (void)ImageHandle;
  return EFI_SUCCESS;
}

}  // extern "C"
