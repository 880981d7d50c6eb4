// The board's GUID name table: the protocols, HOBs and tables it installs or hands over,
// the namespaces of its setup store, the token spaces of its PCDs and the vendor GUIDs of
// the variables the driver keeps. Those the driver's own headers give are taken from them.
#include "Board/GuidNames.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "Board/Namespaces.h"
#include "Board/Services.h"
#include "Guid/DxeServices.h"
#include "Guid/GenericVariable.h"
#include "Guid/HobList.h"
#include "Library/SiliconKitLib.h"
#include "Protocol/AttributeService.h"
#include "Protocol/DebugMask.h"
#include "Protocol/Hii.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Pcd.h"
#include "Protocol/PlatformId.h"
#include "Protocol/SerialIo.h"
#include "Protocol/StaticOverride.h"

namespace reservemem {

namespace {

struct NamedGuid {
  EFI_GUID Guid;
  const char *Name;
};

// From the driver's headers where they give the GUID; the values of those private to its
// libraries (a token space, a HOB only one library reads) are written out here.
const NamedGuid kNamedGuids[] = {
    {EFI_PCD_PROTOCOL_GUID, "PcdProtocol"},
    {ATTRIBUTE_SERVICE_PROTOCOL_GUID, "AttributeServiceProtocol"},
    {ATTRIBUTE_NAMESPACE_GUID, "AttributeNamespace"},
    {PLATFORM_ID_PROTOCOL_GUID, "PlatformIdProtocol"},
    {STATIC_OVERRIDE_PROTOCOL_GUID, "StaticOverrideProtocol"},
    {EFI_SERIAL_IO_PROTOCOL_GUID, "SerialIoProtocol"},
    {EFI_LOADED_IMAGE_PROTOCOL_GUID, "LoadedImageProtocol"},
    {EFI_DEBUG_MASK_PROTOCOL_GUID, "DebugMaskProtocol"},
    {EFI_HII_STRING_PROTOCOL_GUID, "HiiStringProtocol"},
    {EFI_HII_DATABASE_PROTOCOL_GUID, "HiiDatabaseProtocol"},
    {EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, "HiiConfigRoutingProtocol"},
    {EFI_HII_FONT_PROTOCOL_GUID, "HiiFontProtocol"},
    {EFI_HII_IMAGE_PROTOCOL_GUID, "HiiImageProtocol"},
    {KTI_HOST_DATA_PROTOCOL_GUID, "KtiHostDataProtocol"},
    {SYSTEM_INFO_PROTOCOL_GUID, "SystemInfoProtocol"},
    {EFI_HOB_LIST_GUID, "HobList"},
    {DXE_SERVICES_TABLE_GUID, "DxeServicesTable"},
    {EFI_GENERIC_VARIABLE_GUID, "GenericVariable"},
    {KTI_HOST_DATA_HOB0_GUID, "KtiHostDataHob0"},
    {KTI_HOST_DATA_HOB1_GUID, "KtiHostDataHob1"},
    {KTI_HOST_DATA_HOB2_GUID, "KtiHostDataHob2"},
    {SYSHOST_POINTER_TABLE_HOB_GUID, "SysHostPointerTableHob"},
    {{0x3fca54f6, 0xe1a2, 0x4b20, {0xbe, 0x76, 0x92, 0x6b, 0x4b, 0x48, 0xbf, 0xaa}}, "AcpiTimerFrequencyHob"},
    {{0xa8154b55, 0x2021, 0x4d40, {0xae, 0x81, 0x2e, 0x23, 0xa0, 0x2d, 0xcc, 0x46}}, "UsbSerialDeviceType"},
    {{0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}}, "ReserveMemFlag"},
    {{0xa9f8d54e, 0x1107, 0x4f0a, {0xad, 0xd0, 0x45, 0x87, 0xe7, 0xa4, 0xa7, 0x35}}, "DmaProtectionPcdTokenSpace"},
    {{0xfcdd2efc, 0x6ca8, 0x4d0b, {0x9d, 0x00, 0x6f, 0x9c, 0xfa, 0x57, 0x8f, 0x98}}, "BiosBootModePcdTokenSpace"},
    {{0xa1aff049, 0xfdeb, 0x442a, {0xb3, 0x20, 0x13, 0xab, 0x4c, 0xb7, 0x2b, 0xbc}}, "BoardIdPcdTokenSpace"},
    {{0x3df141ba, 0x47eb, 0x45b3, {0x98, 0xc2, 0x30, 0x41, 0xaf, 0x59, 0xda, 0x19}}, "BoardPcdTokenSpace"},
};

const std::map<std::string, const char *> &NamesByText() {
  static const std::map<std::string, const char *> Names = [] {
    std::map<std::string, const char *> Table;
    // A namespace's GUID is also its HOB's: the namespace's name says more.
    for (const NamespaceInfo &Namespace : SetupNamespaces()) Table[GuidToString(Namespace.Guid)] = Namespace.Name;
    for (const NamedGuid &Entry : kNamedGuids) Table.emplace(GuidToString(Entry.Guid), Entry.Name);
    return Table;
  }();
  return Names;
}

}  // namespace

const char *GuidName(std::string_view RegistryForm) {
  std::string Upper(RegistryForm);
  std::transform(Upper.begin(), Upper.end(), Upper.begin(), [](unsigned char C) { return std::toupper(C); });
  auto It = NamesByText().find(Upper);
  return It == NamesByText().end() ? nullptr : It->second;
}

const char *GuidName(const EFI_GUID &Guid) { return GuidName(GuidToString(Guid)); }

}  // namespace reservemem
