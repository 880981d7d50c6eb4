// The boot timeline as Perfetto or chrome://tracing reads it: the driver's functions as
// spans nested as they ran, the messages with their levels and texts, each UART's busy
// time, the expander transactions with SMIs held off; and a boot that records one is the
// boot that does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Run/Runner.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"
#include "Views/TimelineWriter.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// The timeline build on the host; the shipping image (or a test build's twin) under
// emulation, whose functions are found through its linker map.
RunOptions TimelineOptions(const std::string &HostTimelineImage = RESERVEMEM_HOST_TIMELINE_IMAGE,
                           const std::string &EfiImage = test::EfiTwinOf(test::ImagePath())) {
  RunOptions Options = test::BackendRunOptions();
  Options.HostImagePath = HostTimelineImage;
  if (test::Backend() == ImageKind::Efi) Options.EfiImagePath = EfiImage;
  Options.KeepTimeline = true;
  return Options;
}

// A driver span as the file gives it back: begin and end events of one thread, in order.
struct Span {
  std::string Name;
  std::string Category;
  double Begin = 0;
  double End = 0;
  json Args;
  std::vector<Span> Children;

  // The children that are not messages.
  std::vector<const Span *> Calls() const {
    std::vector<const Span *> Found;
    for (const Span &Child : Children) {
      if (Child.Category != "message") Found.push_back(&Child);
    }
    return Found;
  }
  std::vector<std::string> CallNames() const {
    std::vector<std::string> Names;
    for (const Span *Child : Calls()) Names.push_back(Child->Name);
    return Names;
  }
};

int ThreadOf(const json &Trace, int Pid, const std::string &Name) {
  for (const json &Event : Trace["traceEvents"]) {
    if (Event["ph"] == "M" && Event["name"] == "thread_name" && Event["pid"] == Pid && Event["args"]["name"] == Name) {
      return Event["tid"].get<int>();
    }
  }
  return -1;
}

// The driver's spans of one boot, rebuilt from its begin and end events as a viewer does;
// every span must end, after it began and within its parent.
std::vector<Span> DriverSpans(const json &Trace, int Pid) {
  const int Tid = ThreadOf(Trace, Pid, "driver");
  std::vector<Span> Top;
  std::vector<Span> Open;
  for (const json &Event : Trace["traceEvents"]) {
    if (Event["pid"] != Pid || !Event.contains("tid") || Event["tid"] != Tid) continue;
    if (Event["ph"] == "B") {
      Open.push_back({Event["name"], Event["cat"], Event["ts"].get<double>(), 0, Event["args"], {}});
    } else if (Event["ph"] == "E") {
      EXPECT_FALSE(Open.empty()) << "an end event with no span open";
      if (Open.empty()) return Top;
      Span Done = std::move(Open.back());
      Open.pop_back();
      Done.End = Event["ts"].get<double>();
      EXPECT_LE(Done.Begin, Done.End) << Done.Name;
      if (!Open.empty()) {
        EXPECT_GE(Done.Begin, Open.back().Begin) << Done.Name << " begins before " << Open.back().Name;
      }
      (Open.empty() ? Top : Open.back().Children).push_back(std::move(Done));
    }
  }
  EXPECT_TRUE(Open.empty()) << Open.size() << " spans never end";
  return Top;
}

// Complete events of one named thread of a boot.
std::vector<json> TrackEvents(const json &Trace, int Pid, const std::string &Track) {
  const int Tid = ThreadOf(Trace, Pid, Track);
  std::vector<json> Found;
  for (const json &Event : Trace["traceEvents"]) {
    if (Event["ph"] == "X" && Event["pid"] == Pid && Event["tid"] == Tid) Found.push_back(Event);
  }
  return Found;
}

// Every span of the tree, depth first, with its parent.
void Walk(const std::vector<Span> &Spans, const Span *Parent,
          const std::function<void(const Span &, const Span *)> &Visit) {
  for (const Span &S : Spans) {
    Visit(S, Parent);
    Walk(S.Children, &S, Visit);
  }
}

