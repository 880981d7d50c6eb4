// What the two files of the PrintLib instance share.
#pragma once

#include "Uefi.h"

// The standard UEFI name of Status ("Success", "Invalid Parameter", "Warning Stale Data",
// ...), or NULL when Status is not one of the codes UEFI defines.
CONST CHAR8 *PrintLibStatusName(RETURN_STATUS Status);
