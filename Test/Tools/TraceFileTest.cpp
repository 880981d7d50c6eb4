// reservemem-sim --trace FILE, --trace-filter and --trace-text as a user runs them: what each
// filter keeps on a fixed scenario, every scenario's JSON Lines against --stats, the folded
// text, and the filter terms that are usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "Support/BootedBoard.h"
#include "Support/ScenarioFiles.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

std::string Scenarios() { return test::ScenarioDirectory(); }
std::string ImageArgument() { return test::Backend() == ImageKind::Efi ? "efi" : "host"; }

// The trace file's lines, each parsed; a line that is not one JSON object fails the test.
std::vector<json> ReadTraceLines(const std::string &Path) {
  std::vector<json> Lines;
  std::ifstream In(Path);
  std::string Line;
  for (size_t Number = 1; std::getline(In, Line); Number++) {
    // With exceptions turned off, bad JSON comes back as a discarded value, so one pass can report
    // each bad line.
    json Event = json::parse(Line, nullptr, false);
    if (Event.is_discarded() || !Event.is_object()) {
      // The fatal assertions work only in functions that return void, so this records the failure
      // and the loop goes on without the bad line.
      ADD_FAILURE() << Path << ":" << Number << " is not a JSON object: " << Line.substr(0, 200);
      continue;
    }
    Lines.push_back(std::move(Event));
  }
  return Lines;
}

using KindCounts = std::map<std::string, uint64_t>;

// A filter and the exact counts it must leave. The counts depend on four-socket.json and on what
// the driver does, so a change to either can move them.
struct FilterCase {
  const char *Name;
  const char *Filter;  // nullptr: no --trace-filter
  // Kinds that keep nothing are left out, not listed as 0, since the maps are compared whole.
  KindCounts Kept;     // events kept, by kind
  uint64_t KeptInReads;
};

void PrintTo(const FilterCase &Case, std::ostream *Out) { *Out << Case.Name; }

class TraceFilterTable : public ::testing::TestWithParam<FilterCase> {};

