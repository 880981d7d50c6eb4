// Factory, HBM factory and health-check memory tests in SocketMemoryConfig, and the
// printed health-check list.
#include <gtest/gtest.h>

#include <algorithm>

#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

constexpr const char *kMemory = "SocketMemoryConfig";

// AdvMemTestOptions, byte 190, HbmMemTest and the rank list start as 0xEE.
json MemoryHob() {
  // The 34 bytes from 781 are the entry count, eight four-byte entries at 782 to 813, and one
  // guard byte at 814 that shows a write past the list. The 0xEE filler differs from the values
  // the rules store (0, 1, 0x70000, 0xFFFFFFFF), so an untouched byte can be recognised.
  std::string List;
  for (int Index = 0; Index < 34; Index++) List += "ee";
  return {{kMemory, {{"bytes", {{"82", "ee ee ee ee"}, {"190", "ee"}, {"727", "ee"}, {"781", List}}}}}};
}

json Scenario(const json &Attributes, bool Hbm = false) {
  return {{"attributes", Attributes}, {"namespaces", MemoryHob()}, {"silicon", {{"hbm", Hbm}}}};
}

// Raw bytes for an attribute, as opposed to the plain strings used for values such as "Enabled".
json Byte(const char *Hex) { return {{"hex", Hex}}; }

// Options is the four-byte value expected at offset 82 and Byte190 the byte at 190, where 0xEE
// means not written. CountMessage is the log text that must follow the START line directly; it may
// stop before the END line, and what comes after it is then not checked.
struct FactoryCase {
  const char *Name;
  json Attributes;
  uint64_t Options;
  uint8_t Byte190;
  const char *CountMessage;
};

class MemoryTestFactory : public testing::TestWithParam<FactoryCase> {};

// The rules run on each option read, so the reads below both produce the values and write the log.
// The options drop to 0 even when no test is requested, while byte 190 changes only when one is.
TEST_P(MemoryTestFactory, ResetsTheOptionsAndRequestsTheTestWhenEnabled) {
  const FactoryCase &Case = GetParam();
  HandlerBoard B(Scenario(Case.Attributes));
  B.Mark();
  EXPECT_EQ(B.Little(kMemory, 82, 4), Case.Options);
  EXPECT_EQ(B.Byte(kMemory, 190), Case.Byte190);
  std::string Output = B.OutputSinceMark();
  // START and the message are searched as one string, so a line logged between them fails the
  // case.
  EXPECT_NE(Output.find(std::string("ApplyFactoryMemTestSettings(): START\n") + Case.CountMessage), std::string::npos)
      << Output;
}

// The request depends on whether the count can be read, not on its value: a count of 0 still gives
// 0x70000 and 1. A missing count, or two bytes where one is expected, blocks the request although
// the enable attribute says Enabled, and the count is then logged as 0. The value 0x14 proves that
// the first number in the message is decimal (20) and the second hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    MemoryTestRules, MemoryTestFactory,
    testing::Values(
        FactoryCase{"CountZeroEnabled",
                    {{"VornFactoryMemTestCount", Byte("00")}, {"VornFactoryMemTestEnable", "Enabled"}},
                    0x70000,
                    1,
                    "ApplyFactoryMemTestSettings: Factory Memory Test count=0 0x0, Status = Success\n"
                    "ApplyFactoryMemTestSettings(): AdvMemTestOptions = 0x70000\n"
                    "ApplyFactoryMemTestSettings(): END\n"},
        FactoryCase{"CountTwentyEnabled",
                    {{"VornFactoryMemTestCount", Byte("14")}, {"VornFactoryMemTestEnable", "Enabled"}},
                    0x70000,
                    1,
                    "ApplyFactoryMemTestSettings: Factory Memory Test count=20 0x14, Status = Success\n"},
        FactoryCase{"Disabled",
                    {{"VornFactoryMemTestCount", Byte("05")}, {"VornFactoryMemTestEnable", "Disabled"}},
                    0,
                    0xEE,
                    "ApplyFactoryMemTestSettings: Factory Memory Test count=5 0x5, Status = Success\n"
                    "ApplyFactoryMemTestSettings(): AdvMemTestOptions = 0x0\n"},
        FactoryCase{"CountMissing",
                    {{"VornFactoryMemTestEnable", "Enabled"}},
                    0,
                    0xEE,
                    "ApplyFactoryMemTestSettings: Factory Memory Test count=0 0x0, Status = Not Found\n"
                    "ApplyFactoryMemTestSettings(): END\n"},
        FactoryCase{"CountTooLong",
                    {{"VornFactoryMemTestCount", Byte("0100")}, {"VornFactoryMemTestEnable", "Enabled"}},
                    0,
                    0xEE,
                    "ApplyFactoryMemTestSettings: Factory Memory Test count=0 0x0, Status = Buffer Too Small\n"}),
    [](const testing::TestParamInfo<FactoryCase> &Info) { return std::string(Info.param.Name); });

