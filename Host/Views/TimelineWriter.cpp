/*
 * Turns timeline spans into trace-event JSON, written to the stream as they arrive rather than
 * gathered first. The constructor opens the event array, BootBegan starts a process, Finished
 * writes that boot's spans, and Close ends the array and the object, so the output parses only
 * after Close. Events pass through one method that places the commas, and the track table, reset
 * at each boot, gives spans their thread ids. ChromeTrace runs the same sequence into a string and
 * parses it.
 */
#include "Views/TimelineWriter.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "Image/ImageInterface.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// The track of the driver's own spans.
constexpr const char *kDriverTrack = "driver";

// Trace-event times are microseconds.
double Microseconds(uint64_t Nanoseconds) { return static_cast<double>(Nanoseconds) / 1000.0; }

// Optional fields are tested for presence, not value, so an offset of 0 is still written while an
// absent one leaves no key.
json SpanArguments(const TimelineSpan &S) {
  json Args = json::object();
  if (!S.Namespace.empty()) Args["namespace"] = S.Namespace;
  if (S.Offset) Args["offset"] = *S.Offset;
  if (S.Size) Args["size"] = *S.Size;
  if (S.Level) {
    Args["level"] = HexString(*S.Level);
    Args["levelName"] = ErrorLevelName(*S.Level);
  }
  if (S.Kind == SpanKind::Message) {
    Args["function"] = image::kDebugPrintWorker;
    if (!S.Format.empty()) Args["format"] = S.Format;
    // Empty when no sink took the message: the driver never formatted it.
    Args["text"] = S.Text;
  }
  if (S.SmiEnable) Args["smiEnable"] = HexString(*S.SmiEnable);
  if (S.Characters) Args["characters"] = *S.Characters;
  if (S.Unfinished) Args["unfinished"] = true;
  return Args;
}

}  // namespace

std::string FlagNames(uint64_t Value, std::span<const FlagName> Names, const char *Separator) {
  std::string Text;
  uint64_t Left = Value;
  for (const auto &[Bit, Name] : Names) {
    if ((Value & Bit) == 0) continue;
    Text += (Text.empty() ? "" : Separator) + std::string(Name);
    Left &= ~Bit;
  }
  // Left holds the bits no name claimed. A Value of 0 matches nothing, so the empty Text brings it
  // here and the result is the hex of 0 rather than an empty string.
  if (Text.empty() || Left != 0) Text += (Text.empty() ? "" : Separator) + HexString(Left);
  return Text;
}

std::string ErrorLevelName(uint64_t Level) {
  // Table order sets the order of the names, not bit order: 0x80000042 gives
  // DEBUG_ERROR|DEBUG_WARN|DEBUG_INFO.
  static const FlagName Names[] = {{0x80000000, "DEBUG_ERROR"},
                                   {0x00000002, "DEBUG_WARN"},
                                   {0x00000040, "DEBUG_INFO"},
                                   {0x00000001, "DEBUG_INIT"},
                                   {0x00400000, "DEBUG_VERBOSE"}};
  return FlagNames(Level, Names, "|");
}

ChromeTraceWriter::ChromeTraceWriter(std::ostream &Out) : mOut(Out) { mOut << "{\"traceEvents\":[\n"; }

void ChromeTraceWriter::Event(const json &E) {
  // The comma goes before each event but the first, since JSON allows none after the last. The
  // replace handler matters because dump throws on invalid UTF-8 by default.
  mOut << (mFirst ? "" : ",\n") << E.dump(-1, ' ', false, json::error_handler_t::replace);
  mFirst = false;
}

