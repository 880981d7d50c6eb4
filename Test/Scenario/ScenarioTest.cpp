// Scenario files: the merge rules, and bad files refused with a message naming the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// One row of the refusal table: Name becomes the test's suffix, so it must be unique and hold only
// letters, digits and underscores. Scenario goes to ScenarioFromJson, and Path is compared with
// the start of the error's text, so it may stop at the key or go on into the message, as "bogus:
// unknown key" does.
struct BadScenario {
  const char *Name;
  json Scenario;
  const char *Path;  // the message names this key
};

class BadScenarios : public ::testing::TestWithParam<BadScenario> {};

// FAIL() records the failure and returns from the test, so a scenario that is accepted never
// reaches the handler. An exception of another type is not caught here, and googletest reports it
// as a failure.
TEST_P(BadScenarios, AreRefusedWithAMessageNamingTheKey) {
  const BadScenario &Case = GetParam();
  try {
    ScenarioFromJson(Case.Scenario);
    FAIL() << "accepted " << Case.Scenario.dump();
  } catch (const ScenarioError &Error) {
    // rfind with position 0 can match only at index 0, which makes this a "starts with" test. A
    // message that mentions the key further on, after other text, does not pass.
    EXPECT_EQ(std::string(Error.what()).rfind(Case.Path, 0), 0u) << Error.what();
  }
}

// Many rows sit just past a limit. Three bytes at offset 18 end at 21 in a namespace of 20. Two
// pages from 0x1000000 end at 0x1002000, so a range at 0x1001000 overlaps them, and the later
// entry is the one named. For the firmware region, 0x4000 free pages from 0x70000000 reach only
// 0x74000000; the rest up to 0x77FFFFFF is "used". In these initializers a list of string-first
// pairs becomes an object, so a list of objects needs one more pair of braces.
INSTANTIATE_TEST_SUITE_P(
    Table, BadScenarios,
    ::testing::Values(
        BadScenario{"UnknownTopKey", {{"bogus", 1}}, "bogus: unknown key"},
        BadScenario{"UnknownNestedKey", {{"firmware", {{"consoleout", true}}}}, "firmware.consoleout"},
        BadScenario{"UnknownBoardKey", {{"board", {{"toaster", 1}}}}, "board.toaster"},
        BadScenario{"WrongType", {{"firmware", {{"hii", "yes"}}}}, "firmware.hii"},
        BadScenario{"BadExtends", {{"extends", "laptop"}}, "extends"},
        BadScenario{"MalformedGuid", {{"hobs", {{{"guid", "1234"}}}}}, "hobs[0].guid"},
        BadScenario{"BadHex",
                    {{"namespaces", {{"Setup", {{"bytes", {{"286", "0g"}}}}}}}},
                    "namespaces.Setup.bytes.286"},
        BadScenario{"OddHex",
                    {{"hobs", {{{"guid", "B87AA73F-DCB3-4533-8398-6C1284272840"}, {"data", "012"}}}}},
                    "hobs[0].data"},
        BadScenario{"BytesPastTheNamespace",
                    {{"namespaces", {{"MemBootHealthConfig", {{"bytes", {{"18", "01 02 03"}}}}}}}},
                    "namespaces.MemBootHealthConfig.bytes.18"},
        BadScenario{"UnknownNamespace", {{"namespaces", {{"Setp", json::object()}}}}, "namespaces.Setp"},
        BadScenario{"NegativeNumber", {{"boots", -1}}, "boots"},
        BadScenario{"NumberOutOfRange", {{"firmware", {{"tpl", 32}}}}, "firmware.tpl"},
        BadScenario{"NotANumber", {{"cpu", {{"cpuidEax", "0xZZ"}}}}, "cpu.cpuidEax"},
        BadScenario{"UnalignedMemory",
                    {{"memory", {{{"base", "0x1000800"}, {"pages", 1}, {"type", "free"}}}}},
                    "memory[0].base"},
        BadScenario{"MemoryTypeUnknown",
                    {{"memory", {{{"base", "0x1000000"}, {"pages", 1}, {"type", "fast"}}}}},
                    "memory[0].type"},
        BadScenario{"OverlappingMemory",
                    {{"memory",
                      {{{"base", "0x1000000"}, {"pages", 2}, {"type", "free"}},
                       {{"base", "0x1001000"}, {"pages", 1}, {"type", "used"}}}}},
                    "memory[1]"},
        BadScenario{"RamOverThePciExpressWindow",
                    {{"memory", {{{"base", "0x7FFFF000"}, {"pages", 2}, {"type", "free"}}}}},
                    "memory[0]: RAM cannot overlap the PCI Express window"},
        BadScenario{"RamOverTheLogWindow",
                    {{"memory", {{{"base", "0x94C00000"}, {"pages", 1}, {"type", "used"}}}}},
                    "memory[0]: RAM cannot overlap the log window"},
        BadScenario{"MemoryPastTheTopOfTheAddressSpace",
                    {{"memory", {{{"base", "0xFFFFFFFFFFFFF000"}, {"pages", 2}, {"type", "reserved"}}}}},
                    "memory[0]: runs past the top"},
        BadScenario{"NoFreeRamUnderTheFirmwareRegion",
                    {{"memory",
                      {{{"base", "0x1000000"}, {"pages", "0x1000"}, {"type", "free"}},
                       {{"base", "0x70000000"}, {"pages", "0x4000"}, {"type", "free"}},
                       {{"base", "0x74000000"}, {"pages", "0x4000"}, {"type", "used"}}}}},
                    "memory: the board's firmware region (0x70000000 to 0x77FFFFFF) must lie in free RAM"},
        BadScenario{"PcdKeyWithoutToken", {{"pcds", {{"A9F8D54E-1107-4F0A-ADD0-4587E7A4A735", 1}}}}, "pcds.A9F8D54E"},
        BadScenario{"PlatformIdTooBig", {{"platformId", 0x10000}}, "platformId"},
        BadScenario{"ReadWithoutSize", {{"reads", {{{"namespace", "Setup"}, {"offset", 1}}}}}, "reads[0].size"},
        // A read may name any GUID, but a misspelt name is still one.
        BadScenario{"ReadOfAMisspeltNamespace",
                    {{"reads", {{{"namespace", "Setp"}, {"offset", 0}, {"size", 1}}}}},
                    "reads[0].namespace: unknown namespace \"Setp\" (did you mean \"Setup\"?)"},
        BadScenario{"ReadOfAGuidOneDigitShort",
                    {{"reads", {{{"namespace", "12345678-9ABC-DEF0-1234-56789ABCDEF"}, {"offset", 0}, {"size", 1}}}}},
                    "reads[0].namespace: unknown namespace"},
        BadScenario{"ClearToSendPastAnHour",
                    {{"board", {{"uarts", {{"com1", {{"clearToSendAfterMicroseconds", "3600000001"}}}}}}}},
                    "board.uarts.com1.clearToSendAfterMicroseconds"},
        BadScenario{"SerialIoHandleWithAnUnknownKey",
                    {{"board", {{"usbSerial", {{"before", {{{"deviceType", "none"}, {"rev", 1}}}}}}}}},
                    "board.usbSerial.before[0].rev"},
        BadScenario{"SerialIoRevisionPast32Bits",
                    {{"board", {{"usbSerial", {{"after", {{{"revision", "0x100000000"}}}}}}}}},
                    "board.usbSerial.after[0].revision"},
        BadScenario{"VariableWithoutGuid", {{"variables", {{{"name", "X"}, {"data", "01"}}}}}, "variables[0].guid"},
        BadScenario{"OverrideRecordWithoutValue",
                    {{"staticOverrides",
                      {{"map", {{{"namespace", "Setup"}, {"records", {{{"offset", 1}, {"size", 1}}}}}}}}}},
                    "staticOverrides.map[0].records[0].value"}),
    [](const ::testing::TestParamInfo<BadScenario> &Info) { return std::string(Info.param.Name); });

