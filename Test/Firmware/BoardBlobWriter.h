// The host side of the board blob: a scenario's board, as the board model builds it, in
// the form the firmware test fixture reads from QEMU's fw_cfg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Scenario/Scenario.h"

namespace reservemem {

// Where the driver under test keeps SetupCache: from its linker map.
struct SetupCacheLocation {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};
SetupCacheLocation FindSetupCache(const std::string &MapPath);

// The blob for boot Boot (from 0) of scenario S. Throws BoardError or ScenarioError when
// the board cannot be built or does not fit the blob.
std::vector<uint8_t> WriteBoardBlob(const Scenario &S, uint32_t Boot, const SetupCacheLocation &SetupCache);

}  // namespace reservemem
