// Same board, same bytes: every scenario file booted twice, in two processes, gives the
// same report, trace (JSON Lines and text), timeline and report page byte for byte, code
// sites whole, on either backend; a host address (which ASLR moves between processes) in
// any of them would show here.
#include <gtest/gtest.h>

#include <algorithm>

#include "Files/FileReading.h"
#include "Support/BootedBoard.h"
#include "Support/ScenarioFiles.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

// Everything one run printed and wrote, by name.
using Outputs = std::vector<std::pair<std::string, std::string>>;

// One process of reservemem-sim on the scenario with Options, the files it writes named
// in Files ("@NAME" in Options stands for the scratch directory's file NAME).
Outputs RunOnce(const std::string &Scenario, const std::vector<std::string> &Options,
                const std::vector<std::string> &Files) {
  test::ScratchDirectory Scratch;
  std::vector<std::string> Arguments = {test::ScenarioDirectory() + Scenario, "--image",
                                        test::Backend() == ImageKind::Efi ? "efi" : "host"};
  for (const std::string &Option : Options) {
    Arguments.push_back(Option.rfind("@", 0) == 0 ? Scratch.Path() + "/" + Option.substr(1) : Option);
  }
  test::ToolRun Run = test::RunTool("reservemem-sim", Arguments);
  EXPECT_EQ(Run.Status, 0) << Run.Err.substr(0, 2000);
  Outputs Result = {{"standard output", Run.Out}, {"standard error", Run.Err}};
  for (const std::string &File : Files)
    Result.emplace_back(File, ReadWholeFile(Scratch.Path() + "/" + File, UINT64_MAX));
  return Result;
}

// Where two outputs first part: the line's number, and that line in both.
std::string FirstDifference(const std::string &A, const std::string &B) {
  const size_t At = static_cast<size_t>(std::mismatch(A.begin(), A.end(), B.begin(), B.end()).first - A.begin());
  const size_t Start = At == 0 ? 0 : A.rfind('\n', At - 1) + 1;
  auto LineOf = [&](const std::string &Text) {
    return Text.substr(Start, std::min<size_t>(300, Text.find('\n', Start) - Start));
  };
  const auto Line = std::count(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(Start), '\n') + 1;
  return "line " + std::to_string(Line) + ":\n  first run:  " + LineOf(A) + "\n  second run: " + LineOf(B);
}

struct OutputSet {
  const char *Name;
  std::vector<std::string> Options;
  std::vector<std::string> Files;
};

class SameBytes : public testing::TestWithParam<std::string> {};

TEST_P(SameBytes, TwoRunsOfAScenarioWriteTheSameBytes) {
  // The plain image with the trace, and (on the host backend) the build made for timelines
  // with the timeline and the page: each report with the outputs of its run.
  const OutputSet Sets[] = {
      {"report and trace", {"--json", "--trace", "@trace.jsonl", "--trace-text"}, {"trace.jsonl"}},
      {"report, timeline and page",
       {"--json", "--timeline", "@timeline.json", "--html", "@page.html"},
       {"timeline.json", "page.html"}},
  };
  for (const OutputSet &Set : Sets) {
    SCOPED_TRACE(Set.Name);
    const Outputs First = RunOnce(GetParam(), Set.Options, Set.Files);
    const Outputs Second = RunOnce(GetParam(), Set.Options, Set.Files);
    ASSERT_EQ(First.size(), Second.size());
    for (size_t Index = 0; Index < First.size(); Index++) {
      const auto &[Name, Bytes] = First[Index];
      EXPECT_FALSE(Bytes.empty() && Name != "standard error") << Name << " is empty";
      EXPECT_TRUE(Bytes == Second[Index].second)
          << Name << " differs between two runs at " << FirstDifference(Bytes, Second[Index].second);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SameBytes, testing::ValuesIn(test::ScenarioFileNames()), test::ScenarioTestName);

}  // namespace
}  // namespace reservemem
