// Fixed memory and PCH bytes, NVDIMM error injection, the HBM byte, and the two SATA RAID
// rules by boot mode, board PCD and board identifier.
#include <gtest/gtest.h>

#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Seeds the given offsets with 0xEE, a value none of the rules tested here writes. A byte still
// reading "ee" was left alone, while a 00 must have been written.
json Sentinels(std::initializer_list<uint64_t> Offsets) {
  json Bytes = json::object();
  for (uint64_t Offset : Offsets) Bytes[std::to_string(Offset)] = "ee";
  return {{"bytes", Bytes}};
}

// Fetches the bytes one by one, so the handler runs anew for each offset. The text follows the
// order of Offsets, which lets a test compare against a string such as "00 00 01".
std::string BytesAt(HandlerBoard &B, const std::string &Namespace, std::initializer_list<uint64_t> Offsets) {
  std::string Text;
  for (uint64_t Offset : Offsets) {
    if (!Text.empty()) Text += ' ';
    Text += Hex({B.Byte(Namespace, Offset)});
  }
  return Text;
}

// No attributes are given, and each offset starts as a sentinel. The expected zeros are therefore
// written values and not defaults.
TEST(MemoryPchSataRules, FixedBytesHoldWhateverTheAttributesSay) {
  json Scenario = {{"namespaces",
                    {{"SocketMemoryConfig", Sentinels({272, 273, 380, 617, 619, 662})},
                     {"PchSetup", Sentinels({2634, 2636, 2665, 2666, 2667, 2668, 2669})}}}};
  HandlerBoard B(Scenario);
  EXPECT_EQ(BytesAt(B, "SocketMemoryConfig", {272, 273, 380, 617, 619, 662}), "00 00 01 01 02 00");
  EXPECT_EQ(BytesAt(B, "PchSetup", {2634, 2636, 2665, 2666, 2667, 2668, 2669}), "00 01 01 06 01 06 00");
}

// One stored attribute value with the byte and the message it must lead to. Byte167 stays 0xEE
// where the rule must not act.
struct NvdimmCase {
  const char *Name;
  json Request;  // null: missing
  uint8_t Byte167;
  bool NotFoundMessage;
};

class MemoryPchSataNvdimm : public testing::TestWithParam<NvdimmCase> {};

