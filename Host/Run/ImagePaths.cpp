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

// The image named by the environment variable Variable, else the installed one called
// Name, else Built (the build tree's, where the build told this file).
std::string ImagePath(const char *Variable, const char *Name, const char *Built) {
  if (const char *Path = std::getenv(Variable); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage(Name)) return *Installed;
  return Built;
}

}  // namespace

// A build that does not say where it put an image leaves its bare name.
#ifndef RESERVEMEM_HOST_IMAGE_DEFAULT
#define RESERVEMEM_HOST_IMAGE_DEFAULT "ReserveMemHost.so"
#endif
#ifndef RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT
#define RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT "ReserveMemHostTimeline.so"
#endif
#ifndef RESERVEMEM_EFI_IMAGE_DEFAULT
#define RESERVEMEM_EFI_IMAGE_DEFAULT "ReserveMem.efi"
#endif

std::string DefaultHostImagePath() {
  return ImagePath("RESERVEMEM_HOST_IMAGE", "ReserveMemHost.so", RESERVEMEM_HOST_IMAGE_DEFAULT);
}

std::string DefaultTimelineHostImagePath() {
  return ImagePath("RESERVEMEM_HOST_TIMELINE_IMAGE", "ReserveMemHostTimeline.so",
                   RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT);
}

std::string DefaultEfiImagePath() {
  return ImagePath("RESERVEMEM_EFI_IMAGE", "ReserveMem.efi", RESERVEMEM_EFI_IMAGE_DEFAULT);
}

}  // namespace reservemem
