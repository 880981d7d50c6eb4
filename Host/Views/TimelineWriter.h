// A run's timelines as a Chrome trace-event file, which Perfetto (ui.perfetto.dev) and
// chrome://tracing open: one process per boot, one thread per track (the driver, each UART,
// SMIs held off), times in microseconds of the board's clock. The file is written as the
// boots run, one event a line.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Board/Timeline.h"
#include "Run/Runner.h"

namespace reservemem {

// {"traceEvents": [...], "displayTimeUnit": ..., "otherData": {...}}. The driver's spans are
// begin and end events in the order they happened, so spans of equal times still nest as
// they did; the UARTs' busy runs and the SMI spans are complete events. Names and texts
// that are not UTF-8 have U+FFFD where their bytes were not.
class ChromeTraceWriter final : public TimelineObserver {
 public:
  // Writes the file's opening to Out.
  explicit ChromeTraceWriter(std::ostream &Out);
  void BootBegan(uint64_t Boot) override;
  void Finished(const std::vector<TimelineSpan> &Spans) override;
  void BootEnded() override;
  // Writes the file's end, naming the image whose boots it shows and, when there is one,
  // Note (why they may not be the report's). Call it once, after the last boot.
  void Close(const std::string &Image, const std::string &Note = std::string());
  // Whether any span of the driver's own was written (a host image not built for
  // timelines reports none).
  bool DriverSpans() const { return mDriverSpans; }

 private:
  void Event(const nlohmann::json &Event);
  int TrackId(const std::string &Track);

  std::ostream &mOut;
  bool mFirst = true;
  bool mDriverSpans = false;
  int mPid = 0;
  std::vector<std::pair<std::string, int>> mTracks;  // this boot's, with their thread ids
};

// The file ChromeTraceWriter makes of these boots' spans, as JSON.
nlohmann::json ChromeTrace(const std::vector<std::vector<TimelineSpan>> &Boots);

// The names of the bits set in Value, joined by Separator, with what no name covers in
// hex after them (just that hex when nothing is named).
struct FlagName {
  uint64_t Bit;
  const char *Name;
};
std::string FlagNames(uint64_t Value, std::span<const FlagName> Names, const char *Separator);

// "DEBUG_ERROR", "DEBUG_INFO|DEBUG_VERBOSE", or the hex value where no name fits.
std::string ErrorLevelName(uint64_t Level);

}  // namespace reservemem
