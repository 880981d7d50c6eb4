// Other drivers' protocols and the earlier boot phase's HOBs that the store and the
// silicon kit rely on: the platformId, staticOverrides and silicon modules.
#pragma once

#include <utility>
#include <vector>

#include "Board/Module.h"
#include "Protocol/StaticOverride.h"
#include "Uefi.h"

namespace reservemem {

class Board;

extern const BoardModule kPlatformIdModule;
extern const BoardModule kStaticOverridesModule;
extern const BoardModule kSiliconModule;

// What the platform-ID protocol hands out; NULL: it leaves the caller's pointer alone.
struct PlatformIdState {
  void *Record = nullptr;
};
// What the static-override protocol answers.
struct StaticOverrideState {
  PLATFORM_NAMESPACE_MAP *Map = nullptr;
  UINT32 Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// The HII protocols, which the driver only looks up (firmware.hii).
void InstallHiiProtocols(Board &B);
// The silicon kit's GUID HOBs (host data, static pointer table, ACPI timer frequency).
std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> SiliconKitHobs(Board &B);

}  // namespace reservemem
