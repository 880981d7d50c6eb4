// reservemem-sim --explain: a read replayed step by step names the step that decided
// each byte, and leaves the board as it found it.
#include <gtest/gtest.h>

#include <cstring>

#include "../../Library/SetupLib/RuleHandlers.h"
#include "Board/Namespaces.h"
#include "Overlay/OverlayFixture.h"
#include "Scenario/Explain.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

RunOptions BackendRun() {
  RunOptions Options;
  Options.Kind = Backend();
  Options.HostImagePath = ImagePath();
  Options.EfiImagePath = ImageFor(ImagePath());
  return Options;
}

TEST(OverlayPipeline, ExplainNamesTheCorrEccSmiRuleOfTheStaticDefaults) {
  // The boot's own reads have already left 0 at Setup 175, so only a replay that sees
  // writes of the value already there can name the step.
  Scenario S = ScenarioFromJson({{"attributes", {{"CorrEccSmi", "Disabled"}}},
                                 {"reads", {{{"namespace", "Setup"}, {"offset", 286}, {"size", 1}}}}});
  Explanation E = ExplainScenarioRead(S, ParseExplainRange("Setup:175"), BackendRun());

  EXPECT_EQ(E.Before, std::vector<uint8_t>{0});
  EXPECT_EQ(E.Result, std::vector<uint8_t>{0});
  ASSERT_EQ(E.DecidedBy().size(), 1u);
  EXPECT_EQ(E.DecidedBy()[0], "ApplyStaticDefaults (CorrEccSmi rule)");
  json J = E.Json();
  EXPECT_EQ(J["decidedBy"][0]["step"], "ApplyStaticDefaults (CorrEccSmi rule)");
  EXPECT_EQ(J["steps"][0]["rule"], "CorrEccSmi");
  EXPECT_EQ(J["steps"][0]["attributeWrites"], json::array({"CorErrLogging = \"Disabled\""}));
  EXPECT_EQ(J["matchesRead"], true);
  EXPECT_NE(E.Text().find("byte 175 = 00: decided by ApplyStaticDefaults (CorrEccSmi rule)"), std::string::npos)
      << E.Text();
}

TEST(OverlayPipeline, ExplainWalksThePassesAndTheImagesHandlerTable) {
  Scenario S = ScenarioFromJson(BareWith(json::object()));
  Explanation E;
  RunOptions Options = BackendRun();
  std::vector<std::string> Expected = {"ApplyStaticDefaults", "GetPlatformMap", "ApplyAttributeMap"};
  Options.AfterReads = [&](Board &B, Image &I) {
    const auto *Table = reinterpret_cast<const OVERLAY_RULE_HANDLER_ENTRY *>(I.Symbol("mOverlayRuleHandlers"));
    for (size_t Index = 0; Index < OVERLAY_RULE_HANDLER_COUNT; Index++) Expected.push_back(Table[Index].Name);
    AttributeStore &Store = *PrimaryAttributes(B);
    for (const auto &[Namespace, Name] : MappedAttributeRuns(I)) {
      (void)Namespace;
      Store.Values[Name].Bytes = AttributeString("Unset");
    }
    Store.Values["SubNumaCluster"].Bytes = AttributeString("2-Way");
    Store.Values["SdpmMfgMode"].Bytes = AttributeString("SdpmMfgOn");
    E = ReplayRead(B, I, ParseExplainRange("SocketMpLinkConfig:24"));
  };
  RunScenario(S, Options);

  std::vector<std::string> Names;
  for (const ExplainStep &Step : E.Steps) Names.push_back(Step.Name);
  EXPECT_EQ(Names, Expected);
  EXPECT_EQ(E.Result, std::vector<uint8_t>{0});
  EXPECT_EQ(E.DecidedBy()[0], "ApplySdpmSetting");
  const ExplainStep &Map = E.Steps[2];
  EXPECT_EQ(Map.After, std::vector<uint8_t>{2});
  EXPECT_NE(std::find(Map.Notes.begin(), Map.Notes.end(), "SubNumaCluster = \"2-Way\" -> [24] = 02"), Map.Notes.end());
}

// What a replay must put back, as the board and image show it.
struct BoardState {
  json Report;
  std::vector<uint8_t> Cache;
  std::vector<uint8_t> CorrEccSmiDefault;
  size_t TraceLength;
  bool operator==(const BoardState &) const = default;
};

BoardState StateOf(OverlayBoard &B) {
  json Report = BootReport(B.Model(), EFI_SUCCESS);
  // The replay's hardware accesses are real ones: the HSIO expander and the SMI enable
  // register count them as they would a read's. Their registers are compared.
  Report["hsiox"].erase("transactions");
  Report["smiEnable"].erase("globalEnableCleared");
  Report["smiEnable"].erase("writes");
  const uint8_t *Cache = B.Booted().Global<uint8_t>("SetupCache");
  const uint8_t *Default = B.Booted().Global<uint8_t>("mCorrEccSmiDefault");
  return {Report, std::vector<uint8_t>(Cache, Cache + 30511), std::vector<uint8_t>(Default, Default + 24),
          B.Model().Events().Entries().size()};
}

TEST(OverlayPipeline, ReplayedReadLeavesTheBoardAsItWas) {
  OverlayBoard B(BareWith({{"pcds", {{std::string(kDmaPcdSpace) + ":2", 1}}}}));
  B.SetEveryMappedAttribute("Unset");
  // Each of these makes the replay write: the default record, CorErrLogging, both PCDs.
  B.SetAttribute("CorrEccSmi", "Disabled");
  B.SetAttribute("BootMode", "Bios");
  B.SetAttribute("ProcVirtualization", "Enabled");
  B.SetAttribute("KernelDmaProtection", "Enabled");
  const BoardState Before = StateOf(B);

  for (const char *Range : {"Setup:175", "SocketIioConfig:0:9", "SocketMemoryConfig:380"}) {
    SCOPED_TRACE(Range);
    Explanation E = ReplayRead(B.Model(), B.Booted().Driver(), ParseExplainRange(Range));
    EXPECT_FALSE(E.Steps.empty());
    BoardState After = StateOf(B);
    EXPECT_EQ(After.Report, Before.Report);
    EXPECT_TRUE(After == Before);
  }
  // The read the replay stood for still has all its effects.
  EXPECT_EQ(B.ReadByte("Setup", 175), 0);
  EXPECT_EQ(B.Primary().Writes.back().Name, "CorErrLogging");
}

TEST(OverlayPipeline, ExplainRangesAreCheckedAgainstTheNamespace) {
  struct Case {
    const char *Text;
    bool Valid;
    uint64_t Offset;
    uint64_t Size;
  };
  const Case Cases[] = {
      {"Setup:175", true, 175, 1},
      {"Setup:0x10:4", true, 16, 4},
      {"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9:1825", true, 1825, 1},
      {"Setup:1825:2", false, 0, 0},
      {"Setup:1826", false, 0, 0},
      {"Setup:1:0", false, 0, 0},
      {"Setup", false, 0, 0},
      {"Setup:x", false, 0, 0},
      {"Nowhere:1", false, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    if (!C.Valid) {
      EXPECT_THROW(ParseExplainRange(C.Text), ScenarioError);
      continue;
    }
    ExplainRange Range = ParseExplainRange(C.Text);
    EXPECT_EQ(Range.Namespace, "Setup");
    EXPECT_EQ(Range.Offset, C.Offset);
    EXPECT_EQ(Range.Size, C.Size);
  }
}

}  // namespace
}  // namespace reservemem::test
