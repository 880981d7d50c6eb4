// reservemem-sim --explain: a read replayed step by step names the step that decided
// each byte, and leaves the board as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "Analysis/Explain.h"
#include "Analysis/ExplainAttribute.h"
#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"
#include "Library/SetupLib/RuleHandlers.h"
#include "Overlay/OverlayFixture.h"
#include "Run/GuardedOptionRead.h"
#include "Views/BootReport.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

// The EFI path is derived from the host path through ImageFor, so the two stay a pair whichever
// backend Kind selects.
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
  // The size is asserted because the next line indexes entry 0. A one-byte range gives one
  // deciding step.
  ASSERT_EQ(E.DecidedBy().size(), 1u);
  EXPECT_EQ(E.DecidedBy()[0], "ApplyStaticDefaults (CorrEccSmi rule)");
  json J = E.Json();
  EXPECT_EQ(J["decidedBy"][0]["step"], "ApplyStaticDefaults (CorrEccSmi rule)");
  EXPECT_EQ(J["steps"][0]["rule"], "CorrEccSmi");
  // The rule writes an attribute as well as the byte. No byte of the range would show that write,
  // so the step has to list it.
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
    const auto *Table = image::Find(I, image::kOverlayRuleHandlers);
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
  EXPECT_NE(std::find_if(Map.Notes.begin(), Map.Notes.end(),
                         [](const ExplainNote &Note) {
                           return Note.Text == "SubNumaCluster = \"2-Way\" -> [24] = 02";
                         }),
            Map.Notes.end());
}

// What a replay must put back, as the board and image show it.
struct BoardState {
  json Report;
  std::vector<uint8_t> Cache;
  std::vector<uint8_t> CorrEccSmiDefault;
  size_t TraceLength;
  // What the report leaves out: every byte COM1 took in, the window's bytes and its count
  // of them, the attribute service's log of calls and the PCD writes.
  std::string Com1Received;
  std::vector<uint8_t> Window;
  uint64_t WindowBytesWritten = 0;
  size_t AttributeCalls = 0;
  size_t PcdWrites = 0;
  // The defaulted comparison covers each member, so a field added here is compared without further
  // code.
  bool operator==(const BoardState &) const = default;
};

BoardState StateOf(OverlayBoard &B) {
  json Report = BootReport(B.Model(), EFI_SUCCESS);
  // The replay's hardware accesses are real ones: the HSIO expander and the SMI enable
  // register count them as they would a read's. Their registers are compared.
  Report["hsiox"].erase("transactions");
  Report["smiEnable"].erase("globalEnableCleared");
  Report["smiEnable"].erase("writes");
  const uint8_t *Cache = B.Booted().Global(image::kSetupCache);
  const auto *Default = reinterpret_cast<const uint8_t *>(B.Booted().Global(image::kCorrEccSmiDefault));
  BoardState State;
  State.Report = Report;
  State.Cache.assign(Cache, Cache + 30511);
  State.CorrEccSmiDefault.assign(Default, Default + 24);
  State.TraceLength = B.Model().Events().Entries().size();
  DebugOutputDevices &Devices = DebugOutputDevicesOf(B.Model());
  if (Devices.Com1 != nullptr) State.Com1Received = Devices.Com1->Received();
  if (Devices.Window != nullptr) {
    State.Window = Devices.Window->Dump();
    State.WindowBytesWritten = Devices.Window->DataBytesWritten();
  }
  State.AttributeCalls = B.Primary().Calls.size();
  State.PcdWrites = B.Model().Pcds().Writes().size();
  return State;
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
  ASSERT_FALSE(Before.Window.empty()) << "a board with a memory log window";
  ASSERT_GT(Before.WindowBytesWritten, 0u);

  for (const char *Range : {"Setup:175", "SocketIioConfig:0:9", "SocketMemoryConfig:380", "SocketIioConfig", "Setup"}) {
    SCOPED_TRACE(Range);
    Explanation E = ReplayRead(B.Model(), B.Booted().Driver(), ParseExplainRange(Range));
    EXPECT_FALSE(E.Steps.empty());
    BoardState After = StateOf(B);
    EXPECT_EQ(After.Report, Before.Report);
    EXPECT_TRUE(After == Before);
  }
  // Explaining an attribute replays a whole read of every namespace.
  AttributeExplanation ByAttribute = ExplainAttribute(B.Model(), B.Booted().Driver(), "ProcVirtualization");
  EXPECT_FALSE(ByAttribute.Steps.empty());
  EXPECT_TRUE(StateOf(B) == Before);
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
    // Tells a bare name from a range that happens to cover everything: "Setup" and "Setup:0:1826"
    // both give offset 0 and size 1826, but only the first is whole.
    bool Whole = false;
  };
  // Setup has 1826 bytes, so 1825 with the default size of 1 is the last range that fits.
  // "Setup:1825:2" would end at 1827 and "Setup:1826" starts past the last byte, so both are
  // refused, as is a size of 0.
  const Case Cases[] = {
      {"Setup:175", true, 175, 1},
      {"Setup:0x10:4", true, 16, 4},
      {"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9:1825", true, 1825, 1},
      {"Setup", true, 0, 1826, true},
      {"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", true, 0, 1826, true},
      {"Setup:0:1826", true, 0, 1826, false},
      {"Setup:1825:2", false, 0, 0},
      {"Setup:1826", false, 0, 0},
      {"Setup:1:0", false, 0, 0},
      {"Setup:", false, 0, 0},
      {"Setup:x", false, 0, 0},
      {"Nowhere:1", false, 0, 0},
      {"Nowhere", false, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    if (!C.Valid) {
      EXPECT_THROW(ParseExplainRange(C.Text), ScenarioError);
      continue;
    }
    ExplainRange Range = ParseExplainRange(C.Text);
    // A range given by GUID must come back under the namespace's name, so this check is the same
    // for both spellings.
    EXPECT_EQ(Range.Namespace, "Setup");
    EXPECT_EQ(Range.Offset, C.Offset);
    EXPECT_EQ(Range.Size, C.Size);
    EXPECT_EQ(Range.Whole, C.Whole);
  }
}

