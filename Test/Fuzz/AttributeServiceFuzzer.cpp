// Attribute services whose answers the input decides, through the six attribute
// operations of the host image.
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ReportFindings("attribute-service", RunAttributeServiceInput(*gDriver, Data, Size));
  return 0;
}