// four-socket.json: a boot and four reads, so every kind of event but breakpoints and halts.
TEST_P(TraceFilterTable, KeepsTheEventsThatMatchEverySortOfTermGiven) {
  test::ScratchDirectory Scratch;
  const std::string Path = Scratch.Path() + "/trace.jsonl";
  std::vector<std::string> Arguments = {Scenarios() + "four-socket.json", "--image", ImageArgument(), "--trace", Path};
  if (GetParam().Filter != nullptr) {
    Arguments.push_back("--trace-filter");
    Arguments.push_back(GetParam().Filter);
  }
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  KindCounts Kept;
  uint64_t InReads = 0;
  for (const json &Event : ReadTraceLines(Path)) {
    Kept[Event.at("kind").get<std::string>()]++;
    if (Event.contains("read")) InReads++;
  }
  EXPECT_EQ(Kept, GetParam().Kept);
  EXPECT_EQ(InReads, GetParam().KeptInReads);
  // A filter that keeps nothing says so; an empty file alone would look like a quiet board.
  const std::string Nothing =
      "reservemem-sim: --trace-filter: " + std::string(GetParam().Filter ? GetParam().Filter : "") +
      " matched no event\n";
  EXPECT_EQ(Run.Err.find(Nothing) != std::string::npos, Kept.empty()) << Run.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceFilterTable,
    ::testing::Values(
        FilterCase{"NoFilter",
                   nullptr,
                   {{"cpuid", 1},
                    {"io.read", 190900},
                    {"io.write", 4757},
                    {"mmio.read", 82},
                    {"mmio.write", 2338},
                    {"msr", 41},
                    {"pci.read", 124},
                    {"pci.write", 1067},
                    {"protocol", 96},
                    {"service", 302}},
                   133863},
        FilterCase{"OneKind", "kind=msr", {{"msr", 41}}, 27},
        FilterCase{"TheTracesOwnKindName", "kind=io.write", {{"io.write", 4757}}, 3142},
        FilterCase{"ServicesWithoutProtocols", "kind=service", {{"service", 302}}, 200},
        FilterCase{"EveryRead",
                   "kind=read",
                   {{"cpuid", 1}, {"io.read", 190900}, {"mmio.read", 82}, {"msr", 41}, {"pci.read", 124}},
                   128192},
        FilterCase{"EveryWrite", "kind=write", {{"io.write", 4757}, {"mmio.write", 2338}, {"pci.write", 1067}}, 5410},
        FilterCase{"KindInAnyCase", "kind=MSR", {{"msr", 41}}, 27},
        FilterCase{"KindsAreAlternatives", "kind=cpuid,kind=msr", {{"cpuid", 1}, {"msr", 41}}, 27},
        FilterCase{"CallsAreServicesAndProtocols", "kind=call", {{"protocol", 96}, {"service", 302}}, 261},
        FilterCase{"ReadsAndWritesOfAKind", "kind=pci", {{"pci.read", 124}, {"pci.write", 1067}}, 783},
        FilterCase{"OneRegister", "device=com1.lsr", {{"io.read", 190424}}, 127736},
        FilterCase{"DeviceGlob", "device=cmos.*", {{"io.read", 5}, {"io.write", 5}}, 0},
        FilterCase{"DeviceGlobInAnyCase", "device=COM1.LSR", {{"io.read", 190424}}, 127736},
        FilterCase{"DevicesAreAlternatives", "device=superio.*,device=cmos.*", {{"io.read", 7}, {"io.write", 31}}, 0},
        FilterCase{"PciDeviceGlob", "device=pci 00:1f.2 *", {{"pci.read", 1}, {"pci.write", 1}}, 0},
        FilterCase{"PortRangeByEnds", "range=0x70..0x71", {{"io.read", 5}, {"io.write", 5}}, 0},
        FilterCase{"PortRangeByLength", "range=0x200+0x2c", {{"io.read", 112}, {"io.write", 84}}, 112},
        FilterCase{"MsrByNumber", "range=0x1b+1", {{"msr", 41}}, 27},
        FilterCase{"MmioRange", "range=0x94c00000+8", {{"mmio.read", 82}, {"mmio.write", 41}}, 81},
        // A PCI access's address is its place in the PCI Express window.
        FilterCase{"PciRegisterInTheWindow", "range=0x800fa044+1", {{"pci.read", 1}, {"pci.write", 1}}, 0},
        // A dword access at 0x18 covers 0x1a.
        FilterCase{"RangeInsideAWideAccess", "range=0x8007001a+1", {{"pci.read", 41}, {"pci.write", 82}}, 81},
        FilterCase{"SortsMustAllMatch", "kind=io,device=cmos.*", {{"io.read", 5}, {"io.write", 5}}, 0},
        FilterCase{"RangesAreAlternatives",
                   "kind=io,range=0x70+2,range=0x3fd+1",
                   {{"io.read", 190429}, {"io.write", 5}},
                   127736},
        FilterCase{"CallsAnswerOnNoDevice", "kind=call,device=com1.*", {}, 0},
        FilterCase{"KindExcludesWhatTheRangeHolds", "kind=mmio,range=0x3f8+8", {}, 0},
        FilterCase{"AnMsrNeverRead", "kind=msr,range=0x606+1", {}, 0}),
    [](const ::testing::TestParamInfo<FilterCase> &Info) { return std::string(Info.param.Name); });

class TraceOfEveryScenario : public ::testing::TestWithParam<std::string> {};