struct WholeCase {
  const char *Name;
  json Namespace;                   // namespaces.SocketMpLinkConfig
  std::map<uint64_t, uint8_t> Hob;  // its HOB's bytes that are not zero
  // Lines the explanation must hold.
  std::vector<std::string> Lines;
};

class WholeNamespaceExplained : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeNamespaceExplained, ListsEachByteThatDiffersFromItsHobOnItsOwnLine) {
  const WholeCase &Case = GetParam();
  Scenario S = ScenarioFromJson({{"namespaces", {{"SocketMpLinkConfig", Case.Namespace}}}});
  Explanation E = ExplainScenarioRead(S, ParseExplainRange("SocketMpLinkConfig"), BackendRun());
  // The HOB copy has the full 371 bytes even when the HOB is short or missing. The loop over the
  // result indexes it byte by byte, so a wrong size stops the test here.
  ASSERT_EQ(E.Hob.size(), 371u);
  std::map<uint64_t, uint8_t> Hob;
  for (size_t Byte = 0; Byte < E.Hob.size(); Byte++) {
    if (E.Hob[Byte] != 0) Hob[Byte] = E.Hob[Byte];
  }
  EXPECT_EQ(Hob, Case.Hob);

  // One line per byte that differs from the HOB, and no other byte line.
  std::set<uint64_t> Differ, Listed;
  for (size_t Byte = 0; Byte < E.Result.size(); Byte++) {
    if (E.Result[Byte] != E.Hob[Byte]) Differ.insert(Byte);
  }
  std::istringstream Text(E.Text());
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(Text, Line);) {
    Lines.push_back(Line);
    uint64_t Offset;
    // The conversion count is 1 only for lines that begin with "byte" and a number; the rest of
    // the text leaves Listed alone.
    if (std::sscanf(Line.c_str(), "  byte %lu =", &Offset) == 1) Listed.insert(Offset);
    // All 371 bytes in hex would take 742 digits, so a dump of the whole namespace cannot fit
    // under this limit.
    EXPECT_LT(Line.size(), 400u) << "no long hex line";
  }
  // With no differing byte, the comparison below would pass on an explanation that lists nothing.
  EXPECT_FALSE(Differ.empty());
  EXPECT_EQ(Listed, Differ) << E.Text();
  for (const std::string &Line : Case.Lines) {
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), Line), Lines.end()) << Line << "\n" << E.Text();
  }
  json Changed = E.Json()["changed"];
  ASSERT_EQ(Changed.size(), Differ.size());
  // std::set keeps its members sorted, so its first one is the lowest differing offset, and the
  // changed list has to start there.
  EXPECT_EQ(Changed[0]["offset"], *Differ.begin());
  EXPECT_EQ(E.Json()["matchesRead"], true);
}

// The static default writes 05 00 at bytes 51 and 52, so byte 51 ends as 05 in all three cases
// while its HOB value is 07, 07 and 00. In ShortHob the length of 52 keeps bytes 0 to 51: the 07
// survives and the 09 at 300 becomes zero.
INSTANTIATE_TEST_SUITE_P(
    OverlayPipeline, WholeNamespaceExplained,
    testing::Values(
        WholeCase{
            "HobBytes",
            {{"bytes", {{"51", "07 00"}, {"300", "09"}}}},
            {{51, 7}, {300, 9}},
            {"  byte 51 = 05 (HOB 07): decided by ApplyStaticDefaults, because static default [51] = 0500 (2 bytes)",
             "  byte 14 = 7f (HOB 00): decided by ApplyAttributeMap, because CpuInterconnectBusSpeed = "
             "\"MaxDataRate\" -> [14] = 7f"}},
        // A short HOB gives what it has; the rest is zero, whatever the scenario placed there.
        WholeCase{
            "ShortHob",
            {{"bytes", {{"51", "07 00"}, {"300", "09"}}}, {"length", 52}},
            {{51, 7}},
            {"  byte 51 = 05 (HOB 07): decided by ApplyStaticDefaults, because static default [51] = 0500 (2 bytes)"}},
        WholeCase{
            "MissingHob",
            {{"missing", true}},
            {},
            {"  byte 51 = 05 (HOB 00): decided by ApplyStaticDefaults, because static default [51] = 0500 (2 bytes)"}}),
    [](const testing::TestParamInfo<WholeCase> &Info) { return std::string(Info.param.Name); });

