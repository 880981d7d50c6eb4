// The input as ReserveMem.efi for the emulated backend's PE32+ loader: laid out and
// loaded, or refused with a message.
#include "Hardening/Harness/FuzzTargets.h"

using namespace reservemem::hardening;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ReportFindings("pe-image", RunPeImageInput(Data, Size));
  return 0;
}
