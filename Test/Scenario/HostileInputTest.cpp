// Scenario files and saved reports written to cost the tool more than they are worth: deep
// nesting, names of megabytes, one key spelt two ways, characters that would move the
// terminal. reservemem-sim refuses each with status 2 and one short line that names the
// key's path, or takes it at the cost of any other file of its size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Scenario/Scenario.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

std::string Repeated(const std::string &Text, size_t Count) {
  std::string Out;
  Out.reserve(Text.size() * Count);
  for (size_t Index = 0; Index < Count; Index++) Out += Text;
  return Out;
}

// {"KEY": [[[...]]]} with Depth lists (or {"a": {"a": ...}} objects) inside KEY.
std::string NestedLists(const std::string &Key, size_t Depth) {
  return "{\"" + Key + "\": " + Repeated("[", Depth) + Repeated("]", Depth) + "}";
}
std::string NestedObjects(const std::string &Key, size_t Depth) {
  return "{\"" + Key + "\": " + Repeated("{\"a\": ", Depth) + "1" + Repeated("}", Depth) + "}";
}

const std::string kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
const std::string kPcdSpace = "A9F8D54E-1107-4F0A-ADD0-4587E7A4A735";
const std::string kLongName = Repeated("x", 60000);
// What a message shows of kLongName.
const std::string kLongNameShown = Repeated("x", 40) + "\xE2\x80\xA6(60000 characters)";

struct HostileCase {
  std::string Name;
  std::string Text;     // the file
  int Status;           // reservemem-sim FILE --json
  std::string Message;  // after "reservemem-sim: FILE: " (status 2), or nothing
};

