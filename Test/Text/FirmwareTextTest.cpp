// The text forms of numbers, bytes, UCS-2 names, GUIDs and statuses that reports, traces,
// messages and golden files rely on: each caller's form as it was before they shared one
// helper (case, padding, the cut of a name at 64 characters).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Board/Devices/LogWindowFormat.h"
#include "Files/FileDigest.h"
#include "Text/FirmwareText.h"

namespace reservemem {
namespace {

constexpr EFI_GUID kFlagGuid = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};

// The message for a dump whose header (presence word, then write index) holds Index.
std::string LogWindowMessage(uint32_t Index) {
  std::vector<uint8_t> Dump(8, 0);
  std::memcpy(&Dump[4], &Index, sizeof(Index));
  LogWindowContents Contents;
  std::string Error;
  DecodeLogWindow(Dump, &Contents, &Error);
  return Error;
}

struct TextCase {
  const char *Caller;  // who writes the text in this form
  std::function<std::string()> Text;
  std::string Expected;  // what that caller wrote before the helper
};

TEST(FirmwareText, EachCallerWritesWhatItWroteBefore) {
  const std::u16string Long(70, u'A');
  const std::u16string Accented = u"Caf\u00e9 \u4e2d";
  const uint8_t Bytes[] = {0x00, 0xff, 0x10, 0xAB};
  const uint8_t Ucs2Bytes[] = {'O', 0, 'n', 0, 0xE9, 0, 0, 0, 'x', 0};
  const uint8_t OddUcs2Bytes[] = {'O', 0, 'n'};
  const std::vector<TextCase> Cases = {
      // Report and trace values: lower case, no padding.
      {"report value", [] { return HexString(0); }, "0x0"},
      {"report value", [] { return HexString(0x1F); }, "0x1f"},
      {"report status value", [] { return HexString(0x800000000000000EULL); }, "0x800000000000000e"},
      {"report value", [] { return HexString(~0ULL); }, "0xffffffffffffffff"},
      {"trace JSON number",
       [] {
         std::string Out = "\"";
         AppendHexString(Out, 0xABCDEF);
         return Out + "\"";
       },
       "\"0xabcdef\""},
      {"emulator message", [] { return HexString(0x94C00000); }, "0x94c00000"},
      // Messages for people: upper case digits, lower-case "0x".
      {"memory map message", [] { return UpperHexString(0xF000000); }, "0xF000000"},
      {"PE loader message", [] { return UpperHexString(0xABCDEF); }, "0xABCDEF"},
      {"scenario message", [] { return UpperHexString(~0ULL); }, "0xFFFFFFFFFFFFFFFF"},
      {"scenario message", [] { return UpperHexString(0); }, "0x0"},
      {"log window message", [] { return LogWindowMessage(0x94C00000); },
       "the write index 0x94C00000 is beyond the window's 0x3FFFF0 data bytes: the header is garbled"},
      // Bytes: two lower-case digits each, nothing between.
      {"report bytes", [&] { return HexBytes(Bytes, sizeof(Bytes)); }, "00ff10ab"},
      {"report bytes", [&] { return HexBytes(Bytes, 0); }, ""},
      {"image digest", [] { return Sha256Hex(std::string("abc")); },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // GUIDs: registry form, upper case in messages and traces, lower case in reports.
      {"trace GUID", [] { return GuidToString(kFlagGuid); }, "B87AA73F-DCB3-4533-8398-6C1284272840"},
      {"trace pointee GUID", [] { return TracePointeeText(kFlagGuid); }, "B87AA73F-DCB3-4533-8398-6C1284272840"},
      {"report GUID", [] { return GuidToLowerString(kFlagGuid); }, "b87aa73f-dcb3-4533-8398-6c1284272840"},
      // UCS-2 names: ASCII, '?' for the rest; traces and call details cut at 64.
      {"report variable name", [&] { return Ucs2ToAscii(Accented); }, "Caf? ?"},
      {"trace pointee name", [&] { return TracePointeeText(Long.c_str()); }, std::string(64, 'A')},
      {"variable call detail", [&] { return Ucs2ToAscii(Long.c_str(), kShownUcs2Length); }, std::string(64, 'A')},
      {"variable call detail", [] { return Ucs2ToAscii(nullptr, kShownUcs2Length); }, ""},
      {"explained attribute name", [&] { return Ucs2ToAscii(Long.c_str()); }, std::string(70, 'A')},
      {"explained attribute name", [&] { return Ucs2ToAscii(Accented.c_str()); }, "Caf? ?"},
      {"attribute value text", [&] { return Ucs2BytesToAscii(Ucs2Bytes, sizeof(Ucs2Bytes)); }, "On?"},
      {"attribute value text", [&] { return Ucs2BytesToAscii(OddUcs2Bytes, sizeof(OddUcs2Bytes)); }, "O"},
      // Statuses by name, and the codes without one.
      {"report status name", [] { return StatusName(EFI_SUCCESS); }, "EFI_SUCCESS"},
      {"report status name", [] { return StatusName(EFI_NOT_FOUND); }, "EFI_NOT_FOUND"},
      {"report status name", [] { return StatusName(ENCODE_ERROR(40)); }, "EFI_ERROR_40"},
      {"report status name", [] { return StatusName(4); }, "EFI_WARNING_4"},
  };
  for (const TextCase &Case : Cases) {
    EXPECT_EQ(Case.Text(), Case.Expected) << Case.Caller;
  }
}

}  // namespace
}  // namespace reservemem
