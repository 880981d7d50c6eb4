// reservemem-sim diff: two scenarios compared boot by boot, with each option byte's
// deciding step; saved reports compared on what they hold; console lines as unified diffs.
#include <gtest/gtest.h>

#include <tuple>

#include "Analysis/BoardDiff.h"
#include "Support/BootedBoard.h"
#include "Support/ToolRun.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

// Loads one of the scenarios shipped in the source tree, so a change to those files can change the
// results expected below.
Scenario Named(const std::string &File) {
  return LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/" + File);
}

// Equality has to show in all three forms: the flag, a text without a single character, and JSON
// that still carries "boots", as an empty list rather than a missing key.
TEST(BoardDiff, AScenarioAgainstItselfIsEmpty) {
  BoardDiff D = DiffScenarios(Named("two-boots.json"), Named("two-boots.json"), BackendRunOptions());
  EXPECT_TRUE(D.Equal());
  EXPECT_EQ(D.Text(), "");
  EXPECT_EQ(D.Json()["equal"], true);
  EXPECT_EQ(D.Json()["boots"], json::array());
}

// Checks the whole difference between two shipped boards: the option bytes with their deciding
// steps, the remaining fields, the console and the reads, then the text and JSON made from them.
TEST(BoardDiff, FourSocketsAgainstTheDefaultBoard) {
  BoardDiff D = DiffScenarios(Named("four-socket.json"), Named("default-board.json"), BackendRunOptions());
  EXPECT_FALSE(D.Equal());
  ASSERT_EQ(D.Boots.size(), 1u);
  const BootDifference &Boot = D.Boots[0];
  EXPECT_EQ(Boot.NoProvenance, "");
  using Row = std::tuple<std::string, uint64_t, std::string, std::string, std::string, bool>;
  // Flattened to tuples so that one comparison covers the complete table, including its order and
  // the absence of further rows.
  std::vector<Row> Bytes;
  for (const ByteDifference &Byte : Boot.Bytes) {
    std::string Attributes;
    for (const std::string &Name : Byte.Attributes) Attributes += (Attributes.empty() ? "" : ",") + Name;
    Bytes.push_back({Byte.Namespace, Byte.Offset, Attributes, Byte.A.Step, Byte.B.Step, Byte.SameValue()});
  }
  const std::string X2Apic = "ApplyX2ApicAndVtSettings", Map = "ApplyAttributeMap", Mmioh = "ApplyMmiohSizeSettings";
  // A byte is listed if its value or its deciding step differs. The rows ending in true hold equal
  // values reached by different steps; offset 55 is the reverse, one step giving two values. Rows
  // run by namespace and then by offset, and the indexes 5 and 7 used below mean offsets 51 and
  // 55.
  EXPECT_EQ(Bytes, (std::vector<Row>{
                       {"SocketIioConfig", 0, "ProcVirtualization", X2Apic, Map, true},
                       {"SocketIioConfig", 3, "ProcVirtualization", X2Apic, Map, true},
                       {"SocketIioConfig", 4, "ProcVirtualization", X2Apic, Map, true},
                       {"SocketIioConfig", 7, "ProcVirtualization", X2Apic, Map, true},
                       {"SocketIioConfig", 25, "ProcX2Apic", X2Apic, Map, true},
                       {"SocketMpLinkConfig", 51, "", Mmioh, "ApplyStaticDefaults", false},
                       {"SocketMpLinkConfig", 52, "", Mmioh, "ApplyStaticDefaults", true},
                       {"SocketMpLinkConfig", 55, "CpuPaLimit", Map, Map, false},
                       {"SocketProcessorCoreConfig", 2, "ProcVirtualization", X2Apic, Map, true},
                       {"SocketProcessorCoreConfig", 14, "ProcX2Apic", X2Apic, Map, true},
                   }));
  EXPECT_EQ(Boot.Bytes[5].A.Value, 4);
  EXPECT_EQ(Boot.Bytes[5].B.Value, 5);
  // The reason carries the inputs the step decided on, so a reader can see why the boards part
  // here.
  EXPECT_EQ(Boot.Bytes[5].A.Reason, "Is3rd4thCPU = TRUE (expander presence byte 0x3f), CpuPaLimit = \"Enabled\"");
  EXPECT_EQ(Boot.Bytes[7].B.Reason, "CpuPaLimit = \"Disabled\" -> [55] = 00");

  std::vector<std::string> Fields;
  // The values are dumped as JSON, which is why the strings keep their quotes in the expected
  // rows.
  for (const FieldDifference &Field : Boot.Fields)
    Fields.push_back(Field.Field + " " + Field.A.dump() + " " + Field.B.dump());
  EXPECT_EQ(Fields, (std::vector<std::string>{"attributes.CpuPaLimit \"Enabled\" \"Disabled\"",
                                              "attributes.ProcVirtualization \"Disabled\" \"Enabled\""}));
  // The boards differ in their options, yet print the same lines.
  EXPECT_TRUE(Boot.Console.empty());
  // four-socket.json makes four reads, the default board none; its reads leave CpuPaLimit
  // "Enabled" and set a PCD.
  std::vector<std::string> Reads;
  // Reads belong to the run and not to a single boot, so they are held beside the boots. The
  // default board has no entry to pair with, so an entry is named whole, as in "reads[0]"; where
  // both sides have one, the differing member is named instead.
  for (const FieldDifference &Field : D.Reads) Reads.push_back(Field.Field);
  EXPECT_EQ(Reads,
            (std::vector<std::string>{"reads[0]", "reads[1]", "reads[2]", "reads[3]", "report.attributes.CpuPaLimit",
                                      "report.pcds.a9f8d54e-1107-4f0a-add0-4587e7a4a735:2"}));

  const std::string Text = D.Text();
  // The fragments include the indentation and the line end, so a change to the layout fails here
  // as well as a change to the wording.
  for (const char *Line :
       {"    SocketMpLinkConfig 51: 04 from ApplyMmiohSizeSettings against 05 from ApplyStaticDefaults\n",
        "    SocketMpLinkConfig 55 (CpuPaLimit): 01 from ApplyAttributeMap against 00 from ApplyAttributeMap\n",
        "    SocketIioConfig 25 (ProcX2Apic): same value, decided by another step: 00 from ApplyX2ApicAndVtSettings "
        "against 00 from ApplyAttributeMap\n",
        "    attributes.ProcVirtualization: \"Disabled\" against \"Enabled\"\n"}) {
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << Text;
  }
  json J = D.Json();
  EXPECT_EQ(J["equal"], false);
  EXPECT_EQ(J["provenance"], true);
  // JSON gives the byte as two hex digits, "04", where the structure holds the number 4.
  EXPECT_EQ(J["boots"][0]["bytes"][5]["a"]["value"], "04");
  EXPECT_EQ(J["boots"][0]["bytes"][5]["b"]["step"], "ApplyStaticDefaults");
}

