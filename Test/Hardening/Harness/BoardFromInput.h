// A whole board decided by a fuzzer's bytes: a list of edits over the default or the bare
// board (namespace bytes and HOB lengths, attributes in every form, both services, PCDs,
// the platform ID, a static-override map, CMOS, the expander, the UARTs, MSRs, CPUID,
// firmware switches, variables, extra HOBs, serial I/O handles) and the reads to make
// after the boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Hardening/Harness/HardenedBoot.h"

namespace reservemem::hardening {

// The SGX epoch every generated board holds, so that a log that shows it is caught.
extern const std::vector<uint8_t> kGeneratedEpoch0;
extern const std::vector<uint8_t> kGeneratedEpoch1;

// Words picks attribute names and values from (the driver's vocabulary, say).
BootCase BoardFromInput(const uint8_t *Data, size_t Size, const std::vector<std::string> &Words);

}  // namespace reservemem::hardening
