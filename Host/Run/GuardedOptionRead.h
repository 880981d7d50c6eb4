// One ReadSetupOption call in the image, with guard bands around its buffer, so a read that
// writes outside what it was given is seen.
#pragma once

#include <cstdint>
#include <vector>

#include "Board/Board.h"
#include "Image/Image.h"

namespace reservemem {

// Makes one ReadSetupOption call in the image: the GUID and the buffer live in board
// memory. Any offset and size may be asked for, but the buffer holds at most the
// namespace's size (a sound range check refuses more), with guard bands around it.
struct ReadOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Data;  // the buffer after a read that succeeded
  bool Halted = false;
  uint64_t BufferSize = 0;  // the size asked for, at most the namespace's
  // Runs of guard bytes the call changed, at offsets from the buffer's start (negative:
  // before it).
  struct Run {
    int64_t Offset;
    uint64_t Size;
  };
  std::vector<Run> WritesOutside;
  // The call succeeded for a size the buffer does not hold: the range check let it through.
  bool BeyondBuffer = false;
};
ReadOutcome ReadOption(Board &B, Image &I, const EFI_GUID &Namespace, uint64_t Offset, uint64_t Size);

}  // namespace reservemem
