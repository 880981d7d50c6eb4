/*
 * Turns function entries and returns, SMI enable writes and UART shifts into timed spans. Start
 * finds the functions to watch and hooks the UARTs; after it, Entered opens a span and Returned or
 * CloseAbove ends it, with mOpen as a stack of indexes into mSpans. SMI and UART activity is
 * gathered separately, outside that stack. HandOver passes finished spans to the sink, or keeps
 * them in mKept when there is none. Finish closes what is still open and hands over the rest.
 */
#include "Board/Timeline.h"

#include <cstring>

#include "Board/Board.h"
#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Namespaces.h"
#include "Image/Image.h"
#include "Image/ImageInterface.h"

namespace reservemem {

namespace {

// A handler table entry as both builds lay it out: the name's address, the handler's.
static_assert(sizeof(OVERLAY_RULE_HANDLER_ENTRY) == 16);
// Bounds the name read when a table entry's address leads to bytes without a NUL.
constexpr size_t kLongestHandlerName = 64;
// Longer texts are cut here; the driver's message buffer is far shorter.
constexpr uint64_t kLongestText = 4096;

}  // namespace

// Makes one line of a message: a run of control characters, with the spaces around it, becomes one
// space, and none is left at the end. "A \r\n  B\n" gives "A B", while the double space in "A  B"
// stays because no control character precedes it.
std::string SpanNameOf(const std::string &Text) {
  std::string Name;
  bool AfterControl = false;
  for (char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x20 || Byte == 0x7F) {
      if (!Name.empty() && Name.back() != ' ') Name += ' ';
      AfterControl = true;
      continue;
    }
    // The blank space a line end leaves around it goes with it.
    if (C == ' ' && AfterControl && (Name.empty() || Name.back() == ' ')) continue;
    AfterControl = false;
    Name += C;
  }
  while (!Name.empty() && Name.back() == ' ') Name.pop_back();
  return Name;
}

const char *SpanKindName(SpanKind Kind) {
  switch (Kind) {
    case SpanKind::Constructor: return "constructor";
    case SpanKind::EntryPoint: return "entryPoint";
    case SpanKind::Read: return "read";
    case SpanKind::Pass: return "pass";
    case SpanKind::Handler: return "handler";
    case SpanKind::Message: return "message";
    case SpanKind::UartBusy: return "uart";
    case SpanKind::SmiHeldOff: return "smi";
  }
  return "?";
}

// Names the image has no symbol for are skipped, so the result may be shorter than the lists. The
// text sinks get no kind: Entered takes a message's text from them and opens no span.
std::vector<WatchedFunction> FindWatchedFunctions(const ImageSymbolLookup &Symbol, const ImageMemoryReader &Read) {
  std::vector<WatchedFunction> Found;
  auto Add = [&](const std::string &Name, std::optional<SpanKind> Kind) {
    if (std::optional<uint64_t> Address = Symbol(Name)) Found.push_back({Name, *Address, Kind});
  };
  for (const char *Name : image::kLibraryConstructors) Add(Name, SpanKind::Constructor);
  Add(image::kDriverEntryPoint, SpanKind::EntryPoint);
  Add(image::kReadSetupOption, SpanKind::Read);
  for (const char *Name : image::kOverlayPasses) Add(Name, SpanKind::Pass);
  Add(image::kDebugPrintWorker, SpanKind::Message);
  for (const char *Name : image::kMessageTextSinks) Add(Name, std::nullopt);
  if (std::optional<uint64_t> Table = Symbol(image::kOverlayRuleHandlers.Name)) {
    for (uint64_t Index = 0; Index < OVERLAY_RULE_HANDLER_COUNT; Index++) {
      uint64_t Entry[2];
      // An unreadable entry ends the table; the handlers found before it are kept.
      if (!Read(*Table + Index * sizeof(Entry), Entry, sizeof(Entry))) break;
      std::string Name;
      char C = 0;
      while (Name.size() < kLongestHandlerName && Read(Entry[0] + Name.size(), &C, 1) && C != 0) Name += C;
      Found.push_back({Name, Entry[1], SpanKind::Handler});
    }
  }
  return Found;
}

