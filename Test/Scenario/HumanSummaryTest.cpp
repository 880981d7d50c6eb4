// The summary reservemem-sim prints for people, from the reports of real boots: the
// assertion reports, each distinct one once with how often it came.
#include <gtest/gtest.h>

#include <sstream>

#include "DebugOutput/DebugOutputBoard.h"
#include "HumanSummary.h"
#include "Scenario/Runner.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

std::vector<std::string> LinesStartingWith(const std::string &Text, const std::string &Prefix) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind(Prefix, 0) == 0) Lines.push_back(Line);
  }
  return Lines;
}

std::string SummaryOf(DebugOutputBoard &B, const std::optional<EFI_STATUS> &Status) {
  return HumanSummary({{"boots", json::array({BootReport(B.Model(), Status)})}, {"reads", json::array()}});
}

TEST(HumanSummary, CountsIdenticalAssertionReportsInsteadOfRepeatingThem) {
  DebugOutputBoard B(DebugScenario());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  for (int Time = 0; Time < 3; Time++) {
    B.Call("DebugAssert", {B.Text("X.c"), 42, B.Text("D")});
    B.Call("DebugAssert", {B.Text("Y.c"), 7, B.Text("E")});
  }
  B.Call("DebugAssert", {B.Text("Y.c"), 8, B.Text("E")});
  BOOLEAN *Dropped = B.Global<BOOLEAN>("mLegacyUartDropped");
  Dropped[0] = Dropped[1] = TRUE;
  B.Call("DebugAssert", {B.Text("Z.c"), 1, B.Text("F")});
  B.Call("DebugAssert", {B.Text("Z.c"), 2, B.Text("G")});

  EXPECT_EQ(LinesStartingWith(SummaryOf(B, EFI_SUCCESS), "assertion:"),
            (std::vector<std::string>{"assertion:      X.c(42): D (3 times)", "assertion:      Y.c(7): E (3 times)",
                                      "assertion:      Y.c(8): E",
                                      "assertion:      signalled, but neither UART received the report (2 times)"}));
}

}  // namespace
}  // namespace reservemem
