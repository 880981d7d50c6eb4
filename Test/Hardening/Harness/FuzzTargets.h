// The fuzz targets' bodies: each takes one input and returns what went wrong (nothing
// when every check held). The libFuzzer entry points in Test/Fuzz call them, and so does
// the regression suite that ./test runs over every input that ever failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Hardening/Harness/DriverSource.h"
#include "Hardening/Harness/HardenedBoot.h"

namespace reservemem::hardening {

// A whole board from the input, booted, then probed with ReadSetupOption calls. The input
// is a scenario file's text (its reads probe), or else a list of edits (BoardFromInput).
BootCase BootCaseFromInput(const uint8_t *Data, size_t Size);
Findings RunBootInput(DriverSource &Driver, const uint8_t *Data, size_t Size);
// The input as the HOB list that every constructor walks.
Findings RunHobListInput(DriverSource &Driver, const uint8_t *Data, size_t Size);
// Attribute services that answer as the input says, through the six attribute operations.
Findings RunAttributeServiceInput(DriverSource &Driver, const uint8_t *Data, size_t Size);
// The input as the text of a scenario file.
Findings RunScenarioText(const uint8_t *Data, size_t Size);
// The input as ReserveMem.efi for the emulated backend's loader.
Findings RunPeImageInput(const uint8_t *Data, size_t Size);

// For the fuzzers: prints the findings (and What, the input in readable form, when given)
// and aborts, so that the engine keeps the input.
void ReportFindings(const char *Target, const Findings &Found, const std::string &What = {});

}  // namespace reservemem::hardening
