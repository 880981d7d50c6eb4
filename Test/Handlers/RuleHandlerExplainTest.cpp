// The default board still boots with every handler in place, and a replayed read names
// the handler that decided a byte and why: what the replay saw it read.
#include <gtest/gtest.h>

#include <algorithm>

#include "Analysis/Explain.h"
#include "Support/BootedBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Runs whole scenarios and checks what the run report and the read explanations say about the rule
// handlers. After the default boot, two parameterised suites pass a scenario and a byte range to
// ExplainScenarioRead, which replays the read and returns the handlers as steps. The first suite
// checks which handler decided the range; the second checks the values one handler was seen to
// read, whether it wrote, and the reason text built from them. The scenario constants are shared
// between the tables, so changing one alters the expected conditions of several cases.
TEST(RuleHandlerExplain, DefaultBootSucceedsWithTheHandlersReadingOnEveryOptionRead) {
  RunOptions Options;
  Options.HostImagePath = ImagePath();
  RunResult Result = RunScenario(ScenarioFromJson(json::object()), Options);
  const json &Boot = Result.Report["boots"][0];
  EXPECT_EQ(Boot["status"]["name"], "EFI_SUCCESS");
  // The comparison is with an empty JSON array, so a null in this place would fail as well as a
  // recorded assertion.
  EXPECT_EQ(Boot["assertions"], json::array());
  EXPECT_EQ(Boot["poolOutstanding"], 0);
  // Three option reads in the boot, two expander transactions each, SMIs given back.
  EXPECT_EQ(Boot["hsiox"]["transactions"], 6);
  EXPECT_EQ(Boot["smiEnable"]["value"], "0x3");
}

// Range is text in the form namespace, offset and optional length, with decimal numbers:
// SocketMpLinkConfig:51:2 means bytes 51 and 52.
struct ExplainCase {
  const char *Name;
  json Scenario;
  const char *Range;
  const char *DecidedBy;
};

class RuleHandlerExplained : public testing::TestWithParam<ExplainCase> {};

TEST_P(RuleHandlerExplained, NamesTheHandlerThatWroteTheByte) {
  const ExplainCase &Case = GetParam();
  Explanation E =
      ExplainScenarioRead(ScenarioFromJson(Case.Scenario), ParseExplainRange(Case.Range), BackendRunOptions());
  // Each name returned for the range must be the expected one, so a range in which another handler
  // decided some byte fails.
  for (const std::string &Step : E.DecidedBy()) {
    EXPECT_EQ(Step, Case.DecidedBy) << E.Text();
  }
  EXPECT_EQ(E.Json()["matchesRead"], true);
}

const json kFourSockets = {{"board", {{"hsiox", {{"presence", "0x3F"}}}}}, {"attributes", {{"CpuPaLimit", "Enabled"}}}};

INSTANTIATE_TEST_SUITE_P(
    RuleHandlerExplain, RuleHandlerExplained,
    testing::Values(ExplainCase{"MmiohSize", kFourSockets, "SocketMpLinkConfig:51:2", "ApplyMmiohSizeSettings"},
                    ExplainCase{"X2Apic", kFourSockets, "SocketProcessorCoreConfig:14", "ApplyX2ApicAndVtSettings"},
                    ExplainCase{"FixedMemory", json::object(), "SocketMemoryConfig:380",
                                "ApplyFixedMemoryAndPchSettings"},
                    ExplainCase{"CxlStacks", json::object(), "SocketIioConfig:656:28", "ApplyCxlSupportEn"},
                    ExplainCase{"Whea", json::object(), "Setup:168", "ApplyWheaErrInjSupportEn"},
                    ExplainCase{"SdpmSubNuma",
                                {{"attributes", {{"SdpmMfgMode", "SdpmMfgOn"}}}},
                                "SocketMpLinkConfig:24",
                                "ApplySdpmSetting"}),
    [](const testing::TestParamInfo<ExplainCase> &Info) { return std::string(Info.param.Name); });

