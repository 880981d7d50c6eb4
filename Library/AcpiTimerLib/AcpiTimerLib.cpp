// The ACPI PM timer. Its frequency is handed over in a GUID HOB by the earlier boot phase;
// without one the timer's nominal 3.579545 MHz is used. It is never measured, so a timer
// that does not tick cannot stall start-up.
#include "Library/TimerLib.h"

#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"
#include "Library/PciLib.h"

// clang-format off
#define ACPI_TIMER_FREQUENCY_HOB_GUID {0x3fca54f6, 0xe1a2, 0x4b20, {0xbe, 0x76, 0x92, 0x6b, 0x4b, 0x48, 0xbf, 0xaa}}
// clang-format on

// The power-management controller (bus 0, device 31, function 2) decodes the ACPI I/O
// range once bit 7 of its ACPI control register is set.
#define PMC_ACPI_CONTROL PCI_LIB_ADDRESS(0, 31, 2, 0x44)
#define PMC_ACPI_ENABLE 0x80

namespace {

EFI_GUID mAcpiTimerFrequencyHobGuid = ACPI_TIMER_FREQUENCY_HOB_GUID;
UINT64 mPerformanceCounterFrequency = 0;

}  // namespace

extern "C" {

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  PciOr8(PMC_ACPI_CONTROL, PMC_ACPI_ENABLE);

  mPerformanceCounterFrequency = ACPI_TIMER_FREQUENCY;
  VOID *Hob = GetFirstGuidHob(&mAcpiTimerFrequencyHobGuid);
  if (Hob != nullptr && GetGuidHobDataSize(Hob) >= sizeof(UINT64)) {
    UINT64 Frequency;
    CopyMem(&Frequency, GET_GUID_HOB_DATA(Hob), sizeof(Frequency));
    if (Frequency != 0) {
      mPerformanceCounterFrequency = Frequency;
    }
  }
  return EFI_SUCCESS;
}

UINT64 EFIAPI GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue) {
  // The PM timer is a 24-bit up-counter.
  if (StartValue != nullptr) *StartValue = 0;
  if (EndValue != nullptr) *EndValue = 0xFFFFFF;
  return mPerformanceCounterFrequency;
}

}  // extern "C"