TEST(OverlayPipeline, AReplayedWholeReadReturnsWhatTheReadDoes) {
  for (const char *File : {"default-board.json", "four-socket.json"}) {
    Scenario S = LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/" + File);
    for (const NamespaceInfo &Info : SetupNamespaces()) {
      SCOPED_TRACE(std::string(File) + " " + Info.Name);
      Explanation E = ExplainScenarioRead(S, WholeNamespace(Info.Name), BackendRun());
      // ReadData is optional and dereferenced on the next line, so a run without a real read stops
      // here.
      ASSERT_TRUE(E.ReadData.has_value());
      EXPECT_EQ(*E.ReadData, E.Result);
      EXPECT_EQ(E.Result.size(), Info.Size);
    }
  }
}

// The provenance of every read of a scenario comes from one run that replays each at its
// point; it must be what replaying each read in a run of its own finds, with attribute
// changes between the reads, a read that has none, and (Tampered) a report whose read
// the run does not return, which sends the reads from it on to a run of their own.
class ReadsReplayedInOneRun : public testing::TestWithParam<bool> {};

TEST_P(ReadsReplayedInOneRun, FindWhatEachReadReplayedInARunOfItsOwnFinds) {
  json Source = json::parse(R"({
    "extends": "default",
    "board": {"hsiox": {"presence": "0x3F"}},
    "attributes": {"CpuPaLimit": "Enabled"},
    "reads": [
      {"namespace": "SocketMpLinkConfig", "offset": 51, "size": 2},
      {"namespace": "SocketMpLinkConfig", "offset": 55, "size": 1, "attributes": {"CpuPaLimit": "Disabled"}},
      {"namespace": "SocketMpLinkConfig", "offset": 51, "size": 2},
      {"namespace": "Setup", "offset": 100000, "size": 1},
      {"namespace": "SocketProcessorCoreConfig", "offset": 2, "size": 1,
       "attributes": {"ProcVirtualization": "Disabled"}}
    ]})");
  Scenario S = ScenarioFromJson(Source);
  json Reads = RunScenario(S, BackendRun()).Report["reads"];
  const bool Tampered = GetParam();
  if (Tampered) Reads[2]["data"] = "ffff";
  std::vector<ReadProvenance> InOneRun = ExplainScenarioReads(S, Reads, BackendRun());
  ASSERT_EQ(InOneRun.size(), S.Reads.size());
  for (size_t Index = 0; Index < S.Reads.size(); Index++) {
    SCOPED_TRACE("reads[" + std::to_string(Index) + "]");
    if (Index == 3) {
      EXPECT_FALSE(InOneRun[Index].Explained.has_value());
      EXPECT_EQ(InOneRun[Index].Missing, "the read returned EFI_INVALID_PARAMETER: no bytes to explain");
      continue;
    }
    Scenario UpTo = S;
    UpTo.Reads.resize(Index + 1);
    const ReadRequest &Read = S.Reads[Index];
    std::optional<Explanation> Alone;
    ReplayAtLastRead(UpTo, BackendRun(), [&](Board &B, Image &I, const std::string &) {
      Alone = ReplayRead(B, I, ExplainRange{Read.NamespaceName, Read.Offset, Read.Size, false});
      Alone->ReadData = ReadOption(B, I, Read.Namespace, Read.Offset, Read.Size).Data;
    });
    ASSERT_TRUE(Alone.has_value());
    ASSERT_TRUE(InOneRun[Index].Explained.has_value()) << InOneRun[Index].Missing;
    const Explanation &E = *InOneRun[Index].Explained;
    EXPECT_EQ(E.Point, "at reads[" + std::to_string(Index) + "], after the reads before it");
    Alone->Point = E.Point;
    EXPECT_EQ(E.Json(), Alone->Json());
    EXPECT_EQ(E.ReadData, Alone->ReadData);
    EXPECT_EQ(E.Result, E.ReadData);
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReadsReplayedInOneRun, testing::Bool(), [](const testing::TestParamInfo<bool> &Info) {
  return std::string(Info.param ? "Tampered" : "AsBooted");
});

}  // namespace
}  // namespace reservemem::test
