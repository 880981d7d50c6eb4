// Where the tools find the driver's images: an environment variable, else the installed
// layout beside the running tool, else the build tree.
#pragma once

#include <string>

namespace reservemem {

// The driver's host image: the one named by RESERVEMEM_HOST_IMAGE, else the one installed
// in ../lib/reservemem/ beside the running tool, else the build's.
std::string DefaultHostImagePath();
// The host image built to report its functions' entries and returns, for a timeline:
// RESERVEMEM_HOST_TIMELINE_IMAGE, the installed one, the build's.
std::string DefaultTimelineHostImagePath();
// ReserveMem.efi (with its map beside it) in the same order: RESERVEMEM_EFI_IMAGE, the
// installed one, the build's.
std::string DefaultEfiImagePath();

}  // namespace reservemem
