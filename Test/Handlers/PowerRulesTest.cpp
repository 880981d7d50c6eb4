// The power/performance profile and energy bias tables, the flex ratio behind its
// secondary-service gate, and the power-limit clamp with its board list and MSR scaling.
#include <gtest/gtest.h>

#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

constexpr const char *kPowerManagement = "SocketPowerManagementConfig";

// Every byte the power rules write starts as 0xEE in the HOB.
json PowerHob() {
  // Bytes 323 and 324 are left out on purpose of the fields at 321 and 325; they read as zero, not
  // 0xEE, which matters to tests that compare the whole stretch.
  json PowerManagement = {
      {"17", "ee ee ee ee"}, {"86", "ee ee"}, {"100", "ee ee ee"}, {"321", "ee ee"}, {"325", "ee ee"}};
  return {{kPowerManagement, {{"bytes", PowerManagement}}},
          {"SocketProcessorCoreConfig", {{"bytes", {{"29", "ee ee"}}}}}};
}

json WithAttributes(const json &Attributes) { return {{"attributes", Attributes}, {"namespaces", PowerHob()}}; }

// The expected bytes are hex strings in offset order, and "ee" marks a byte that the rule did not
// write.
struct ProfileCase {
  const char *Name;
  json ProcPwrPerf;            // null: missing
  json EnergyPerformanceBias;  // null: missing
  const char *Bytes17To20;
  const char *Bytes86To87;
};

class PowerRulesProfile : public testing::TestWithParam<ProfileCase> {};

TEST_P(PowerRulesProfile, MapsProfileAndEnergyBiasThroughTheirTables) {
  const ProfileCase &Case = GetParam();
  json Attributes = json::object();
  // A null case omits the attribute altogether, so the rule meets a failing read and not an empty
  // value.
  if (!Case.ProcPwrPerf.is_null()) Attributes["ProcPwrPerf"] = Case.ProcPwrPerf;
  if (!Case.EnergyPerformanceBias.is_null()) Attributes["EnergyPerformanceBias"] = Case.EnergyPerformanceBias;
  HandlerBoard B(WithAttributes(Attributes));
  EXPECT_EQ(Hex(B.Read(kPowerManagement, 17, 4)), Case.Bytes17To20);
  EXPECT_EQ(Hex(B.Read(kPowerManagement, 86, 2)), Case.Bytes86To87);
}

// The profile sets bytes 17 to 19 and 86, the bias sets bytes 20 and 87, so each expected string
// mixes both tables. For OsDbpm with BalancedEfficiency, 01 00 01 and 00 come from the profile, aa
// and 08 from the bias. An unreadable profile gives the same bytes as SysDbpm, and an unreadable
// bias the same as BalancedPerformance; a readable but unknown value does not get these defaults.
INSTANTIATE_TEST_SUITE_P(PowerRules, PowerRulesProfile,
                         testing::Values(ProfileCase{"BothUnreadable", nullptr, nullptr, "03000155", "0107"},
                                         ProfileCase{"SysDbpmMaxPower", "SysDbpm", "MaxPower", "03000100", "0100"},
                                         ProfileCase{"SysDbpmTelcoBalancedPerformance", "SysDbpmTelco",
                                                     "BalancedPerformance", "03000055", "0107"},
                                         ProfileCase{"OsDbpmBalancedEfficiency", "OsDbpm", "BalancedEfficiency",
                                                     "010001aa", "0008"},
                                         ProfileCase{"MaxPerfLowPower", "MaxPerf", "LowPower", "000000ff", "010f"},
                                         // Any other profile writes zeros; any other bias leaves its bytes.
                                         ProfileCase{"UnknownValues", "Custom", "Balanced", "000000ee", "00ee"},
                                         ProfileCase{"CaseMatters", "osdbpm", "lowpower", "000000ee", "00ee"}),
                         [](const testing::TestParamInfo<ProfileCase> &Info) { return std::string(Info.param.Name); });

// Bytes29To30 tells a closed gate from a missing ratio: "eeee" means nothing was written, "0000"
// means the rule ran and stored zero.
struct FlexCase {
  const char *Name;
  json Secondary;   // null: no secondary service
  json Attributes;  // primary
  const char *Bytes29To30;
};

class PowerRulesFlexRatio : public testing::TestWithParam<FlexCase> {};

TEST_P(PowerRulesFlexRatio, WritesTheRatioOnlyBehindTheSecondaryGate) {
  const FlexCase &Case = GetParam();
  json Scenario = WithAttributes(Case.Attributes);
  // Adding the key only for non-null cases is what makes the board come up without a secondary
  // service.
  if (!Case.Secondary.is_null()) Scenario["secondaryAttributes"] = Case.Secondary;
  HandlerBoard B(Scenario);
  EXPECT_EQ(Hex(B.Read("SocketProcessorCoreConfig", 29, 2)), Case.Bytes29To30);
}

const json kGateOpen = {{"FlexRatioOverrideControl", "Enabled"}};