// Every line parses and says which boot and event it is; counted by kind, a boot's events
// (those not of a read) are what --stats counted.
TEST_P(TraceOfEveryScenario, ParsesAndCountsWhatStatsCounts) {
  test::ScratchDirectory Scratch;
  const std::string Path = Scratch.Path() + "/trace.jsonl";
  test::ToolRun Run = test::RunTool("reservemem-sim", {Scenarios() + GetParam(), "--image", ImageArgument(), "--json",
                                                       "--stats", "--trace", Path});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const json Report = json::parse(Run.Out);
  const size_t Boots = Report.at("boots").size();
  std::vector<KindCounts> Counted(Boots);
  // The last sequence number and clock seen for each boot. Starting at 0 means that the first
  // sequence number must be at least 1; later ones may skip but must rise, while the clock may
  // stand still.
  std::vector<uint64_t> LastSeq(Boots, 0), LastClock(Boots, 0);
  for (const json &Event : ReadTraceLines(Path)) {
    const uint64_t Boot = Event.at("boot").get<uint64_t>(), Seq = Event.at("seq").get<uint64_t>(),
                   Clock = Event.at("clock").get<uint64_t>();
    // Must end the test before the indexing below, because with a boot number of 0 the unsigned
    // Boot - 1 would wrap round.
    ASSERT_TRUE(Boot >= 1 && Boot <= Boots) << Event.dump();
    EXPECT_GT(Seq, LastSeq[Boot - 1]) << Event.dump();
    EXPECT_GE(Clock, LastClock[Boot - 1]) << Event.dump();
    LastSeq[Boot - 1] = Seq;
    LastClock[Boot - 1] = Clock;
    const std::string Type = Event.at("kind").get<std::string>();
    // Events come in three shapes: calls have a name, accesses including msr and cpuid have a
    // value, a width and a device, and breakpoint and halt are held to neither.
    if (Type == "service" || Type == "protocol") {
      EXPECT_TRUE(Event.at("name").is_string()) << Event.dump();
    } else if (Type != "breakpoint" && Type != "halt") {
      EXPECT_TRUE(Event.at("value").is_string() && Event.at("width").is_number()) << Event.dump();
      EXPECT_TRUE(Event.contains("device")) << Event.dump();
    }
    if (test::Backend() == ImageKind::Efi) {
      EXPECT_TRUE(Event.contains("rip")) << Event.dump();
    }
    // A read's events pass through the order checks above but are not counted. In
    // four-socket.json, 41 msr events less 27 from reads leave 14 for the boot.
    if (!Event.contains("read")) Counted[Boot - 1][Type]++;
  }
  for (size_t Boot = 0; Boot < Boots; Boot++) {
    const json &Stats = Report["boots"][Boot].at("stats");
    // Not const, since indexing adds a 0 for a kind the boot did not produce, and that 0 is then
    // compared with the statistics.
    KindCounts &C = Counted[Boot];
    SCOPED_TRACE("boot " + std::to_string(Boot + 1));
    EXPECT_EQ(C["io.read"] + C["io.write"], Stats.at("portAccesses").get<uint64_t>());
    EXPECT_EQ(C["pci.read"] + C["pci.write"], Stats.at("configurationAccesses").get<uint64_t>());
    EXPECT_EQ(C["mmio.read"] + C["mmio.write"], Stats.at("mmioAccesses").get<uint64_t>());
    EXPECT_EQ(C["msr"], Stats.at("msrReads").get<uint64_t>());
    EXPECT_EQ(C["cpuid"], Stats.at("cpuidCalls").get<uint64_t>());
    EXPECT_EQ(C["service"] + C["protocol"], Stats.at("serviceCalls").get<uint64_t>());
    // The report may leave the breakpoint count out. The default is a uint64_t because its type
    // also sets the type of the result.
    EXPECT_EQ(C["breakpoint"], Report["boots"][Boot].value("breakpoints", uint64_t{0}));
  }
}

// The board answers repeated status polls itself only while no trace is kept: a boot must
// come out the same either way, its counts and clock included.
TEST_P(TraceOfEveryScenario, LeavesTheReportAsItIsWithoutOne) {
  test::ScratchDirectory Scratch;
  auto ReportOf = [&](std::vector<std::string> Extra) {
    std::vector<std::string> Arguments = {Scenarios() + GetParam(), "--image", ImageArgument(), "--json", "--stats"};
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
    EXPECT_EQ(Run.Status, 0) << Run.Err;
    return json::parse(Run.Out, nullptr, false);
  };
  const json Traced = ReportOf({"--trace", Scratch.Path() + "/trace.jsonl"});
  const json Untraced = ReportOf({});
  EXPECT_EQ(Traced, Untraced) << json::diff(Traced, Untraced).dump(1);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TraceOfEveryScenario, ::testing::ValuesIn(test::ScenarioFileNames()),
                         test::ScenarioTestName);