// HbmMemTest is the byte expected at offset 727, with 0xEE meaning that the rule left it alone.
struct HbmCase {
  const char *Name;
  bool Hbm;
  json Attributes;
  uint8_t HbmMemTest;
  const char *Messages;  // what follows START; NULL: nothing is logged
};

class MemoryTestHbm : public testing::TestWithParam<HbmCase> {};

TEST_P(MemoryTestHbm, SetsHbmMemTestOnlyWithHbmAndNeverClearsIt) {
  const HbmCase &Case = GetParam();
  HandlerBoard B(Scenario(Case.Attributes, Case.Hbm));
  B.Mark();
  EXPECT_EQ(B.Byte(kMemory, 727), Case.HbmMemTest);
  const std::string Output = B.OutputSinceMark();
  // There is exactly one read after the mark, so one START is expected with HBM. Without HBM the
  // count of zero is the whole log check, because Messages is null there.
  EXPECT_EQ(Occurrences(Output, "ApplyHbmFactoryMemTestSettings(): START\n"), Case.Hbm ? 1u : 0u);
  if (Case.Messages != nullptr) {
    EXPECT_NE(Output.find(std::string("ApplyHbmFactoryMemTestSettings(): START\n") + Case.Messages), std::string::npos)
        << Output;
  }
}

// A count whose decimal and hex forms differ, and a test byte other than the count.
const json kHbmRequested = {{"VornHbmFactoryMemTestCount", {{"hex", "13"}}},
                            {"VornHbmFactoryMemTestEnable", "Enabled"}};

// Both HBM attributes are present in the WithoutHbm case, so only the silicon setting can hold the
// rule back. Disabled and a missing count leave 0xEE in place, unlike the factory options, which
// are reset to 0 in the same situations.
INSTANTIATE_TEST_SUITE_P(
    MemoryTestRules, MemoryTestHbm,
    testing::Values(HbmCase{"WithHbm", true, kHbmRequested, 1,
                            "ApplyHbmFactoryMemTestSettings: HBM Factory Memory Test count=19 0x13, Status = Success\n"
                            "ApplyHbmFactoryMemTestSettings(): HbmMemTest = 0x1\n"
                            "ApplyHbmFactoryMemTestSettings(): END\n"},
                    HbmCase{"WithoutHbm", false, kHbmRequested, 0xEE, nullptr},
                    HbmCase{"WithHbmDisabled",
                            true,
                            {{"VornHbmFactoryMemTestCount", {{"hex", "02"}}},
                             {"VornHbmFactoryMemTestEnable", "Disabled"}},
                            0xEE,
                            "ApplyHbmFactoryMemTestSettings: HBM Factory Memory Test count=2 0x2, Status = Success\n"
                            "ApplyHbmFactoryMemTestSettings(): HbmMemTest = 0xEE\n"},
                    HbmCase{"WithHbmCountMissing",
                            true,
                            {{"VornHbmFactoryMemTestEnable", "Enabled"}},
                            0xEE,
                            "ApplyHbmFactoryMemTestSettings: HBM Factory Memory Test count=0 0x0, Status = Not Found\n"
                            "ApplyHbmFactoryMemTestSettings(): END\n"}),
    [](const testing::TestParamInfo<HbmCase> &Info) { return std::string(Info.param.Name); });

