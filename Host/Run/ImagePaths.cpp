#include "Run/ImagePaths.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace reservemem {

namespace {

// An installed image: NAME in ../lib/reservemem/ beside the running executable (the
// layout cmake --install makes); nothing when there is none.
std::optional<std::string> InstalledImage(const char *Name) {
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) return std::nullopt;
  std::filesystem::path Candidate = Self.parent_path() / ".." / "lib" / "reservemem" / Name;
  if (!std::filesystem::is_regular_file(Candidate, Error)) return std::nullopt;
  return Candidate.lexically_normal().string();
}

}  // namespace

std::string DefaultHostImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_HOST_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage("ReserveMemHost.so")) return *Installed;
#ifdef RESERVEMEM_HOST_IMAGE_DEFAULT
  return RESERVEMEM_HOST_IMAGE_DEFAULT;
#else
  return "ReserveMemHost.so";
#endif
}

std::string DefaultTimelineHostImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_HOST_TIMELINE_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage("ReserveMemHostTimeline.so")) return *Installed;
#ifdef RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT
  return RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT;
#else
  return "ReserveMemHostTimeline.so";
#endif
}

std::string DefaultEfiImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_EFI_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage("ReserveMem.efi")) return *Installed;
#ifdef RESERVEMEM_EFI_IMAGE_DEFAULT
  return RESERVEMEM_EFI_IMAGE_DEFAULT;
#else
  return "ReserveMem.efi";
#endif
}

}  // namespace reservemem
