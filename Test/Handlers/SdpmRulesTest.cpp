// While SDPM is on, sub-NUMA clustering, node interleave, mirroring, rank sparing and
// partial mirroring are off, whatever the user chose; the decision is made on every read.
#include <gtest/gtest.h>

#include <algorithm>

#include "Handlers/HandlerBoard.h"

namespace reservemem::test {
namespace {

using nlohmann::json;

// Every byte the rule writes starts as 0xEE.
json SdpmHob() {
  // Byte 2 of SocketCommonRcConfig is filled along with its neighbours although the rule leaves it
  // alone, so a write that ran over from byte 1 would be noticed.
  return {{"SocketMpLinkConfig", {{"bytes", {{"24", "ee"}}}}},
          {"SocketCommonRcConfig", {{"bytes", {{"1", "ee ee ee"}}}}},
          {"SocketMemoryConfig", {{"bytes", {{"19", "ee"}, {"384", "ee"}}}}}};
}

// Decision is matched as the text that directly follows the handler's Enter line, so it may be
// just the beginning of the messages but cannot start in the middle.
struct SdpmCase {
  const char *Name;
  json Primary;
  json Secondary;  // null: no secondary service
  bool On;
  const char *Decision;  // VornIsSdpmEnable's messages
};

class SdpmRulesDecision : public testing::TestWithParam<SdpmCase> {};

TEST_P(SdpmRulesDecision, TurnsTheFiveLayoutOptionsOffOnlyWhileSdpmIsOn) {
  const SdpmCase &Case = GetParam();
  json Scenario = {{"attributes", Case.Primary}, {"namespaces", SdpmHob()}};
  // A null Secondary means that there is no service, while an empty object gives a service without
  // attributes; the table has cases for both.
  if (!Case.Secondary.is_null()) Scenario["secondaryAttributes"] = Case.Secondary;
  HandlerBoard B(Scenario);
  B.Mark();
  // Four separate reads start here, and the handler runs again for each of them. The counts of 4
  // further down depend on that, so adding or removing a read means changing them.
  EXPECT_EQ(B.Byte("SocketMpLinkConfig", 24), Case.On ? 0x00 : 0xEE);
  // With SDPM on, byte 1 becomes 01 and byte 3 becomes 00, while byte 2 between them keeps its ee.
  EXPECT_EQ(Hex(B.Read("SocketCommonRcConfig", 1, 3)), Case.On ? "01ee00" : "eeeeee");
  EXPECT_EQ(B.Byte("SocketMemoryConfig", 384), Case.On ? 0x00 : 0xEE);
  EXPECT_EQ(B.Byte("SocketMemoryConfig", 19), Case.On ? 0x00 : 0xEE);
  std::string Output = B.OutputSinceMark();
  EXPECT_EQ(Occurrences(Output, std::string("ApplySdpmSetting(3500): Enter.\n") + Case.Decision), 4u) << Output;
  // A run ends in one of two ways: the Exit line when SDPM is on, or the "no SDPM" line when it is
  // off. Checking for zero of the other kind shows that the two paths do not mix.
  EXPECT_EQ(Occurrences(Output, "ApplySdpmSetting(3559): Exit.\n"), Case.On ? 4u : 0u);
  EXPECT_EQ(Occurrences(Output, "ApplySdpmSetting(3512): There is no SDPM on the system.\n"), Case.On ? 0u : 4u);
}

// No size is given, and SDPM still counts as on: a missing SdpmCurrentSize does not act like
// SdpmMem0.
const json kMfgOn = {{"SdpmMfgMode", "SdpmMfgOn"}};

INSTANTIATE_TEST_SUITE_P(
    SdpmRules, SdpmRulesDecision,
    testing::Values(SdpmCase{"ManufacturingModeOn", kMfgOn, nullptr, true,
                             "VornIsSdpmEnable(): SdpmMfgMode is on. SDPM feature is set by manufacturing.\n"
                             "VornIsSdpmEnable():  Sdpm Mode ON SDPM is enabled. \n"},
                    SdpmCase{"ManufacturingModeOnWithSize",
                             {{"SdpmMfgMode", "SdpmMfgOn"}, {"SdpmCurrentSize", "SdpmMem16G"}},
                             nullptr,
                             true,
                             "VornIsSdpmEnable(): SdpmMfgMode is on."},
                    SdpmCase{"SizeZero",
                             {{"SdpmMfgMode", "SdpmMfgOn"}, {"SdpmCurrentSize", "SdpmMem0"}},
                             nullptr,
                             false,
                             "VornIsSdpmEnable(): SDPM memory size is 0.\n"
                             "ApplySdpmSetting(3512): There is no SDPM on the system.\n"},
                    SdpmCase{"ModeOnThroughTheSecondaryService",
                             json::object(),
                             {{"SdpmMode", "SdpmOn"}},
                             true,
                             "VornIsSdpmEnable(): SdpmMode is on. SDPM feature is set by default.\n"
                             "VornIsSdpmEnable():  Sdpm Mode ON SDPM is enabled. \n"},
                    // The primary service's SdpmMode is not the one asked.
                    SdpmCase{"ModeOnInThePrimaryOnly",
                             {{"SdpmMode", "SdpmOn"}},
                             nullptr,
                             false,
                             "VornIsSdpmEnable() SDPM is NOT enabled.\n"},
                    SdpmCase{"Neither",
                             {{"SdpmMfgMode", "SdpmMfgOff"}},
                             json::object(),
                             false,
                             "VornIsSdpmEnable() SDPM is NOT enabled.\n"}),
    [](const testing::TestParamInfo<SdpmCase> &Info) { return std::string(Info.param.Name); });

TEST(SdpmRules, EachNamespaceLogsItsOwnSteps) {
  HandlerBoard B({{"attributes", kMfgOn}, {"namespaces", SdpmHob()}});
  const char *Enabled = "VornIsSdpmEnable():  Sdpm Mode ON SDPM is enabled. \n";
  // Setup has no steps of its own, so its Exit line must come straight after the enabled message:
  // the decision is made there too, though none of the five options is touched.
  struct {
    const char *Namespace;
    std::string Steps;
  } Cases[] = {
      {"SocketMpLinkConfig", "ApplySdpmSetting(3532): 1.Disable the SubNumaCluster (SNC2 or SNC4).\n"},
      {"SocketCommonRcConfig",
       "ApplySdpmSetting(3539): 2.Disabled Node Interleave.\n"
       "ApplySdpmSetting(3545):   3.3 MirrorMode == RAS_MODE_DISABLE\n"},
      {"SocketMemoryConfig",
       "ApplySdpmSetting(3555):   3.1 RankSparing   == SPARING_DISABLED.\n"
       "ApplySdpmSetting(3556):   3.2 Partialmirror == PMIRROR_DISABLED.\n"},
      {"Setup", ""},
  };
  for (const auto &Case : Cases) {
    // Marking inside the loop keeps the output of the previous namespace from satisfying the
    // search for this one.
    B.Mark();
    // One byte at offset 0 is enough, since the steps logged depend on the namespace and not on
    // the bytes asked for.
    B.Read(Case.Namespace, 0, 1);
    std::string Output = B.OutputSinceMark();
    // The parts are joined into one string, so a step that belongs to another namespace would
    // break the match.
    EXPECT_NE(Output.find(std::string(Enabled) + Case.Steps + "ApplySdpmSetting(3559): Exit.\n"), std::string::npos)
        << Case.Namespace << "\n"
        << Output;
  }
}

TEST(SdpmRules, NullArgumentsAreRefusedWithTheirMessage) {
  HandlerBoard B(json{{"attributes", kMfgOn}});
  B.Mark();
  // Both pointers are passed as zero. Manufacturing mode is on, so the refusal comes from the
  // arguments and not from SDPM being off.
  EXPECT_EQ(B.Call("ApplySdpmSetting", {0, 0}), EFI_INVALID_PARAMETER);
  EXPECT_NE(B.OutputSinceMark().find("ApplySdpmSetting(3504): Exit, Invalid Parameter ((Namespace == NULL) || (Data "
                                     "== NULL)).\n"),
            std::string::npos);
  EXPECT_TRUE(B.AttributeReadsSinceMark().empty()) << "SDPM is not even decided";
}

TEST(SdpmRules, DecisionWithoutTheSizeCheckDoesNotReadTheSize) {
  HandlerBoard B(json{{"attributes", {{"SdpmMfgMode", "SdpmMfgOn"}, {"SdpmCurrentSize", "SdpmMem0"}}}});
  B.Mark();
  // The argument selects the size check: 0 skips it and 1 makes it. With the same attributes the
  // answer changes from 1 to 0, since the size is SdpmMem0. Only the low byte of the returned
  // value is compared.
  EXPECT_EQ(B.Call("VornIsSdpmEnable", {0}) & 0xFF, 1u);
  std::vector<std::string> Reads = B.AttributeReadsSinceMark();
  EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "SdpmCurrentSize"), 0);
  // A second mark is needed so that the reads of the first call, which include no size, are kept
  // apart from those of the second.
  B.Mark();
  EXPECT_EQ(B.Call("VornIsSdpmEnable", {1}) & 0xFF, 0u);
  Reads = B.AttributeReadsSinceMark();
  EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "SdpmCurrentSize"), 1);
  EXPECT_EQ(std::count(Reads.begin(), Reads.end(), "SdpmMfgMode"), 0) << "a zero size decides alone";
}

}  // namespace
}  // namespace reservemem::test
