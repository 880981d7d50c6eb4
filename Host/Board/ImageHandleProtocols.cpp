// Protocols already on the driver's image handle when it starts, as another image (or a
// second load of this one) would leave them: the imageHandleProtocols module, a list of
// GUIDs. A protocol installed there refuses a second installation.
#include "Board/ImageHandleProtocols.h"

#include "Board/Board.h"

namespace reservemem {

namespace {

void DecodeImageHandleProtocols(const Setting &Value, BoardConfig &Config) {
  if (!Value.IsArray()) Value.Fail("expected a list of protocol GUIDs");
  Config.ImageHandleProtocols.clear();
  for (const Setting &Item : Value.Items()) {
    EFI_GUID Guid;
    if (!Item.ReadGuid(&Guid)) Item.Fail("expected a GUID");
    Config.ImageHandleProtocols.push_back(Guid);
  }
}

void AttachImageHandleProtocols(Board &B) {
  for (const EFI_GUID &Guid : B.Config().ImageHandleProtocols) {
    // Another image's interface: a block of its own that the driver never looks into.
    EFI_HANDLE Handle = B.ImageHandle();
    if (B.Handles().Install(&Handle, Guid, B.FirmwareAllocate(16)) != EFI_SUCCESS) {
      throw SettingsError("imageHandleProtocols: a GUID is named twice");
    }
  }
}

constexpr ScenarioKey kImageHandleProtocolsKeys[] = {
    {"imageHandleProtocols", KeyType::List, "GUIDs", "none",
     "protocols another image already installed on the driver's image handle (a second installation of one of "
     "them fails)"},
};

}  // namespace

const BoardModule kImageHandleProtocolsModule = {.Key = "imageHandleProtocols",
                                                 .Keys = kImageHandleProtocolsKeys,
                                                 .Decode = DecodeImageHandleProtocols,
                                                 .Attach = AttachImageHandleProtocols};

}  // namespace reservemem
