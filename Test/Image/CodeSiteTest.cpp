// A halt, a fault and a breakpoint name the function and offset they happened at, from the
// shared object's own symbols on the host image and from the linker map under emulation;
// a site inside a CPU primitive is named by the primitive's caller, so that both backends
// name the same function although their instances of the primitive differ.
#include <gtest/gtest.h>

#include <filesystem>

#include "Image/PeImage.h"
#include "Support/BootedBoard.h"
#include "Views/HumanSummary.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

struct SiteCase {
  const char *Name;
  const char *HostImage;
  const char *Field;  // "haltSite", or "breakpointSites" (its first entry)
  const char *Function;
  const char *Via;
  uint64_t Count;  // breakpoints from that site
};

void PrintTo(const SiteCase &Case, std::ostream *Out) { *Out << Case.Name; }

class CodeSites : public ::testing::TestWithParam<SiteCase> {};

TEST_P(CodeSites, NameTheFunctionThatCalledThePrimitive) {
  const SiteCase &C = GetParam();
  // q35 as OVMF gives it: none of the HOBs the silicon kit asserts on, 22 assertion reports.
  Scenario S = LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/ovmf-q35.json");
  RunOptions Options = test::BackendRunOptions(C.HostImage);
  uint64_t Entry = 0;
  Options.AfterReads = [&](Board &, Image &I) { Entry = I.ImageRelative(I.Symbol(C.Function)).value_or(0); };
  RunResult Result = RunScenario(S, Options);
  const json &Boot = Result.Report["boots"][0];
  ASSERT_TRUE(Boot.contains(C.Field)) << Boot.dump();
  const json &Site = std::string(C.Field) == "haltSite" ? Boot[C.Field] : Boot[C.Field][0];
  EXPECT_EQ(Site["function"], C.Function) << Site.dump();
  EXPECT_EQ(Site["via"], C.Via);
  // The address is the return address in that function, image-relative (what nm, addr2line
  // or the map give, the same in every run): its entry plus the offset.
  EXPECT_EQ(std::stoull(Site["address"].get<std::string>(), nullptr, 16), Entry + Site["offset"].get<uint64_t>());
  EXPECT_GT(Site["offset"].get<uint64_t>(), 0u);
  if (C.Count != 0) {
    EXPECT_EQ(Boot[C.Field].size(), 1u) << "one call of the primitive";
    EXPECT_EQ(Site["count"], C.Count);
    EXPECT_EQ(Boot["breakpoints"], C.Count);
  } else {
    EXPECT_EQ(Boot["haltReason"], "dead loop") << "the same text on both backends";
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, CodeSites,
                         ::testing::Values(SiteCase{"AssertionBreakpoint", RESERVEMEM_HOST_IMAGE, "breakpointSites",
                                                    "DebugAssert", "CpuBreakpoint", 22},
                                           SiteCase{"AssertionDeadLoop", RESERVEMEM_DEBUG_DEADLOOP_IMAGE, "haltSite",
                                                    "CpuDeadLoop", "CpuSpinForever", 0}),
                         [](const ::testing::TestParamInfo<SiteCase> &Info) { return std::string(Info.param.Name); });

TEST(CodeSites, TheSummaryNamesWhereTheImageHaltedAndBroke) {
  Scenario S = LoadScenario(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/ovmf-q35.json");
  const std::string Halted =
      HumanSummary(RunScenario(S, test::BackendRunOptions(RESERVEMEM_DEBUG_DEADLOOP_IMAGE)).Report);
  EXPECT_NE(Halted.find("image status:   halted (dead loop) in CpuDeadLoop+0x"), std::string::npos) << Halted;
  EXPECT_NE(Halted.find(" via CpuSpinForever\n"), std::string::npos) << Halted;
  const std::string Broke = HumanSummary(RunScenario(S, test::BackendRunOptions()).Report);
  EXPECT_NE(Broke.find("breakpoint:     DebugAssert+0x"), std::string::npos) << Broke;
  EXPECT_NE(Broke.find(" via CpuBreakpoint (22 times)\n"), std::string::npos) << Broke;
  // The summary names the site as the report does: function, offset and image-relative address.
  const json Site = RunScenario(S, test::BackendRunOptions()).Report["boots"][0]["breakpointSites"][0];
  char Offset[24];
  std::snprintf(Offset, sizeof(Offset), "+0x%llx", static_cast<unsigned long long>(Site["offset"].get<uint64_t>()));
  EXPECT_NE(Broke.find("breakpoint:     DebugAssert" + std::string(Offset) + " at " +
                       Site["address"].get<std::string>() + " via CpuBreakpoint"),
            std::string::npos)
      << Broke;
}

struct NameCase {
  const char *Decorated;
  const char *Undecorated;
};

class MapNames : public ::testing::TestWithParam<NameCase> {};

// The PE32+ build's map carries MSVC-decorated names; they read as the host build's
// demangled ones, so that both backends name a function alike.
TEST_P(MapNames, ReadAsTheSourceWroteThem) { EXPECT_EQ(UndecoratedName(GetParam().Decorated), GetParam().Undecorated); }

INSTANTIATE_TEST_SUITE_P(Table, MapNames,
                         ::testing::Values(NameCase{"CpuDeadLoop", "CpuDeadLoop"},
                                           NameCase{"?PrintLibStatusName@@YAPEBD_K@Z", "PrintLibStatusName"},
                                           NameCase{"?NoteHobList@?A0x3C405A82@@YAXPEBX@Z",
                                                    "(anonymous namespace)::NoteHobList"},
                                           NameCase{"?Read@Uart@Board@@QEAAXXZ", "Board::Uart::Read"},
                                           // Decorations this does not know stay as they are.
                                           NameCase{"??0Holder@@QEAA@XZ", "??0Holder@@QEAA@XZ"},
                                           NameCase{"??$Store@_K@@YAXPEAX_K@Z", "??$Store@_K@@YAXPEAX_K@Z"},
                                           NameCase{"?Broken", "?Broken"}, NameCase{"?", "?"}));

}  // namespace
}  // namespace reservemem
