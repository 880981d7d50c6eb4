// The silicon kit's two queries: HBM presence from the host data, IIO stacks by CPU type.
#include <gtest/gtest.h>

#include <cstdio>

#include "Board/Devices/DebugOutputDevices.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// Starts a board with chosen silicon or CPU data, then calls one of the kit's query functions
// directly and checks the byte it returns. The HBM cases vary where the host data comes from and
// whether it is there. The stack cases vary the CPUID value and also watch the breakpoint count
// and the COM1 text, because an unknown CPU must be reported as well as answered with 0.
struct HbmCase {
  const char *Name;
  json Silicon;
  uint8_t Expected;
};

class HbmPresence : public ::testing::TestWithParam<HbmCase> {};

TEST_P(HbmPresence, ComesFromTheHostData) {
  test::BootedBoard Booted(json{{"silicon", GetParam().Silicon}});
  ASSERT_TRUE(Booted.Start().has_value());
  // Only the low byte holds the answer; the calling convention leaves the register's upper bits
  // undefined for a one-byte result.
  EXPECT_EQ(Booted.Call("IsHbmPresent").value() & 0xFF, GetParam().Expected);
}

// The last row still asks for HBM but takes away one of the host data HOBs, so the 0 shows that
// the answer depends on the host data being there.
INSTANTIATE_TEST_SUITE_P(
    HostData, HbmPresence,
    ::testing::Values(HbmCase{"BuiltFromHobsWithHbm", {{"hbm", true}}, 1},
                      HbmCase{"BuiltFromHobsWithoutHbm", {{"hbm", false}}, 0},
                      HbmCase{"InstalledByAnotherDriver", {{"hbm", true}, {"hostDataProtocol", true}}, 1},
                      HbmCase{"NoHostDataMeansNoHbm", {{"hbm", true}, {"hostDataHob1", false}}, 0}),
    [](const ::testing::TestParamInfo<HbmCase> &Info) { return std::string(Info.param.Name); });

struct CpuCase {
  const char *Name;
  uint32_t CpuidEax;
  uint8_t Stacks;
  // Whether the query is expected to raise an assertion and name the CPU on the console.
  bool Asserts;
};

class IioStackCount : public ::testing::TestWithParam<CpuCase> {};

TEST_P(IioStackCount, FollowsTheRunningCpuType) {
  const CpuCase &Case = GetParam();
  test::BootedBoard Booted(json{{"cpu", {{"cpuidEax", Case.CpuidEax}}}});
  ASSERT_TRUE(Booted.Start().has_value());
  // Start-up may already have hit breakpoints and printed text, so both are measured here and only
  // what the query adds is judged.
  uint64_t Before = Booted.Model().Breakpoints();
  const size_t Printed = DebugOutputDevicesOf(Booted.Model()).Com1->Console().size();
  EXPECT_EQ(Booted.Call("GetIioStackCount").value() & 0xFF, Case.Stacks);
  // This checks both ways: a known CPU must add no breakpoint and an unknown one must add at least
  // one.
  EXPECT_EQ(Booted.Model().Breakpoints() > Before, Case.Asserts);
  // An unknown CPU is named by the family and model bits that were looked for.
  char Unknown[48];
  // The shift drops the stepping and the mask keeps the next 16 bits, so 0x000906A3 is reported as
  // 0x906A.
  std::snprintf(Unknown, sizeof(Unknown), "Unknown CPU family 0x%X\r\n", (Case.CpuidEax >> 4) & 0xFFFF);
  const std::string Output = DebugOutputDevicesOf(Booted.Model()).Com1->Console().substr(Printed);
  EXPECT_EQ(Output.find(Unknown) != std::string::npos, Case.Asserts) << Output;
}

// 0x0F8806F8 and 0x000806F8 both reduce to 0x806F, so they must give the same count.
INSTANTIATE_TEST_SUITE_P(
    CpuTypes, IioStackCount,
    ::testing::Values(CpuCase{"Type6", 0x000806F8, 7, false}, CpuCase{"Type8", 0x000A06D1, 7, false},
                      CpuCase{"Type12", 0x000A06E0, 7, false}, CpuCase{"Type9", 0x000A06F3, 7, false},
                      CpuCase{"Type10", 0x000B0660, 7, false}, CpuCase{"Type11", 0x000C06F2, 7, false},
                      // Extended family bits are ignored; only bits 19:4 decide.
                      CpuCase{"ExtendedFamilyIgnored", 0x0F8806F8, 7, false},
                      CpuCase{"UnknownCpu", 0x000906A3, 0, true}),
    [](const ::testing::TestParamInfo<CpuCase> &Info) { return std::string(Info.param.Name); });

// The CPU here is the default board's; with no table to compare it against, the query answers 0 as
// it does for an unknown CPU.
TEST(IioStackCount, NoStaticPointerTableMatchesNoCpuType) {
  test::BootedBoard Booted(json{{"silicon", {{"pointerTableHob", false}}}});
  ASSERT_TRUE(Booted.Start().has_value());
  EXPECT_EQ(Booted.Call("GetIioStackCount").value() & 0xFF, 0u);
}

}  // namespace
}  // namespace reservemem
