// Guard bands in board memory: filled with a pattern that is checked afterwards, and, in
// an AddressSanitizer build, poisoned so that an access by host code (the host image, the
// board model) is reported where it happens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reservemem::hardening {

constexpr uint8_t kGuardPattern = 0xA5;

void PoisonBand(void *Start, size_t Size);
void UnpoisonBand(void *Start, size_t Size);
// Fills the band with kGuardPattern and poisons it.
void ArmBand(void *Start, size_t Size);
// Offset of the first byte that lost the pattern, or Size when none did. The band is
// unpoisoned afterwards.
size_t DisarmBand(void *Start, size_t Size);

}  // namespace reservemem::hardening