// A call's arguments by name with GUIDs by the board's names, and its status.
TEST(TraceFile, CallsCarryDecodedArgumentsStatusAndGuidNames) {
  // "-" puts the trace on standard output, so each line there has to be an event, and the readable
  // summary moves to standard error.
  test::ToolRun Run =
      test::RunTool("reservemem-sim", {"--image", ImageArgument(), "--trace", "-", "--trace-filter", "kind=call"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Err.find("---- summary ----"), std::string::npos) << "the summary goes to standard error";
  // The checks in the loop sit behind conditions; these flags make the test fail if no event met
  // them.
  bool FoundPcdLocate = false, FoundAllocation = false;
  std::istringstream Lines(Run.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    const json Event = json::parse(Line);
    // Lookups on a const json need an existing key, so the name is matched first and an argument
    // such as protocol is read only for the service that has it.
    if (Event["name"] == "LocateProtocol" && Event["arguments"]["protocol"]["name"] == "PcdProtocol") {
      FoundPcdLocate = true;
      EXPECT_EQ(Event["arguments"]["protocol"]["guid"], "13a3f0f6-264a-3ef0-f2e0-dec512342f34");
      EXPECT_EQ(Event["status"]["name"], "EFI_SUCCESS");
    }
    if (Event["name"] == "AllocatePages" && Event["arguments"]["type"] == "AllocateAddress") {
      FoundAllocation = true;
      EXPECT_EQ(Event["arguments"]["memoryType"], "EfiReservedMemoryType");
      EXPECT_TRUE(Event["arguments"]["pages"].is_number());
      EXPECT_TRUE(Event["status"]["value"].is_string());
    }
  }
  EXPECT_TRUE(FoundPcdLocate) << Run.Out.substr(0, 2000);
  EXPECT_TRUE(FoundAllocation);
}

// Every word a call passed that is memory is named by what it is on the board, never by a
// host address (which moves from run to run): a board address as it is, the image's own
// data by its place in the image, a handle by the board's number for it, and the host
// image's stack as the caller's buffer N, the same N for the same buffer.
TEST(TraceFile, CallsNameTheirPointersByWhatTheyAreOnTheBoard) {
  test::ToolRun Run = test::RunTool("reservemem-sim", {Scenarios() + "usb-serial-adapter.json", "--image",
                                                       ImageArgument(), "--trace", "-", "--trace-filter", "kind=call"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const std::regex Named(R"(0x[0-9a-f]+|image\+0x[0-9a-f]+|handle [1-9][0-9]*|caller's buffer [1-9][0-9]*)");
  std::vector<json> HandleProtocols;
  bool ImageData = false, CallersBuffer = false;
  std::istringstream Lines(Run.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    const json Event = json::parse(Line);
    std::function<void(const json &)> Check = [&](const json &Value) {
      if (Value.is_structured()) {
        for (const json &Item : Value) Check(Item);
      } else if (Value.is_string()) {
        const std::string Text = Value.get<std::string>();
        if (Text.rfind("0x", 0) == 0) {
          // Board memory is below 4 GiB here; a host address is far above.
          EXPECT_LT(std::stoull(Text, nullptr, 16), 1ull << 32) << Line;
        }
        ImageData = ImageData || Text.rfind("image+0x", 0) == 0;
        CallersBuffer = CallersBuffer || Text.rfind("caller's buffer ", 0) == 0;
      }
    };
    Check(Event["arguments"]);
    if (Event.contains("returned")) Check(Event["returned"]);
    if (Event["name"] == "InstallMultipleProtocolInterfaces") {
      const std::string Interface = Event["arguments"]["interfaces"][0]["interface"];
      EXPECT_EQ(Interface.rfind("image+0x", 0), 0u) << "the debug-mask protocol is the image's own data: " << Line;
    }
    if (Event["name"] == "HandleProtocol") {
      EXPECT_TRUE(std::regex_match(Event["arguments"]["handle"].get<std::string>(), std::regex("handle [1-9][0-9]*")))
          << Line;
      EXPECT_TRUE(std::regex_match(Event["arguments"]["interface"].get<std::string>(), Named)) << Line;
      HandleProtocols.push_back(Event);
    }
  }
  EXPECT_TRUE(ImageData);
  // The emulated image's stack is board memory; only the host image passes its own.
  EXPECT_EQ(CallersBuffer, test::Backend() == ImageKind::Host);
  // The driver asks each serial I/O handle in turn, into one variable of its own.
  ASSERT_GE(HandleProtocols.size(), 2u) << Run.Out.substr(0, 3000);
  EXPECT_NE(HandleProtocols[0]["arguments"]["handle"], HandleProtocols[1]["arguments"]["handle"]);
  EXPECT_EQ(HandleProtocols[0]["arguments"]["interface"], HandleProtocols[1]["arguments"]["interface"]);
}

// stuck-com1.json's line-status polls never see the holding register empty, 100,000 before
// the set-up reprograms COM1 and 100,000 after: with only COM1's line status kept they are
// one run, one line with its count (under emulation, one line per place in the code), led by
// the run's first and last sequence numbers and clocks, the port and the width.
TEST(TraceFile, TextFoldsARunOfIdenticalPolls) {
  test::ToolRun Run = test::RunTool("reservemem-sim", {Scenarios() + "stuck-com1.json", "--image", ImageArgument(),
                                                       "--trace-text", "--trace-filter", "device=com1.lsr"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Err.rfind("==== trace of boot 1 ====\n", 0), 0u) << Run.Err.substr(0, 500);
  EXPECT_LT(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 100) << "runs are folded";
  uint64_t Polls = 0, Next = 0;
  std::istringstream Lines(Run.Err);
  const std::regex Line(
      R"(#(\d+)(?:-(\d+))? @(\d+)(?:-(\d+))? port 0x3fd/1 com1\.lsr read (?:×(\d+) )?→ 0x([0-9a-f]+).*)");
  for (std::string Text; std::getline(Lines, Text);) {
    std::smatch Match;
    if (Text.rfind("====", 0) == 0) continue;
    ASSERT_TRUE(std::regex_match(Text, Match, Line)) << Text;
    const uint64_t First = std::stoull(Match[1]), Last = Match[2].matched ? std::stoull(Match[2]) : First;
    const uint64_t Count = Match[5].matched ? std::stoull(Match[5]) : 1;
    EXPECT_GT(First, Next) << Text;
    EXPECT_GE(Last - First + 1, Count) << "a run's numbers span its events: " << Text;
    EXPECT_GE(std::stoull(Match[4].matched ? Match[4].str() : Match[3].str()), std::stoull(Match[3])) << Text;
    Next = Last;
    if (Match[6] == "0") Polls += Count;
  }
  EXPECT_GE(Polls, 200000u) << Run.Err.substr(0, 2000);
  if (test::Backend() == ImageKind::Host) {
    EXPECT_NE(Run.Err.find(" port 0x3fd/1 com1.lsr read ×200000 → 0x0\n"), std::string::npos)
        << Run.Err.substr(0, 2000);
  }
}

struct UsageCase {
  const char *Name;
  std::vector<std::string> Arguments;  // "@D" begins a path in the scratch directory
  const char *Message;                 // standard error starts with this
};

void PrintTo(const UsageCase &Case, std::ostream *Out) { *Out << Case.Name; }

class TraceUsage : public ::testing::TestWithParam<UsageCase> {};

// Each row gets a fresh directory holding a good scenario, so the rows that name old.json as the
// trace file can show that the refusal comes before the file is overwritten.
TEST_P(TraceUsage, IsAUsageErrorThatNamesTheProblem) {
  test::ScratchDirectory Scratch;
  Scratch.Write("old.json", "{\"boots\": 1}\n");
  std::vector<std::string> Arguments;
  for (std::string Argument : GetParam().Arguments) {
    // Only a mark at the very start is replaced: "@D/t" becomes the directory's path followed by
    // "/t".
    if (Argument.rfind("@D", 0) == 0) Argument = Scratch.Path() + Argument.substr(2);
    Arguments.push_back(Argument);
  }
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  EXPECT_EQ(Run.Status, 2);
  EXPECT_EQ(Run.Err.rfind(GetParam().Message, 0), 0u) << Run.Err;
  EXPECT_EQ(Run.Out, "") << "nothing boots";
  std::ifstream Old(Scratch.Path() + "/old.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Old), {}), "{\"boots\": 1}\n") << "the scenario is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceUsage,
    ::testing::Values(
        UsageCase{"UnknownKind",
                  {"--trace", "@D/t", "--trace-filter", "kind=port"},
                  "reservemem-sim: --trace-filter: 'kind=port': the kinds are the trace's own (io.read, io.write, "
                  "mmio.read, mmio.write, pci.read, pci.write, msr, cpuid, service, protocol, breakpoint, halt), io, "
                  "mmio, pci, call, read and write\n"},
        UsageCase{"UnknownSort",
                  {"--trace", "@D/t", "--trace-filter", "kind=io,port=0x80"},
                  "reservemem-sim: --trace-filter: 'port=0x80' is not kind=..., device=... or range=...\n"},
        UsageCase{"NoEquals",
                  {"--trace", "@D/t", "--trace-filter", "io"},
                  "reservemem-sim: --trace-filter: 'io' is not kind=..., device=... or range=...\n"},
        UsageCase{"EmptyValue",
                  {"--trace", "@D/t", "--trace-filter", "device="},
                  "reservemem-sim: --trace-filter: 'device=' is not"},
        UsageCase{"EmptyTerm",
                  {"--trace", "@D/t", "--trace-filter", "kind=io,"},
                  "reservemem-sim: --trace-filter: an empty term"},
        UsageCase{"NotHex",
                  {"--trace", "@D/t", "--trace-filter", "range=0x3f8..0x3fg"},
                  "reservemem-sim: --trace-filter: 'range=0x3f8..0x3fg': \"0x3fg\" is not a hex number\n"},
        UsageCase{"Backwards",
                  {"--trace", "@D/t", "--trace-filter", "range=0x3ff..0x3f8"},
                  "reservemem-sim: --trace-filter: 'range=0x3ff..0x3f8': the range ends before it starts\n"},
        UsageCase{"EmptyLength",
                  {"--trace", "@D/t", "--trace-filter", "range=0x80+0"},
                  "reservemem-sim: --trace-filter: 'range=0x80+0': the range is empty\n"},
        UsageCase{"PastTheTop",
                  {"--trace", "@D/t", "--trace-filter", "range=0xffffffffffffffff+2"},
                  "reservemem-sim: --trace-filter: 'range=0xffffffffffffffff+2': the range runs past 2^64\n"},
        UsageCase{"NoRangeForm",
                  {"--trace", "@D/t", "--trace-filter", "range=0x80"},
                  "reservemem-sim: --trace-filter: 'range=0x80': a range is START..END or START+LEN (hex)\n"},
        UsageCase{"FilterWithoutATrace",
                  {"--trace-filter", "kind=io"},
                  "reservemem-sim: --trace-filter: needs --trace FILE or --trace-text\n"},
        UsageCase{"StandardOutputTaken",
                  {"--trace", "-", "--json"},
                  "reservemem-sim: --trace -: the JSON report goes to standard output"},
        UsageCase{"TheOldSwitchBeforeAScenario", {"--trace", "@D/old.json"}, "reservemem-sim: --trace "},
        UsageCase{"TheScenarioItself", {"@D/old.json", "--trace", "@D/old.json"}, "reservemem-sim: --trace "},
        UsageCase{"NoFile", {"--trace"}, "reservemem-sim: --trace: 1 required FILE missing\n"}),
    [](const ::testing::TestParamInfo<UsageCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
