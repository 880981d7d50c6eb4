// reservemem-sim: boots the driver on a modelled board and shows what it did.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "HumanSummary.h"
#include "Scenario/Explain.h"
#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"

namespace {

using json = nlohmann::json;
using namespace reservemem;

void PrintHuman(const json &Report) {
  std::string Text = HumanSummary(Report);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Boots the ReserveMem driver on a modelled board and shows what it did."};
  std::string ScenarioPath;
  bool Json = false;
  bool Trace = false;
  bool Stats = false;
  std::string Kind = "host";
  std::string HostImage = DefaultHostImagePath();
  std::string EfiImage = DefaultEfiImagePath();
  App.add_option("scenario", ScenarioPath, "Scenario file (JSON); without one the built-in default board boots");
  App.add_flag("--json", Json, "Print the report as one JSON object");
  App.add_flag("--trace", Trace, "Print every port, configuration, MMIO access and service call of each boot");
  App.add_option("--image", Kind, "Which build of the driver boots: host (the shared object) or efi (ReserveMem.efi under CPU emulation)")
      ->check(CLI::IsMember({"host", "efi"}));
  App.add_flag("--stats", Stats, "Count each boot's guest instructions, service calls, port and configuration accesses");
  App.add_option("--host-image", HostImage, "The driver's host image (shared object)");
  App.add_option("--efi-image", EfiImage, "The driver's PE32+ image, with its linker map (NAME.map) beside it");
  std::string ExplainText;
  App.add_option("--explain", ExplainText,
                 "NAMESPACE:OFFSET[:SIZE]: replay the last read step by step and show which pass or handler wrote each "
                 "byte of the range");
  CLI11_PARSE(App, argc, argv);

  Scenario S;
  std::optional<ExplainRange> Range;
  try {
    json Source = ScenarioPath.empty() ? DefaultBoardJson() : LoadScenarioFile(ScenarioPath);
    S = ScenarioFromJson(Source);
    if (!ExplainText.empty()) {
      Range = ParseExplainRange(ExplainText);
    }
  } catch (const ScenarioError &Error) {
    std::fprintf(stderr, "reservemem-sim: unusable scenario: %s\n", Error.what());
    return 2;
  }

  RunOptions Options;
  Options.Kind = *ParseImageKind(Kind);
  Options.HostImagePath = HostImage;
  Options.EfiImagePath = EfiImage;
  Options.KeepTrace = Trace;
  Options.Stats = Stats;
  RunResult Result;
  try {
    if (Range.has_value()) {
      Explanation Explained = ExplainScenarioRead(S, *Range, Options);
      if (Json) {
        std::cout << Explained.Json().dump(2) << "\n";
      } else {
        std::fputs(Explained.Text().c_str(), stdout);
      }
      return 0;
    }
    Result = RunScenario(S, Options);
  } catch (const ImageError &Error) {
    std::fprintf(stderr, "reservemem-sim: %s\n", Error.what());
    return 1;
  } catch (const BoardError &Error) {
    std::fprintf(stderr, "reservemem-sim: unusable scenario: %s\n", Error.what());
    return 2;
  }

  if (Trace) {
    for (size_t Index = 0; Index < Result.Traces.size(); Index++) {
      std::fprintf(Json ? stderr : stdout, "==== trace of boot %zu ====\n%s", Index + 1, Result.Traces[Index].c_str());
    }
  }
  if (Json) {
    std::cout << Result.Report.dump(2) << "\n";
  } else {
    PrintHuman(Result.Report);
  }
  return 0;
}
