// What one board looks like, as the scenario layer decodes it. Every field's default is
// the bare board; extensions (device and protocol models added by later layers) read their
// own keys from the merged scenario JSON.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Board/Services.h"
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

// A scenario's merged JSON, shared by every copy of a configuration rather than copied with
// it (a board copies its configuration): it is set once and not changed afterwards.
class SharedScenario {
 public:
  SharedScenario() : mJson(Empty()) {}
  SharedScenario &operator=(nlohmann::json Value) {
    mJson = std::make_shared<const nlohmann::json>(std::move(Value));
    return *this;
  }
  operator const nlohmann::json &() const { return *mJson; }

 private:
  static const std::shared_ptr<const nlohmann::json> &Empty() {
    static const std::shared_ptr<const nlohmann::json> Object =
        std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return Object;
  }
  std::shared_ptr<const nlohmann::json> mJson;
};

// What extensions decoded from a configuration's scenario, by extension: shared by every
// copy of the configuration, so that a scenario booted many times is decoded once.
struct DecodedSections {
  std::map<std::string, std::shared_ptr<const void>> Sections;
};

struct BoardConfig {
  // The merged scenario, for extensions that decode their own keys. It does not change
  // once a board has been built from it.
  SharedScenario Scenario;
  // Set with Scenario by the scenario layer; a configuration made by hand decodes afresh.
  std::shared_ptr<DecodedSections> Decoded;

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
};

// The extension's decoded form of Config's scenario: worked out by Decode() the first time,
// then kept with the configuration.
template <typename T, typename DecodeFn>
T DecodedSection(const BoardConfig &Config, const char *Extension, DecodeFn &&Decode) {
  if (Config.Decoded == nullptr) return Decode();
  std::shared_ptr<const void> &Slot = Config.Decoded->Sections[Extension];
  if (Slot == nullptr) Slot = std::make_shared<const T>(Decode());
  return *static_cast<const T *>(Slot.get());
}

}  // namespace reservemem
