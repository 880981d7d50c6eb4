// The default board still boots with every handler in place, and a replayed read names
// the handler that decided a byte.
#include <gtest/gtest.h>

#include "Scenario/Explain.h"
#include "Support/BootedBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

TEST(RuleHandlerExplain, DefaultBootSucceedsWithTheHandlersReadingOnEveryOptionRead) {
  RunOptions Options;
  Options.HostImagePath = ImagePath();
  RunResult Result = RunScenario(ScenarioFromJson(json::object()), Options);
  const json &Boot = Result.Report["boots"][0];
  EXPECT_EQ(Boot["status"]["name"], "EFI_SUCCESS");
  EXPECT_EQ(Boot["assertions"], json::array());
  EXPECT_EQ(Boot["poolOutstanding"], 0);
  // Three option reads in the boot, two expander transactions each, SMIs given back.
  EXPECT_EQ(Boot["hsiox"]["transactions"], 6);
  EXPECT_EQ(Boot["smiEnable"]["value"], "0x3");
}

struct ExplainCase {
  const char *Name;
  json Scenario;
  const char *Range;
  const char *DecidedBy;
};

class RuleHandlerExplained : public testing::TestWithParam<ExplainCase> {};

TEST_P(RuleHandlerExplained, NamesTheHandlerThatWroteTheByte) {
  const ExplainCase &Case = GetParam();
  RunOptions Options;
  Options.HostImagePath = ImagePath();
  Explanation E = ExplainScenarioRead(ScenarioFromJson(Case.Scenario), ParseExplainRange(Case.Range), Options);
  for (const std::string &Step : E.DecidedBy()) {
    EXPECT_EQ(Step, Case.DecidedBy) << E.Text();
  }
  EXPECT_EQ(E.Json()["matchesRead"], true);
}

const json kFourSockets = {{"board", {{"hsiox", {{"presence", "0x3F"}}}}},
                           {"attributes", {{"CpuPaLimit", "Enabled"}}}};

INSTANTIATE_TEST_SUITE_P(
    RuleHandlerExplain, RuleHandlerExplained,
    testing::Values(ExplainCase{"MmiohSize", kFourSockets, "SocketMpLinkConfig:51:2", "ApplyMmiohSizeSettings"},
                    ExplainCase{"X2Apic", kFourSockets, "SocketProcessorCoreConfig:14", "ApplyX2ApicAndVtSettings"},
                    ExplainCase{"FixedMemory", json::object(), "SocketMemoryConfig:380", "ApplyFixedMemoryAndPchSettings"},
                    ExplainCase{"CxlStacks", json::object(), "SocketIioConfig:656:28", "ApplyCxlSupportEn"},
                    ExplainCase{"Whea", json::object(), "Setup:168", "ApplyWheaErrInjSupportEn"},
                    ExplainCase{"SdpmSubNuma", {{"attributes", {{"SdpmMfgMode", "SdpmMfgOn"}}}}, "SocketMpLinkConfig:24",
                                "ApplySdpmSetting"}),
    [](const testing::TestParamInfo<ExplainCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem::test