// Boots are paired by number, and a boot without differences gets no entry. The first comparison
// differs in boot 1 alone, the second in a boot that one side does not have.
TEST(BoardDiff, ComparesBootByBoot) {
  const json Flag = {{"name", "ReserveMemFlag"},
                     {"guid", "b87aa73f-dcb3-4533-8398-6c1284272840"},
                     {"attributes", 3},
                     {"data", "01"}};
  // With the flag already set, the first boot writes nothing; the second boots alike.
  BoardDiff D = DiffScenarios(ScenarioFromJson({{"boots", 2}}), ScenarioFromJson({{"boots", 2}, {"variables", {Flag}}}),
                              BackendRunOptions());
  ASSERT_EQ(D.Boots.size(), 1u) << D.Text();
  EXPECT_EQ(D.Boots[0].Boot, 1u);
  EXPECT_TRUE(D.Boots[0].Bytes.empty());
  ASSERT_EQ(D.Boots[0].Fields.size(), 1u) << D.Text();
  // The write count is the sole difference: one side stores the flag, the other finds it there,
  // and both end up with the same variable.
  EXPECT_EQ(D.Boots[0].Fields[0].Field, "variableWrites");

  // A scenario without a "boots" key boots once. Boot 1 is alike on both sides and drops out,
  // which leaves boot 2 as the one entry.
  D = DiffScenarios(ScenarioFromJson(json::object()), ScenarioFromJson({{"boots", 2}}), BackendRunOptions());
  ASSERT_EQ(D.Boots.size(), 1u) << D.Text();
  EXPECT_EQ(D.Boots[0].Boot, 2u);
  EXPECT_EQ(D.Boots[0].OnlyIn, "B");
  EXPECT_NE(D.Text().find("boot 2: only B boots this often\n"), std::string::npos) << D.Text();
}

// Wraps one boot in the least a saved report needs here. The reads are empty, so differences come
// from the boot unless a test fills them in.
json ReportWith(const json &Boot) { return {{"schemaVersion", 1}, {"boots", {Boot}}, {"reads", json::array()}}; }

struct ConsoleCase {
  const char *Name;
  const char *A;
  const char *B;
  const char *Unified;  // "" when the console is no difference
};

