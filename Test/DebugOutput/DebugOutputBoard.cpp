/*
 * Gives the debug output tests their access to a board: text goes in through board memory, and
 * output comes back from the devices and the event trace. A test takes a mark, calls into the
 * image, then asks for the entries recorded since that mark and filters them by kind, address or
 * call name. The mask is changed through the protocol found on the image's handle, so the image
 * must have installed it first.
 */
#include "DebugOutput/DebugOutputBoard.h"

#include <cstring>

#include "Board/Devices/LogWindowFormat.h"

namespace reservemem::test {

nlohmann::json DebugScenario(const nlohmann::json &Overlay) {
  return MergeScenario(nlohmann::json{{"extends", "bare"}}, Overlay);
}

uint64_t DebugOutputBoard::Text(const std::string &Text) {
  // The extra byte holds the NUL. Nothing here frees the copy.
  auto *Copy = static_cast<char *>(Model().FirmwareAllocate(Text.size() + 1, 16));
  std::memcpy(Copy, Text.c_str(), Text.size() + 1);
  return reinterpret_cast<uint64_t>(Copy);
}

std::string DebugOutputBoard::Usb() {
  SerialIoHandles *Io = Devices().SerialIo;
  std::optional<size_t> Adapter = Io->Adapter();
  return Adapter.has_value() ? Io->Written(*Adapter) : std::string();
}

std::string DebugOutputBoard::LogText() {
  LogWindow *Window = Devices().Window;
  if (Window == nullptr) {
    return {};
  }
  LogWindowContents Contents;
  std::string Error;
  // A dump that does not decode fails the running test with the decoder's error, but the function
  // still returns whatever Contents holds.
  EXPECT_TRUE(DecodeLogWindow(Window->Dump(), &Contents, &Error)) << Error;
  return Contents.Text;
}

EFI_DEBUG_MASK_PROTOCOL *DebugOutputBoard::MaskProtocol() {
  void *Interface = nullptr;
  if (EFI_ERROR(Model().Handles().HandleProtocol(Model().ImageHandle(), EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID),
                                                 &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_DEBUG_MASK_PROTOCOL *>(Interface);
}

void DebugOutputBoard::SetMask(uint64_t Mask) {
  EFI_DEBUG_MASK_PROTOCOL *Protocol = MaskProtocol();
  ASSERT_NE(Protocol, nullptr);
  CallAddress(reinterpret_cast<uint64_t>(Protocol->SetDebugMask), {reinterpret_cast<uint64_t>(Protocol), Mask});
}

std::vector<TraceEntry> DebugOutputBoard::Since(size_t From) const {
  const std::vector<TraceEntry> &All = Model().Events().Entries();
  // From must not exceed the current number of entries. The result is a copy, so entries recorded
  // later do not appear in it.
  return std::vector<TraceEntry>(All.begin() + static_cast<std::ptrdiff_t>(From), All.end());
}

size_t DebugOutputBoard::CallsSince(const std::string &Name, size_t From) const {
  size_t Count = 0;
  for (const TraceEntry &E : Since(From)) {
    // The name is compared only for call entries; other kinds count as 0.
    Count += IsCall(E.Kind) && Model().Events().Name(E) == Name ? 1 : 0;
  }
  return Count;
}

std::vector<TraceEntry> Accesses(const std::vector<TraceEntry> &Entries, TraceKind Kind, uint64_t Address) {
  std::vector<TraceEntry> Result;
  for (const TraceEntry &E : Entries) {
    if (E.Kind == Kind && E.Address == Address) {
      Result.push_back(E);
    }
  }
  return Result;
}

std::vector<TraceEntry> OfKind(const std::vector<TraceEntry> &Entries, TraceKind Kind) {
  std::vector<TraceEntry> Result;
  for (const TraceEntry &E : Entries) {
    if (E.Kind == Kind) {
      Result.push_back(E);
    }
  }
  return Result;
}

}  // namespace reservemem::test
