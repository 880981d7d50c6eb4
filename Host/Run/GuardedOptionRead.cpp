#include "Run/GuardedOptionRead.h"

#include <algorithm>
#include <cstring>

#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"

namespace reservemem {

ReadOutcome ReadOption(Board &B, Image &I, const EFI_GUID &Namespace, uint64_t Offset, uint64_t Size) {
  // Guard bands on both sides catch a write just outside the buffer; the pattern is
  // unlikely as a namespace byte.
  constexpr size_t kGuard = 64;
  constexpr uint8_t kGuardByte = 0xA5;
  const NamespaceInfo *Info = FindNamespace(Namespace);
  uint64_t Largest = 0;
  for (const NamespaceInfo &Known : SetupNamespaces()) Largest = std::max(Largest, Known.Size);
  ReadOutcome Outcome;
  Outcome.BufferSize = std::min(Size, Info != nullptr ? Info->Size : Largest);

  auto *Guid = B.FirmwareNew<EFI_GUID>();
  *Guid = Namespace;
  size_t Held = static_cast<size_t>(Outcome.BufferSize);
  auto *Block = static_cast<uint8_t *>(B.FirmwareAllocate(Held + 2 * kGuard, 16));
  std::memset(Block, kGuardByte, kGuard);
  std::memset(Block + kGuard + Held, kGuardByte, kGuard);
  uint8_t *Buffer = Block + kGuard;
  std::optional<uint64_t> Status =
      B.CallImage(I, image::kReadSetupOption,
                  {reinterpret_cast<uint64_t>(Guid), Offset, reinterpret_cast<uint64_t>(Buffer), Size});
  for (size_t Index = 0; Index < Held + 2 * kGuard; Index++) {
    if (Index == kGuard) Index += Held;
    if (Block[Index] == kGuardByte) continue;
    int64_t At = static_cast<int64_t>(Index) - static_cast<int64_t>(kGuard);
    if (!Outcome.WritesOutside.empty() &&
        Outcome.WritesOutside.back().Offset + static_cast<int64_t>(Outcome.WritesOutside.back().Size) == At) {
      Outcome.WritesOutside.back().Size++;
    } else {
      Outcome.WritesOutside.push_back({At, 1});
    }
  }
  if (!Status.has_value()) {
    Outcome.Halted = true;
    return Outcome;
  }
  Outcome.Status = *Status;
  if (*Status == EFI_SUCCESS) {
    Outcome.Data.assign(Buffer, Buffer + Held);
    Outcome.BeyondBuffer = Size > Outcome.BufferSize;
  }
  return Outcome;
}

}  // namespace reservemem
