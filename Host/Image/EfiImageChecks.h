// Every check the emulated backend makes of ReserveMem.efi and its linker map before it
// loads them, with the place in the firmware region's image slot that the image gets:
// efi-image-check makes the same checks, so it refuses what the loader refuses, for the
// same reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/Image.h"
#include "Image/PeImage.h"
#include "Image/PeLoader.h"

namespace reservemem {

// The emulated image's stack, after the image in its slot, with room above the first frame
// so that a service's stack arguments can always be read.
constexpr uint64_t kEmulatedStackSize = 0x40000;
constexpr uint64_t kEmulatedStackSlack = 8 * (kMaxHostArguments + 4);

// Unicorn 2.0.1 never marks RAM dirty, so every guest store takes its self-modifying-code
// check, and the check allocates twice as much for a page whose 4 MiB stretch of the
// engine's RAM also holds translated code (its page records come a stretch at a time).
constexpr uint64_t kRamStretch = 0x400000;

struct PlacedEfiImage {
  LaidOutImage AtPreferredBase;  // as linked: what its linker map describes
  LaidOutImage Placed;           // relocated for Base
  uint64_t Base = 0;             // in the image slot
  uint64_t StackBottom = 0;      // just after the image
};

// Lays the image out as a firmware loader does, at its preferred base and at the place the
// image slot gives it; throws ImageError naming the fault (the caller names the file).
PlacedEfiImage PlaceEfiImage(const std::vector<uint8_t> &File);

// Throws ImageError naming both files unless Map was written beside this image: the same
// preferred base, every section piece and symbol where the image's section table puts it
// (a code section as long as its pieces), _ModuleEntryPoint at the entry point, and every
// pointer of the image into its code at a symbol of the map.
void CheckLinkerMapBelongs(const LaidOutImage &AtPreferredBase, const LinkerMap &Map, const std::string &ImagePath,
                           const std::string &MapPath);

}  // namespace reservemem
