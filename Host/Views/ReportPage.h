// The boot report page: one self-contained HTML file (inline CSS and SVG, no script, nothing
// fetched) drawn from a run's report, its timelines and its reads' provenance, written as
// it is made: the boots first, then each read as its replay ends.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Analysis/Explain.h"
#include "Board/Timeline.h"
#include "Run/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem {

// Calls from the board after a boot (the scenario's reads) drawn span by span; the spans of
// later ones are folded, one per track, and the steps of later reads' replays left out.
inline constexpr size_t kPageCallsInFull = 100;

// A span as the page draws it: one of the timeline's, or Folded of them drawn as one.
struct PageSpan {
  TimelineSpan Span;
  uint64_t Folded = 1;
  uint64_t Calls = 0;  // a folded span of the driver's: the calls from the board it holds
};

// What the page keeps of each boot's timeline as it is recorded: the boot's own spans and
// its first CallsInFull calls from the board whole; from the next call on, every track's
// spans folded into one. It holds at most that, however many reads the scenario makes.
class PageTimeline final : public TimelineObserver {
 public:
  explicit PageTimeline(size_t CallsInFull = kPageCallsInFull) : mCallsInFull(CallsInFull) {}
  void BootBegan(uint64_t Boot) override;
  void Finished(const std::vector<TimelineSpan> &Spans) override;
  void BootEnded() override;
  const std::vector<std::vector<PageSpan>> &Boots() const { return mBoots; }
  // Every boot's spans whole, as a caller that holds them gives them.
  static std::vector<std::vector<PageSpan>> Whole(const std::vector<std::vector<TimelineSpan>> &Boots);

 private:
  size_t mCallsInFull;
  std::vector<std::vector<PageSpan>> mBoots;
  size_t mCalls = 0;                  // this boot's calls from the board after its entry point
  std::optional<uint64_t> mFoldFrom;  // when the first folded one began
  std::vector<PageSpan> mFolded;      // this boot's folded spans, one per track
};

// What the page shows besides the report.
struct ReportPageInputs {
  std::string Description;                       // the scenario's own ("" when it has none)
  std::string DescriptionInherited;              // the base board whose description it carries, if so
  std::vector<std::vector<PageSpan>> Timelines;  // per boot; empty: no timeline recorded
  // Per boot: SetVariable calls naming each variable.
  std::vector<std::map<std::string, uint64_t>> SetVariableCalls;
  std::string TimelineImage;  // the image whose boots the timelines show ("": the report's)
  std::string Divergence;     // why those boots are not the report's, if they are not
};

// The scenario's description and, where it only carries the base board's, that board.
void DescribeScenario(const Scenario &S, ReportPageInputs &Inputs);
// Options that also count each boot's SetVariable calls by variable into Inputs.
RunOptions CountingVariableCalls(RunOptions Options, ReportPageInputs &Inputs);

// The page, written to Out as it goes: each boot's status, assertions, breakpoints and halt
// with their sites, its memory map on a logarithmic address axis, its timeline, variables,
// attribute writes, counts and every sink's console; then the reads, each with its bytes'
// deciding steps when its provenance is given.
class ReportPageWriter {
 public:
  // Writes everything before the reads' provenance.
  ReportPageWriter(std::ostream &Out, const nlohmann::json &Report, const ReportPageInputs &Inputs);
  // The report's read Index with its provenance; reads come in order, each once.
  void Read(size_t Index, const ReadProvenance &Provenance);
  // The reads not given yet (without provenance) and the page's end.
  void Finish();

 private:
  void ReadsUpTo(size_t End);
  std::ostream &mOut;
  const nlohmann::json &mReads;
  size_t mNext = 0;
};

// The page at once. Reads may be empty (none replayed); otherwise one per report read.
std::string ReportPageHtml(const nlohmann::json &Report, const ReportPageInputs &Inputs,
                           const std::vector<ReadProvenance> &Reads);
// The page of a run of S: its reads replayed in runs of their own with Options' images.
void WriteReportPage(std::ostream &Out, const Scenario &S, const nlohmann::json &Report, const ReportPageInputs &Inputs,
                     const RunOptions &Options);

// Text as HTML text or attribute value: markup characters escaped, bytes that are not UTF-8
// replaced, control characters (but line feed and tab) shown as their symbols.
std::string HtmlText(std::string_view Text);

// Where each range (Base, Pages) of a memory map sorted by base goes on an axis Width wide,
// by the logarithm of its addresses: every range at least MinWidth wide, in order, none
// overlapping the next.
struct AxisSpan {
  double From = 0;
  double To = 0;
};
struct AddressAxis {
  std::vector<AxisSpan> Ranges;
  // log2 of the addresses at the axis's ends; an address maps through the ranges' spans.
  double Low = 0;
  double High = 0;
  std::vector<std::pair<double, double>> Knots;  // (log2 address, x), increasing in both
  double At(uint64_t Address) const;
};
AddressAxis LayOutAddressAxis(const std::vector<std::pair<uint64_t, uint64_t>> &Ranges, double Width, double MinWidth);

}  // namespace reservemem
