#include "Hardening/Harness/SinkTexts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Board/Devices/DebugOutputDevices.h"
#include "Views/ModuleReports.h"
// The writer's layout and scramble byte, as the report's decoder takes them.
#include "Library/VornFtdiUsbSerialDebugLib/DebugOutputSettings.h"

namespace reservemem::hardening {

namespace {

// The end of the run of Data[Start]'s byte that begins at Start. Most runs are short, but
// a log window's filler runs for megabytes: past 64 bytes, the stretch known to be one
// byte is compared with the next stretch of the same length (doubling it), then with ever
// shorter ones once one differs.
size_t RunEnd(const uint8_t *Data, size_t Start, size_t Size) {
  size_t End = Start + 1;
  while (End < Size && End - Start < 64) {
    if (Data[End] != Data[Start]) return End;
    End++;
  }
  size_t Step = End - Start;
  bool Growing = true;
  while (End < Size && Step != 0) {
    const size_t Stretch = std::min({Step, End - Start, Size - End});
    if (std::memcmp(Data + Start, Data + End, Stretch) == 0) {
      End += Stretch;
      if (Growing) Step *= 2;
    } else {
      Growing = false;
      Step = Stretch / 2;
    }
  }
  return End;
}

void AppendScrambled(const uint8_t *Data, size_t Size, uint8_t Scramble, std::string &Into) {
  const size_t At = Into.size();
  Into.resize(At + Size);
  for (size_t Index = 0; Index < Size; Index++) Into[At + Index] = static_cast<char>(Data[Index] ^ Scramble);
}

// Appends Data XOR Scramble with every run cut to at most Keep bytes. A run split between
// calls is cut in each part: any length of at least Keep keeps the same matches.
void AppendCut(const uint8_t *Data, size_t Size, uint8_t Scramble, size_t Keep, std::string &Into) {
  size_t Appended = 0;  // Data up to here is in Into
  for (size_t Start = 0; Start < Size;) {
    const size_t End = RunEnd(Data, Start, Size);
    if (End - Start > Keep) {
      AppendScrambled(Data + Appended, Start + Keep - Appended, Scramble, Into);
      Appended = End;
    }
    Start = End;
  }
  AppendScrambled(Data + Appended, Size - Appended, Scramble, Into);
}

// As the report shows a sink's bytes, lower-cased.
std::string Readable(const std::string &Bytes) {
  std::string Text = ConsoleUtf8(Bytes);
  for (char &C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

std::string Cut(const std::string &Bytes, size_t Keep) {
  std::string Result;
  AppendCut(reinterpret_cast<const uint8_t *>(Bytes.data()), Bytes.size(), 0, Keep, Result);
  return Result;
}

// The window's text as the report decodes it: nothing when no window answered or the
// write index is garbled, else the data bytes up to the index, unscrambled. A page never
// written reads zero.
bool WindowText(const LogWindow &Window, size_t Keep, std::string &Into) {
  const uint32_t Index = Window.Index();
  if (Window.PresenceWord() == LogWindowAbsent || Index > LogWindowDataSize) return false;
  const uint64_t End = LogWindowDataOffset + static_cast<uint64_t>(Index);
  size_t Zeros = 0;  // unwritten bytes not appended yet
  for (uint64_t Offset = LogWindowDataOffset; Offset < End;) {
    const size_t Within = Offset % LogWindow::kStorePage;
    const size_t Part = static_cast<size_t>(std::min<uint64_t>(End - Offset, LogWindow::kStorePage - Within));
    if (const uint8_t *Page = Window.StoredPage(Offset)) {
      Into.append(std::min(Zeros, Keep), static_cast<char>(LogScrambleByte));
      Zeros = 0;
      AppendCut(Page + Within, Part, LogScrambleByte, Keep, Into);
    } else {
      Zeros += Part;
    }
    Offset += Part;
  }
  Into.append(std::min(Zeros, Keep), static_cast<char>(LogScrambleByte));
  return true;
}

}  // namespace

std::vector<SinkText> SinkTexts(Board &B, size_t Keep) {
  Keep = std::max<size_t>(Keep, 1);
  DebugOutputDevices &D = DebugOutputDevicesOf(B);
  std::optional<size_t> Adapter = D.SerialIo->Adapter();
  std::vector<SinkText> Sinks;
  auto Add = [&](const char *Name, std::string Bytes) {
    std::string Text = Readable(Bytes);
    Sinks.push_back({Name, std::move(Text), std::move(Bytes)});
  };
  Add("com1", Cut(D.Com1 != nullptr ? D.Com1->Console() : std::string(), Keep));
  Add("com2", Cut(D.Com2 != nullptr ? D.Com2->Console() : std::string(), Keep));
  Add("usbSerial", Cut(Adapter ? D.SerialIo->Written(*Adapter) : std::string(), Keep));
  std::string Window;
  if (D.Window != nullptr && WindowText(*D.Window, Keep, Window)) Add("logWindow", std::move(Window));
  return Sinks;
}

}  // namespace reservemem::hardening
