// What one board looks like: every module's typed settings, as the modules decode them
// from a scenario (see Board/Module.h). Every field's default is the bare board.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/Devices/Cmos.h"
#include "Board/Devices/HsioExpander.h"
#include "Board/Devices/LogWindow.h"
#include "Board/Devices/SerialIoHandles.h"
#include "Board/Devices/SmiEnable.h"
#include "Board/Devices/SuperIo.h"
#include "Board/Devices/Uart16550.h"
#include "Board/Protocols/AttributeServices.h"
#include "Board/Services.h"
#include "Board/Variables.h"
#include "Library/SetupLib.h"
#include "Uefi.h"

namespace reservemem {

class MemoryMap;

struct NamespaceConfig {
  bool Missing = false;
  // HOB data shorter than the namespace.
  std::optional<uint64_t> Length;
  // Offset -> bytes placed there over zeros.
  std::map<uint64_t, std::vector<uint8_t>> Bytes;
};

struct GuidHobConfig {
  EFI_GUID Guid{};
  std::vector<uint8_t> Data;
};

struct MemoryRangeConfig {
  uint64_t Base = 0;
  uint64_t Pages = 0;
  EFI_MEMORY_TYPE Type = EfiConventionalMemory;
};

struct StaticOverrideEntry {
  EFI_GUID Namespace{};
  std::vector<STATIC_DEFAULT> Records;
};

struct BoardConfig {
  struct {
    uint32_t SystemTableRevision = (2 << 16) | 70;
    bool ConsoleOut = true;
    bool ConfigurationTable = true;
    bool DxeServices = true;
    bool Hii = true;
    bool PcdProtocol = true;
    uint64_t Tpl = TPL_APPLICATION;
  } Firmware;

  // A plausible map: firmware volumes below 16 MiB, free memory from 16 MiB (so both
  // TAGEC addresses, 0x1000000 and 0xF000000, are free) up to the firmware region, which
  // the firmware carves out of the RAM under it; the 32-bit MMIO hole from 2 GiB; and most
  // of the RAM above 4 GiB, as on a server.
  std::vector<MemoryRangeConfig> Memory = {{0x00100000, 0xF00, EfiBootServicesData},
                                           {0x01000000, 0x6F000, EfiConventionalMemory},
                                           {0x70000000, 0x8000, EfiConventionalMemory},
                                           {0x80000000, 0x80000, EfiReservedMemoryType},
                                           {0x100000000, 0xF00000, EfiConventionalMemory}};
  // The map a board starts from, built from Memory (MemoryMap::AtBoot) by the scenario
  // layer and shared by every board of the scenario, so that a large map is sorted and
  // checked once. Null: each board builds its own. Whoever changes Memory drops it.
  std::shared_ptr<const MemoryMap> BootMemoryMap;

  // By namespace name ("Setup"); namespaces not listed have an all-zero HOB.
  std::map<std::string, NamespaceConfig> Namespaces;
  std::vector<GuidHobConfig> Hobs;
  std::map<PcdKey, uint64_t> Pcds;

  struct {
    uint32_t CpuidEax = 0x000806F8;  // leaf 1: family 6, model 0x8F
    bool Bsp = true;
    std::map<uint32_t, uint64_t> Msrs;
  } Cpu;

  struct {
    bool Hbm = false;
    bool HostDataProtocol = false;  // another driver already installed the host data
    bool HostDataHobs[3] = {true, true, true};
    bool SystemInfoProtocol = true;
    bool PointerTableHob = true;
    bool AcpiTimerHob = false;
    uint64_t AcpiTimerFrequency = 3579545;
  } Silicon;

  enum class PlatformIdMode { Absent, NoRecord, Value };
  PlatformIdMode PlatformId = PlatformIdMode::Absent;
  uint16_t PlatformIdValue = 0;

  struct StaticOverrides {
    EFI_STATUS Status = EFI_SUCCESS;
    std::vector<StaticOverrideEntry> Map;
  };
  std::optional<StaticOverrides> Overrides;

  std::vector<EFI_GUID> ImageHandleProtocols;
  // The attribute services' contents: the primary service is there, empty, unless the
  // scenario removes it; the secondary one only when the scenario gives it.
  std::optional<AttributeValues> PrimaryAttributes{std::in_place};
  std::optional<AttributeValues> SecondaryAttributes;
  // The variable store before the first boot.
  std::vector<Variable> Variables;

  UartsSettings Uarts;
  SuperIoSettings SuperIo;
  CmosSettings Cmos;
  uint8_t Pci00FC = 0;
  LogWindowSettings LogWindow;
  UsbSerialSettings UsbSerial;
  HsioExpanderSettings Hsiox;
  uint32_t SmiEnable = SmiEnableRegister::kDefault;
};

}  // namespace reservemem
