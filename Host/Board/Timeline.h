// The board's record of one boot over time, for a timeline view: spans of the driver's own
// functions from the entries and returns the image backend observes, the messages among
// them, each UART's busy time and the expander transactions with SMIs held off. It is kept
// only while enabled, handed on as soon as each span is final, and nothing here moves the
// board's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Board/Clock.h"

namespace reservemem {

class Board;
class Image;
class Uart16550;

enum class SpanKind : uint8_t {
  Constructor,  // one of the module's library constructors
  EntryPoint,   // ReserveMemEntryPoint
  Read,         // ReadSetupOption
  Pass,         // one of the overlay's three passes
  Handler,      // one of the overlay's rule handlers
  Message,      // DebugPrintWorker: one message, whether or not a sink took it
  UartBusy,     // a UART's transmitter shifting characters out
  SmiHeldOff,   // the global SMI enable cleared, around an expander transaction
};
// "constructor", "entryPoint", ... as the timeline file names them.
const char *SpanKindName(SpanKind Kind);

// A driver function the timeline watches, at its address in the loaded image. Text
// sources open no span: their (buffer, length) arguments are the open message's text.
struct WatchedFunction {
  std::string Name;
  uint64_t Address = 0;
  std::optional<SpanKind> Span;  // nothing: a text source
};

// Copies Size bytes of the image's memory at Address; false where it cannot be read.
using ImageMemoryReader = std::function<bool(uint64_t Address, void *Out, size_t Size)>;
// The address of a function or table of the image, if it has one.
using ImageSymbolLookup = std::function<std::optional<uint64_t>(const std::string &Name)>;

// The functions a timeline shows, where the image has them: the fourteen constructors, the
// entry point, ReadSetupOption, the overlay's three passes, its rule handlers (read from
// the image's own handler table, in its order), DebugPrintWorker, and the two functions
// a message's text is handed to.
std::vector<WatchedFunction> FindWatchedFunctions(const ImageSymbolLookup &Symbol, const ImageMemoryReader &Read);

struct TimelineSpan {
  SpanKind Kind = SpanKind::Constructor;
  // The function; for a message its text (or its format, when it was never formatted) on
  // one line, without control characters.
  std::string Name;
  // "driver" for the image's own spans, the UART's name, or "smi".
  std::string Track;
  uint64_t Begin = 0;  // nanoseconds on the board's clock (a microsecond per event)
  uint64_t End = 0;
  uint32_t Depth = 0;  // nesting among the driver's spans
  // Still open when the board's call into the image ended (the image halted), or when
  // the record was taken.
  bool Unfinished = false;
  // What the entry showed, where it applies.
  std::string Namespace;           // reads, passes, handlers: whose bytes
  std::optional<uint64_t> Offset;  // reads
  std::optional<uint64_t> Size;
  std::optional<uint64_t> Level;  // messages: the ErrorLevel
  std::string Format;             // messages
  std::string Text;
  std::optional<uint32_t> SmiEnable;   // SMIs held off: the register while they were
  std::optional<uint64_t> Characters;  // a UART's busy run: how many it shifted out
};

// Finished spans as the timeline hands them over: a whole tree of the driver's spans once
// its outermost call has returned (in the order they began), then the board's own spans
// that can no longer grow (a UART's busy runs, SMIs held off). What is held between two
// hand-overs is one call from the board into the image.
using SpanSink = std::function<void(const std::vector<TimelineSpan> &Finished)>;

// A message's text as a span's name: its lines joined by a space, without control
// characters or the blank space around them.
std::string SpanNameOf(const std::string &Text);

class Timeline {
 public:
  explicit Timeline(const BoardClock &Clock) : mClock(&Clock) {}
  Timeline(const Timeline &) = delete;
  Timeline &operator=(const Timeline &) = delete;

  bool Enabled() const { return mEnabled; }
  // Where the finished spans go; without a sink they are kept for Spans(). Set it before
  // Start.
  void StreamTo(SpanSink Sink) { mSink = std::move(Sink); }
  // Starts recording for the image I on B: watches its functions and B's UARTs.
  void Start(Board &B, Image &I);

  // From the image backend: the entry of a function, with its four argument registers
  // (NULL when they were not seen), and its return. Addresses not watched are ignored.
  void Entered(uint64_t Address, const uint64_t *Arguments);
  void Returned(uint64_t Address);
  // The driver's spans open now; CloseAbove(N) ends those opened after the first N, as a
  // call from the board that ended without their returns (a halt) leaves them. With none
  // left open, what is finished is handed over.
  size_t OpenSpans() const { return mOpen.size(); }
  void CloseAbove(size_t Count);

  // From the SMI enable register: its value before and after a write.
  void SmiEnableWritten(uint32_t Before, uint32_t After);

  // Ends the record: spans still open end now, marked unfinished; each UART's last run
  // lasts while its transmitter still drains; everything not yet handed over is.
  void Finish();
  // Without a sink: everything recorded, in the order it was handed over (Finish first).
  std::vector<TimelineSpan> Spans();

 private:
  struct Open {
    size_t Span;
    uint64_t Address;
  };
  struct Uart {
    std::string Name;
    Uart16550 *Device;
    struct Run {
      uint64_t From, To;  // nanoseconds
      uint64_t Characters;
    };
    std::vector<Run> Busy;              // characters shifted back to back make one run
    uint64_t CharacterNanoseconds = 0;  // the last one's
  };
  uint64_t Now() const { return mClock->Nanoseconds(); }
  std::string ReadText(uint64_t Address, uint64_t Length, bool StopAtNul) const;
  std::string NamespaceAt(uint64_t GuidAddress) const;
  // Ends the innermost open span of the driver's.
  void EndInnermost(bool Unfinished);
  void Shifted(size_t Uart, uint64_t From, uint64_t To);
  // Hands over the driver's finished tree (when none is open), the SMI spans that ended
  // and each UART's runs but its last, which may still grow; at the end everything.
  void HandOver(bool AtEnd);
  static TimelineSpan UartSpan(const Uart &U, const Uart::Run &R);

  const BoardClock *mClock;
  bool mEnabled = false;
  bool mFinished = false;
  SpanSink mSink;
  std::vector<TimelineSpan> mKept;  // without a sink
  std::vector<WatchedFunction> mFunctions;
  std::unordered_map<uint64_t, size_t> mByAddress;
  ImageMemoryReader mRead;
  std::vector<TimelineSpan> mSpans;  // the driver's open tree, as they began
  std::vector<Open> mOpen;
  std::vector<TimelineSpan> mSmiSpans;  // not yet handed over
  bool mSmiOpen = false;                // the last of them
  std::vector<Uart> mUarts;
};

}  // namespace reservemem
