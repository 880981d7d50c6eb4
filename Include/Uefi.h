// Everything a UEFI driver source needs from the firmware's type system.
#pragma once

#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiTables.h"