void Timeline::Start(Board &B, Image &I) {
  if (I.Kind() == "efi") {
    // The image reaches only board memory; what it passes may point anywhere.
    PhysicalMemory *Memory = &B.Memory();
    // The range is checked before the copy, because board addresses are used directly as host
    // pointers here.
    mRead = [Memory](uint64_t Address, void *Out, size_t Size) {
      if (!Memory->Contains(Address, Size)) return false;
      std::memcpy(Out, reinterpret_cast<const void *>(Address), Size);
      return true;
    };
  } else {
    // The host image's pointers are the process's own, as valid as the image's own use of
    // them right after.
    mRead = [](uint64_t Address, void *Out, size_t Size) {
      // Refuses null and small offsets from it; any other address is read directly and must be
      // valid.
      if (Address < 0x1000) return false;
      std::memcpy(Out, reinterpret_cast<const void *>(Address), Size);
      return true;
    };
  }
  // Needs mRead in place already, since the handler table and its names are read through it.
  mFunctions = FindWatchedFunctions(
      [&I](const std::string &Name) -> std::optional<uint64_t> {
        try {
          // A missing symbol becomes an empty result here, so one absent function does not stop
          // the others from being watched.
          return I.Symbol(Name);
        } catch (const ImageError &) {
          return std::nullopt;
        }
      },
      mRead);
  mByAddress.clear();
  // emplace keeps an existing entry, so when two functions share an address the one found first is
  // used.
  for (size_t Index = 0; Index < mFunctions.size(); Index++) mByAddress.emplace(mFunctions[Index].Address, Index);

  DebugOutputDevices &Devices = DebugOutputDevicesOf(B);
  mUarts.clear();
  for (auto [Name, Device] : {std::pair{"com1", Devices.Com1}, std::pair{"com2", Devices.Com2}}) {
    if (Device == nullptr) continue;
    const size_t Index = mUarts.size();
    mUarts.push_back({Name, Device, {}, 0});
    // Captures the index, not a pointer, because adding the second UART may move the elements of
    // mUarts. It also captures this, so the timeline must stay in place while the device can
    // report shifts.
    Device->ObserveShifts([this, Index](uint64_t From, uint64_t To) { Shifted(Index, From, To); });
  }
  mEnabled = true;
}

// Reads byte by byte, so a text that runs into unreadable memory still yields the part before it.
std::string Timeline::ReadText(uint64_t Address, uint64_t Length, bool StopAtNul) const {
  std::string Text;
  char C = 0;
  while (Text.size() < std::min(Length, kLongestText) && mRead(Address + Text.size(), &C, 1)) {
    if (StopAtNul && C == 0) break;
    Text += C;
  }
  return Text;
}

// Gives the GUID's own text when the namespace is unknown, and an empty string when the GUID
// cannot be read.
std::string Timeline::NamespaceAt(uint64_t GuidAddress) const {
  EFI_GUID Guid;
  if (!mRead(GuidAddress, &Guid, sizeof(Guid))) return {};
  const NamespaceInfo *Info = FindNamespace(Guid);
  return Info != nullptr ? Info->Name : GuidToString(Guid);
}