class BoardDiffConsole : public testing::TestWithParam<ConsoleCase> {};

// Feeds two reports that differ at most in COM1's text. COM2 is empty on both sides and must not
// show up, which the expected count of one sink checks.
TEST_P(BoardDiffConsole, IsAUnifiedDiffPerSink) {
  const ConsoleCase &Case = GetParam();
  BoardDiff D = DiffReports(ReportWith({{"console", {{"com1", Case.A}, {"com2", ""}}}}),
                            ReportWith({{"console", {{"com1", Case.B}, {"com2", ""}}}}));
  // Equal consoles leave no boot entry to index, so this case ends before the checks below.
  if (std::string(Case.Unified).empty()) {
    EXPECT_TRUE(D.Equal());
    return;
  }
  ASSERT_EQ(D.Boots.size(), 1u);
  ASSERT_EQ(D.Boots[0].Console.size(), 1u);
  EXPECT_EQ(D.Boots[0].Console[0].Sink, "com1");
  EXPECT_EQ(D.Boots[0].Console[0].Unified, Case.Unified);
}

INSTANTIATE_TEST_SUITE_P(
    BoardDiff, BoardDiffConsole,
    testing::Values(
        ConsoleCase{"OneLineChanged", "a\nb\nc\n", "a\nX\nc\n", "--- A\n+++ B\n@@ -1,3 +1,3 @@\n a\n-b\n+X\n c\n"},
        ConsoleCase{"OnlyInB", "", "x\n", "--- A\n+++ B\n@@ -0,0 +1,1 @@\n+x\n"},
        ConsoleCase{"OnlyInA", "x\r\n", "", "--- A\n+++ B\n@@ -1,1 +0,0 @@\n-x\n"},
        ConsoleCase{"LineEnds", "a\r\nb\r\n", "a\nb\n", "--- A\n+++ B\n(the same lines, with other line ends)\n"},
        ConsoleCase{"FarApart", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\nX\n3\n4\n5\n6\n7\n8\n9\nY\n",
                    "--- A\n+++ B\n@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+Y\n"},
        ConsoleCase{"Same", "a\n", "a\n", ""}),
    [](const testing::TestParamInfo<ConsoleCase> &Info) { return std::string(Info.param.Name); });

