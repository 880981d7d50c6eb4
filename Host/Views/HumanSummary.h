// The human summary reservemem-sim prints without --json: each boot's console, what it
// reserved and wrote, and the reads, worked out from the JSON report alone.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace reservemem {

std::string HumanSummary(const nlohmann::json &Report);

}  // namespace reservemem