TEST(ScenarioMerge, MapsMergeByEntryListsReplaceAndNullRemoves) {
  // The base has one sample of each kind of value: a map, a list, a plain value, and a map inside
  // a map.
  json Base = {{"pcds", {{"A:1", 1}, {"A:2", 2}}},
               {"memory", {{{"base", 1}}, {{"base", 2}}}},
               {"platformId", 5},
               {"cpu", {{"bsp", true}, {"msrs", {{"1536", 1}}}}}};
  // The overlay removes one entry and adds another in pcds, gives a shorter list, sets a plain
  // value to null, and touches only the inner map of cpu.
  json Overlay = {{"pcds", {{"A:2", nullptr}, {"A:3", 3}}},
                  {"memory", {{{"base", 9}}}},
                  {"platformId", nullptr},
                  {"cpu", {{"msrs", {{"1556", 2}}}}}};
  // The merge is called by itself, without the decoder, so keys as short as "A:1" will do here.
  json Merged = MergeScenario(Base, Overlay);
  // A:1 comes from the base, the null takes A:2 out, and A:3 is added. The parentheses keep the
  // preprocessor from splitting the macro's argument at the commas inside the braces.
  EXPECT_EQ(Merged["pcds"], (json{{"A:1", 1}, {"A:3", 3}}));
  // The overlay's single range stands alone; appending would give three entries and merging by
  // index two.
  EXPECT_EQ(Merged["memory"].size(), 1u);
  EXPECT_TRUE(Merged["platformId"].is_null()) << "a null service key removes the service, not the key";
  // The overlay's cpu has no bsp, so this value survives only if the merge goes down into cpu
  // instead of replacing it.
  EXPECT_EQ(Merged["cpu"]["bsp"], true);
  EXPECT_EQ(Merged["cpu"]["msrs"], (json{{"1536", 1}, {"1556", 2}}));
}

