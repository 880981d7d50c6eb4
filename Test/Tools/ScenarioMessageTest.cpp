// What reservemem-sim says about a scenario file it cannot use: status 2 and one line that
// names the file, the key's path and the fault, with the closest known name for a near
// miss; integers are read exactly and duplicate keys are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Support/ToolRun.h"

namespace reservemem {
namespace {

// Feeds reservemem-sim scenarios with one fault each and compares the whole of standard error with
// the expected line. Each row holds the scenario's text and the end of the message; the test
// writes the text to a file, runs the tool on it and puts the path in front of the message.
// Because the comparison is exact, a change to the wording, the quoting or the suggested name
// shows up here. A last test takes the other way in, a scenario from standard input that is
// accepted, and reads the JSON report to check names of statuses and reads at the edge of 64 bits.
struct MessageCase {
  const char *Name;
  const char *Text;     // the scenario file
  const char *Message;  // after "reservemem-sim: FILE: "
};

// Keeps GoogleTest from printing the row as raw bytes, which here would be mere pointer values.
void PrintTo(const MessageCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ScenarioMessages : public ::testing::TestWithParam<MessageCase> {};

// No options are passed, so the scenario file alone decides the outcome.
TEST_P(ScenarioMessages, NameTheFileTheKeyAndTheFault) {
  const MessageCase &Case = GetParam();
  test::ScratchDirectory Scratch;
  // The file is named after the row, so UnknownKey is written as UnknownKey.json and a failure
  // shows at once which scenario the tool was reading.
  std::string Path = Scratch.Write(std::string(Case.Name) + ".json", Case.Text);
  test::ToolRun Run = test::RunTool("reservemem-sim", {Path});
  EXPECT_EQ(Run.Status, 2);
  EXPECT_EQ(Run.Err, "reservemem-sim: " + Path + ": " + Case.Message + "\n");
  // The fault has to be found before anything is reported; a partial summary on standard output
  // would fail here.
  EXPECT_EQ(Run.Out, "");
}

// A value is echoed as the scenario wrote it, quotes included, and the limit follows its notation:
// 32 is refused with "at most 31", "0x20" with "at most 0x1f". 18446744073709551616 is 2 to the
// 64th, one more than fits, so a reader that went through a double or wrapped to 0 would be
// caught. A negative number is called negative however large it is. The base 0x1000800 leaves a
// remainder of 0x800, or 2048, when divided by 4096.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioMessages,
    ::testing::Values(
        MessageCase{"UnknownKey", R"({"boot": 2})", R"(boot: unknown key (did you mean "boots"?))"},
        MessageCase{"UnknownKeyNearNothing", R"({"toaster": 1})", "toaster: unknown key"},
        MessageCase{"KeyInTheWrongCase", R"({"firmware": {"consoleout": true}})",
                    R"(firmware.consoleout: unknown key (did you mean "consoleOut"?))"},
        MessageCase{"UnknownBoardKey", R"({"board": {"uart": {}}})",
                    R"(board.uart: unknown key (did you mean "uarts"?))"},
        MessageCase{"UnknownDeviceKey", R"({"board": {"hsiox": {"presense": 1}}})",
                    R"(board.hsiox.presense: unknown key (did you mean "presence"?))"},
        MessageCase{"UnknownNamespace", R"({"namespaces": {"Setp": {}}})",
                    R"(namespaces.Setp: unknown namespace "Setp" (did you mean "Setup"?))"},
        MessageCase{"UnknownNamespaceOfARead", R"({"reads": [{"namespace": "PchSetpu", "offset": 0, "size": 1}]})",
                    R"(reads[0].namespace: unknown namespace "PchSetpu" (did you mean "PchSetup"?))"},
        MessageCase{"DuplicateKey", R"({"boots": 1, "boots": 2})", "boots: duplicate key"},
        MessageCase{"DuplicateNestedKey", R"({"namespaces": {"Setup": {"bytes": {"286": "01", "286": "00"}}}})",
                    "namespaces.Setup.bytes.286: duplicate key"},
        MessageCase{"DuplicateKeyInAList",
                    R"({"reads": [{"namespace": "Setup", "offset": 0, "size": 1}, {"offset": 1, "offset": 2}]})",
                    "reads[1].offset: duplicate key"},
        MessageCase{"Fraction", R"({"boots": 2.5})", "boots: 2.5 is not an integer"},
        MessageCase{"FractionInAString", R"({"boots": "2.5"})", R"(boots: "2.5" is not an integer)"},
        MessageCase{"Exponent", R"({"boots": 1e2})", "boots: 1e2 is not an integer"},
        MessageCase{"BadHexDigits", R"({"cpu": {"cpuidEax": "0xZZ"}})", R"(cpu.cpuidEax: "0xZZ" is not an integer)"},
        MessageCase{"SignedString", R"({"boots": "+2"})", R"(boots: "+2" is not an integer)"},
        MessageCase{"NegativeString", R"({"boots": "-1"})", "boots: must not be negative"},
        MessageCase{"IntegerBeyond64Bits",
                    R"({"reads": [{"namespace": "Setup", "offset": 18446744073709551616, "size": 1}]})",
                    "reads[0].offset: 18446744073709551616 is out of range (at most 18446744073709551615)"},
        MessageCase{"NegativeBeyond64Bits", R"({"boots": -99999999999999999999})", "boots: must not be negative"},
        MessageCase{"DecimalStringBeyond64Bits",
                    R"({"reads": [{"namespace": "Setup", "offset": "18446744073709551616", "size": 1}]})",
                    R"(reads[0].offset: "18446744073709551616" is out of range (at most 18446744073709551615))"},
        MessageCase{"EighteenHexDigits",
                    R"({"reads": [{"namespace": "Setup", "offset": "0x123456789012345678", "size": 1}]})",
                    R"(reads[0].offset: "0x123456789012345678" is out of range (at most 0xffffffffffffffff))"},
        MessageCase{"OutOfRangeForTheKey", R"({"firmware": {"tpl": 32}})",
                    "firmware.tpl: 32 is out of range (at most 31)"},
        MessageCase{"HexOutOfRangeForTheKey", R"({"firmware": {"tpl": "0x20"}})",
                    R"(firmware.tpl: "0x20" is out of range (at most 0x1f))"},
        MessageCase{"MisspeltStatus", R"({"staticOverrides": {"status": "EFI_NOT_FUOND"}})",
                    R"(staticOverrides.status: "EFI_NOT_FUOND" is not a status name (did you mean "EFI_NOT_FOUND"?))"},
        MessageCase{"NoStatusAtAll", R"({"board": {"usbSerial": {"writeStatus": "BROKEN"}}})",
                    R"(board.usbSerial.writeStatus: "BROKEN" is not a status name such as "EFI_NOT_FOUND")"},
        MessageCase{"BoardThatCannotBeBuilt", R"({"memory": [{"base": "0x1000800", "pages": 1, "type": "free"}]})",
                    "memory[0].base: must be a multiple of 4096"}),
    [](const ::testing::TestParamInfo<MessageCase> &Info) { return std::string(Info.param.Name); });

// Status names are taken wherever a status is given, and a scenario can come from
// standard input (the report names it "-").
TEST(ScenarioInput, StandardInputWithStatusNamesAndTheRangeChecksEdges) {
  // Both reads overflow if offset and size are simply added in 64 bits: 0xffffffffffffffff + 2
  // wraps to 1, and 1 + 0xffffffffffffffff wraps to 0. Either sum would look as if it lay inside
  // the namespace, so a range check written that way would let them through.
  const char *Text = R"({
    "staticOverrides": {"status": "EFI_NOT_FOUND", "map": []},
    "board": {"usbSerial": {"present": true, "writeStatus": "EFI_DEVICE_ERROR"}},
    "attributes": {"CorErrLogging": {"string": "Enabled", "status": "EFI_NOT_READY"}},
    "reads": [{"namespace": "Setup", "offset": "0xffffffffffffffff", "size": 2},
              {"namespace": "Setup", "offset": 1, "size": "0xffffffffffffffff"}]
  })";
  test::ToolRun Run = test::RunTool("reservemem-sim", {"-", "--json"}, std::string(Text));
  // Asserted, not just expected, because the parse below throws on output that is not JSON.
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  nlohmann::json Report = nlohmann::json::parse(Run.Out);
  EXPECT_EQ(Report["scenario"], "-");
  // The size is checked first so that the loop cannot pass by running over an empty list and the
  // indexes below exist.
  ASSERT_EQ(Report["reads"].size(), 2u);
  // The run still ends with status 0: a refused read is a result in the report, not a failure of
  // the tool.
  for (const nlohmann::json &Read : Report["reads"]) {
    EXPECT_EQ(Read["status"]["name"], "EFI_INVALID_PARAMETER") << Read.dump();
  }
  // The JSON library keeps unsigned integers as 64-bit values, so this comparison is exact; a
  // number that had passed through a double would come back rounded.
  EXPECT_EQ(Report["reads"][0]["offset"], UINT64_MAX);
  EXPECT_EQ(Report["reads"][1]["size"], UINT64_MAX);
  // The size asked for is reported unchanged while the buffer stays at 1826 bytes, so memory is
  // not set aside by a number the scenario chose.
  EXPECT_EQ(Report["reads"][1]["bufferSize"], 1826) << "the buffer holds at most the namespace";
}

}  // namespace
}  // namespace reservemem