// Conditions are expected even where Wrote is false, because a handler that declines still has to
// show what it read before doing so.
struct ReasonCase {
  const char *Name;
  json Scenario;
  const char *Range;
  const char *Handler;
  // Everything the handler was seen to read, in order.
  std::vector<std::string> Conditions;
  bool Wrote;  // the handler wrote the range
};

class RuleHandlerReasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(RuleHandlerReasons, AreWhatTheReplaySawTheHandlerRead) {
  const ReasonCase &Case = GetParam();
  Explanation E =
      ExplainScenarioRead(ScenarioFromJson(Case.Scenario), ParseExplainRange(Case.Range), BackendRunOptions());
  auto Step =
      std::find_if(E.Steps.begin(), E.Steps.end(), [&](const ExplainStep &S) { return S.Name == Case.Handler; });
  // This has to be an ASSERT: it ends the test when the handler has no step, and the code below
  // dereferences the iterator.
  ASSERT_NE(Step, E.Steps.end()) << E.Text();
  std::vector<std::string> Seen;
  for (const ExplainCondition &C : Step->Conditions) Seen.push_back(C.Text());
  // Comparing whole vectors checks order and number too, so one extra read by the handler, or two
  // reads swapped, fails the case.
  EXPECT_EQ(Seen, Case.Conditions) << E.Text();
  // Wrote is a list of flags, and a single true among them counts as having written.
  bool Wrote = std::find(Step->Wrote.begin(), Step->Wrote.end(), true) != Step->Wrote.end();
  EXPECT_EQ(Wrote, Case.Wrote) << E.Text();
  if (Case.Wrote) {
    // The reason a byte carries is the handler's, in the text too.
    std::string Because;
    // The separator goes in front of each condition but the first. For the clamped board this
    // gives the PCD text, then MSR 0x614 = 0xaf0, then MSR 0x606 = 0x3, with a comma and a space
    // between them.
    for (const std::string &Condition : Case.Conditions) Because += (Because.empty() ? "" : ", ") + Condition;
    // Index 0 asks for the reason of the first byte in the range, not of offset 0 in the
    // namespace.
    EXPECT_EQ(E.ReasonFor(0), Because);
    EXPECT_NE(E.Text().find("decided by " + std::string(Case.Handler) + ", because " + Because), std::string::npos)
        << E.Text();
  }
}

// No presence byte is set, so the board's default applies, which the table below expects to be
// 0xcf. CpuPaLimit is the same as in kFourSockets, which leaves the presence byte as the one
// difference between the two.
const json kTwoSockets = {{"attributes", {{"CpuPaLimit", "Enabled"}}}};
// Board 131 with 2800 units and a divisor of 8 has a TDP of 350 W, enough to trigger the clamp.
// The PCD token 0x3000E appears in the expected condition in decimal, as 196622.
const json kClampedBoard = {{"pcds", {{"A1AFF049-FDEB-442A-B320-13AB4CB72BBC:0x3000E", 131}}},
                            {"cpu", {{"msrs", {{"0x614", "0x0AF0"}, {"0x606", 3}}}}}};