// Compares two hand-made reports that differ in a plain field, a list, a map of attributes and the
// reads, to show how each kind is named.
TEST(BoardDiff, ReportsAreComparedOnWhatTheyHold) {
  json A =
      ReportWith({{"status", {{"name", "EFI_SUCCESS"}, {"value", "0x0"}}},
                  {"allocations", {{{"base", "0xf000000"}, {"pages", 4096}}, {{"base", "0x20000000"}, {"pages", 1}}}},
                  {"attributes", {{"CpuPaLimit", "Enabled"}, {"Same", "x"}}}});
  json B = ReportWith({{"status", {{"name", "EFI_NOT_FOUND"}, {"value", "0x800000000000000e"}}},
                       {"allocations", {{{"base", "0x20000000"}, {"pages", 1}}}},
                       {"attributes", {{"Same", "x"}, {"Other", {{"hex", "01"}}}}}});
  // The two names differ on purpose; the count of one read difference below shows that they are
  // not reported.
  A["scenario"] = "a.json";
  B["scenario"] = "b.json";
  // The entries agree in all but the data, so the difference is expected at "reads[0].data" and
  // not at the whole entry.
  A["reads"] = {{{"namespace", "Setup"}, {"offset", 286}, {"size", 1}, {"data", "01"}}};
  B["reads"] = {{{"namespace", "Setup"}, {"offset", 286}, {"size", 1}, {"data", "00"}}};
  BoardDiff D = DiffReports(A, B);
  EXPECT_FALSE(D.Provenance);
  ASSERT_EQ(D.Boots.size(), 1u);
  std::vector<std::string> Fields;
  for (const FieldDifference &Field : D.Boots[0].Fields) {
    // For a list, A and B hold the elements found on one side only, and " only " marks that in the
    // row.
    Fields.push_back(Field.Field + (Field.List ? " only " : " ") + Field.A.dump() + " " + Field.B.dump());
  }
  // The allocation at 0x20000000 is second in A and first in B, yet it is not reported: list
  // elements are matched by content, not by position. An attribute that one side lacks appears as
  // null there.
  EXPECT_EQ(Fields, (std::vector<std::string>{
                        "status {\"name\":\"EFI_SUCCESS\",\"value\":\"0x0\"} "
                        "{\"name\":\"EFI_NOT_FOUND\",\"value\":\"0x800000000000000e\"}",
                        "allocations only [{\"base\":\"0xf000000\",\"pages\":4096}] []",
                        "attributes.CpuPaLimit \"Enabled\" null",
                        "attributes.Other null {\"hex\":\"01\"}",
                    }));
  ASSERT_EQ(D.Reads.size(), 1u) << "the scenario field names the file, which is no difference";
  EXPECT_EQ(D.Reads[0].Field, "reads[0].data");
  const std::string Text = D.Text();
  // Searching backwards from position 0 can match nowhere but at the start, so the note has to
  // open the text.
  EXPECT_EQ(Text.rfind("A (report) and B (report) compared on what their reports hold: which step decided each option "
                       "byte needs two scenarios\n",
                       0),
            0u)
      << Text;
  EXPECT_NE(Text.find("    allocations:\n      only in A: {\"base\":\"0xf000000\",\"pages\":4096}\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(D.Json()["note"], "saved reports hold no provenance: which step decided each byte needs two scenarios");
}

// Saves a run's report and compares it with the scenario it came from. DiffFiles() tells the two
// kinds of input apart by itself. One saved side is enough to lose the provenance, and that loss
// alone must not count as a difference.
TEST(BoardDiff, AScenarioAgainstItsOwnSavedReportIsEqual) {
  ScratchDirectory Scratch;
  RunResult Run = RunScenario(Named("four-socket.json"), BackendRunOptions());
  std::string Report = Scratch.Write("four-socket.report.json", Run.Report.dump(2));
  BoardDiff D =
      DiffFiles(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/four-socket.json", Report, BackendRunOptions());
  EXPECT_TRUE(D.Equal()) << D.Text();
  EXPECT_EQ(D.InputA, "scenario");
  EXPECT_EQ(D.InputB, "report");
  EXPECT_FALSE(D.Provenance);
}

// As diff and cmp do: equal inputs, status 0 and not a byte on either output, whether the
// boards are given as scenarios, saved reports or one of each.
TEST(BoardDiffCommand, PrintsNothingForEqualBoards) {
  // Holds the two saved reports that the tool runs below read.
  ScratchDirectory Scratch;
  const std::string Scenario = std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/four-socket.json";
  ToolRun Saved = RunTool("reservemem-sim", {Scenario, "--json"});
  ASSERT_EQ(Saved.Status, 0) << Saved.Err;
  // The same bytes under two names, so the file name is all that could tell the inputs apart.
  const std::string A = Scratch.Write("a.json", Saved.Out), B = Scratch.Write("b.json", Saved.Out);
  for (const auto &[Left, Right] : {std::pair{A, B}, std::pair{Scenario, A}}) {
    // Names the pair in a failure message, since both pairs run through the same checks.
    SCOPED_TRACE(Left + " against " + Right);
    ToolRun Run = RunTool("reservemem-sim", {"diff", Left, Right});
    EXPECT_EQ(Run.Status, 0);
    EXPECT_EQ(Run.Out, "");
    EXPECT_EQ(Run.Err, "");
  }
}

// The bad input comes first in one case and second in another, so the message has to name the file
// at fault and not merely the first one.
TEST(BoardDiff, InputsThatCannotBeUsedAreNamed) {
  ScratchDirectory Scratch;
  // "boot" is one letter short of the real key, which is what brings up the suggestion.
  std::string Bad = Scratch.Write("bad.json", R"({"boot": 2})");
  // The report has its schema version but a number where the list of boots belongs.
  std::string BadReport = Scratch.Write("bad-report.json", R"({"schemaVersion": 1, "boots": 3})");
  std::string Good = std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/two-boots.json";
  struct Case {
    std::string A, B;
    std::string Message;
  };
  // "-" stands for standard input, which can be read once, so giving it twice is refused. The
  // missing file lies in the fresh scratch directory, where nothing creates it.
  for (const Case &C : {Case{Bad, Good, "bad.json: boot: unknown key (did you mean \"boots\"?)"},
                        Case{Good, BadReport, "bad-report.json: a saved report needs a \"boots\" list"},
                        Case{"-", "-", "diff: only one of the two inputs can be standard input"},
                        Case{Good, Scratch.Path() + "/missing.json", "missing.json: cannot read the file"}}) {
    try {
      DiffFiles(C.A, C.B, BackendRunOptions());
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << C.Message;
    } catch (const std::runtime_error &Error) {
      // Looks for a part of the text, because the message may put the file's directory before its
      // name.
      EXPECT_NE(std::string(Error.what()).find(C.Message), std::string::npos) << Error.what();
    }
  }
}

}  // namespace
}  // namespace reservemem::test
