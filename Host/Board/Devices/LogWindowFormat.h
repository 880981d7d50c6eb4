// Reading a dump of the memory log window (its bytes from offset 0): the presence word,
// the write index and the scrambled text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reservemem {

struct LogWindowContents {
  uint32_t PresenceWord = 0;
  uint32_t Index = 0;
  std::string Text;
};

// False with a message that says what is wrong with the dump.
bool DecodeLogWindow(const std::vector<uint8_t> &Dump, LogWindowContents *Contents, std::string *Error);

}  // namespace reservemem
