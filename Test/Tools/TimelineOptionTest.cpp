// reservemem-sim --timeline FILE and --html FILE: which image boots for them, what the
// timeline file holds, and that the report stays the report made without them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Files/FileReading.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

std::string Expand(std::string Text) {
  for (size_t At = Text.find("@B"); At != std::string::npos; At = Text.find("@B")) {
    Text.replace(At, 2, RESERVEMEM_BUILD_DIR);
  }
  return Text;
}

// Words split at spaces, "@B" the build directory.
std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> Found;
  std::istringstream In(Text);
  for (std::string Word; In >> Word;) Found.push_back(Expand(Word));
  return Found;
}

struct TimelineCase {
  const char *Name;
  const char *Arguments;      // split at spaces; "@B" is the build directory
  const char *Image;          // the image the report names, in the build directory
  const char *TimelineImage;  // the image whose boots the timeline shows
  bool DriverSpans;           // the file holds spans of the driver's own functions
  const char *Message;        // standard error, exactly ("@B" as above)
};

void PrintTo(const TimelineCase &Case, std::ostream *Out) { *Out << Case.Name; }

class TimelineOption : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineOption, RecordsTheBuildMadeForItWhileTheReportNamesItsOwn) {
  test::ScratchDirectory Scratch;
  const std::string File = Scratch.Path() + "/timeline.json";
  std::vector<std::string> Arguments = {"--json", "--timeline", File};
  for (const std::string &Word : Words(GetParam().Arguments)) Arguments.push_back(Word);
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Err, Expand(GetParam().Message));
  EXPECT_EQ(json::parse(Run.Out)["image"]["path"], Expand(std::string("@B/") + GetParam().Image));

  json Trace = json::parse(ReadWholeFile(File, kBinaryFileLimit));
  EXPECT_EQ(Trace["otherData"]["image"], Expand(std::string("@B/") + GetParam().TimelineImage));
  EXPECT_FALSE(Trace["otherData"].contains("note"));
  bool Driver = false, Uart = false;
  for (const json &Event : Trace["traceEvents"]) {
    Driver = Driver || (Event["ph"] == "B" && Event["name"] == "ReserveMemEntryPoint");
    Uart = Uart || (Event["ph"] == "X" && Event["cat"] == "uart");
  }
  EXPECT_EQ(Driver, GetParam().DriverSpans);
  EXPECT_TRUE(Uart) << "the board's own tracks are there either way";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimelineOption,
    ::testing::Values(TimelineCase{"HostByDefault", "", "ReserveMemHost.so", "ReserveMemHostTimeline.so", true, ""},
                      TimelineCase{"Efi", "--image efi", "ReserveMem.efi", "ReserveMem.efi", true, ""},
                      TimelineCase{"HostImageNamed", "--host-image @B/ReserveMemHost.so", "ReserveMemHost.so",
                                   "ReserveMemHost.so", false,
                                   "reservemem-sim: --timeline: @B/ReserveMemHost.so reports no entry of its "
                                   "functions; the host image built for timelines is @B/ReserveMemHostTimeline.so\n"}),
    [](const ::testing::TestParamInfo<TimelineCase> &Info) { return std::string(Info.param.Name); });

// The report of a scenario, with the host image's load address (which moves from run to
// run) left out of its code sites.
json ReportOf(const std::string &Output) {
  json Report = json::parse(Output);
  auto Unplaced = [](json &Site) { Site.erase("address"); };
  for (json &Boot : Report["boots"]) {
    if (Boot.contains("haltSite")) Unplaced(Boot["haltSite"]);
    for (json &Site : Boot["breakpointSites"]) Unplaced(Site);
  }
  for (json &Read : Report["reads"]) {
    if (Read.contains("haltSite")) Unplaced(Read["haltSite"]);
  }
  return Report;
}

struct SameReportCase {
  const char *Name;
  const char *Scenario;  // under Scenarios/
  const char *Backend;   // further arguments
};

void PrintTo(const SameReportCase &Case, std::ostream *Out) { *Out << Case.Name; }

class TimelineOutputs : public ::testing::TestWithParam<SameReportCase> {};

TEST_P(TimelineOutputs, LeaveTheReportAsItIsWithoutThem) {
  test::ScratchDirectory Scratch;
  std::vector<std::string> Base = {std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/" + GetParam().Scenario, "--json"};
  for (const std::string &Word : Words(GetParam().Backend)) Base.push_back(Word);
  test::ToolRun Plain = test::RunTool("reservemem-sim", Base);
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  const json Expected = ReportOf(Plain.Out);
  ASSERT_FALSE(Expected["boots"][0]["breakpointSites"].empty() && !Expected["boots"][0].contains("haltSite"))
      << "a scenario whose report names a code site";
  const std::vector<std::vector<std::string>> With = {{"--timeline", Scratch.Path() + "/t.json"},
                                                      {"--html", Scratch.Path() + "/p.html"},
                                                      {"--timeline", Scratch.Path() + "/t.json", "--html",
                                                       Scratch.Path() + "/p.html"}};
  for (const std::vector<std::string> &Outputs : With) {
    std::vector<std::string> Arguments = Base;
    Arguments.insert(Arguments.end(), Outputs.begin(), Outputs.end());
    SCOPED_TRACE(Outputs.front() + (Outputs.size() > 2 ? " and " + Outputs[2] : ""));
    test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_EQ(Run.Err, "");
    EXPECT_EQ(ReportOf(Run.Out), Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TimelineOutputs,
                         ::testing::Values(SameReportCase{"AssertionBreakpoints", "ovmf-q35.json", ""},
                                           SameReportCase{"Halt", "kti-host-data-hob-missing.json", ""},
                                           SameReportCase{"EfiAssertionBreakpoints", "ovmf-q35.json", "--image efi"}),
                         [](const ::testing::TestParamInfo<SameReportCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// A build for timelines that boots otherwise than the report's image (here one whose
// assertion reports end in a dead loop) is named, and so is what differs; the timeline is
// still written, saying whose boots it shows.
TEST(TimelineOutputsOfAnotherBuild, SayWhereItsBootsPartFromTheReports) {
  test::ScratchDirectory Scratch;
  const std::string File = Scratch.Path() + "/timeline.json";
  ASSERT_EQ(setenv("RESERVEMEM_HOST_TIMELINE_IMAGE", RESERVEMEM_TIMELINE_DEADLOOP_IMAGE, 1), 0);
  test::ToolRun Run = test::RunTool("reservemem-sim", {std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/ovmf-q35.json",
                                                       "--json", "--timeline", File});
  unsetenv("RESERVEMEM_HOST_TIMELINE_IMAGE");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const std::string Expected = std::string("reservemem-sim: --timeline: the build for timelines (") +
                               RESERVEMEM_TIMELINE_DEADLOOP_IMAGE + ") did not boot as " + RESERVEMEM_HOST_IMAGE +
                               " did: boots[0].assertionSignals differs, so the timeline shows boots "
                               "other than the report's\n";
  EXPECT_EQ(Run.Err, Expected);
  EXPECT_EQ(json::parse(Run.Out)["image"]["path"], RESERVEMEM_HOST_IMAGE);
  json Trace = json::parse(ReadWholeFile(File, kBinaryFileLimit));
  EXPECT_EQ(Trace["otherData"]["image"], RESERVEMEM_TIMELINE_DEADLOOP_IMAGE);
  EXPECT_EQ(Trace["otherData"]["note"], Expected.substr(28, Expected.size() - 29));
}

}  // namespace
}  // namespace reservemem