// Arguments may be null; the span is then opened without its namespace, offset, size, level or
// format.
void Timeline::Entered(uint64_t Address, const uint64_t *Arguments) {
  auto It = mByAddress.find(Address);
  if (!mEnabled || It == mByAddress.end()) return;
  const WatchedFunction &F = mFunctions[It->second];
  if (!F.Span) {
    // The first text source a message reaches has its formatted text.
    if (Arguments != nullptr && !mOpen.empty()) {
      TimelineSpan &Message = mSpans[mOpen.back().Span];
      // Only the innermost open span is considered, and the empty check keeps the first text if a
      // further sink is entered.
      if (Message.Kind == SpanKind::Message && Message.Text.empty()) {
        Message.Text = ReadText(Arguments[0], Arguments[1], false);
      }
    }
    return;
  }
  TimelineSpan S;
  S.Kind = *F.Span;
  S.Name = F.Name;
  S.Track = "driver";
  S.Begin = Now();
  S.Depth = static_cast<uint32_t>(mOpen.size());
  // ReadSetupOption (Guid, Offset, Buffer, Size); a pass or handler (Guid, Data, ...);
  // DebugPrintWorker (ErrorLevel, Format, VaListMarker, BaseListMarker).
  if (Arguments != nullptr && (S.Kind == SpanKind::Read || S.Kind == SpanKind::Pass || S.Kind == SpanKind::Handler)) {
    S.Namespace = NamespaceAt(Arguments[0]);
  }
  if (Arguments != nullptr && S.Kind == SpanKind::Read) {
    S.Offset = Arguments[1];
    S.Size = Arguments[3];
  }
  if (Arguments != nullptr && S.Kind == SpanKind::Message) {
    S.Level = Arguments[0];
    S.Format = ReadText(Arguments[1], kLongestText, true);
  }
  // Must precede the push to mSpans: its size is the index the new span is about to get. An index
  // stays good when mSpans regrows, where a pointer would not.
  mOpen.push_back({mSpans.size(), Address});
  mSpans.push_back(std::move(S));
}

void Timeline::Returned(uint64_t Address) {
  auto It = mByAddress.find(Address);
  if (!mEnabled || It == mByAddress.end() || !mFunctions[It->second].Span) return;
  // Searches from the innermost span, so a recursive function closes its latest call. With A, B
  // and C open, a return from A ends C and B as unfinished, then A normally. A return that matches
  // no open span changes nothing.
  for (size_t Index = mOpen.size(); Index-- > 0;) {
    if (mOpen[Index].Address != Address) continue;
    // Spans above it never saw their returns.
    while (mOpen.size() > Index + 1) EndInnermost(true);
    EndInnermost(false);
    if (mOpen.empty()) HandOver(false);
    return;
  }
}

// Count is how many of the outermost spans stay open; 0 closes them all.
void Timeline::CloseAbove(size_t Count) {
  while (mOpen.size() > Count) EndInnermost(true);
  if (mEnabled && mOpen.empty()) HandOver(false);
}

// Needs at least one open span. The reference S survives the pop because it points into mSpans,
// not mOpen.
void Timeline::EndInnermost(bool Unfinished) {
  TimelineSpan &S = mSpans[mOpen.back().Span];
  mOpen.pop_back();
  S.End = Now();
  S.Unfinished = Unfinished;
  if (S.Kind == SpanKind::Message) {
    // A message is named by its formatted text, else by its raw format; if both come out blank it
    // keeps the function's name.
    const std::string Shown = SpanNameOf(!S.Text.empty() ? S.Text : S.Format);
    if (!Shown.empty()) S.Name = Shown;
  }
}

// Only a change of bit 0 counts: 0x21 to 0x20 opens a span, 0x20 to 0x21 closes it, and 0x21 to
// 0x01 does nothing. At most one span is open, and it is the last in mSmiSpans, which HandOver
// relies on.
void Timeline::SmiEnableWritten(uint32_t Before, uint32_t After) {
  if (!mEnabled) return;
  const bool WasOn = (Before & 1) != 0;
  const bool On = (After & 1) != 0;
  if (WasOn && !On && !mSmiOpen) {
    TimelineSpan S;
    S.Kind = SpanKind::SmiHeldOff;
    S.Name = "expander transaction, SMIs held off";
    S.Track = "smi";
    S.Begin = Now();
    S.SmiEnable = After;
    mSmiSpans.push_back(std::move(S));
    mSmiOpen = true;
  } else if (!WasOn && On && mSmiOpen) {
    mSmiSpans.back().End = Now();
    mSmiOpen = false;
  }
}

