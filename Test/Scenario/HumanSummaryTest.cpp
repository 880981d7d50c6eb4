// The summary reservemem-sim prints for people, from the reports of real boots: every
// sink's text or why it stayed silent, and the assertion reports, each distinct one once
// with how often it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "DebugOutput/DebugOutputBoard.h"
#include "Image/ImageInterface.h"
#include "Run/Runner.h"
#include "Support/BootedBoard.h"
#include "Views/BootReport.h"
#include "Views/HumanSummary.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

// Returned lines have lost their newline but keep their order in the text. rfind with start 0 can
// match only at the very beginning of a line, so a prefix further along does not count; a last
// line without a newline is still seen.
std::vector<std::string> LinesStartingWith(const std::string &Text, const std::string &Prefix) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind(Prefix, 0) == 0) Lines.push_back(Line);
  }
  return Lines;
}

// Wraps the board's state at the moment of the call into a report of one boot, so whatever a test
// wants summarised has to happen before it. json::array() is spelled out for the reads because a
// bare {} would not give an empty array.
std::string SummaryOf(DebugOutputBoard &B, const std::optional<EFI_STATUS> &Status) {
  return HumanSummary({{"boots", json::array({BootReport(B.Model(), Status)})}, {"reads", json::array()}});
}

TEST(HumanSummary, CountsIdenticalAssertionReportsInsteadOfRepeatingThem) {
  DebugOutputBoard B(DebugScenario());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // X and Y alternate, so equal reports are never neighbours: the expected "(3 times)" needs a
  // count over the whole boot, and the lines come out in the order each report first appeared.
  for (int Time = 0; Time < 3; Time++) {
    B.Call("DebugAssert", {B.Text("X.c"), 42, B.Text("D")});
    B.Call("DebugAssert", {B.Text("Y.c"), 7, B.Text("E")});
  }
  // Differs from the Y.c reports above in its line number alone, which is enough to make it a
  // report of its own. It came once, so its line carries no count.
  B.Call("DebugAssert", {B.Text("Y.c"), 8, B.Text("E")});
  BOOLEAN *Dropped = B.Global(image::kLegacyUartDropped);
  // Both flags have to be set before the next two calls. From here on neither UART gets the
  // report, so the file, line and expression of Z.c are not in the output: two different
  // assertions end up as one line with "(2 times)".
  Dropped[0] = Dropped[1] = TRUE;
  B.Call("DebugAssert", {B.Text("Z.c"), 1, B.Text("F")});
  B.Call("DebugAssert", {B.Text("Z.c"), 2, B.Text("G")});

  EXPECT_EQ(LinesStartingWith(SummaryOf(B, EFI_SUCCESS), "assertion:"),
            (std::vector<std::string>{"assertion:      X.c(42): D (3 times)", "assertion:      Y.c(7): E (3 times)",
                                      "assertion:      Y.c(8): E",
                                      "assertion:      signalled, but neither UART received the report (2 times)"}));
}

