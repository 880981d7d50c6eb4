// A whole board from the input (a scenario file, or the edits of Harness/BoardFromInput.h),
// booted on the host image and probed with ReadSetupOption calls; every invariant of
// Harness/HardenedBoot.h holds.
#include "Hardening/Harness/FuzzTargets.h"

using namespace reservemem::hardening;

namespace {
std::unique_ptr<DriverSource> gDriver;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gDriver = RestoredHostDriver(FuzzHostImagePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Findings Found = RunBootInput(*gDriver, Data, Size);
  if (!Found.empty()) {
    ReportFindings("boot", Found, BootCaseJson(BootCaseFromInput(Data, Size)).dump(2));
  }
  return 0;
}
