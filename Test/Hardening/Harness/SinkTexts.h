// The texts a person can read after a boot (both consoles, the USB serial adapter's and
// the memory log window), as the report shows them but lower-cased and as the bytes the
// sink received, for the harness's search for secrets. Built from the devices, not from a report: a log window whose
// write index says 4 MiB is 4 MiB of one filler byte, and a report would spell all of it out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Board/Board.h"

namespace reservemem::hardening {

struct SinkText {
  std::string Name;   // "com1", "com2", "usbSerial", "logWindow"
  std::string Text;   // readable, lower case
  std::string Bytes;  // as received (the log window's unscrambled)
};

// Every run of one byte longer than Keep is cut to Keep bytes. A text of at most Keep
// characters occurs in the result exactly when it occurs in the whole text.
std::vector<SinkText> SinkTexts(Board &B, size_t Keep);

}  // namespace reservemem::hardening
