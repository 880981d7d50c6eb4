// The board model's side of the OVMF check: what the board fixture reports from real
// firmware, predicted by booting the same image on the model's board for the same
// scenario, in the fixture's own report lines.
#pragma once

#include <string>
#include <vector>

#include "Scenario/Scenario.h"

namespace reservemem {

// Each boot's report lines: those the fixture writes ("allocate ...", "status ...",
// "setup-cache ...", ...) and the console the driver wrote ("com1 <hex>", and where the
// image hit a breakpoint, "com1-before-breakpoint <hex>" and "breakpoint-function NAME").
std::vector<std::vector<std::string>> PredictFixtureReports(const Scenario &S, const std::string &EfiImagePath);

}  // namespace reservemem
