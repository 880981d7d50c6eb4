// The JSON Schemas of schema/: every scenario file validates, and so does every report
// the tests produce (Support/Schemas.cpp checks each one); a report that lacks a required
// field or has a field of the wrong type does not, nor does a scenario the decoder refuses
// for its shape.
#include <gtest/gtest.h>

#include <filesystem>

#include "Run/Runner.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"
#include "Support/Schemas.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::SchemaErrors;
using test::SchemaKind;

// Lists the .json files directly in Scenarios, without going into subdirectories. Each path
// becomes one test below, so a new scenario file is covered without an edit here.
std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios")) {
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path().string());
  }
  // A directory iterator gives its entries in no particular order; sorting keeps the order of the
  // tests the same on every machine.
  std::sort(Files.begin(), Files.end());
  return Files;
}

class ScenarioSchema : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioSchema, AcceptsTheScenarioFile) {
  // SchemaErrors returns its findings as text, so comparing with the empty string prints them when
  // the file does not validate.
  EXPECT_EQ(SchemaErrors(SchemaKind::Scenario, LoadScenarioFile(GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioSchema, ::testing::ValuesIn(ScenarioFiles()),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           std::string Name = std::filesystem::path(Info.param).stem().string();
                           // Test names may hold only letters, digits and underscores, so a stem
                           // such as "two-boots" becomes "two_boots". Two files whose stems differ
                           // only in such characters would get the same name. The cast matters
                           // because isalnum is undefined for a negative char.
                           for (char &C : Name) C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           return Name;
                         });

struct RefusedScenario {
  const char *Name;
  json Scenario;
};

// Found by argument-dependent lookup, so it must stay in the struct's own namespace; without it
// googletest would print the raw bytes of the row.
void PrintTo(const RefusedScenario &Case, std::ostream *Out) { *Out << Case.Name; }

class ScenarioSchemaRefusals : public ::testing::TestWithParam<RefusedScenario> {};

// Holds the schema and the decoder to the same answer: a row belongs here only if both refuse it.
// A rule that the schema cannot express belongs in the decoder's own table of bad scenarios.
TEST_P(ScenarioSchemaRefusals, MatchTheDecoders) {
  EXPECT_NE(SchemaErrors(SchemaKind::Scenario, GetParam().Scenario), "");
  EXPECT_THROW(ScenarioFromJson(GetParam().Scenario), ScenarioError);
}

// The boots rows lie on either side of the range 1 to 100: 0, 101, and "0x65", which is 101 again,
// so the schema must limit the hex spelling as well as the plain number.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioSchemaRefusals,
    ::testing::Values(
        RefusedScenario{"UnknownKey", {{"boot", 2}}}, RefusedScenario{"UnknownBoardKey", {{"board", {{"toaster", 1}}}}},
        RefusedScenario{"BoolForANumber", {{"boots", true}}}, RefusedScenario{"Fraction", {{"boots", 2.5}}},
        RefusedScenario{"NoBoots", {{"boots", 0}}}, RefusedScenario{"TooManyBoots", {{"boots", 101}}},
        RefusedScenario{"TooManyBootsInHex", {{"boots", "0x65"}}},
        RefusedScenario{"NumberText", {{"cpu", {{"cpuidEax", "0xZZ"}}}}},
        RefusedScenario{"UnknownNamespace", {{"namespaces", {{"Setp", json::object()}}}}},
        RefusedScenario{"BadHex", {{"hobs", {{{"guid", "B87AA73F-DCB3-4533-8398-6C1284272840"}, {"data", "0g"}}}}}},
        RefusedScenario{"ReadWithoutSize", {{"reads", {{{"namespace", "Setup"}, {"offset", 1}}}}}},
        RefusedScenario{"MemoryType", {{"memory", {{{"base", "0x1000000"}, {"pages", 1}, {"type", "fast"}}}}}},
        RefusedScenario{"AttributeHexAndString", {{"attributes", {{"X", {{"hex", "00"}, {"string", "a"}}}}}}},
        RefusedScenario{"UartChip", {{"board", {{"uarts", {{"com1", {{"chip", "8250"}}}}}}}}}),
    [](const ::testing::TestParamInfo<RefusedScenario> &Info) { return std::string(Info.param.Name); });

// The schema takes the boots the tool takes, in every spelling of a number.
TEST(ScenarioSchemaBoots, TakesOneToAHundred) {
  // The text forms are 100, 0x64 = 100, 0X0a = 10 and 007 = 7: decimal or hex, either case of the
  // prefix, and leading zeros.
  for (const json &Boots : {json(1), json(100), json("100"), json("0x64"), json("0X0a"), json("007")}) {
    const json Scenario = {{"boots", Boots}};
    EXPECT_EQ(SchemaErrors(SchemaKind::Scenario, Scenario), "") << Boots;
    EXPECT_NO_THROW(ScenarioFromJson(Scenario)) << Boots;
  }
}

// A report of the default board with two reads, one of them refused.
json SampleReport() {
  // Setup holds 1826 bytes, so one byte at 286 fits and 5000 bytes from 0 do not. The refused read
  // is the second, at /reads/1.
  Scenario S = ScenarioFromJson({{"reads",
                                  {{{"namespace", "Setup"}, {"offset", 286}, {"size", 1}},
                                   {{"namespace", "Setup"}, {"offset", 0}, {"size", 5000}}}}});
  // Each call runs the scenario anew, so a test may change the report it gets without affecting
  // another.
  return RunScenario(S, test::BackendRunOptions()).Report;
}

TEST(ReportSchema, AcceptsAReportWithTheFieldsLaterChangesAdd) {
  json Report = SampleReport();
  // The untouched report must validate first, or an error after the additions could not be blamed
  // on them.
  ASSERT_EQ(SchemaErrors(SchemaKind::Report, Report), "");
  // One unknown field goes in at each open level: the report itself, a boot and a read.
  Report["timeline"] = json::array();
  Report["boots"][0]["sinks"] = json::object();
  Report["reads"][0]["note"] = "x";
  EXPECT_EQ(SchemaErrors(SchemaKind::Report, Report), "") << "the report and its boots and reads are open";
}

// One change to a valid report. Field is a JSON pointer, where a number picks an array element:
// /boots/0/status is the first boot's status. An empty Replacement is not the same as a JSON null,
// which would be written into the field.
struct BrokenReport {
  const char *Name;
  json::json_pointer Field;
  std::optional<json> Replacement;  // nothing: the field is removed
};

void PrintTo(const BrokenReport &Case, std::ostream *Out) { *Out << Case.Name; }

class ReportSchemaRefusals : public ::testing::TestWithParam<BrokenReport> {};

TEST_P(ReportSchemaRefusals, NameTheFault) {
  json Report = SampleReport();
  const BrokenReport &Case = GetParam();
  if (Case.Replacement) {
    Report[Case.Field] = *Case.Replacement;
  } else {
    // erase works on the containing object, so the pointer is split: /boots/0/status gives the
    // parent /boots/0 and the key "status". The key is passed as text, so a row can remove an
    // object's field but not an array's element.
    Report[Case.Field.parent_pointer()].erase(Case.Field.back());
  }
  // The parent is printed because the field itself may be gone by now.
  EXPECT_NE(SchemaErrors(SchemaKind::Report, Report), "") << Report[Case.Field.parent_pointer()].dump();
}

// The pointers rely on what the sample report holds: at least one boot, with an allocation, a
// variable and a memory range, and two reads. If the default board stops producing one of these,
// its row no longer tests the field it names. NoReadStatus uses /reads/1 because a refused read
// must report its status too.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportSchemaRefusals,
    ::testing::Values(BrokenReport{"NoSchemaVersion", "/schemaVersion"_json_pointer, std::nullopt},
                      BrokenReport{"AnotherSchemaVersion", "/schemaVersion"_json_pointer, json(1)},
                      BrokenReport{"NoScenario", "/scenario"_json_pointer, std::nullopt},
                      BrokenReport{"NoImageDigest", "/image/sha256"_json_pointer, std::nullopt},
                      BrokenReport{"ShortImageDigest", "/image/sha256"_json_pointer, json("abc")},
                      BrokenReport{"UnknownImageKind", "/image/kind"_json_pointer, json("arm")},
                      BrokenReport{"NoBoots", "/boots"_json_pointer, std::nullopt},
                      BrokenReport{"NoBootStatus", "/boots/0/status"_json_pointer, std::nullopt},
                      BrokenReport{"StatusAsANumber", "/boots/0/status/value"_json_pointer, json(0)},
                      BrokenReport{"NoHalted", "/boots/0/halted"_json_pointer, std::nullopt},
                      BrokenReport{"AllocationsAsAnObject", "/boots/0/allocations"_json_pointer, json::object()},
                      BrokenReport{"AllocationWithoutPages", "/boots/0/allocations/0/pages"_json_pointer, std::nullopt},
                      BrokenReport{"VariableDataNotHex", "/boots/0/variables/0/data"_json_pointer, json("0x01")},
                      BrokenReport{"NoConsole", "/boots/0/console"_json_pointer, std::nullopt},
                      BrokenReport{"NegativeCount", "/boots/0/variableWrites"_json_pointer, json(-1)},
                      BrokenReport{"NoMemoryMap", "/boots/0/memoryMap"_json_pointer, std::nullopt},
                      BrokenReport{"MemoryRangeWithoutOwner", "/boots/0/memoryMap/0/image"_json_pointer, std::nullopt},
                      BrokenReport{"MemoryRangeOfNoPages", "/boots/0/memoryMap/0/pages"_json_pointer, json(0)},
                      BrokenReport{"NoAttributesAfterTheReads", "/attributes"_json_pointer, std::nullopt},
                      BrokenReport{"NoPcdsAfterTheReads", "/pcds"_json_pointer, std::nullopt},
                      BrokenReport{"VariablesAfterTheReadsAsAnObject", "/variables"_json_pointer, json::object()},
                      BrokenReport{"NoReadStatus", "/reads/1/status"_json_pointer, std::nullopt},
                      BrokenReport{"ReadOffsetAsText", "/reads/0/offset"_json_pointer, json("286")}),
    [](const ::testing::TestParamInfo<BrokenReport> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
