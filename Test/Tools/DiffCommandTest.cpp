// reservemem-sim diff from the command line: what it prints and the exit statuses scripts
// rely on (0 the same, 1 different, 2 an input or the usage unusable).
#include <gtest/gtest.h>

#include "Support/CommandCase.h"

namespace reservemem {
namespace {

using test::CommandCase;

// Runs one diff command line per table row and checks its exit status and its text on standard
// output and standard error. Each row gets its own scratch directory, so no file carries over
// between cases. The rows cover equal and differing scenarios, unusable inputs and usage errors.
class DiffCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DiffCommand, PrintsWhatDiffersAndSaysSoInItsStatus) {
  test::ScratchDirectory Scratch;
  // This is well-formed JSON, so the status 2 that UnusableScenario expects comes from its
  // content, not from a syntax error.
  Scratch.Write("bad.json", R"({"boot": 2})");
  test::ExpectCommandCase(GetParam(), Scratch);
}

// The first input's value is printed first: in TwoBoards, 04 belongs to four-socket.json and 05 to
// default-board.json, so swapping the arguments would break the expected line.
INSTANTIATE_TEST_SUITE_P(
    Table, DiffCommand,
    ::testing::Values(
        CommandCase{"SameScenario", "diff @S/two-boots.json @S/two-boots.json", 0, "", ""},
        CommandCase{"TwoBoards", "diff @S/four-socket.json @S/default-board.json", 1,
                    "    SocketMpLinkConfig 51: 04 from ApplyMmiohSizeSettings against 05 from ApplyStaticDefaults",
                    ""},
        CommandCase{"TwoBoardsAsJson", "diff --json @S/four-socket.json @S/default-board.json", 1, "{", ""},
        CommandCase{"SameScenarioAsJson", "diff @S/two-boots.json @S/two-boots.json --json", 0, "{", ""},
        CommandCase{"UnusableScenario", "diff @D/bad.json @S/two-boots.json", 2, "", "reservemem-sim diff: "},
        CommandCase{"MissingFile", "diff @S/two-boots.json @D/missing.json", 2, "", "reservemem-sim diff: "},
        CommandCase{"BothFromStandardInput", "diff - -", 2, "",
                    "reservemem-sim diff: diff: only one of the two inputs can be standard input\n"},
        CommandCase{"OneInputOnly", "diff @S/two-boots.json", 2, "", "reservemem-sim: B is required\n"}),
    [](const ::testing::TestParamInfo<CommandCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
