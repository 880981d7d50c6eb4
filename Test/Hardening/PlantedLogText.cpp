// The backend's driver for a hardened boot, and text planted in the memory log window.
#include "Hardening/PlantedLogText.h"

#include "Board/Devices/DebugOutputDevices.h"
#include "Support/BootedBoard.h"

namespace reservemem::test {

namespace {

// The byte the debug library XORs into every character it stores in the window.
constexpr uint8_t kLogScramble = 0xA5;

}  // namespace

std::unique_ptr<hardening::DriverSource> HardenedDriverForBackend() {
  return Backend() == ImageKind::Host ? hardening::FreshHostDriver(ImagePath())
                                      : hardening::EmulatedDriver(ImageFor(ImagePath()));
}

void PlantInLogWindow(Board &B, uint64_t At, const std::string &Text) {
  LogWindow &Window = *DebugOutputDevicesOf(B).Window;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    Window.MmioWrite(LogWindow::kWindowBase + 8 + At + Index, 1, static_cast<uint8_t>(Text[Index]) ^ kLogScramble);
  }
}

}  // namespace reservemem::test
