#include "Hardening/Harness/DriverSource.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace reservemem::hardening {

namespace {

uint64_t gUsed = 0;
// The board's own table, behind the budget: taken once, not asked for on every access.
HOST_HARDWARE_TABLE *gBoard = nullptr;

// Out of line and with the image's calling convention, so that the wrappers below keep
// no frame of their own and save no registers for it. The message is kept, not made for
// the call: the halt jumps out past a temporary's destructor, which would leak it.
[[gnu::noinline, gnu::cold]] VOID EFIAPI OverBudget() {
  static const std::string Message = kBudgetHalt;
  Board::Current().Halt(Message);
}

// The wrappers touch nothing but the two globals above; a sanitizer's checks there would
// cost each access a frame saving the image's callee-saved registers for their reports.
#define BUDGET_WRAPPER __attribute__((no_sanitize("address", "undefined")))

BUDGET_WRAPPER inline void Spend() {
  if (++gUsed > kAccessBudget) OverBudget();
}

BUDGET_WRAPPER UINT32 EFIAPI IoRead(UINT16 Port, UINT8 Width) {
  Spend();
  return gBoard->IoRead(Port, Width);
}
BUDGET_WRAPPER VOID EFIAPI IoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  Spend();
  gBoard->IoWrite(Port, Width, Value);
}
BUDGET_WRAPPER UINT32 EFIAPI MmioRead(UINT64 Address, UINT8 Width) {
  Spend();
  return gBoard->MmioRead(Address, Width);
}
BUDGET_WRAPPER VOID EFIAPI MmioWrite(UINT64 Address, UINT8 Width, UINT32 Value) {
  Spend();
  gBoard->MmioWrite(Address, Width, Value);
}
BUDGET_WRAPPER UINT64 EFIAPI ReadMsr(UINT32 Index) {
  Spend();
  return gBoard->ReadMsr(Index);
}
BUDGET_WRAPPER VOID EFIAPI Cpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  Spend();
  gBoard->Cpuid(Leaf, Eax, Ebx, Ecx, Edx);
}
BUDGET_WRAPPER VOID EFIAPI Breakpoint(VOID) { gBoard->Breakpoint(); }
BUDGET_WRAPPER VOID EFIAPI Pause(VOID) {
  Spend();
  gBoard->Pause();
}
BUDGET_WRAPPER VOID EFIAPI SpinForever(VOID) { gBoard->SpinForever(); }

// No timeline: the function hooks stay unset.
HOST_HARDWARE_TABLE gBudgetedHardware = {IoRead,     IoWrite, MmioRead,    MmioWrite, ReadMsr, Cpuid,
                                         Breakpoint, Pause,   SpinForever, nullptr,   nullptr};

// The image lives as long as this object. Load() restores it before handing it out, which is why
// Release() has nothing to do.
class RestoredHost final : public DriverSource {
 public:
  explicit RestoredHost(const std::string &Path) : mImage(LoadRestorableHostImage(Path, BudgetedHardware())) {}
  ServiceRegistry::Publisher Publisher() const override { return {}; }
  Image &Load(Board &) override {
    mImage->Restore();
    return *mImage;
  }
  void Release() override {}
  bool Native() const override { return true; }

 private:
  std::unique_ptr<RestorableImage> mImage;
};

class FreshHost final : public DriverSource {
 public:
  explicit FreshHost(std::string Path) : mPath(std::move(Path)) {}
  ServiceRegistry::Publisher Publisher() const override { return {}; }
  Image &Load(Board &) override {
    // Drops the old image before loading the next; assignment alone would load the new one while
    // the old one still exists.
    mImage.reset();
    mImage = LoadHostImage(mPath, BudgetedHardware());
    return *mImage;
  }
  void Release() override { mImage.reset(); }
  bool Native() const override { return true; }

 private:
  std::string mPath;
  std::unique_ptr<Image> mImage;
};

// Works on the board passed to Load(), and so needs that board built with the emulated service
// publisher. It takes no budgeted table, unlike the host sources.
class Emulated final : public DriverSource {
 public:
  explicit Emulated(std::string Path) : mPath(std::move(Path)) {}
  ServiceRegistry::Publisher Publisher() const override { return EmulatedServicePublisher(); }
  Image &Load(Board &B) override {
    mImage.reset();
    mImage = LoadEmulatedImage(mPath, B);
    return *mImage;
  }
  void Release() override { mImage.reset(); }
  bool Native() const override { return false; }

 private:
  std::string mPath;
  std::unique_ptr<Image> mImage;
};

}  // namespace

HOST_HARDWARE_TABLE *BudgetedHardware() {
  gBoard = Board::HostHardware();
  return &gBudgetedHardware;
}
void StartBudget() { gUsed = 0; }
uint64_t BudgetUsed() { return gUsed; }

std::unique_ptr<DriverSource> RestoredHostDriver(const std::string &Path) {
  return std::make_unique<RestoredHost>(Path);
}
std::unique_ptr<DriverSource> FreshHostDriver(const std::string &Path) { return std::make_unique<FreshHost>(Path); }
std::unique_ptr<DriverSource> FuzzHostDriver(const std::string &Path) {
#ifdef RESERVEMEM_FUZZ_FRESH_IMAGE
  return FreshHostDriver(Path);
#else
  return RestoredHostDriver(Path);
#endif
}
std::unique_ptr<DriverSource> EmulatedDriver(const std::string &EfiPath) { return std::make_unique<Emulated>(EfiPath); }

std::string FuzzHostImagePath() {
  // Looked for once: the generated boards ask for it with every input.
  static const std::string Found = [] {
    // A variable that is set but empty counts as unset.
    if (const char *Path = std::getenv("RESERVEMEM_HOST_IMAGE"); Path != nullptr && *Path != 0) {
      return std::string(Path);
    }
    std::error_code Error;
    std::filesystem::path Beside =
        std::filesystem::read_symlink("/proc/self/exe", Error).parent_path() / "ReserveMemHost.so";
    // Error is tested first because a failed read_symlink() returns an empty path, which would
    // leave a bare file name to be looked up in the working directory.
    if (!Error && std::filesystem::exists(Beside, Error)) {
      return Beside.string();
    }
    return std::string(RESERVEMEM_HOST_IMAGE);
  }();
  return Found;
}

}  // namespace reservemem::hardening
