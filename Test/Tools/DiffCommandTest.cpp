// reservemem-sim diff from the command line: what it prints and the exit statuses scripts
// rely on (0 the same, 1 different, 2 an input or the usage unusable).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "Support/BootedBoard.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

struct CommandCase {
  const char *Name;
  const char *Arguments;  // split at spaces; "@S" is Scenarios/, "@D" the scratch directory
  int Status;
  const char *Out;  // a line standard output holds ("" for none at all; "{" for a JSON object)
  const char *Err;  // what standard error starts with
};

void PrintTo(const CommandCase &Case, std::ostream *Out) { *Out << Case.Name; }

class DiffCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DiffCommand, PrintsWhatDiffersAndSaysSoInItsStatus) {
  const CommandCase &Case = GetParam();
  test::ScratchDirectory Scratch;
  Scratch.Write("bad.json", R"({"boot": 2})");
  std::vector<std::string> Arguments;
  std::istringstream Words(Case.Arguments);
  for (std::string Argument; Words >> Argument;) {
    if (Argument.rfind("@S", 0) == 0) Argument = std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios" + Argument.substr(2);
    if (Argument.rfind("@D", 0) == 0) Argument = Scratch.Path() + Argument.substr(2);
    Arguments.push_back(Argument);
  }
  // The backend in use boots the scenarios.
  if (test::Backend() == ImageKind::Efi) Arguments.insert(Arguments.end(), {"--image", "efi"});
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
  const std::string Out = Case.Out;
  if (Out.empty()) {
    EXPECT_EQ(Run.Out, "");
  } else if (Out == "{") {
    EXPECT_TRUE(nlohmann::json::parse(Run.Out, nullptr, false).is_object()) << Run.Out;
  } else {
    EXPECT_NE(Run.Out.find(Out + "\n"), std::string::npos) << Run.Out;
  }
  EXPECT_EQ(Run.Err.rfind(Case.Err, 0), 0u) << Run.Err;
}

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
        CommandCase{"OneInputOnly", "diff @S/two-boots.json", 2, "", "B is required"}),
    [](const ::testing::TestParamInfo<CommandCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