// The first two cases have a valid override and setting, so only the gate can stop them. Behind an
// open gate both bytes are always written: the setting 0x1c goes into each of them, giving 1c1c,
// while a disabled override or a setting that is missing or longer than one byte gives zeros.
INSTANTIATE_TEST_SUITE_P(
    PowerRules, PowerRulesFlexRatio,
    testing::Values(FlexCase{"NoSecondaryService",
                             nullptr,
                             {{"ProcFlexRatioOverride", "Enabled"}, {"ProcFlexRatioSetting", {{"hex", "1c"}}}},
                             "eeee"},
                    FlexCase{"GateClosed",
                             {{"FlexRatioOverrideControl", "Disabled"}},
                             {{"ProcFlexRatioOverride", "Enabled"}, {"ProcFlexRatioSetting", {{"hex", "1c"}}}},
                             "eeee"},
                    FlexCase{"OverrideDisabled", kGateOpen, {{"ProcFlexRatioOverride", "Disabled"}}, "0000"},
                    FlexCase{"OverrideEnabled",
                             kGateOpen,
                             {{"ProcFlexRatioOverride", "Enabled"}, {"ProcFlexRatioSetting", {{"hex", "1c"}}}},
                             "1c1c"},
                    FlexCase{"SettingMissing", kGateOpen, {{"ProcFlexRatioOverride", "Enabled"}}, "0000"},
                    FlexCase{"SettingTooLong",
                             kGateOpen,
                             {{"ProcFlexRatioOverride", "Enabled"}, {"ProcFlexRatioSetting", {{"hex", "1c00"}}}},
                             "0000"}),
    [](const testing::TestParamInfo<FlexCase> &Info) { return std::string(Info.param.Name); });

// The watts are the low 15 bits of PackagePowerInfo divided by two to the power of the low four
// bits of PowerUnit. For 0x0AF0 and 3 that is 2800 / 8 = 350.
struct ClampCase {
  const char *Name;
  uint64_t BoardId;
  uint64_t PackagePowerInfo;  // MSR 0x614
  uint64_t PowerUnit;         // MSR 0x606
  bool Clamped;
};

class PowerRulesClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(PowerRulesClamp, ClampsOnlyListedBoardsAboveTwoHundredFiftyWatts) {
  const ClampCase &Case = GetParam();
  json Scenario = WithAttributes(json::object());
  Scenario["pcds"] = {{BoardIdPcd(), Case.BoardId}};
  Scenario["cpu"] = {{"msrs", {{"0x614", Case.PackagePowerInfo}, {"0x606", Case.PowerUnit}}}};
  HandlerBoard B(Scenario);
  B.Mark();
  // One read that reaches byte 326 covers all three fields, so they come from a single run of the
  // rule and the log holds that run only.
  std::vector<uint8_t> Bytes = B.Read(kPowerManagement, 0, 327);
  std::string Fields = Hex({Bytes.begin() + 100, Bytes.begin() + 103}) + " " +
                       Hex({Bytes.begin() + 321, Bytes.begin() + 323}) + " " +
                       Hex({Bytes.begin() + 325, Bytes.begin() + 327});
  // 1 and 3440 at 100 and 101, 250 at 321, 300 at 325, all little-endian.
  EXPECT_EQ(Fields, Case.Clamped ? "01700d fa00 2c01" : "eeeeee eeee eeee");
  // The log is checked for clamped boards only; for the others the untouched bytes are the
  // evidence.
  if (Case.Clamped) {
    std::string Output = B.OutputSinceMark();
    EXPECT_NE(Output.find("ClampPowerLimit - SRART and Clear Power Limit capping setting.\n"
                          "ClampPowerLimit - TDP over 250W >> Config Power Limit.\n"),
              std::string::npos)
        << Output;
  }
}

// The limit is exclusive: 2000 / 8 = 250 is not clamped and 2008 / 8 = 251 is. UpperBitsIgnored
// masks down to 2000 as well, and would be far above the limit if the high bits counted. Unit 0
// divides by 1, so 251 stays 251 W. Unit 0xA3 counts as 3, and unit 7 turns 32767 into 255 W, just
// over the limit.
INSTANTIATE_TEST_SUITE_P(PowerRules, PowerRulesClamp,
                         testing::Values(ClampCase{"Board131At350W", 131, 0x0AF0, 3, true},
                                         ClampCase{"Board130", 130, 0x0AF0, 3, true},
                                         ClampCase{"Board178", 178, 0x0AF0, 3, true},
                                         ClampCase{"Board179", 179, 0x0AF0, 3, true},
                                         ClampCase{"Board163", 163, 0x0AF0, 3, true},
                                         ClampCase{"ExactlyTwoHundredFifty", 131, 2000, 3, false},
                                         ClampCase{"TwoHundredFiftyOne", 131, 2008, 3, true},
                                         // Bits above 14 of the package power info are not the TDP.
                                         ClampCase{"UpperBitsIgnored", 131, 0xFFFF8000 | 0x07D0, 3, false},
                                         ClampCase{"PowerUnitZeroMeansWatts", 131, 251, 0, true},
                                         ClampCase{"PowerUnitBitsAboveThreeIgnored", 131, 0x0AF0, 0xA3, true},
                                         ClampCase{"PowerUnitSevenDividesBy128", 131, 0x7FFF, 7, true},
                                         ClampCase{"Board132", 132, 0x0AF0, 3, false}),
                         [](const testing::TestParamInfo<ClampCase> &Info) { return std::string(Info.param.Name); });

