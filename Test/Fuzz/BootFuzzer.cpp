// A whole board from the input (a scenario file, or the edits of Harness/BoardFromInput.h),
// booted on the host image and probed with ReadSetupOption calls; every invariant of
// Harness/HardenedBoot.h holds.
#include <cstdio>
#include <cstdlib>

#include "Hardening/Harness/DriverVocabulary.h"
#include "Hardening/Harness/FuzzTargets.h"

using namespace reservemem::hardening;

namespace {
std::unique_ptr<DriverSource> gDriver;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gDriver = FuzzHostDriver(FuzzHostImagePath());
  // What every input would otherwise find missing at its first use.
  DriverVocabulary(FuzzHostImagePath());
  CaseScenario(nlohmann::json::object());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // RESERVEMEM_PRINT_CASE=1 shows what each input means, as a regression file would hold it.
  static const bool Print = std::getenv("RESERVEMEM_PRINT_CASE") != nullptr;
  if (Print) std::fprintf(stderr, "%s\n", BootCaseJson(BootCaseFromInput(Data, Size)).dump(2).c_str());
  Findings Found = RunBootInput(*gDriver, Data, Size);
  if (!Found.empty()) {
    ReportFindings("boot", Found, BootCaseJson(BootCaseFromInput(Data, Size)).dump(2));
  }
  return 0;
}
