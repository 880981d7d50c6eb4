// The sections of the firmware services a scenario sets: the system table and its
// services (firmware), the processor (cpu), the PCD database (pcds) and extra GUID HOBs
// (hobs). The board itself builds the tables and the HOB list from them.
#pragma once

#include "Board/Module.h"

namespace reservemem {

extern const BoardModule kCpuModule;
extern const BoardModule kPcdsModule;
extern const BoardModule kFirmwareModule;
extern const BoardModule kHobsModule;

}  // namespace reservemem