// Count and Records are independent, so a test can announce more entries than it supplies. Records
// are stored little-endian: 0x00021315 becomes "15130200". The name has a fixed 0 before the
// index, which gives two-digit suffixes only up to index 9.
json HealthCheck(uint8_t Count, std::vector<uint32_t> Records) {
  json Attributes = {{"VornMemHealthCheckCount", {{"hex", Hex({Count})}}}};
  for (size_t Index = 0; Index < Records.size(); Index++) {
    uint32_t R = Records[Index];
    std::string Name = "VornMemHealthCheckOption0" + std::to_string(Index);
    Attributes[Name] = {{"hex", Hex({uint8_t(R), uint8_t(R >> 8), uint8_t(R >> 16), uint8_t(R >> 24)})}};
  }
  return Attributes;
}

std::vector<uint32_t> RankList(HandlerBoard &B) {
  std::vector<uint8_t> Bytes = B.Read(kMemory, 782, 32);
  std::vector<uint32_t> List;
  for (size_t At = 0; At < Bytes.size(); At += 4) {
    // The top byte is cast before the shift because it would otherwise be promoted to a signed
    // int, and a byte such as 0xAB shifted by 24 does not fit there.
    List.push_back(Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 | static_cast<uint32_t>(Bytes[At + 3]) << 24);
  }
  return List;
}

TEST(MemoryTestRules, HealthCheckListFillsTheCountedEntriesAndEmptiesTheRest) {
  // The factory test is off: the health check alone requests the advanced tests.
  HandlerBoard B(Scenario(HealthCheck(3, {0x00021315, 0x00010000, 0xABC21315})));
  EXPECT_EQ(B.Byte(kMemory, 781), 3);
  // Three records are counted, so the other five entries must change from the 0xEE filler to
  // 0xFFFFFFFF, the mark of an empty entry.
  EXPECT_EQ(RankList(B), (std::vector<uint32_t>{0x00021315, 0x00010000, 0xABC21315, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                0xFFFFFFFF, 0xFFFFFFFF}));
  // Without factory attributes the factory rule leaves 0 here, as its CountMissing case shows, so
  // this value has to come from the health check.
  EXPECT_EQ(B.Little(kMemory, 82, 4), 0x70000u);
}

TEST(MemoryTestRules, HealthCheckCountAboveEightIsCutToEight) {
  std::vector<uint32_t> Records;
  // Gives 0x001, 0x101 up to 0x701, all different, so swapped or repeated entries would show up in
  // the comparison.
  for (uint32_t Index = 0; Index < 8; Index++) Records.push_back(0x100 * Index + 1);
  json Attributes = HealthCheck(12, Records);
  // A ninth record does exist, so the limit of eight is the only thing that keeps it out. If it
  // were stored, byte 814 would read 0xEF instead of the guard value.
  Attributes["VornMemHealthCheckOption08"] = {{"hex", "efbeadde"}};
  HandlerBoard B(Scenario(Attributes));
  B.Mark();
  EXPECT_EQ(B.Byte(kMemory, 781), 8);
  EXPECT_EQ(RankList(B), Records);
  EXPECT_EQ(B.Byte(kMemory, 814), 0xEE) << "nothing is stored behind the list";
  std::string Output = B.OutputSinceMark();
  EXPECT_NE(Output.find("DisplayMemoryHealthCheckList(): AdvMemTestRankListNumEntries: 8\n"), std::string::npos);
  std::vector<std::string> Reads = B.AttributeReadsSinceMark();
  // The limit has to apply before the records are fetched: the ninth attribute is not even
  // requested.
  EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "VornMemHealthCheckOption08"), 0);
}

// The count announces two records but only the first exists. The failed read must neither stop the
// rule nor leave the 0xEE filler in the second entry.
TEST(MemoryTestRules, HealthCheckEntryThatCannotBeReadStaysEmpty) {
  json Attributes = HealthCheck(2, {0x00000111});
  HandlerBoard B(Scenario(Attributes));
  std::vector<uint32_t> List = RankList(B);
  EXPECT_EQ(List[0], 0x00000111u);
  EXPECT_EQ(List[1], 0xFFFFFFFFu);
}