TEST(PowerRules, ClampLogsTheTdpScalingItWorkedFrom) {
  json Scenario = WithAttributes(json::object());
  Scenario["pcds"] = {{BoardIdPcd(), 131}};
  Scenario["cpu"] = {{"msrs", {{"0x614", "0x0AF0"}, {"0x606", 3}}}};
  HandlerBoard B(Scenario);
  B.Mark();
  B.Read(kPowerManagement, 0, 1);
  std::string Output = B.OutputSinceMark();
  // The three lines are searched as one string, which fixes their order. They show 2800 raw units,
  // the divisor 8 from unit 3, and the resulting 350 W, all in hex.
  EXPECT_NE(Output.find("Get Default PackageTDP = 0xAF0\n"
                        "Convert PackageTdpWatt by ProcessorPowerUnit = 0x8\n"
                        "Get Default PackageTdpWatt = 0x15E\n"),
            std::string::npos)
      << Output;
}

// Unchanged bytes for board 132 are covered by the clamp cases. This test adds that the board list
// is consulted before the hardware: both registers hold usable values, and neither may be
// accessed.
TEST(PowerRules, BoardOutsideTheListReadsNoMsr) {
  json Scenario = WithAttributes(json::object());
  Scenario["pcds"] = {{BoardIdPcd(), 132}};
  Scenario["cpu"] = {{"msrs", {{"0x614", "0x0AF0"}, {"0x606", 3}}}};
  HandlerBoard B(Scenario);
  B.Mark();
  B.Read(kPowerManagement, 0, 1);
  for (const TraceEntry &Entry : B.TraceSinceMark()) {
    // MSR 0x1B is the log window's boot-processor check.
    EXPECT_FALSE(Entry.Kind == TraceKind::Msr && (Entry.Address == 0x606 || Entry.Address == 0x614)) << Entry.Address;
  }
}

// Unit 7 with its divisor of 128 is still accepted in the clamp cases. Unit 8 would need 256,
// which no longer fits in one byte, so 8, the value after it and the four-bit maximum 15 are
// tried.
TEST(PowerRules, PowerUnitTheDivisorCannotHoldSkipsTheClampWithAWarning) {
  for (uint64_t PowerUnit : {8, 9, 15}) {
    json Scenario = WithAttributes(json::object());
    Scenario["pcds"] = {{BoardIdPcd(), 131}};
    // 0x7FFF units would be far above 250 W at any scale the divisor can express.
    Scenario["cpu"] = {{"msrs", {{"0x614", "0x7FFF"}, {"0x606", PowerUnit}}}};
    HandlerBoard B(Scenario);
    B.Mark();
    std::vector<uint8_t> Bytes = B.Read(kPowerManagement, 0, 327);
    EXPECT_EQ(Hex({Bytes.begin() + 100, Bytes.begin() + 103}), "eeeeee") << PowerUnit;
    // The 0000 in the middle is bytes 323 and 324, which PowerHob() does not fill; the fields on
    // either side keep 0xEE.
    EXPECT_EQ(Hex({Bytes.begin() + 321, Bytes.begin() + 327}), "eeee0000eeee") << PowerUnit;
    std::string Output = B.OutputSinceMark();
    EXPECT_NE(Output.find("ClampPowerLimit - Power unit " + std::to_string(PowerUnit) +
                          " out of range, power limits left as they are.\n"),
              std::string::npos)
        << Output;
    // The rule has to give up before the conversion, so the line with the computed watts must not
    // appear.
    EXPECT_EQ(Occurrences(Output, "Convert PackageTdpWatt"), 0u);
  }
}

// Under the power management namespace these attributes would give 000000ff and 010f at the same
// offsets, so any spill into another namespace would be visible.
TEST(PowerRules, OtherNamespacesAreLeftAlone) {
  json Scenario = WithAttributes({{"ProcPwrPerf", "MaxPerf"}, {"EnergyPerformanceBias", "LowPower"}});
  Scenario["namespaces"]["SocketMemoryConfig"] = {{"bytes", {{"17", "ee ee ee ee"}, {"86", "ee ee"}}}};
  HandlerBoard B(Scenario);
  EXPECT_EQ(Hex(B.Read("SocketMemoryConfig", 17, 4)), "eeeeeeee");
  EXPECT_EQ(Hex(B.Read("SocketMemoryConfig", 86, 2)), "eeee");
}

}  // namespace
}  // namespace reservemem::test