const std::vector<std::string> kConstructors = {"DebugMaskConstructor",
                                                "SerialPortLibConstructor",
                                                "SerialOutputConstructor",
                                                "UefiBootServicesTableLibConstructor",
                                                "UefiRuntimeServicesTableLibConstructor",
                                                "UefiLibConstructor",
                                                "HobLibConstructor",
                                                "UpiHostDataLibDxeConstructor",
                                                "AcpiTimerLibConstructor",
                                                "SystemInfoLibDxeConstructor",
                                                "SysHostPointerLibConstructor",
                                                "UefiHiiServicesLibConstructor",
                                                "DxeServicesTableLibConstructor",
                                                "DxeSetupLibConstructor"};

// The three passes, then the eighteen handlers in their fixed order.
const std::vector<std::string> kOverlaySteps = {"ApplyStaticDefaults",
                                                "GetPlatformMap",
                                                "ApplyAttributeMap",
                                                "ApplyFixedMemoryAndPchSettings",
                                                "ApplyProcPwrPerfSettings",
                                                "ApplyEnergyPerfBiasSettings",
                                                "ApplyFlexRatioOverrideControl",
                                                "ApplyNvdimmErrInjSettings",
                                                "ApplyMmiohSizeSettings",
                                                "ApplyX2ApicAndVtSettings",
                                                "ApplyFactoryMemTestSettings",
                                                "ApplyHbmFactoryMemTestSettings",
                                                "ApplyMHCMemTestSettings",
                                                "ApplyHbmMemorySettings",
                                                "ApplySgxNumericSettings",
                                                "ApplySataRaidSettings",
                                                "ClampPowerLimit",
                                                "ApplyWorkloadProfileSettings",
                                                "ApplySdpmSetting",
                                                "ApplyWheaErrInjSupportEn",
                                                "ApplyCxlSupportEn"};

// The default board, and one read the scenario makes after the boot.
json DefaultBoardWithARead() { return {{"reads", {{{"namespace", "SocketIioConfig"}, {"offset", 3}, {"size", 2}}}}}; }

// The default board's one boot, whose report says what its sinks and devices saw.
class BootTimeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result = new RunResult(RunScenario(ScenarioFromJson(DefaultBoardJson()), TimelineOptions()));
    Trace = new json(ChromeTrace(Result->Timelines));
  }
  static void TearDownTestSuite() {
    delete Trace;
    delete Result;
  }
  static RunResult *Result;
  static json *Trace;
};
RunResult *BootTimeline::Result = nullptr;
json *BootTimeline::Trace = nullptr;

TEST(BootTimelines, HoldTheConstructorsThenTheEntryPointWithEachReadAndItsPassesAndHandlers) {
  RunResult Result = RunScenario(ScenarioFromJson(DefaultBoardWithARead()), TimelineOptions());
  ASSERT_EQ(Result.Timelines.size(), 1u);
  std::vector<Span> Top = DriverSpans(ChromeTrace(Result.Timelines), 1);
  Span Boot{"boot", "", 0, 0, {}, Top};
  std::vector<std::string> Expected = kConstructors;
  Expected.push_back("ReserveMemEntryPoint");
  Expected.push_back("ReadSetupOption");  // the scenario's own, after the boot
  ASSERT_EQ(Boot.CallNames(), Expected);

  // The entry point reads the page switch, the page's address and the TAGEC switch.
  const Span &Entry = *Boot.Calls()[kConstructors.size()];
  struct ExpectedRead {
    std::string Namespace;
    uint64_t Offset, Size;
  };
  std::vector<ExpectedRead> Reads = {{"Setup", 286, 1}, {"Setup", 287, 8}, {"Setup", 295, 1}};
  std::vector<const Span *> ReadSpans = Entry.Calls();
  ReadSpans.push_back(Boot.Calls().back());
  Reads.push_back({"SocketIioConfig", 3, 2});
  ASSERT_EQ(ReadSpans.size(), Reads.size()) << testing::PrintToString(Entry.CallNames());
  for (size_t Index = 0; Index < Reads.size(); Index++) {
    const Span &Read = *ReadSpans[Index];
    SCOPED_TRACE("read " + std::to_string(Index));
    EXPECT_EQ(Read.Name, "ReadSetupOption");
    EXPECT_EQ(Read.Args["namespace"], Reads[Index].Namespace);
    EXPECT_EQ(Read.Args["offset"], Reads[Index].Offset);
    EXPECT_EQ(Read.Args["size"], Reads[Index].Size);
    EXPECT_EQ(Read.CallNames(), kOverlaySteps);
    for (const Span *Step : Read.Calls()) {
      EXPECT_EQ(Step->Args["namespace"], Reads[Index].Namespace) << Step->Name;
      EXPECT_FALSE(Step->Args.contains("unfinished")) << Step->Name;
    }
  }
}

