// The telco and NFV workload profiles set the package C-state option and, for two of
// them, the custom uncore frequency.
#include <gtest/gtest.h>

#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Reads the power-management namespace of a board holding a chosen set of workload attributes and
// checks the two bytes the rules may change. Bytes 2 and 55 are seeded with 0xEE in the table
// tests, so an expected 0xEE means the rule left the byte as it was. The table varies the profile,
// C-state and frequency texts; the plain tests sweep the accepted frequencies and check that a
// read of another namespace does not look up the profile or the frequency.
constexpr const char *kPowerManagement = "SocketPowerManagementConfig";

struct WorkloadCase {
  const char *Name;
  json Attributes;
  uint8_t Uncore;   // byte 2
  uint8_t CStates;  // byte 55
};

class WorkloadRulesProfile : public testing::TestWithParam<WorkloadCase> {};

TEST_P(WorkloadRulesProfile, WritesCStatesAndUncoreFrequencyUnderTheirProfiles) {
  const WorkloadCase &Case = GetParam();
  // The seed 0xEE is none of the values a rule writes here, so an untouched byte cannot be
  // mistaken for the 0 that "Disabled" gives.
  HandlerBoard B(json{{"attributes", Case.Attributes},
                      {"namespaces", {{kPowerManagement, {{"bytes", {{"2", "ee"}, {"55", "ee"}}}}}}}});
  // 56 bytes from offset 0 is the shortest read that still takes in byte 55.
  std::vector<uint8_t> Bytes = B.Read(kPowerManagement, 0, 56);
  EXPECT_EQ(Bytes[2], Case.Uncore);
  EXPECT_EQ(Bytes[55], Case.CStates);
}

// A null CStates or Frequency leaves the attribute out altogether, which is a different case from
// an attribute with an unknown value.
json Profile(const char *Profile, const char *CStates, const char *Frequency) {
  json Attributes = {{"WorkloadProfile", Profile}};
  if (CStates != nullptr) Attributes["PackageCStates"] = CStates;
  if (Frequency != nullptr) Attributes["CustomUncoreFrequency"] = Frequency;
  return Attributes;
}

// The frequency is stored in tenths of a gigahertz: "2.4GHz" gives 24. Text outside 0.5 to 3.0, or
// not written with exactly one decimal, leaves the byte alone without stopping the C-state rule,
// and the reverse holds too.
INSTANTIATE_TEST_SUITE_P(
    WorkloadRules, WorkloadRulesProfile,
    testing::Values(
        WorkloadCase{"Telco", Profile("TelcoOptimizedProfile", "Enabled", "2.4GHz"), 24, 2},
        WorkloadCase{"NfviOptimizedTurbo", Profile("NfviFpOptimizedTurboProfile", "Disabled", "3.0GHz"), 30, 0},
        // The balanced NFV profile leaves the uncore frequency alone.
        WorkloadCase{"NfviEngBalTurbo", Profile("NfviFpEngBalTurboProfile", "Enabled", "2.4GHz"), 0xEE, 2},
        WorkloadCase{"CStatesOtherValue", Profile("TelcoOptimizedProfile", "Autonomous", "0.5GHz"), 5, 0xEE},
        WorkloadCase{"CStatesMissing", Profile("TelcoOptimizedProfile", nullptr, "1.7GHz"), 17, 0xEE},
        WorkloadCase{"FrequencyAboveRange", Profile("TelcoOptimizedProfile", "Enabled", "3.1GHz"), 0xEE, 2},
        WorkloadCase{"FrequencyBelowRange", Profile("TelcoOptimizedProfile", "Enabled", "0.4GHz"), 0xEE, 2},
        WorkloadCase{"FrequencyWithoutDecimal", Profile("TelcoOptimizedProfile", "Enabled", "2GHz"), 0xEE, 2},
        WorkloadCase{"FrequencyTwoDecimals", Profile("TelcoOptimizedProfile", "Enabled", "2.40GHz"), 0xEE, 2},
        WorkloadCase{"FrequencyAuto", Profile("TelcoOptimizedProfile", "Enabled", "Auto"), 0xEE, 2},
        WorkloadCase{"OtherProfile", Profile("GeneralComputeProfile", "Enabled", "2.4GHz"), 0xEE, 0xEE},
        WorkloadCase{"ProfileCaseMatters", Profile("telcooptimizedprofile", "Enabled", "2.4GHz"), 0xEE, 0xEE},
        WorkloadCase{"NoProfile", {{"PackageCStates", "Enabled"}, {"CustomUncoreFrequency", "2.4GHz"}}, 0xEE, 0xEE}),
    [](const testing::TestParamInfo<WorkloadCase> &Info) { return std::string(Info.param.Name); });

TEST(WorkloadRules, EveryTenthOfAGigahertzFromHalfToThreeMapsToItsValue) {
  // Value 5 becomes "0.5GHz", 17 becomes "1.7GHz" and 30 becomes "3.0GHz", so both ends of the
  // range are covered.
  for (int Value = 5; Value <= 30; Value++) {
    std::string Text = std::to_string(Value / 10) + "." + std::to_string(Value % 10) + "GHz";
    HandlerBoard B(json{{"attributes", Profile("TelcoOptimizedProfile", nullptr, Text.c_str())}});
    EXPECT_EQ(B.Byte(kPowerManagement, 2), Value) << Text;
  }
}

TEST(WorkloadRules, OtherNamespacesReadNothing) {
  HandlerBoard B(json{{"attributes", Profile("TelcoOptimizedProfile", "Enabled", "2.4GHz")}});
  // Marked after the board is built, so only lookups made by the read below count.
  B.Mark();
  B.Read("SocketMemoryConfig", 0, 1);
  for (const std::string &Name : B.AttributeReadsSinceMark()) {
    EXPECT_NE(Name, "WorkloadProfile");
    EXPECT_NE(Name, "CustomUncoreFrequency");
  }
}

}  // namespace
}  // namespace reservemem::test
