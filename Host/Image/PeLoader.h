// Lays out a PE32+ boot service driver as a firmware loader does: headers and sections at
// their RVAs, base relocations applied for the address it will run at.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/PeImage.h"

namespace reservemem {

struct LaidOutImage {
  PeHeaders Headers;
  std::vector<uint8_t> Bytes;  // SizeOfImage bytes, ready to be copied to the load address
  // Offsets of the executable sections' bytes, for code scans.
  struct Range {
    uint32_t Rva;
    uint32_t Size;
  };
  std::vector<Range> Code;
  // The sections the image may write (every section but code that is not also writable):
  // what a loader that keeps the image puts back before each run.
  std::vector<Range> Data;
  // RVAs of the 64-bit addresses the base relocations fix up: the image's own pointers.
  std::vector<uint32_t> Pointers;
};

// The largest image the loader takes (the firmware region holds it and everything else).
constexpr uint32_t kMaxImageSize = 0x01000000;

// Checks the image (PE32+, x86-64, EFI boot service driver, no imports, sections and
// relocations inside it) and relocates it for Base. Throws ImageError naming the fault.
LaidOutImage LayOutPeImage(const std::vector<uint8_t> &File, uint64_t Base);

}  // namespace reservemem