TEST(MemoryTestRules, HealthCheckWithoutEntriesLeavesTheListAlone) {
  // A count of zero and a missing count must behave alike. The list keeps its 0xEE bytes here and
  // is not set to 0xFFFFFFFF, which happens only once there is something to fill in.
  for (json Attributes : {HealthCheck(0, {}), json::object()}) {
    HandlerBoard B(Scenario(Attributes));
    B.Mark();
    EXPECT_EQ(B.Byte(kMemory, 781), 0xEE);
    EXPECT_EQ(RankList(B)[0], 0xEEEEEEEEu);
    EXPECT_EQ(Occurrences(B.OutputSinceMark(), "DisplayMemoryHealthCheckList"), 0u);
    // END directly after START proves that nothing was logged in between.
    EXPECT_EQ(Occurrences(B.OutputSinceMark(), "ApplyMHCMemTestSettings(): START\nApplyMHCMemTestSettings(): END\n"),
              2u)
        << "each of the two reads above logs its start and its end";
  }
}

TEST(MemoryTestRules, DisplayShowsEveryEntryAndTheFieldsOfFilledOnes) {
  HandlerBoard B(Scenario(HealthCheck(1, {0xABC21315})));
  B.Mark();
  // Offset 0 lies outside the bytes these rules write, yet the whole handler still runs and logs,
  // whichever range is read.
  B.Read(kMemory, 0, 1);
  std::string Output = B.OutputSinceMark();
  // Both frame lines end in a newline and a blank, so the blank opens the following line. The Data
  // line does the same; the field lines do not.
  const char *Separator = "DisplayMemoryHealthCheckList(): <========================================>\n ";
  const char *Closing = "DisplayMemoryHealthCheckList(): >========================================<\n ";
  // The field values match the five low hex digits of 0xABC21315: 2 socket, 1 controller, 3
  // channel, 1 DIMM, 5 rank. The upper digits ABC show up only in the Data line.
  std::string Entry0 = std::string(Separator) +
                       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Data...: 0xABC21315\n "
                       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Socket.: 2\n"
                       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Mc.....: 1\n"
                       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Channel: 3\n"
                       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Dimm...: 1\n"
                       "DisplayMemoryHealthCheckList(): AdvMemTestRankList[0] - Rank...: 5\n" +
                       Closing;
  EXPECT_NE(Output.find(Entry0), std::string::npos) << Output;
  // The handler's own lines frame the display.
  EXPECT_NE(Output.find(
                "ApplyMHCMemTestSettings(): START\nDisplayMemoryHealthCheckList(): AdvMemTestRankListNumEntries: 1\n"),
            std::string::npos);
  EXPECT_NE(Output.find(std::string(Closing) + "ApplyMHCMemTestSettings(): END\n"), std::string::npos);
  // All eight entries are framed, filled or not. The seven empty ones show their data as
  // 0xFFFFFFFF and no fields, which is why the socket line appears once.
  EXPECT_EQ(Occurrences(Output, Separator), 8u);
  EXPECT_EQ(Occurrences(Output, Closing), 8u);
  EXPECT_EQ(Occurrences(Output, "Data...: 0xFFFFFFFF\n "), 7u);
  EXPECT_EQ(Occurrences(Output, "- Socket.:"), 1u);
}

// All three rules have what they need to act, HBM included, so the namespace is the only reason
// for them to stay quiet. Setup carries the filler at the same offsets to expose a rule that
// checks the offset alone.
TEST(MemoryTestRules, OtherNamespacesAreNeitherWrittenNorLogged) {
  json Attributes = HealthCheck(3, {1, 2, 3});
  Attributes["VornFactoryMemTestCount"] = {{"hex", "01"}};
  Attributes["VornFactoryMemTestEnable"] = "Enabled";
  json S = Scenario(Attributes, true);
  S["namespaces"]["Setup"] = {{"bytes", {{"82", "ee ee ee ee"}, {"781", "ee"}}}};
  HandlerBoard B(S);
  B.Mark();
  EXPECT_EQ(B.Little("Setup", 82, 4), 0xEEEEEEEEu);
  EXPECT_EQ(B.Byte("Setup", 781), 0xEE);
  std::string Output = B.OutputSinceMark();
  // This fragment is part of the log prefix of all three rules, so one search covers them.
  EXPECT_EQ(Occurrences(Output, "MemTestSettings"), 0u);
}

}  // namespace
}  // namespace reservemem::test