void Timeline::Shifted(size_t Uart, uint64_t From, uint64_t To) {
  Timeline::Uart &U = mUarts[Uart];
  U.CharacterNanoseconds = To - From;
  // A character that starts exactly when the last one ended extends its run: shifts 0-100 and
  // 100-200 make one run of two characters, and one from 250 starts another.
  if (!U.Busy.empty() && U.Busy.back().To == From) {
    U.Busy.back().To = To;
    U.Busy.back().Characters++;
  } else {
    U.Busy.push_back({From, To, 1});
  }
}

TimelineSpan Timeline::UartSpan(const Uart &U, const Uart::Run &R) {
  TimelineSpan S;
  S.Kind = SpanKind::UartBusy;
  S.Name =
      U.Name + " transmitting " + std::to_string(R.Characters) + (R.Characters == 1 ? " character" : " characters");
  S.Track = U.Name;
  S.Begin = R.From;
  S.End = R.To;
  S.Characters = R.Characters;
  return S;
}

void Timeline::HandOver(bool AtEnd) {
  std::vector<TimelineSpan> Finished;
  // Driver spans leave only when none is open, because mOpen holds indexes into mSpans.
  if (mOpen.empty()) Finished.swap(mSpans);
  const size_t SmiDone = mSmiSpans.size() - (mSmiOpen && !AtEnd ? 1 : 0);
  for (size_t Index = 0; Index < SmiDone; Index++) Finished.push_back(std::move(mSmiSpans[Index]));
  mSmiSpans.erase(mSmiSpans.begin(), mSmiSpans.begin() + static_cast<std::ptrdiff_t>(SmiDone));
  for (Uart &U : mUarts) {
    // The last run may still grow, so it is held back until the end: of three runs, two go now.
    const size_t Done = U.Busy.size() - (!AtEnd && !U.Busy.empty() ? 1 : 0);
    for (size_t Index = 0; Index < Done; Index++) Finished.push_back(UartSpan(U, U.Busy[Index]));
    U.Busy.erase(U.Busy.begin(), U.Busy.begin() + static_cast<std::ptrdiff_t>(Done));
  }
  if (Finished.empty()) return;
  if (mSink) {
    mSink(Finished);
  } else {
    mKept.insert(mKept.end(), std::make_move_iterator(Finished.begin()), std::make_move_iterator(Finished.end()));
  }
}

// Runs once; later calls return at the top, so Spans can follow an explicit Finish.
void Timeline::Finish() {
  if (!mEnabled || mFinished) return;
  mFinished = true;
  while (!mOpen.empty()) EndInnermost(true);
  if (mSmiOpen) {
    mSmiSpans.back().End = Now();
    mSmiSpans.back().Unfinished = true;
  }
  for (Uart &U : mUarts) {
    // What the transmitter still holds drains after the last access, back to back (asking
    // first brings the runs up to now).
    std::optional<uint64_t> Until = U.Device->BusyUntil();
    if (Until && !U.Busy.empty() && *Until > U.Busy.back().To && U.CharacterNanoseconds != 0) {
      // The count must be taken before To moves. With 300 ns left at 100 ns a character it adds 3;
      // the zero check above guards the division.
      U.Busy.back().Characters += (*Until - U.Busy.back().To) / U.CharacterNanoseconds;
      U.Busy.back().To = *Until;
    }
  }
  HandOver(true);
  // Whatever the sink wrote into ends with the boot.
  mSink = nullptr;
}

// Moves the kept spans out, so they can be collected once. Spans already given to a sink are not
// among them.
std::vector<TimelineSpan> Timeline::Spans() {
  Finish();
  return std::move(mKept);
}

}  // namespace reservemem
