// Set by the host loader before the entry point runs.
#include "HostHardware.h"

HOST_HARDWARE_TABLE *gHostHardware = nullptr;
