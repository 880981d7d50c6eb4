#include "Hardening/Harness/GuardBands.h"

#include <cstring>

#include "Image/AddressSanitizer.h"

namespace reservemem::hardening {

void PoisonBand(void *Start, size_t Size) {
#ifdef RESERVEMEM_ADDRESS_SANITIZER
  __asan_poison_memory_region(Start, Size);
#else
  (void)Start;
  (void)Size;
#endif
}

void UnpoisonBand(void *Start, size_t Size) {
#ifdef RESERVEMEM_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(Start, Size);
#else
  (void)Start;
  (void)Size;
#endif
}

void ArmBand(void *Start, size_t Size) {
  // The fill comes first, since writing to a poisoned band would itself be reported.
  std::memset(Start, kGuardPattern, Size);
  PoisonBand(Start, Size);
}

size_t DisarmBand(void *Start, size_t Size) {
  UnpoisonBand(Start, Size);
  const auto *Bytes = static_cast<const uint8_t *>(Start);
  // A word at a time up to the first word that differs: the HOB list's band is 64 KiB,
  // checked after every input.
  constexpr uint64_t kPatternWord = 0x0101010101010101ull * kGuardPattern;
  size_t Index = 0;
  for (; Index + sizeof(uint64_t) <= Size; Index += sizeof(uint64_t)) {
    uint64_t Word;
    std::memcpy(&Word, Bytes + Index, sizeof(Word));
    if (Word != kPatternWord) {
      break;
    }
  }
  for (; Index < Size; Index++) {
    if (Bytes[Index] != kGuardPattern) {
      return Index;
    }
  }
  return Size;
}

}  // namespace reservemem::hardening
