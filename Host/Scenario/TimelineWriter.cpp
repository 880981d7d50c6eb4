/*
 * Converts the recorded spans of each boot into Chrome's trace-event JSON, with one process per
 * boot and one thread per track. Driver spans nest, so they become begin and end pairs kept in
 * step by a stack; spans of other tracks become single events with a duration. The driver's spans
 * must arrive in the order they began, with depths that match their nesting.
 */
#include "Scenario/TimelineWriter.h"

#include <map>

#include "Scenario/Runner.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// The driver's track first, then the others as they first appear.
constexpr const char *kDriverTrack = "driver";

// Trace-event times are microseconds.
double Microseconds(uint64_t Nanoseconds) { return static_cast<double>(Nanoseconds) / 1000.0; }

// Optional fields are tested for presence, not for value, so an offset of 0 is still written.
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
    Args["function"] = "DebugPrintWorker";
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

bool HasDriverSpans(const std::vector<std::vector<TimelineSpan>> &Boots) {
  for (const std::vector<TimelineSpan> &Spans : Boots) {
    for (const TimelineSpan &S : Spans) {
      if (S.Track == kDriverTrack) return true;
    }
  }
  return false;
}

// Names the known bits in table order and appends what is left in hex. 0x42 gives
// "DEBUG_WARN|DEBUG_INFO"; 0x12 gives "DEBUG_WARN|" followed by 0x10 in hex.
std::string ErrorLevelName(uint64_t Level) {
  static const std::pair<uint64_t, const char *> Names[] = {{0x80000000, "DEBUG_ERROR"},
                                                            {0x00000002, "DEBUG_WARN"},
                                                            {0x00000040, "DEBUG_INFO"},
                                                            {0x00000001, "DEBUG_INIT"},
                                                            {0x00400000, "DEBUG_VERBOSE"}};
  std::string Text;
  uint64_t Left = Level;
  for (const auto &[Bit, Name] : Names) {
    if ((Level & Bit) == 0) continue;
    Text += (Text.empty() ? "" : "|") + std::string(Name);
    Left &= ~Bit;
  }
  // The empty test covers a level of 0, which would otherwise produce an empty string.
  if (Text.empty() || Left != 0) Text += (Text.empty() ? "" : "|") + HexString(Left);
  return Text;
}

json ChromeTrace(const std::vector<std::vector<TimelineSpan>> &Boots) {
  json Events = json::array();
  for (size_t Boot = 0; Boot < Boots.size(); Boot++) {
    const int Pid = static_cast<int>(Boot + 1);
    Events.push_back(
        {{"ph", "M"}, {"name", "process_name"}, {"pid", Pid}, {"args", {{"name", "boot " + std::to_string(Pid)}}}});
    Events.push_back({{"ph", "M"}, {"name", "process_sort_index"}, {"pid", Pid}, {"args", {{"sort_index", Pid}}}});
    // The driver is entered first so that it always has id 1, even in a boot without driver spans.
    std::map<std::string, int> Tracks = {{kDriverTrack, 1}};
    for (const TimelineSpan &S : Boots[Boot]) {
      // The size is read before the insertion, so the first other track gets 2, the next 3.
      if (Tracks.count(S.Track) == 0) Tracks.emplace(S.Track, static_cast<int>(Tracks.size()) + 1);
    }
    for (const auto &[Name, Tid] : Tracks) {
      Events.push_back({{"ph", "M"}, {"name", "thread_name"}, {"pid", Pid}, {"tid", Tid}, {"args", {{"name", Name}}}});
      // The map iterates by name; the sort index puts the tracks back in order of their ids.
      Events.push_back(
          {{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", Pid}, {"tid", Tid}, {"args", {{"sort_index", Tid}}}});
    }
    // The driver's spans began in this order; a span ends before the next one at its depth
    // or above begins.
    std::vector<const TimelineSpan *> Open;
    auto EndInnermost = [&] {
      // The fixed tid of 1 is the driver's id from Tracks. An end event carries no name, since the
      // viewer matches it to the innermost open begin.
      Events.push_back({{"ph", "E"}, {"pid", Pid}, {"tid", 1}, {"ts", Microseconds(Open.back()->End)}});
      Open.pop_back();
    };
    for (const TimelineSpan &S : Boots[Boot]) {
      const int Tid = Tracks.at(S.Track);
      // These spans never enter the stack, so they cannot close a driver span.
      if (S.Track != kDriverTrack) {
        Events.push_back({{"ph", "X"},
                          {"name", S.Name},
                          {"cat", SpanKindName(S.Kind)},
                          {"pid", Pid},
                          {"tid", Tid},
                          {"ts", Microseconds(S.Begin)},
                          {"dur", Microseconds(S.End - S.Begin)},
                          {"args", SpanArguments(S)}});
        continue;
      }
      while (!Open.empty() && Open.back()->Depth >= S.Depth) EndInnermost();
      // By now only spans of lesser depth are open. With depths 0, 1, 1, the second span is ended
      // before the third begins, and the first stays open around both.
      Events.push_back({{"ph", "B"},
                        {"name", S.Name},
                        {"cat", SpanKindName(S.Kind)},
                        {"pid", Pid},
                        {"tid", Tid},
                        {"ts", Microseconds(S.Begin)},
                        {"args", SpanArguments(S)}});
      // The pointer stays valid because Boots is not changed while the trace is built.
      Open.push_back(&S);
    }
    while (!Open.empty()) EndInnermost();
  }
  return {{"traceEvents", Events},
          {"displayTimeUnit", "ms"},
          {"otherData",
           {{"clock", "the board's: one microsecond per modelled access or call"},
            {"tracks",
             "driver: the image's own functions and messages; com1, com2: transmitter busy; smi: SMIs held "
             "off around an expander transaction"}}}};
}

}  // namespace reservemem
