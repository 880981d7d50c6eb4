// Boots the driver on a board and makes option reads with arbitrary arguments, checking
// after every step what must hold whatever the board: what sanitizers cannot see (pool
// left behind, bytes written outside a buffer, statuses the call may not give, needless
// variable writes, the SGX epoch in a log, a boot that never ends).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Hardening/Harness/DriverSource.h"
#include "Scenario/Scenario.h"

namespace reservemem::hardening {

using Findings = std::vector<std::string>;

// A ReadSetupOption call: any GUID, offset and size.
struct ProbeRead {
  EFI_GUID Namespace{};
  uint64_t Offset = 0;
  uint64_t Size = 0;
  // Primary attributes changed just before the read (null when none).
  nlohmann::json Attributes;
};

struct BootCase {
  nlohmann::json Scenario = nlohmann::json::object();  // as a scenario file gives it
  std::vector<ProbeRead> Reads;                        // after the last boot
};

// The case as a regression file holds it, and back; throws ScenarioError when malformed.
nlohmann::json BootCaseJson(const BootCase &Case);
BootCase BootCaseFromJson(const nlohmann::json &Json);

// What a target adds around the boot: the HOB-list target swaps the HOB list in, say.
struct BootHooks {
  // On the new board, before the image is loaded.
  std::function<void(Board &)> BeforeStart;
  // After the last read, with the board and image still there.
  std::function<void(Board &, Image &, Findings &)> AfterReads;
};

// Runs the case; an empty result means every invariant held. A scenario the board cannot
// be built from gives no findings.
Findings RunHardenedBoot(DriverSource &Driver, const BootCase &Case, const BootHooks &Hooks = {});
// The same for a scenario already decoded (by CaseScenario, say).
Findings RunHardenedBoot(DriverSource &Driver, const Scenario &S, const std::vector<ProbeRead> &Reads,
                         const BootHooks &Hooks = {});

// ScenarioFromJson, with the default board resolved once for the process; throws
// ScenarioError as it does.
Scenario CaseScenario(const nlohmann::json &Scenario);

// The pieces, for targets that call into the image themselves.
// One probing read on a booted board, checked; returns false when the call halted.
bool ProbeOneRead(Board &B, Image &I, const ProbeRead &Read, Findings &Into);
// Pool the image still holds, by the board's count.
void CheckNoPoolLeft(Board &B, const std::string &When, Findings &Into);

}  // namespace reservemem::hardening
