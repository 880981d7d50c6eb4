// Protocols already on the driver's image handle when it starts, as another image (or a
// second load of this one) would leave them: the scenario key `imageHandleProtocols`, a
// list of GUIDs. A protocol installed there refuses a second installation.
#include <nlohmann/json.hpp>
#include <string>

#include "Board/Board.h"
#include "Board/Services.h"
#include "Scenario/Extensions.h"

namespace reservemem {

namespace {

using nlohmann::json;

std::vector<EFI_GUID> DecodeImageHandleProtocols(const json &Value, const std::string &Path) {
  if (!Value.is_array()) throw ScenarioError(Path + ": expected a list of protocol GUIDs");
  std::vector<EFI_GUID> Guids;
  for (size_t Index = 0; Index < Value.size(); Index++) {
    EFI_GUID Guid;
    if (!Value[Index].is_string() || !ParseGuid(Value[Index].get<std::string>(), &Guid)) {
      throw ScenarioError(Path + "[" + std::to_string(Index) + "]: expected a GUID");
    }
    Guids.push_back(Guid);
  }
  return Guids;
}

[[maybe_unused]] const bool kRegistered = [] {
  RegisterScenarioSection({"imageHandleProtocols", false, [](const json &Value, const std::string &Path) {
                             DecodeImageHandleProtocols(Value, Path);
                           }});
  Board::RegisterExtension("ImageHandleProtocols", [](Board &B) {
    const json &Scenario = B.Config().Scenario;
    if (!Scenario.contains("imageHandleProtocols")) return;
    for (const EFI_GUID &Guid : DecodeImageHandleProtocols(Scenario["imageHandleProtocols"], "imageHandleProtocols")) {
      // Another image's interface: a block of its own that the driver never looks into.
      EFI_HANDLE Handle = B.ImageHandle();
      if (B.Handles().Install(&Handle, Guid, B.FirmwareAllocate(16)) != EFI_SUCCESS) {
        throw ScenarioError("imageHandleProtocols: a GUID is named twice");
      }
    }
  });
  return true;
}();

}  // namespace

}  // namespace reservemem
