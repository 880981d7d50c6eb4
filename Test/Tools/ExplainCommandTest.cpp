// reservemem-sim --explain and --explain-attribute from the command line: what they print
// and how they refuse to be combined.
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

class ExplainCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ExplainCommand, PrintsTheExplanationOrAUsageError) {
  const CommandCase &Case = GetParam();
  test::ScratchDirectory Scratch;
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
        CommandCase{"OneWayAtATime", "--explain Setup --explain-attribute CpuPaLimit", 2, "", "--explain"},
        CommandCase{"NoFailOnWithIt", "--explain-attribute CpuPaLimit --fail-on halt", 2, "", "--explain"}),
    [](const ::testing::TestParamInfo<CommandCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
