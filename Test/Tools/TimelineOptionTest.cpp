// reservemem-sim --timeline FILE: which image boots for it, and what the file holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "Files/FileReading.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// One row per way of choosing the image: extra arguments go in, and the row states which image the
// report must name, whether driver spans appear in the trace, and the exact text on standard
// error. A run without driver spans still exits with 0, so its message is what tells the user.
struct TimelineCase {
  const char *Name;
  const char *Arguments;  // split at spaces; "@B" is the build directory
  const char *Image;      // the image the report names, in the build directory
  bool DriverSpans;       // the file holds spans of the driver's own functions
  const char *Message;    // standard error, exactly ("@B" as above)
};

void PrintTo(const TimelineCase &Case, std::ostream *Out) { *Out << Case.Name; }

std::string Expand(std::string Text) {
  for (size_t At = Text.find("@B"); At != std::string::npos; At = Text.find("@B")) {
    Text.replace(At, 2, RESERVEMEM_BUILD_DIR);
  }
  return Text;
}

class TimelineOption : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineOption, BootsTheImageBuiltForItUnlessToldOtherwise) {
  test::ScratchDirectory Scratch;
  const std::string File = Scratch.Path() + "/timeline.json";
  // --json keeps standard output parseable while the trace goes to a file of its own.
  std::vector<std::string> Arguments = {"--json", "--timeline", File};
  std::istringstream Words(GetParam().Arguments);
  // Splitting comes before expansion, so a build path with spaces stays one argument; an empty
  // string adds none.
  for (std::string Argument; Words >> Argument;) Arguments.push_back(Expand(Argument));
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Err, Expand(GetParam().Message));
  EXPECT_EQ(json::parse(Run.Out)["image"]["path"], Expand(std::string("@B/") + GetParam().Image));

  json Trace = json::parse(ReadWholeFile(File, kBinaryFileLimit));
  bool Driver = false, Uart = false;
  for (const json &Event : Trace["traceEvents"]) {
    // A lookup on a const json needs the key to exist, so ph is tested first, and name or cat is
    // read only for events of that phase: B opens a span, X is a complete event with its duration.
    Driver = Driver || (Event["ph"] == "B" && Event["name"] == "ReserveMemEntryPoint");
    Uart = Uart || (Event["ph"] == "X" && Event["cat"] == "uart");
  }
  EXPECT_EQ(Driver, GetParam().DriverSpans);
  EXPECT_TRUE(Uart) << "the board's own tracks are there either way";
}

// Naming ReserveMemHost.so overrides the timeline build, which costs the driver spans and brings
// the message.
INSTANTIATE_TEST_SUITE_P(
    Table, TimelineOption,
    ::testing::Values(TimelineCase{"HostByDefault", "", "ReserveMemHostTimeline.so", true, ""},
                      TimelineCase{"Efi", "--image efi", "ReserveMem.efi", true, ""},
                      TimelineCase{"HostImageNamed", "--host-image @B/ReserveMemHost.so", "ReserveMemHost.so", false,
                                   "reservemem-sim: --timeline: @B/ReserveMemHost.so reports no entry of its "
                                   "functions; the host image built for timelines is @B/ReserveMemHostTimeline.so\n"}),
    [](const ::testing::TestParamInfo<TimelineCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