void PrintTo(const HostileCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HostileScenarioInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileScenarioInput, CostsWhatItIsWorth) {
  const HostileCase &Case = GetParam();
  test::ScratchDirectory Scratch;
  const std::string Path = Scratch.Write(Case.Name + ".json", Case.Text);
  test::ToolRun Run = test::RunTool("reservemem-sim", {Path, "--json"});
  EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
  if (Case.Status == 2) {
    EXPECT_EQ(Run.Err, "reservemem-sim: " + Path + ": " + Case.Message + "\n");
    EXPECT_EQ(Run.Out, "");
  } else {
    EXPECT_EQ(Run.Err, "");
    EXPECT_TRUE(json::accept(Run.Out));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileScenarioInput,
    ::testing::Values(
        // Nesting: refused at the 257th level as the file is read, naming where it began.
        HostileCase{"TenThousandListsDeep", NestedLists("description", 10000), 2,
                    "description[0][0][0][0][0][0][0][0][0][0\xE2\x80\xA6: nested deeper than 256 levels"},
        HostileCase{"AHundredThousandObjectsDeep", NestedObjects("description", 100000), 2,
                    "description.a.a.a.a.a.a.a.a.a.a.a.a.a.a.\xE2\x80\xA6: nested deeper than 256 levels"},
        HostileCase{"DeepUnderCmos", "{\"board\": {\"cmos\": " + Repeated("[", 30000) + Repeated("]", 30000) + "}}", 2,
                    "board.cmos[0][0][0][0][0][0][0][0][0][0]\xE2\x80\xA6: nested deeper than 256 levels"},
        HostileCase{"DeepInAList", "{\"reads\": [1, " + Repeated("[", 300) + Repeated("]", 300) + "]}", 2,
                    "reads[1][0][0][0][0][0][0][0][0][0][0][0\xE2\x80\xA6: nested deeper than 256 levels"},
        // The file's object is the first level: 255 more are the most a value may nest.
        HostileCase{"DeepestNestingTaken", NestedLists("description", 255), 0, ""},
        HostileCase{"OneLevelTooDeep", NestedLists("description", 256), 2,
                    "description[0][0][0][0][0][0][0][0][0][0\xE2\x80\xA6: nested deeper than 256 levels"},
        // Long names: no suggestion is looked for, and the message shows their start.
        HostileCase{"LongUnknownKey", "{\"" + kLongName + "\": 1}", 2, kLongNameShown + ": unknown key"},
        HostileCase{"MegabyteUnknownKey", "{\"board\": {\"" + Repeated("uarts", 200000) + "\": 1}}", 2,
                    "board." + Repeated("uarts", 8) + "\xE2\x80\xA6(1000000 characters): unknown key"},
        HostileCase{"LongNamespaceName", "{\"namespaces\": {\"" + kLongName + "\": {}}}", 2,
                    "namespaces." + kLongNameShown + ": unknown namespace \"" + kLongNameShown + "\""},
        HostileCase{"LongNumberKey", "{\"cpu\": {\"msrs\": {\"" + Repeated("1", 60000) + "\": 1}}}", 2,
                    "cpu.msrs." + Repeated("1", 40) + "\xE2\x80\xA6(60000 characters): \"" + Repeated("1", 40) +
                        "\xE2\x80\xA6(60000 characters)\" is out of range (at most 4294967295)"},
        HostileCase{"LongFraction", "{\"boots\": 0." + Repeated("0", 60000) + "1}", 2,
                    "boots: 0." + Repeated("0", 38) + "\xE2\x80\xA6(60003 characters) is not an integer"},
        HostileCase{"LongNumberBeyondADouble", "{\"boots\": " + Repeated("9", 60000) + "}", 2,
                    "not valid JSON ([json.exception.out_of_range.406] number overflow parsing '" + Repeated("9", 40) +
                        "\xE2\x80\xA6(60000 characters)')"},
        HostileCase{"LongDescriptionTaken", "{\"description\": \"" + kLongName + "\"}", 0, ""},
        // A near miss still gets its suggestion.
        HostileCase{"NearMiss", R"({"bots": 1})", 2, R"(bots: unknown key (did you mean "boots"?))"},
        // Two spellings of one key are a duplicate like any other.
        HostileCase{"OffsetInDecimalAndHex", R"({"namespaces": {"Setup": {"bytes": {"1000": "01", "0x3E8": "02"}}}})",
                    2, R"(namespaces.Setup.bytes.1000: duplicate key ("0x3E8" is the same offset))"},
        HostileCase{"NamespaceByNameAndGuid", "{\"namespaces\": {\"Setup\": {}, \"" + kSetupGuid + "\": {}}}", 2,
                    "namespaces.Setup: duplicate key (\"" + kSetupGuid + "\" is the same namespace)"},
        HostileCase{"PcdTokenInDecimalAndHex", "{\"pcds\": {\"" + kPcdSpace + ":2\": 1, \"" + kPcdSpace + ":0x2\": 0}}",
                    2, "pcds." + kPcdSpace + ":2: duplicate key (\"" + kPcdSpace + ":0x2\" is the same PCD)"},
        HostileCase{"PcdTokenSpaceInTwoCases",
                    "{\"pcds\": {\"" + kPcdSpace + ":2\": 1, \"a9f8d54e-1107-4f0a-add0-4587e7a4a735:2\": 0}}", 2,
                    "pcds.a9f8d54e-1107-4f0a-add0-4587e7a4a735:2: duplicate key (\"" + kPcdSpace +
                        ":2\" is the same PCD)"},
        HostileCase{"CmosIndexInHexAndDecimal", R"({"board": {"cmos": {"0x7A": "0x00", "122": "0x42"}}})", 2,
                    R"(board.cmos.122: duplicate key ("0x7A" is the same number))"},
        HostileCase{"MsrInHexAndDecimal", R"({"cpu": {"msrs": {"0x10": 1, "16": 2}}})", 2,
                    R"(cpu.msrs.16: duplicate key ("0x10" is the same MSR))"},
        // The same text twice is refused by the reader, as before.
        HostileCase{"SameSpellingTwice", R"({"cpu": {"msrs": {"16": 1, "16": 2}}})", 2, "cpu.msrs.16: duplicate key"},
        // A range may end at the top of the address space, not one page past it.
        HostileCase{"RangeEndingAtTheTop",
                    R"({"memory": [{"base": "0x70000000", "pages": "0x8000", "type": "free"},
                                   {"base": "0xFFFFFFFFFFFFF000", "pages": 1, "type": "reserved"}]})",
                    0, ""},
        HostileCase{"RangePastTheTop",
                    R"({"memory": [{"base": "0x70000000", "pages": "0x8000", "type": "free"},
                                   {"base": "0xFFFFFFFFFFFFF000", "pages": 2, "type": "reserved"}]})",
                    2, "memory[1]: runs past the top of the 64-bit address space"},
        HostileCase{"OverlapNamesBothRanges",
                    R"({"memory": [{"base": "0x1000000", "pages": 2, "type": "free"},
                                   {"base": "0x70000000", "pages": "0x8000", "type": "free"},
                                   {"base": "0x1001000", "pages": 1, "type": "used"}]})",
                    2, "memory[2]: overlaps memory[0] (0x1000000 to 0x1001FFF)"},
        // Control and bidirectional characters from the file are shown escaped.
        HostileCase{"KeyWithControlAndBidiCharacters", R"({"boots\u202e\u001b[2J": 1})", 2,
                    R"(boots\u202e\x1b[2J: unknown key)"},
        HostileCase{"ValueWithAnIsolate", R"({"extends": "bare\u2066"})", 2,
                    R"(extends: "bare\u2066" is not a base board (default or bare))"},
        HostileCase{"NamespaceValueWithControls",
                    R"({"reads": [{"namespace": "Set\u0007up\u009b", "offset": 0, "size": 1}]})", 2,
                    R"(reads[0].namespace: unknown namespace "Set\x07up\u009b")"},
        HostileCase{"HexDigitThatIsNoCharacterOfASCII",
                    R"({"hobs": [{"guid": "B87AA73F-DCB3-4533-8398-6C1284272840", "data": "0é"}]})", 2,
                    "hobs[0].data: '\xC3\xA9' is not a hex digit"},
        HostileCase{"BytesThatAreNotUtf8", "{\"caf\xE9\": 1}", 2,
                    "not valid JSON ([json.exception.parse_error.101] parse error at line 1, column 7: syntax error "
                    "while parsing object key - invalid string: ill-formed UTF-8 byte; last read: '\"caf\\xe9\"'; "
                    "expected string literal)"},
        // Numbers are shown as written.
        HostileCase{"ExponentAsWritten", R"({"boots": 1e0})", 2, "boots: 1e0 is not an integer"},
        HostileCase{"FractionAsWritten", R"({"boots": -1.50E3})", 2, "boots: -1.50E3 is not an integer"},
        HostileCase{"ExponentUnderAnUnknownKey", R"({"toaster": 2E1})", 2, "toaster: 2E1 is not an integer"},
        HostileCase{"FractionForAWholeFile", "1.5", 2, "1.5 is not an integer"},
        // boots: 1 to 100, as the schema says.
        HostileCase{"MostBoots", R"({"boots": "0x64"})", 0, ""},
        HostileCase{"TooManyBoots", R"({"boots": 101})", 2, "boots: 101 is out of range (at most 100)"},
        HostileCase{"NoBoots", R"({"boots": 0})", 2, "boots: at least 1"}),
    [](const ::testing::TestParamInfo<HostileCase> &Info) { return Info.param.Name; });