int ChromeTraceWriter::TrackId(const std::string &Track) {
  // The driver first, then the UARTs and the SMIs, whichever a boot shows first; any other
  // after them.
  static const char *const kOrder[] = {kDriverTrack, "com1", "com2", "smi"};
  for (const auto &[Name, Id] : mTracks) {
    if (Name == Track) return Id;
  }
  const auto Fixed = std::find(std::begin(kOrder), std::end(kOrder), Track);
  // Fixed ids are driver 1, com1 2, com2 3 and smi 4, whatever order they appear in.
  int Id = static_cast<int>(Fixed - std::begin(kOrder)) + 1;
  if (Fixed == std::end(kOrder)) {
    Id = static_cast<int>(std::size(kOrder)) + 1;
    // Other tracks start at 5 and go one past the highest id in use, so a second one gets 6.
    for (const auto &Seen : mTracks) Id = std::max(Id, Seen.second + 1);
  }
  mTracks.emplace_back(Track, Id);
  Event({{"ph", "M"}, {"name", "thread_name"}, {"pid", mPid}, {"tid", Id}, {"args", {{"name", Track}}}});
  Event({{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", mPid}, {"tid", Id}, {"args", {{"sort_index", Id}}}});
  return Id;
}

void ChromeTraceWriter::BootBegan(uint64_t Boot) {
  mPid = static_cast<int>(Boot);
  // Thread names belong to a process, so each boot must announce its tracks again under its own
  // pid.
  mTracks.clear();
  Event({{"ph", "M"}, {"name", "process_name"}, {"pid", mPid}, {"args", {{"name", "boot " + std::to_string(Boot)}}}});
  Event({{"ph", "M"}, {"name", "process_sort_index"}, {"pid", mPid}, {"args", {{"sort_index", mPid}}}});
}

void ChromeTraceWriter::Finished(const std::vector<TimelineSpan> &Spans) {
  // The driver's spans come as whole trees in the order they began; a span ends before
  // the next one at its depth or above begins.
  std::vector<const TimelineSpan *> Open;
  auto EndInnermost = [&] {
    // An end event carries no name: it closes the latest open begin on the same pid and tid. The 1
    // must stay equal to the id TrackId gives the driver.
    Event({{"ph", "E"}, {"pid", mPid}, {"tid", 1}, {"ts", Microseconds(Open.back()->End)}});
    Open.pop_back();
  };
  for (const TimelineSpan &S : Spans) {
    const int Tid = TrackId(S.Track);
    if (S.Track != kDriverTrack) {
      Event({{"ph", "X"},
             {"name", S.Name},
             {"cat", SpanKindName(S.Kind)},
             {"pid", mPid},
             {"tid", Tid},
             {"ts", Microseconds(S.Begin)},
             {"dur", Microseconds(S.End - S.Begin)},
             {"args", SpanArguments(S)}});
      continue;
    }
    mDriverSpans = true;
    while (!Open.empty() && Open.back()->Depth >= S.Depth) EndInnermost();
    // Spans at this depth or deeper have just been ended. Depths 0, 1, 1 give begin, begin, end,
    // begin, and the loop after the last span ends the two still open.
    Event({{"ph", "B"},
           {"name", S.Name},
           {"cat", SpanKindName(S.Kind)},
           {"pid", mPid},
           {"tid", Tid},
           {"ts", Microseconds(S.Begin)},
           {"args", SpanArguments(S)}});
    Open.push_back(&S);
  }
  while (!Open.empty()) EndInnermost();
}

void ChromeTraceWriter::BootEnded() {}

void ChromeTraceWriter::Close(const std::string &Image, const std::string &Note) {
  json Other = {{"clock", "the board's: one microsecond per modelled access or call"},
                {"tracks",
                 "driver: the image's own functions and messages; com1, com2: transmitter busy; smi: SMIs held "
                 "off around an expander transaction"},
                {"image", Image}};
  if (!Note.empty()) Other["note"] = Note;
  mOut << (mFirst ? "" : "\n") << "],\n\"displayTimeUnit\":\"ms\",\n\"otherData\":"
       << Other.dump(-1, ' ', false, json::error_handler_t::replace) << "}\n";
}

// Boots are numbered from 1, so Boots[0] becomes pid 1.
json ChromeTrace(const std::vector<std::vector<TimelineSpan>> &Boots) {
  std::ostringstream Out;
  ChromeTraceWriter Writer(Out);
  for (size_t Boot = 0; Boot < Boots.size(); Boot++) {
    Writer.BootBegan(Boot + 1);
    Writer.Finished(Boots[Boot]);
    Writer.BootEnded();
  }
  Writer.Close("");
  return json::parse(Out.str());
}

}  // namespace reservemem
