#pragma once

#include "Library/SiliconKitLib.h"

extern "C" {

// The CPU-and-revision record that the static pointer table points to, or NULL.
CPU_AND_REVISION_RECORD *EFIAPI GetCpuAndRevisionRecord(VOID);

}  // extern "C"