TEST_F(BootTimeline, ShowsEachMessageWithItsLevelAndTheTextTheSinksGot) {
  struct ExpectedMessage {
    std::string Parent;
    std::string Name;  // the text without its line end, or the format of one never formatted
    std::string LevelName;
    std::string Text;  // empty: no sink took it, so the driver never formatted it
  };
  const std::vector<ExpectedMessage> Cases = {
      {"ReserveMemEntryPoint", "SetupReserveMemory(): Page of memory reserved at 0x20000000", "DEBUG_INFO",
       "SetupReserveMemory(): Page of memory reserved at 0x20000000\r\n"},
      {"ReserveMemEntryPoint", "Successfully reserved 16MB for TAGEC at 0xF000000!", "DEBUG_INFO",
       "Successfully reserved 16MB for TAGEC at 0xF000000!\r\n"},
      // Named without the line ends the text has around it.
      {"ApplyCxlSupportEn", "ApplyCxlSupportEn: INTERNAL_CXL_SUPPORT_ATTR_NAME Attribute default not enabled.",
       "DEBUG_ERROR", "\r\n ApplyCxlSupportEn: INTERNAL_CXL_SUPPORT_ATTR_NAME Attribute default not enabled.\r\n"},
      {"GetPlatformMap", "Get Platform Namespace Map static overrides for 0x%X, %r.", "DEBUG_VERBOSE", ""},
  };
  std::vector<std::pair<const Span *, const Span *>> Messages;
  std::vector<Span> Top = DriverSpans(*Trace, 1);
  Walk(Top, nullptr, [&](const Span &S, const Span *Parent) {
    if (S.Category == "message") Messages.push_back({&S, Parent});
  });
  for (const ExpectedMessage &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Found =
        std::find_if(Messages.begin(), Messages.end(), [&](const auto &M) { return M.first->Name == Case.Name; });
    ASSERT_NE(Found, Messages.end());
    const Span &Message = *Found->first;
    ASSERT_NE(Found->second, nullptr);
    EXPECT_EQ(Found->second->Name, Case.Parent);
    EXPECT_EQ(Message.Args["levelName"], Case.LevelName);
    EXPECT_EQ(Message.Args["text"], Case.Text);
    EXPECT_EQ(Message.Args["function"], "DebugPrintWorker");
  }
  // Every message the sinks got is there once: COM1 holds exactly their texts, in order.
  std::string Printed;
  for (const auto &[Message, Parent] : Messages) Printed += Message->Args["text"].get<std::string>();
  EXPECT_EQ(Printed, Result->Report["boots"][0]["console"]["com1"]);
}