// An attribute's value is one value, whatever its form: given again over the base, it
// replaces the base's (the fuzzer found a string over the default board's hex refused).
TEST(ScenarioMerge, AnAttributeGivenAgainReplacesTheBasesValueWhole) {
  // Merging A by entry would leave both "hex" and "string" in one attribute, a form the decoder
  // refuses. B tries the opposite direction, from a string with a status to hex.
  json Base = {{"attributes", {{"A", {{"hex", "01"}}}, {"B", {{"string", "On"}, {"status", "0x8000000000000003"}}}}},
               {"secondaryAttributes", {{"C", {{"hex", "02"}}}}}};
  json Overlay = {{"attributes", {{"A", {{"string", "R"}, {"nul", false}}}, {"B", {{"hex", "00"}}}}},
                  {"secondaryAttributes", {{"C", {{"string", "Off"}}}}}};
  json Merged = MergeScenario(Base, Overlay);
  // B's old status must go along with its string; left behind, it would attach the base's error to
  // the new hex value.
  EXPECT_EQ(Merged["attributes"], (json{{"A", {{"string", "R"}, {"nul", false}}}, {"B", {{"hex", "00"}}}}));
  EXPECT_EQ(Merged["secondaryAttributes"], (json{{"C", {{"string", "Off"}}}}));
  // The default board gives NvdimmErrInj as hex.
  EXPECT_NO_THROW(ScenarioFromJson({{"attributes", {{"NvdimmErrInj", {{"string", "R"}, {"nul", false}}}}}}));
}

TEST(ScenarioMerge, TheDefaultBoardIsTheBareBoardPlusItsFile) {
  // An empty scenario names no "extends", and that selects the default board.
  Scenario Default = ScenarioFromJson(json::object());
  Scenario Bare = ScenarioFromJson({{"extends", "bare"}});
  EXPECT_EQ(Default.Board.PlatformId, BoardConfig::PlatformIdMode::Value);
  EXPECT_EQ(Bare.Board.PlatformId, BoardConfig::PlatformIdMode::Absent);
  EXPECT_FALSE(Bare.Board.Overrides.has_value());
  EXPECT_TRUE(Bare.Board.Namespaces.empty()) << "every namespace HOB present and zero";
  // Bytes is keyed by numeric offset, so the file's text key "286" is found as 286. at() throws
  // when an entry is missing, which fails the test instead of comparing with an empty value.
  EXPECT_EQ(Default.Board.Namespaces.at("Setup").Bytes.at(286), std::vector<uint8_t>{1});
  // An override of one byte keeps the default board's other Setup bytes.
  Scenario Changed = ScenarioFromJson({{"namespaces", {{"Setup", {{"bytes", {{"295", "02"}}}}}}}});
  // Offset 286 is absent from the scenario above, so its 1 can only have come from the default
  // board: "bytes" merges by offset and is not replaced whole.
  EXPECT_EQ(Changed.Board.Namespaces.at("Setup").Bytes.at(286), std::vector<uint8_t>{1});
  EXPECT_EQ(Changed.Board.Namespaces.at("Setup").Bytes.at(295), std::vector<uint8_t>{2});
}

// Runs the built tool as a separate process, since the exit status and the printed message are
// what a calling script sees.
TEST(ScenarioTool, AnUnusableScenarioExitsWithStatus2AndNamesTheKey) {
  // Each test process writes its own file: the suite runs once per backend, in parallel.
  std::string Path = std::string(RESERVEMEM_BUILD_DIR) + "/bad-scenario-" + std::to_string(getpid()) + ".json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it. The text "high" stands where a number is required.
  std::ofstream(Path) << R"({"firmware": {"tpl": "high"}})";
  // popen's pipe carries only standard output, so standard error is joined to it for the message
  // to be caught whichever stream it uses.
  std::string Command = std::string(RESERVEMEM_BUILD_DIR) + "/Tools/reservemem-sim " + Path + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Output;
  char Buffer[256];
  while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr) Output += Buffer;
  // The output is read to its end first, so the tool cannot block on a full pipe while pclose
  // waits for it. The result is a wait status, from which WEXITSTATUS takes the exit code.
  int Status = pclose(Pipe);
  // A shell that cannot find the tool exits with 127, so a missing binary fails here too.
  EXPECT_EQ(WEXITSTATUS(Status), 2);
  EXPECT_NE(Output.find("firmware.tpl"), std::string::npos) << Output;
  // The checks above are EXPECTs, which let the test go on, so the file is removed even when they
  // fail.
  std::remove(Path.c_str());
}

}  // namespace
}  // namespace reservemem
