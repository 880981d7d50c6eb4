/*
 * Checks a raw dump of the log window and recovers its text. The checks run from the header
 * inwards, each relying on the one before, and Contents is written only after all have passed, so
 * a failure sets Error and leaves Contents as it was.
 */
#include "Board/Devices/LogWindowFormat.h"

#include <cstring>

#include "Text/FirmwareText.h"

// The writer's layout and scramble byte, so reader and writer cannot drift apart.
#include "Library/VornFtdiUsbSerialDebugLib/DebugOutputSettings.h"

namespace reservemem {

bool DecodeLogWindow(const std::vector<uint8_t> &Dump, LogWindowContents *Contents, std::string *Error) {
  if (Dump.size() < LogWindowDataOffset) {
    *Error = "the dump is " + std::to_string(Dump.size()) + " bytes long; the window's header alone is " +
             std::to_string(LogWindowDataOffset) + " bytes (presence word and write index)";
    return false;
  }
  uint32_t Presence;
  uint32_t Index;
  std::memcpy(&Presence, &Dump[0], sizeof(Presence));
  std::memcpy(&Index, &Dump[LogWindowIndexOffset], sizeof(Index));
  // Comes before the index check, because a dump of all ones would otherwise be reported as a
  // garbled index.
  if (Presence == LogWindowAbsent) {
    *Error = "the presence word is 0xFFFFFFFF: nothing answered at the window when the dump was taken";
    return false;
  }
  if (Index > LogWindowDataSize) {
    *Error = "the write index " + UpperHexString(Index) + " is beyond the window's " +
             UpperHexString(LogWindowDataSize) + " data bytes: the header is garbled";
    return false;
  }
  size_t Held = Dump.size() - LogWindowDataOffset;
  // Bytes beyond the index are allowed and ignored, so a dump of the whole window decodes as well
  // as one cut at the index.
  if (Held < Index) {
    *Error = "the dump holds " + std::to_string(Held) + " data bytes but the write index says " +
             std::to_string(Index) + ": the dump is truncated";
    return false;
  }
  Contents->PresenceWord = Presence;
  Contents->Index = Index;
  Contents->Text.resize(Index);
  for (uint32_t Offset = 0; Offset < Index; Offset++) {
    // XOR with the same byte undoes the scramble.
    Contents->Text[Offset] = static_cast<char>(Dump[LogWindowDataOffset + Offset] ^ LogScrambleByte);
  }
  return true;
}

}  // namespace reservemem
