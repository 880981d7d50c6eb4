/*
 * Declares the ACPI timer's constructor, its tick rate and the counter's properties query.
 */
#pragma once

#include "Uefi.h"

// In hertz, so one tick lasts about 279 ns.
#define ACPI_TIMER_FREQUENCY 3579545ULL

extern "C" {

EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
UINT64 EFIAPI GetPerformanceCounterProperties(UINT64 *StartValue, UINT64 *EndValue);

}  // extern "C"