// diff reads saved reports with the same reader: a deep one is refused with its file named.
TEST(HostileReportInput, DiffRefusesADeepReportNamingItsFile) {
  test::ScratchDirectory Scratch;
  const std::string Deep = Scratch.Write("deep.json", "{\"schemaVersion\": 1, \"boots\": " + Repeated("[", 100000) +
                                                          Repeated("]", 100000) + "}");
  const std::string Other = Scratch.Write("other.json", "{}");
  test::ToolRun Run = test::RunTool("reservemem-sim", {"diff", Deep, Other});
  EXPECT_EQ(Run.Status, 2);
  EXPECT_EQ(Run.Err, "reservemem-sim diff: " + Deep +
                         ": boots[0][0][0][0][0][0][0][0][0][0][0][0\xE2\x80\xA6: nested deeper than 256 levels\n");
}

// A report's keys and values reach the diff's lines escaped.
TEST(HostileReportInput, DiffShowsAReportsControlCharactersEscaped) {
  json Report = {{"schemaVersion", 1}, {"boots", json::array({json::object()})}};
  Report["boots"][0]["attributes"] = json::object();
  json Other = Report;
  Report["boots"][0]["attributes"]["Cor\u202eErr"] = "\x1b[31mOn";
  test::ScratchDirectory Scratch;
  test::ToolRun Run = test::RunTool("reservemem-sim", {"diff", Scratch.Write("a.json", Report.dump()),
                                                       Scratch.Write("b.json", Other.dump())});
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_NE(Run.Out.find(R"(attributes.Cor\u202eErr: "\u001b[31mOn" against nothing)"), std::string::npos) << Run.Out;
}

// Over the base board, an entry spelt otherwise replaces the base's entry instead of
// sitting beside it for the JSON library's key order to decide.
struct Respelling {
  const char *Name;
  json Overlay;
  json::json_pointer Map;         // in the resolved scenario
  std::vector<std::string> Keys;  // the map's keys there
};

void PrintTo(const Respelling &Case, std::ostream *Out) { *Out << Case.Name; }

class ScenarioRespelling : public ::testing::TestWithParam<Respelling> {};

TEST_P(ScenarioRespelling, ReplacesTheBasesEntry) {
  const Respelling &Case = GetParam();
  const json Map = ResolveScenario(Case.Overlay)[Case.Map];
  std::vector<std::string> Keys;
  for (const auto &[Key, Value] : Map.items()) Keys.push_back(Key);
  EXPECT_EQ(Keys, Case.Keys) << Map.dump();
}

INSTANTIATE_TEST_SUITE_P(DefaultBoard, ScenarioRespelling,
                         ::testing::Values(
                             // The default board gives CMOS 0x7A (0x42) among four others, and Setup by name.
                             Respelling{"CmosIndexInDecimal",
                                        {{"board", {{"cmos", {{"122", "0x00"}}}}}},
                                        json::json_pointer("/board/cmos"),
                                        {"0x6F", "0x7B", "0x7C", "0x7D", "122"}},
                             Respelling{"NamespaceByGuid",
                                        {{"namespaces", {{kSetupGuid, {{"missing", true}}}}}},
                                        json::json_pointer("/namespaces"),
                                        {kSetupGuid}}),
                         [](const ::testing::TestParamInfo<Respelling> &Info) { return std::string(Info.param.Name); });

TEST(ScenarioRespellingDecoded, AnOffsetInHexReplacesTheDefaultBoardsDecimalOne) {
  // The default board sets Setup byte 286 to 01; 0x11E is the same byte.
  Scenario S = ScenarioFromJson({{"namespaces", {{kSetupGuid, {{"bytes", {{"0x11E", "00"}}}}}}}});
  const NamespaceConfig &Setup = S.Board.Namespaces.at("Setup");
  EXPECT_EQ(Setup.Bytes.at(286), std::vector<uint8_t>{0});
  EXPECT_EQ(Setup.Bytes.size(), ScenarioFromJson(json::object()).Board.Namespaces.at("Setup").Bytes.size())
      << "the default board's other Setup bytes stay";
}

}  // namespace
}  // namespace reservemem