// Values 1, 2 and 3 have bit 0 or bit 1 set and turn byte 167 to 1. Value 4 has neither, so the
// sentinel stays.
TEST_P(MemoryPchSataNvdimm, TurnsOnAepErrorInjectionForEitherLowBit) {
  const NvdimmCase &Case = GetParam();
  json Scenario = {{"namespaces", {{"Setup", Sentinels({167})}}}};
  if (!Case.Request.is_null()) Scenario["attributes"] = {{"NvdimmErrInj", Case.Request}};
  HandlerBoard B(Scenario);
  B.Mark();
  EXPECT_EQ(B.Byte("Setup", 167), Case.Byte167);
  std::string Output = B.OutputSinceMark();
  // The message covers a value that does not fit as well as a missing one, as the TooLong row
  // shows. Bit2Only is read without trouble but asks for nothing, so it logs neither this message
  // nor the next. The counts are exact because only one read follows the mark.
  EXPECT_EQ(Occurrences(Output, "\n NVDIMM_ERR_INJ attribute not found.\n"), Case.NotFoundMessage ? 1u : 0u);
  EXPECT_EQ(Occurrences(Output, "\ngSetupVariableGuid Found. Apply AEPErrorInjEn\n"), Case.Byte167 == 1 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(MemoryPchSataRules, MemoryPchSataNvdimm,
                         testing::Values(NvdimmCase{"Bit0", {{"hex", "01"}}, 1, false},
                                         NvdimmCase{"Bit1", {{"hex", "02"}}, 1, false},
                                         NvdimmCase{"BothBits", {{"hex", "03"}}, 1, false},
                                         NvdimmCase{"Bit2Only", {{"hex", "04"}}, 0xEE, false},
                                         NvdimmCase{"Missing", nullptr, 0xEE, true},
                                         // Two bytes do not fit the one-byte buffer.
                                         NvdimmCase{"TooLong", {{"hex", "0300"}}, 0xEE, true}),
                         [](const testing::TestParamInfo<NvdimmCase> &Info) { return std::string(Info.param.Name); });

// Boots a fresh board for each setting. Without HBM the byte must keep its sentinel, which shows
// that the rule skips it and does not write 0.
TEST(MemoryPchSataRules, HbmSetsItsByteOnlyWhenPresent) {
  for (bool Hbm : {false, true}) {
    json Scenario = {{"silicon", {{"hbm", Hbm}}}, {"namespaces", {{"SocketMemoryConfig", Sentinels({166})}}}};
    HandlerBoard B(Scenario);
    EXPECT_EQ(B.Byte("SocketMemoryConfig", 166), Hbm ? 1 : 0xEE) << Hbm;
  }
}

// Inputs of the two rules for one board, with the six PchSetup bytes expected after the attribute
// map and both rules have run.
struct SataCase {
  const char *Name;
  uint64_t BoardId;
  uint64_t BoardPcd;
  const char *BootMode;
  const char *EmbSata;
  // Bytes 82, 83, 84, 85, 401, 402; the attribute map gives 0, -, -, 1, 1, 1 for RaidMode.
  const char *Bytes;
};

class MemoryPchSataRaid : public testing::TestWithParam<SataCase> {};

TEST_P(MemoryPchSataRaid, AppliesRuleAAndRuleBIndependently) {
  const SataCase &Case = GetParam();
  json Scenario = {{"attributes", {{"BootMode", Case.BootMode}, {"EmbSata", Case.EmbSata}}},
                   {"pcds", {{BoardIdPcd(), Case.BoardId}, {BoardSataRaidPcd(), Case.BoardPcd}}},
                   {"namespaces", {{"PchSetup", Sentinels({82, 83, 84, 85, 401, 402})}}}};
  HandlerBoard B(Scenario);
  EXPECT_EQ(BytesAt(B, "PchSetup", {82, 83, 84, 85, 401, 402}), Case.Bytes);
}

// Comparing rows separates the rules. Rule B alone sets byte 82 to 1 and clears 83 and 84; rule A
// alone sets 82 to 1, clears 85 and sets 401 and 402 to 2. In the table, rule B acts for board 183
// or 184, with 182 and 185 as the neighbours that must not match. Rule A acts for board PCD 1 or 2
// but not for 4, whose two low bits are clear. The last row meets the board conditions, yet
// changes nothing because EmbSata is not RaidMode.
INSTANTIATE_TEST_SUITE_P(
    MemoryPchSataRules, MemoryPchSataRaid,
    testing::Values(SataCase{"Board183BiosRuleBOnly", 183, 0, "Bios", "RaidMode", "01 00 00 01 01 01"},
                    SataCase{"Board184UefiBothRules", 184, 2, "Uefi", "RaidMode", "01 00 00 00 02 02"},
                    SataCase{"OtherBoardUefiRuleAOnly", 100, 1, "Uefi", "RaidMode", "01 ee ee 00 02 02"},
                    SataCase{"BoardPcdBit2DoesNotCount", 100, 4, "Uefi", "RaidMode", "00 ee ee 01 01 01"},
                    SataCase{"Board182", 182, 0, "Uefi", "RaidMode", "00 ee ee 01 01 01"},
                    SataCase{"Board185", 185, 0, "Uefi", "RaidMode", "00 ee ee 01 01 01"},
                    SataCase{"NotRaid", 183, 3, "Uefi", "AhciMode", "ee ee ee ee ee ee"}),
    [](const testing::TestParamInfo<SataCase> &Info) { return std::string(Info.param.Name); });

// A null "attributes" entry removes the service itself, not just single attributes. The identifier
// 184 and PCD value 3 would suit the rules, so the missing service is the reason that nothing
// changes.
TEST(MemoryPchSataRules, WithoutTheAttributeServiceNoSataRuleApplies) {
  json Scenario = {{"attributes", nullptr},
                   {"pcds", {{BoardIdPcd(), 184}, {BoardSataRaidPcd(), 3}}},
                   {"namespaces", {{"PchSetup", Sentinels({82, 83, 84, 85, 401, 402})}}}};
  HandlerBoard B(Scenario);
  EXPECT_EQ(BytesAt(B, "PchSetup", {82, 83, 84, 85, 401, 402}), "ee ee ee ee ee ee");
  // A 6 in a byte without a sentinel shows that the handler did run for PchSetup, so the untouched
  // bytes above are not due to a handler that never started.
  EXPECT_EQ(B.Byte("PchSetup", 2666), 6) << "the fixed bytes need no attribute";
}

}  // namespace
}  // namespace reservemem::test
