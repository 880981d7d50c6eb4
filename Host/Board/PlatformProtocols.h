// Other drivers' protocols and the earlier boot phase's HOBs that the store and the
// silicon kit rely on.
#pragma once

#include <utility>
#include <vector>

#include "Uefi.h"

namespace reservemem {

class Board;

// HII, platform ID, static overrides and the silicon kit's protocols.
void BuildPlatformProtocols(Board &B);
// The silicon kit's GUID HOBs (host data, static pointer table, ACPI timer frequency).
std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> SiliconKitHobs(Board &B);

}  // namespace reservemem