// The MMIOH cases change one input at a time, and the handler reads CpuPaLimit even when the
// presence test has already come out FALSE. A null attribute is answered with EFI_NOT_FOUND, which
// is itself listed as a condition. In the SDPM case SdpmMfgMode is still read after SdpmMode was
// found on. The CXL handler writes its byte although the secondary service is not found, and the
// WHEA handler writes whether or not NvdimmErrInj exists.
INSTANTIATE_TEST_SUITE_P(
    RuleHandlerExplain, RuleHandlerReasons,
    testing::Values(
        ReasonCase{"MmiohSizeOnFourSockets",
                   kFourSockets,
                   "SocketMpLinkConfig:51:2",
                   "ApplyMmiohSizeSettings",
                   {"Is3rd4thCPU = TRUE (expander presence byte 0x3f)", "CpuPaLimit = \"Enabled\""},
                   true},
        ReasonCase{"MmiohSizeOnTwoSockets",
                   kTwoSockets,
                   "SocketMpLinkConfig:51:2",
                   "ApplyMmiohSizeSettings",
                   {"Is3rd4thCPU = FALSE (expander presence byte 0xcf)", "CpuPaLimit = \"Enabled\""},
                   false},
        // An expander whose data never arrives reports every socket empty.
        ReasonCase{"MmiohSizeWithTheExpanderTimingOut",
                   {{"board", {{"hsiox", {{"presence", "0x3F"}, {"dataReadyStuck", true}}}}},
                    {"attributes", {{"CpuPaLimit", "Enabled"}}}},
                   "SocketMpLinkConfig:51:2",
                   "ApplyMmiohSizeSettings",
                   {"Is3rd4thCPU = FALSE (the expander read timed out: every socket reads empty)",
                    "CpuPaLimit = \"Enabled\""},
                   false},
        ReasonCase{"MmiohSizeWithoutTheAttribute",
                   {{"board", {{"hsiox", {{"presence", "0x3F"}}}}}, {"attributes", {{"CpuPaLimit", nullptr}}}},
                   "SocketMpLinkConfig:51:2",
                   "ApplyMmiohSizeSettings",
                   {"Is3rd4thCPU = TRUE (expander presence byte 0x3f)", "CpuPaLimit: EFI_NOT_FOUND"},
                   false},
        ReasonCase{"X2ApicOnFourSockets",
                   kFourSockets,
                   "SocketProcessorCoreConfig:14",
                   "ApplyX2ApicAndVtSettings",
                   {"Is3rd4thCPU = TRUE (expander presence byte 0x3f)"},
                   true},
        ReasonCase{"ClampedPowerLimits",
                   kClampedBoard,
                   "SocketPowerManagementConfig:325:2",
                   "ClampPowerLimit",
                   {"PCD A1AFF049-FDEB-442A-B320-13AB4CB72BBC:196622 = 131", "MSR 0x614 = 0xaf0", "MSR 0x606 = 0x3"},
                   true},
        ReasonCase{"SdpmThroughTheSecondaryService",
                   {{"secondaryAttributes", {{"SdpmMode", "SdpmOn"}}},
                    {"attributes", {{"SdpmCurrentSize", "SdpmMem8"}}}},
                   "SocketMpLinkConfig:24",
                   "ApplySdpmSetting",
                   {"SdpmCurrentSize = \"SdpmMem8\"", "SdpmMode (secondary service) = \"SdpmOn\"",
                    "SdpmMfgMode: EFI_NOT_FOUND"},
                   true},
        ReasonCase{"CxlWithoutTheSecondaryService",
                   json::object(),
                   "SocketMpLinkConfig:230",
                   "ApplyCxlSupportEn",
                   {"the secondary attribute service: not found (EFI_NOT_FOUND)"},
                   true},
        ReasonCase{"WheaWithoutNvdimmErrorInjection",
                   {{"attributes", {{"IntelSgx", "Off"}, {"NvdimmErrInj", nullptr}}}},
                   "Setup:168",
                   "ApplyWheaErrInjSupportEn",
                   {"IntelSgx = \"Off\"", "NvdimmErrInj: EFI_NOT_FOUND"},
                   true},
        ReasonCase{"WheaWithNvdimmErrorInjection",
                   {{"attributes", {{"IntelSgx", "Off"}, {"NvdimmErrInj", {{"hex", "01"}}}}}},
                   "Setup:168",
                   "ApplyWheaErrInjSupportEn",
                   {"IntelSgx = \"Off\"", "NvdimmErrInj = 01"},
                   true}),
    [](const testing::TestParamInfo<ReasonCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem::test
