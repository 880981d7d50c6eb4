// Fills the firmware tables with the board's service functions.
#pragma once

#include <string>

#include "Protocol/Pcd.h"
#include "Uefi.h"

namespace reservemem {

class Board;

void FillBootServices(Board &B, EFI_BOOT_SERVICES *Bs);
void FillRuntimeServices(Board &B, EFI_RUNTIME_SERVICES *Rt);
void FillPcdProtocol(Board &B, EFI_PCD_PROTOCOL *Pcd);
// A stub that reports EFI_UNSUPPORTED, for members nobody should call.
EFI_UNUSED_SERVICE PublishUnsupported(Board &B, const char *Name);

}  // namespace reservemem