// The stats line gives every count the report's stats hold, each under its own name, from
// a real boot of four-socket.json (MMIO, MSR and CPUID all non-zero there).
TEST(HumanSummary, TheStatsLineGivesEveryCount) {
  RunOptions Options = test::BackendRunOptions();
  Options.Stats = true;
  const json Report =
      RunScenario(LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/four-socket.json"), Options).Report;
  const json &Stats = Report["boots"][0]["stats"];
  const std::vector<std::string> Lines = LinesStartingWith(HumanSummary(Report), "stats (");
  // Stops the test here if the line is missing, since everything below reads Lines[0]. One boot
  // gives one stats line.
  ASSERT_EQ(Lines.size(), 1u);
  // Each label as it reads for one and for more.
  const std::vector<std::array<const char *, 3>> Counts = {{"serviceCalls", "service call", "service calls"},
                                                           {"portAccesses", "port access", "port accesses"},
                                                           {"configurationAccesses", "configuration access",
                                                            "configuration accesses"},
                                                           {"mmioAccesses", "MMIO access", "MMIO accesses"},
                                                           {"msrReads", "MSR read", "MSR reads"},
                                                           {"cpuidCalls", "CPUID call", "CPUID calls"}};
  for (const auto &[Key, One, Many] : Counts) {
    const uint64_t N = Stats[Key].get<uint64_t>();
    // Stops at a zero, so each label is matched against a count that the boot really produced.
    ASSERT_GT(N, 0u) << Key;
    // Each count whole, between the separators: "14 MSR reads", not "114 MSR reads".
    const std::string Item = std::to_string(N) + " " + (N == 1 ? One : Many);
    // The three searches are for an item that comes first (after the heading's colon), in the
    // middle, or last on the line. The separators on both sides are what keep a longer number or
    // label from passing.
    EXPECT_TRUE(Lines[0].find(": " + Item + ",") != std::string::npos ||
                Lines[0].find(", " + Item + ",") != std::string::npos || Lines[0].ends_with(", " + Item))
        << Key << ": " << Lines[0];
  }
  // Instructions are counted under emulation only.
  EXPECT_EQ(Lines[0].find("guest instructions") != std::string::npos, Stats["instructions"].is_number()) << Lines[0];
}

struct SinkLinesCase {
  const char *Name;
  json Overlay;
  // The sink lines in order; %1..%4 stand for the byte counts of COM1, COM2, the adapter
  // and the log window.
  std::vector<std::string> Lines;
  // Also a key of the boot's "console" object, hence com1 and not COM1. It may be empty but not
  // null, because the test reads its first character.
  const char *Shown;  // the sink whose text follows its line ("" for none)
};

class SinkLines : public ::testing::TestWithParam<SinkLinesCase> {};

// Byte counts are taken from the same report the summary was made from, so the cases don't depend
// on how much the image prints. All lines that begin with "---- " are compared as one list: a
// missing, extra or reordered sink fails.
TEST_P(SinkLines, ShowEverySinkThatHeardOrWhyItDidNot) {
  const SinkLinesCase &C = GetParam();
  RunResult Result = RunScenario(ScenarioFromJson(DebugScenario(C.Overlay)), test::BackendRunOptions());
  const json &Boot = Result.Report["boots"][0];
  const std::string Summary = HumanSummary(Result.Report);

  std::vector<std::string> Expected;
  for (std::string Line : C.Lines) {
    // The order must match the marks: %1 is Keys[0], and %4 is Keys[3], the log window.
    const char *Keys[] = {"com1", "com2", "usbSerial", "logWindow"};
    for (int Sink = 0; Sink < 4; Sink++) {
      std::string Mark = "%" + std::to_string(Sink + 1);
      // A silent sink's line has no mark and passes through unchanged. Only the first occurrence
      // of a mark is replaced, so a line can use each mark once.
      if (size_t At = Line.find(Mark); At != std::string::npos) {
        Line.replace(At, Mark.size(), std::to_string(Boot["sinks"][Keys[Sink]]["bytes"].get<uint64_t>()));
      }
    }
    Expected.push_back(Line);
  }
  // The summary's own heading starts with the same dashes and has to follow the last sink.
  Expected.push_back("---- summary ----");
  EXPECT_EQ(LinesStartingWith(Summary, "---- "), Expected) << Summary;
  if (*C.Shown != 0) {
    std::string Text = Boot["console"][C.Shown].get<std::string>();
    // The console text in the report still has its carriage returns while the summary shows the
    // text without them, so they are removed before the search.
    Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
    EXPECT_NE(Summary.find(Text), std::string::npos) << "the text itself is shown";
  }
}

// Without this PCD the adapter's line reads "forwarding switch off", as two of the cases below
// expect. The inner double braces make an object with one pair; a single pair of braces would make
// an array of two elements.
const json kSwitchOn = {{"pcds", {{test::kUsbSwitchPcd, 1}}}};

// The text is printed for the first sink that heard it, and later sinks refer back to that one:
// COM1 normally, COM2 once COM1 is stuck. Where several reasons apply, one is given: in
// MaskedFifoOffFull the switch is off as well, yet the adapter's line names the mask, and the log
// window's line names the full window. In FifosOff only COM1's chip is changed, but COM2 falls
// silent with it, which leaves the log window as the only sink with text.
INSTANTIATE_TEST_SUITE_P(
    HumanSummary, SinkLines,
    ::testing::Values(SinkLinesCase{"AllHearTheSame",
                                    kSwitchOn,
                                    {"---- COM1 (%1 bytes) ----", "---- COM2 (%2 bytes): the same text as COM1 ----",
                                     "---- USB serial adapter (%3 bytes): the same text as COM1 ----",
                                     "---- memory log window (%4 bytes): the same text as COM1 ----"},
                                    "com1"},
                      SinkLinesCase{"Com1StuckCom2Shown",
                                    {{"board", {{"uarts", {{"com1", {{"transmitterStuck", true}}}}}}}},
                                    {"---- COM1: silent, dropped after a timeout ----", "---- COM2 (%2 bytes) ----",
                                     "---- USB serial adapter: silent, forwarding switch off ----",
                                     "---- memory log window (%4 bytes): the same text as COM2 ----"},
                                    "com2"},
                      SinkLinesCase{"NothingThere",
                                    {{"board",
                                      {{"uarts", {{"com1", {{"present", false}}}, {"com2", {{"present", false}}}}},
                                       {"usbSerial", {{"present", false}}},
                                       {"logWindow", {{"present", false}}}}}},
                                    {"---- COM1: silent, not present ----", "---- COM2: silent, not present ----",
                                     "---- USB serial adapter: silent, adapter not found ----",
                                     "---- memory log window: silent, not present ----"},
                                    ""},
                      SinkLinesCase{"MaskedFifoOffFull",
                                    {{"board",
                                      {{"cmos", {{"122", 0}, {"123", 0}, {"124", 0}, {"125", 0}}},
                                       {"logWindow", {{"index", "0x3FFFF0"}}}}}},
                                    {"---- COM1: silent, nothing passed the error-level mask ----",
                                     "---- COM2: silent, nothing passed the error-level mask ----",
                                     "---- USB serial adapter: silent, nothing passed the error-level mask ----",
                                     "---- memory log window: silent, the window is full ----"},
                                    ""},
                      SinkLinesCase{"FifosOff",
                                    {{"board", {{"uarts", {{"com1", {{"chip", "16450"}}}}}}}},
                                    {"---- COM1: silent, FIFOs off ----", "---- COM2: silent, FIFOs off ----",
                                     "---- USB serial adapter: silent, forwarding switch off ----",
                                     "---- memory log window (%4 bytes) ----"},
                                    ""}),
    [](const ::testing::TestParamInfo<SinkLinesCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
