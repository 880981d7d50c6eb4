// reservemem-sim --explain and --explain-attribute from the command line: what they print
// and how they refuse to be combined.
#include <gtest/gtest.h>

#include "Support/CommandCase.h"

namespace reservemem {
namespace {

using test::CommandCase;

// Runs the two explain options through the same command-line check, one table row per test. Rows
// with status 0 load four-socket.json and look for an explanation; those with status 2 name no
// scenario and expect a usage error.
class ExplainCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ExplainCommand, PrintsTheExplanationOrAUsageError) {
  // Stays empty, since no row names a file in it; the shared check takes a directory regardless.
  test::ScratchDirectory Scratch;
  test::ExpectCommandCase(GetParam(), Scratch);
}

// Names become the test name suffixes, so they must be unique and hold only letters, digits and
// underscores. The two text explanations describe one write from both sides: the attribute row
// shows 04 00 written from offset 51, and the namespace row shows byte 51 as 04.
INSTANTIATE_TEST_SUITE_P(
    Table, ExplainCommand,
    ::testing::Values(
        CommandCase{"ExplainAttribute", "@S/four-socket.json --explain-attribute CpuPaLimit", 0,
                    "    SocketMpLinkConfig: ApplyMmiohSizeSettings read CpuPaLimit = \"Enabled\"; wrote [51] = 04 00",
                    ""},
        CommandCase{"ExplainAttributeAsJson", "@S/four-socket.json --explain-attribute CpuPaLimit --json", 0, "{", ""},
        CommandCase{"ExplainAWholeNamespace", "@S/four-socket.json --explain SocketMpLinkConfig", 0,
                    "  byte 51 = 04 (HOB 00): decided by ApplyMmiohSizeSettings, because Is3rd4thCPU = TRUE (expander "
                    "presence byte 0x3f), CpuPaLimit = \"Enabled\"",
                    ""},
        CommandCase{"OneWayAtATime", "--explain Setup --explain-attribute CpuPaLimit", 2, "",
                    "reservemem-sim: explain and explain-attribute: one at a time\n"},
        CommandCase{"NoFailOnWithIt", "--explain-attribute CpuPaLimit --fail-on halt", 2, "",
                    "reservemem-sim: explain-attribute: --fail-on does not apply (it takes --json, --image, "
                    "--host-image and --efi-image)\n"}),
    [](const ::testing::TestParamInfo<CommandCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
