// The input as the HOB list (after the handoff HOB, before the end HOB) that every
// constructor of the host image walks on its way to the module entry.
#include "Hardening/Harness/FuzzTargets.h"

using namespace reservemem::hardening;

namespace {
std::unique_ptr<DriverSource> gDriver;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gDriver = FuzzHostDriver(FuzzHostImagePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ReportFindings("hob-list", RunHobListInput(*gDriver, Data, Size));
  return 0;
}
