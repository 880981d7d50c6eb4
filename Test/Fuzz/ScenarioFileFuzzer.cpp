// The input as the text of a scenario file: accepted, or refused with a message.
#include "Hardening/Harness/FuzzTargets.h"

using namespace reservemem::hardening;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ReportFindings("scenario-file", RunScenarioText(Data, Size));
  return 0;
}
