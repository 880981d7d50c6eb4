// What the board model, the tools and the tests reach in the driver's image by name: the
// functions they call or watch and the globals they read or set, each global with the type
// and element count the driver defines it with. Renaming one of these in the driver is an
// interface change and is made here too: code outside this header names them through it.
#pragma once

#include <cstddef>
#include <iterator>

#include "Image/Image.h"
#include "Library/SetupLib.h"
#include "Library/SetupLib/OverlayTables.h"
#include "Library/SetupLib/RuleHandlers.h"
#include "Library/VornFtdiUsbSerialDebugLib/DebugOutputSettings.h"
#include "Protocol/AttributeService.h"
#include "Protocol/DebugMask.h"

namespace reservemem::image {

// ---- Functions ----

// The image's entry point, which runs the library constructors and then the driver's own.
inline constexpr const char *kModuleEntryPoint = "_ModuleEntryPoint";
inline constexpr const char *kDriverEntryPoint = "ReserveMemEntryPoint";
// The library constructors in the order ProcessLibraryConstructorList calls them. The image
// holds no table of them, so the timeline watches these names.
inline constexpr const char *kLibraryConstructors[] = {
    "DebugMaskConstructor",
    "SerialPortLibConstructor",
    "SerialOutputConstructor",
    "UefiBootServicesTableLibConstructor",
    "UefiRuntimeServicesTableLibConstructor",
    "UefiLibConstructor",
    "HobLibConstructor",
    "UpiHostDataLibDxeConstructor",
    "AcpiTimerLibConstructor",
    "SystemInfoLibDxeConstructor",
    "SysHostPointerLibConstructor",
    "UefiHiiServicesLibConstructor",
    "DxeServicesTableLibConstructor",
    "DxeSetupLibConstructor",
};
static_assert(std::size(kLibraryConstructors) == 14);

// ReadSetupOption(Guid, Offset, Buffer, Size), which the scenario's reads call.
inline constexpr const char *kReadSetupOption = "ReadSetupOption";
// The overlay's passes over a namespace's bytes, in the order ReadSetupOption runs them,
// each called as (Guid, Data); the rule handlers (kOverlayRuleHandlers) follow them.
inline constexpr const char *kApplyStaticDefaults = "ApplyStaticDefaults";
inline constexpr const char *kGetPlatformMap = "GetPlatformMap";
inline constexpr const char *kApplyAttributeMap = "ApplyAttributeMap";
inline constexpr const char *kOverlayPasses[] = {kApplyStaticDefaults, kGetPlatformMap, kApplyAttributeMap};
// The callback GetPlatformMap takes as its third argument.
inline constexpr const char *kGetPlatformNamespaceMap = "GetPlatformNamespaceMap";

// Every message goes through this; the timeline shows each one.
inline constexpr const char *kDebugPrintWorker = "DebugPrintWorker";
// The functions a message's formatted text is handed to, as (buffer, length).
inline constexpr const char *kMessageTextSinks[] = {"LogWindowWrite", "SerialPortWrite"};
// The CPU primitives a breakpoint and a dead loop go through: a site inside one is named by
// its caller.
inline constexpr const char *kCpuBreakpoint = "CpuBreakpoint";
inline constexpr const char *kCpuSpinForever = "CpuSpinForever";

// ---- Globals ----

// A global of the image: its symbol, and the type and element count of its definition.
template <typename T, size_t N = 1>
struct Global {
  using Type = T;
  static constexpr size_t Count = N;
  const char *Name;
};

// The global's first element in I (host memory; board memory under emulation, which maps
// to the same addresses). ImageError when the image has no such symbol.
template <typename T, size_t N>
T *Find(Image &I, Global<T, N> G) {
  return reinterpret_cast<T *>(I.Symbol(G.Name));
}

// The setup store: one cache of every namespace's bytes, a pointer into it per namespace,
// and the platform ID read at start-up.
inline constexpr Global<UINT8, SETUP_CACHE_SIZE> kSetupCache{"SetupCache"};
inline constexpr Global<UINT8 *, SETUP_NAMESPACE_COUNT> kNamespaceData{"mNamespaceData"};
inline constexpr Global<UINT16> kPlatformId{"mPlatformId"};
// The overlay's tables, and the one record a rule changes at run time.
inline constexpr Global<const STATIC_DEFAULT_TABLE_ENTRY, STATIC_DEFAULT_NAMESPACE_COUNT> kStaticDefaultTable{
    "StaticDefaultTable"};
inline constexpr Global<const NAMESPACE_ATTRIBUTE_MAP_ENTRY, ATTRIBUTE_MAP_NAMESPACE_COUNT> kNamespaceAttributeMap{
    "NamespaceAttributeMap"};
inline constexpr Global<const OVERLAY_RULE_HANDLER_ENTRY, OVERLAY_RULE_HANDLER_COUNT> kOverlayRuleHandlers{
    "mOverlayRuleHandlers"};
inline constexpr Global<STATIC_DEFAULT> kCorrEccSmiDefault{"mCorrEccSmiDefault"};
// The debug output's decisions: whether the USB serial adapter was looked for and found,
// and which legacy UARTs were given up on (one flag per LegacyUartPorts entry).
inline constexpr Global<BOOLEAN> kUsbSerialDebugChecked{"mUsbSerialDebugChecked"};
inline constexpr Global<BOOLEAN> kUsbSerialDebugEnabled{"mUsbSerialDebugEnabled"};
inline constexpr Global<BOOLEAN, std::size(LegacyUartPorts)> kLegacyUartDropped{"mLegacyUartDropped"};
// The debug mask: the protocol the driver installs, the system table it was given, and the
// mask it resolved.
inline constexpr Global<EFI_DEBUG_MASK_PROTOCOL> kDebugMaskProtocol{"mDebugMaskProtocol"};
inline constexpr Global<EFI_SYSTEM_TABLE *> kDebugSystemTable{"mDebugSystemTable"};
inline constexpr Global<UINT32> kErrorLevelMask{"mErrorLevelMask"};
inline constexpr Global<BOOLEAN> kErrorLevelMaskResolved{"mErrorLevelMaskResolved"};
// The attribute service the driver located, and the boot services table it was handed.
inline constexpr Global<ATTRIBUTE_SERVICE_PROTOCOL *> kAttributeService{"mAttributeService"};
inline constexpr Global<EFI_BOOT_SERVICES *> kBootServices{"gBS"};
// The host build's table of hardware functions, which the loader fills in.
inline constexpr const char *kHostHardwareTable = "gHostHardware";

}  // namespace reservemem::image
