// Where a sink shows part of an SGX epoch value: the bytes in memory order or reversed, as
// hex text of either case with the separators the print routines put between bytes, as a
// 32-bit number in decimal, and as the raw bytes. A match is only a candidate: the caller
// boots the same board with another epoch value and keeps the matches whose text changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Board/Board.h"

namespace reservemem::hardening {

struct EpochMatch {
  std::string Sink;  // as SinkTexts names it
  bool Raw = false;  // found in the sink's bytes, not in its readable text
  size_t At = 0;     // where, in the text SinkTexts gives with kEpochSearchKeep
  std::string Text;  // what was there
};

// The run length SinkTexts cuts to for the search: more than the longest form.
constexpr size_t kEpochSearchKeep = 16;

// The first place each form shows in each sink (at most a few dozen matches).
std::vector<EpochMatch> FindEpochMatches(const std::vector<std::vector<uint8_t>> &Epochs, Board &B);

// What the sink holds now where the match was (shorter, or empty, when the text ends
// before).
std::string TextAtMatch(Board &B, const EpochMatch &Match);

// The value the confirming boot holds instead: every byte different.
std::vector<uint8_t> OtherEpochValue(const std::vector<uint8_t> &Epoch);

}  // namespace reservemem::hardening
