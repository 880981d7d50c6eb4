// Runs a row of a command-line table and checks its status and outputs.
#include "Support/CommandCase.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Support/BootedBoard.h"

namespace reservemem::test {

void ExpectCommandCase(const CommandCase &Case, const ScratchDirectory &Scratch) {
  std::vector<std::string> Arguments;
  std::istringstream Words(Case.Arguments);
  for (std::string Argument; Words >> Argument;) {
    // Expansion comes after the split, so a source or scratch path with spaces stays one argument.
    // For example, "@S/a.json" becomes the source directory followed by "/Scenarios/a.json".
    if (Argument.rfind("@S", 0) == 0) Argument = std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios" + Argument.substr(2);
    if (Argument.rfind("@D", 0) == 0) Argument = Scratch.Path() + Argument.substr(2);
    Arguments.push_back(Argument);
  }
  // The backend in use boots the scenarios.
  if (Backend() == ImageKind::Efi) Arguments.insert(Arguments.end(), {"--image", "efi"});
  ToolRun Run = RunTool("reservemem-sim", Arguments);
  EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
  const std::string Out = Case.Out;
  if (Out.empty()) {
    EXPECT_EQ(Run.Out, "");
  } else if (Out == "{") {
    // With exceptions off, bad JSON parses to a discarded value, which is no object, so the
    // expectation fails and prints the output.
    EXPECT_TRUE(nlohmann::json::parse(Run.Out, nullptr, false).is_object()) << Run.Out;
  } else {
    // The added newline ties Out to the end of a line, though not to its start.
    EXPECT_NE(Run.Out.find(Out + "\n"), std::string::npos) << Run.Out;
  }
  EXPECT_EQ(Run.Err.rfind(Case.Err, 0), 0u) << Run.Err;
}

}  // namespace reservemem::test
