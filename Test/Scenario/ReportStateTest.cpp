// The report tells what a boot left behind, not only what it did: the whole memory map
// after each boot (what the image allocated marked as such, the firmware's own region
// carved out of the RAM under it), and the attributes, PCDs and variables as the
// scenario's reads left them.
#include <gtest/gtest.h>

#include "Support/BootedBoard.h"
#include "Views/HumanSummary.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

json Range(const char *Base, uint64_t Pages, const char *Type, bool Image) {
  return {{"base", Base}, {"pages", Pages}, {"type", Type}, {"image", Image}};
}

TEST(ReportState, MemoryMapAfterTheBootHoldsEveryRangeWithWhatTheImageAllocated) {
  // Free RAM below 2 GiB with used low memory: the default board's two reservations, the
  // silicon kit's host data pages (top-down below the firmware region) and the firmware
  // region itself split it.
  json Source = {{"memory",
                  {{{"base", "0x0"}, {"pages", "0x100"}, {"type", "free"}},
                   {{"base", "0x100000"}, {"pages", "0xF00"}, {"type", "used"}},
                   {{"base", "0x1000000"}, {"pages", "0x7F000"}, {"type", "free"}}}}};
  RunResult Result = RunScenario(ScenarioFromJson(Source), test::BackendRunOptions());
  const json &Boot = Result.Report["boots"][0];
  EXPECT_EQ(Boot["memoryMap"], json::array({Range("0x0", 0x100, "EfiConventionalMemory", false),
                                            Range("0x100000", 0xF00, "EfiBootServicesData", false),
                                            Range("0x1000000", 0xE000, "EfiConventionalMemory", false),
                                            Range("0xf000000", 0x1000, "EfiReservedMemoryType", true),
                                            Range("0x10000000", 0x10000, "EfiConventionalMemory", false),
                                            Range("0x20000000", 1, "EfiReservedMemoryType", true),
                                            Range("0x20001000", 0x4FFFC, "EfiConventionalMemory", false),
                                            Range("0x6fffd000", 3, "EfiRuntimeServicesCode", true),
                                            Range("0x70000000", 0x8000, "EfiBootServicesData", false),
                                            Range("0x78000000", 0x8000, "EfiConventionalMemory", false)}))
      << Boot["memoryMap"].dump();
  // What the image allocated and holds is the map's image ranges, in the same order.
  json Allocated = json::array();
  for (const json &R : Boot["memoryMap"]) {
    if (R["image"] == true) Allocated.push_back({{"base", R["base"]}, {"pages", R["pages"]}, {"type", R["type"]}});
  }
  EXPECT_EQ(Allocated, Boot["allocations"]);
}

TEST(ReportState, AttributesPcdsAndVariablesAreThoseTheReadsLeft) {
  // A read's attribute changes come after the boot: the boot's report has the values the
  // boot saw, the report's own fields those the reads left.
  json Source = {{"reads",
                  {{{"namespace", "Setup"}, {"offset", 0}, {"size", 1}, {"attributes", {{"AddedForTheRead", "On"}}}},
                   {{"namespace", "Setup"}, {"offset", 1}, {"size", 1}, {"attributes", {{"IntelTxt", nullptr}}}}}}};
  RunResult Result = RunScenario(ScenarioFromJson(Source), test::BackendRunOptions());
  const json &Report = Result.Report;
  const json &Boot = Report["boots"][0];
  ASSERT_TRUE(Boot["attributes"].contains("IntelTxt"));
  EXPECT_FALSE(Boot["attributes"].contains("AddedForTheRead"));
  EXPECT_EQ(Report["attributes"]["AddedForTheRead"], "On");
  EXPECT_FALSE(Report["attributes"].contains("IntelTxt"));
  json Expected = Boot["attributes"];
  Expected.erase("IntelTxt");
  Expected["AddedForTheRead"] = "On";
  EXPECT_EQ(Report["attributes"], Expected) << "nothing else changed";
  EXPECT_EQ(Report["pcds"], Boot["pcds"]);
  EXPECT_EQ(Report["variables"], Boot["variables"]);
}

TEST(ReportState, WithoutReadsTheStateIsTheLastBoots) {
  RunResult Result = RunScenario(ScenarioFromJson({{"boots", 2}}), test::BackendRunOptions());
  const json &Last = Result.Report["boots"][1];
  EXPECT_EQ(Result.Report["attributes"], Last["attributes"]);
  EXPECT_EQ(Result.Report["pcds"], Last["pcds"]);
  EXPECT_EQ(Result.Report["variables"], Last["variables"]);
}

struct AllocationLineCase {
  const char *Type;
  uint64_t Pages;
  const char *Line;
};

class AllocationLines : public ::testing::TestWithParam<AllocationLineCase> {};

// Each allocation is labelled by what its memory type is for, not all as reservations.
TEST_P(AllocationLines, NameTheMemoryType) {
  const AllocationLineCase &C = GetParam();
  json Boot = {{"status", {{"name", "EFI_SUCCESS"}, {"value", "0x0"}}},
               {"allocations", {{{"base", "0x20000000"}, {"pages", C.Pages}, {"type", C.Type}}}},
               {"variables", json::array()},
               {"variableWrites", 0},
               {"breakpoints", 0},
               {"poolOutstanding", 0}};
  const std::string Summary = HumanSummary({{"boots", {Boot}}, {"reads", json::array()}});
  EXPECT_NE(Summary.find(std::string(C.Line) + "\n"), std::string::npos) << Summary;
}

INSTANTIATE_TEST_SUITE_P(
    HumanSummary, AllocationLines,
    ::testing::Values(
        AllocationLineCase{"EfiReservedMemoryType", 1, "reserved:       0x20000000, 1 page (EfiReservedMemoryType)"},
        AllocationLineCase{"EfiRuntimeServicesCode", 3, "runtime code:   0x20000000, 3 pages (EfiRuntimeServicesCode)"},
        AllocationLineCase{"EfiBootServicesData", 2, "boot data:      0x20000000, 2 pages (EfiBootServicesData)"},
        AllocationLineCase{"EfiACPIMemoryNVS", 4, "ACPI NVS:       0x20000000, 4 pages (EfiACPIMemoryNVS)"},
        AllocationLineCase{"EfiUnknownMemoryType", 5, "allocated:      0x20000000, 5 pages (EfiUnknownMemoryType)"}),
    [](const ::testing::TestParamInfo<AllocationLineCase> &Info) { return std::string(Info.param.Type); });

TEST(HumanSummary, SaysWhenTheImageAllocatedNothing) {
  json Boot = {{"status", {{"name", "EFI_SUCCESS"}, {"value", "0x0"}}},
               {"allocations", json::array()},
               {"variables", json::array()},
               {"variableWrites", 0},
               {"breakpoints", 0},
               {"poolOutstanding", 0}};
  EXPECT_NE(HumanSummary({{"boots", {Boot}}, {"reads", json::array()}}).find("allocations:    none\n"),
            std::string::npos);
}

}  // namespace
}  // namespace reservemem