TEST_F(BootTimeline, CountsEveryCharacterEachUartSentInItsBusyRuns) {
  for (const char *Uart : {"com1", "com2"}) {
    SCOPED_TRACE(Uart);
    std::vector<json> Runs = TrackEvents(*Trace, 1, Uart);
    ASSERT_FALSE(Runs.empty());
    uint64_t Characters = 0;
    double LastEnd = 0;
    for (const json &Run : Runs) {
      EXPECT_EQ(Run["cat"], "uart");
      EXPECT_GE(Run["ts"].get<double>(), LastEnd) << "runs overlap";
      EXPECT_GT(Run["dur"].get<double>(), 0);
      LastEnd = Run["ts"].get<double>() + Run["dur"].get<double>();
      Characters += Run["args"]["characters"].get<uint64_t>();
    }
    EXPECT_EQ(Characters, Result->Report["boots"][0]["console"][Uart].get<std::string>().size());
  }
}

TEST_F(BootTimeline, HoldsSmisOffForEachExpanderTransactionInsideTheHandlerThatMadeIt) {
  std::vector<json> Held = TrackEvents(*Trace, 1, "smi");
  const json &Boot = Result->Report["boots"][0];
  ASSERT_GT(Boot["hsiox"]["transactions"].get<uint64_t>(), 0u);
  EXPECT_EQ(Held.size(), Boot["hsiox"]["transactions"].get<uint64_t>());
  EXPECT_EQ(Held.size(), Boot["smiEnable"]["globalEnableCleared"].get<uint64_t>());
  std::vector<Span> Top = DriverSpans(*Trace, 1);
  for (const json &Span : Held) {
    const double Begin = Span["ts"].get<double>(), End = Begin + Span["dur"].get<double>();
    EXPECT_GT(End, Begin);
    std::vector<std::string> Around;
    Walk(Top, nullptr, [&](const struct Span &S, const struct Span *) {
      if (S.Category == "handler" && S.Begin <= Begin && End <= S.End) Around.push_back(S.Name);
    });
    EXPECT_EQ(Around.size(), 1u) << "SMIs held off at " << Begin;
  }
}

struct SpanNameCase {
  const char *Name;
  std::string Text;
  std::string SpanName;
};

