// A board for the debug output tests: booted from a scenario on a chosen build of the
// image, with the debug devices at hand and helpers to call into the image.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Board/Devices/DebugOutputDevices.h"
#include "Image/Image.h"
#include "Protocol/DebugMask.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"

namespace reservemem::test {

// Images are named by their host build; the backend in use runs that build or its twin.
inline const char *const kShippingImage = RESERVEMEM_HOST_IMAGE;

// The PCD that lets messages reach the USB serial adapter.
inline const char *const kUsbSwitchPcd = "3DF141BA-47EB-45B3-98C2-3041AF59DA19:0x50000029";

constexpr uint64_t kDebugError = 0x80000000;
constexpr uint64_t kDebugWarn = 0x2;
constexpr uint64_t kDebugInfo = 0x40;
constexpr uint64_t kDebugVerbose = 0x400000;

// A bare board (no namespaces, so the module's own output stays small) with Overlay on it.
nlohmann::json DebugScenario(const nlohmann::json &Overlay = nlohmann::json::object());

class DebugOutputBoard : public BootedBoard {
 public:
  explicit DebugOutputBoard(const nlohmann::json &Scenario, const std::string &HostImagePath = kShippingImage)
      : BootedBoard(Scenario, nullptr, HostImagePath) {}

  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments = {}) {
    return Model().CallImage(Driver(), Address, Arguments);
  }
  DebugOutputDevices &Devices() { return DebugOutputDevicesOf(Model()); }

  // A NUL-terminated copy of Text in board memory, for arguments the image reads.
  uint64_t Text(const std::string &Text);

  // What each sink has received so far.
  std::string Com1() { return Devices().Com1 != nullptr ? Devices().Com1->Console() : std::string(); }
  std::string Com2() { return Devices().Com2 != nullptr ? Devices().Com2->Console() : std::string(); }
  std::string Usb();
  std::string LogText();

  // The mask protocol the image installed on its handle (NULL when it is not there).
  EFI_DEBUG_MASK_PROTOCOL *MaskProtocol();
  void SetMask(uint64_t Mask);

  // Trace entries from a mark on.
  size_t Mark() const { return Model().Events().Entries().size(); }
  std::vector<TraceEntry> Since(size_t Mark) const;
  size_t CallsSince(const std::string &Name, size_t Mark) const;
};

// Accesses of one kind at one address, in order.
std::vector<TraceEntry> Accesses(const std::vector<TraceEntry> &Entries, TraceKind Kind, uint64_t Address);
std::vector<TraceEntry> OfKind(const std::vector<TraceEntry> &Entries, TraceKind Kind);

}  // namespace reservemem::test