void PrintTo(const SpanNameCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MessageSpanNames : public ::testing::TestWithParam<SpanNameCase> {};

TEST_P(MessageSpanNames, HoldNoControlCharacters) { EXPECT_EQ(SpanNameOf(GetParam().Text), GetParam().SpanName); }

INSTANTIATE_TEST_SUITE_P(
    Table, MessageSpanNames,
    ::testing::Values(SpanNameCase{"LineEndAfter", "Reserved at 0x20000000\r\n", "Reserved at 0x20000000"},
                      SpanNameCase{"LineEndBefore", "\r\n ApplyCxlSupportEn: not enabled.",
                                   "ApplyCxlSupportEn: not enabled."},
                      SpanNameCase{"LinesJoined", "first\r\nsecond\n", "first second"},
                      SpanNameCase{"IndentedSecondLine", "first\r\n  second", "first second"},
                      SpanNameCase{"SpacesOfTheTextKept", "a  b", "a  b"},
                      SpanNameCase{"TabsAndEscapes", "\tcolumn\x1b[0m\x7f", "column [0m"},
                      SpanNameCase{"OnlyLineEnds", "\r\n", ""}),
    [](const ::testing::TestParamInfo<SpanNameCase> &Info) { return std::string(Info.param.Name); });

TEST_F(BootTimeline, NamesEverySpanWithoutControlCharacters) {
  size_t Named = 0;
  for (const json &Event : (*Trace)["traceEvents"]) {
    if (!Event.contains("name") || Event["ph"] == "M") continue;
    const std::string Name = Event["name"];
    Named++;
    EXPECT_FALSE(Name.empty());
    EXPECT_TRUE(std::none_of(Name.begin(), Name.end(), [](char C) { return static_cast<unsigned char>(C) < 0x20; }))
        << testing::PrintToString(Name);
    EXPECT_NE(Name.front(), ' ') << Name;
    EXPECT_NE(Name.back(), ' ') << Name;
  }
  EXPECT_GT(Named, 100u);
}

TEST(BootTimelines, RecordingOneLeavesTheBootAsItWas) {
  // The same build either way: its accesses, their clock and answers, where the processor
  // was for each, the instructions it ran, and the report.
  RunOptions Plain = TimelineOptions();
  Plain.KeepTimeline = false;
  Plain.KeepTrace = Plain.Stats = true;
  RunOptions Recorded = TimelineOptions();
  Recorded.KeepTrace = Recorded.Stats = true;
  const Scenario S = ScenarioFromJson(DefaultBoardWithARead());
  RunResult Without = RunScenario(S, Plain);
  RunResult With = RunScenario(S, Recorded);
  EXPECT_TRUE(Without.Timelines.empty());
  ASSERT_EQ(With.Timelines.size(), 1u);
  EXPECT_EQ(With.Report, Without.Report);
  ASSERT_EQ(With.Traces.size(), Without.Traces.size());
  for (size_t Boot = 0; Boot < With.Traces.size(); Boot++) {
    EXPECT_TRUE(With.Traces[Boot] == Without.Traces[Boot]) << "the trace of boot " << Boot + 1 << " differs";
  }
}

TEST(BootTimelines, GiveEachBootItsOwnProcessOnItsOwnClock) {
  RunResult Result = RunScenario(ScenarioFromJson({{"boots", 2}}), TimelineOptions());
  json Trace = ChromeTrace(Result.Timelines);
  for (int Pid : {1, 2}) {
    SCOPED_TRACE(Pid);
    std::vector<Span> Top = DriverSpans(Trace, Pid);
    ASSERT_FALSE(Top.empty());
    EXPECT_EQ(Top.front().Name, "DebugMaskConstructor");
    EXPECT_EQ(Top.front().Begin, 0);
    EXPECT_EQ(Top.back().Name, "ReserveMemEntryPoint");
  }
}

TEST(BootTimelines, EndTheSpansAHaltCutShortWhereItHappened) {
  // No silicon-kit HOB: the first assertion report, in that library's constructor, ends in
  // a dead loop.
  RunOptions Options =
      TimelineOptions(RESERVEMEM_TIMELINE_DEADLOOP_IMAGE, test::ImageFor(RESERVEMEM_TIMELINE_DEADLOOP_IMAGE));
  Options.Emulation.QuietBlockBudget = 1u << 16;
  // A call after the halt is a span of its own, whole: a handler given a namespace it
  // leaves alone.
  Options.AfterReads = [](Board &B, Image &I) {
    auto *Unknown = B.FirmwareNew<EFI_GUID>();
    auto *Bytes = static_cast<uint8_t *>(B.FirmwareAllocate(16));
    B.CallImage(I, "ClampPowerLimit", {reinterpret_cast<uint64_t>(Unknown), reinterpret_cast<uint64_t>(Bytes)});
  };
  RunResult Result =
      RunScenario(LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/ovmf-q35.json"), Options);
  ASSERT_TRUE(Result.Report["boots"][0]["halted"].get<bool>());
  json Trace = ChromeTrace(Result.Timelines);
  std::vector<Span> Top = DriverSpans(Trace, 1);
  ASSERT_FALSE(Top.empty());
  // Every constructor before the one that halted returned; it did not, nor did anything
  // after it run.
  for (size_t Index = 0; Index + 2 < Top.size(); Index++) {
    EXPECT_EQ(Top[Index].Name, kConstructors[Index]);
    EXPECT_FALSE(Top[Index].Args.contains("unfinished")) << Top[Index].Name;
  }
  ASSERT_GE(Top.size(), 2u);
  const Span &After = Top.back();
  EXPECT_EQ(After.Name, "ClampPowerLimit");
  EXPECT_FALSE(After.Args.contains("unfinished"));
  Top.pop_back();
  const Span &Halted = Top.back();
  EXPECT_EQ(Halted.Name, "UpiHostDataLibDxeConstructor");
  EXPECT_EQ(Halted.Args["unfinished"], true);
  EXPECT_LE(Halted.End, After.Begin);
}

}  // namespace
}  // namespace reservemem
