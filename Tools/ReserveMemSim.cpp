// reservemem-sim: boots the driver on a modelled board and shows what it did.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "Scenario/Explain.h"
#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"

namespace {

using json = nlohmann::json;
using namespace reservemem;

void PrintHuman(const json &Report) {
  const json &Boots = Report["boots"];
  for (size_t Index = 0; Index < Boots.size(); Index++) {
    const json &Boot = Boots[Index];
    if (Boots.size() > 1) {
      std::printf("==== boot %zu ====\n", Index + 1);
    }
    if (Boot.contains("console") && Boot["console"].contains("com1")) {
      std::string Text = Boot["console"]["com1"].get<std::string>();
      // The console carries CR LF line ends; show plain lines.
      std::string Plain;
      for (char C : Text) {
        if (C != '\r') Plain += C;
      }
      std::fputs(Plain.c_str(), stdout);
      if (!Plain.empty() && Plain.back() != '\n') std::fputc('\n', stdout);
    }
    std::printf("---- summary ----\n");
    if (Boot["status"].is_null()) {
      std::printf("image status:   halted (%s)\n", Boot.value("haltReason", std::string("dead loop")).c_str());
    } else {
      std::printf("image status:   %s (%s)\n", Boot["status"]["name"].get<std::string>().c_str(),
                  Boot["status"]["value"].get<std::string>().c_str());
    }
    if (Boot["allocations"].empty()) {
      std::printf("reservations:   none\n");
    }
    for (const json &A : Boot["allocations"]) {
      std::printf("reservation:    %s, %llu pages, %s\n", A["base"].get<std::string>().c_str(),
                  static_cast<unsigned long long>(A["pages"].get<uint64_t>()), A["type"].get<std::string>().c_str());
    }
    bool Flag = false;
    for (const json &V : Boot["variables"]) {
      if (V["name"] == "ReserveMemFlag") {
        std::printf("ReserveMemFlag: %s (attributes %u)\n", V["data"].get<std::string>().c_str(),
                    V["attributes"].get<unsigned>());
        Flag = true;
      }
    }
    if (!Flag) std::printf("ReserveMemFlag: not set\n");
    std::printf("variable writes: %llu, breakpoints: %llu, pool outstanding: %llu\n",
                static_cast<unsigned long long>(Boot["variableWrites"].get<uint64_t>()),
                static_cast<unsigned long long>(Boot["breakpoints"].get<uint64_t>()),
                static_cast<unsigned long long>(Boot["poolOutstanding"].get<uint64_t>()));
    if (Boot.contains("stats")) {
      const json &S = Boot["stats"];
      std::string Instructions = S["instructions"].is_null()
                                     ? std::string()
                                     : std::to_string(S["instructions"].get<uint64_t>()) + " guest instructions, ";
      std::printf("stats (%s image): %s%llu service calls, %llu port accesses, %llu configuration accesses\n",
                  S["image"].get<std::string>().c_str(), Instructions.c_str(),
                  static_cast<unsigned long long>(S["serviceCalls"].get<uint64_t>()),
                  static_cast<unsigned long long>(S["portAccesses"].get<uint64_t>()),
                  static_cast<unsigned long long>(S["configurationAccesses"].get<uint64_t>()));
    }
    if (Boot.contains("assertions")) {
      for (const json &A : Boot["assertions"]) {
        std::printf("assertion:      %s(%llu): %s\n", A["file"].get<std::string>().c_str(),
                    static_cast<unsigned long long>(A["line"].get<uint64_t>()),
                    A["expression"].get<std::string>().c_str());
      }
    }
  }
  for (const json &Read : Report["reads"]) {
    std::printf("read %s:%llu:%llu -> %s %s\n", Read["namespace"].get<std::string>().c_str(),
                static_cast<unsigned long long>(Read["offset"].get<uint64_t>()),
                static_cast<unsigned long long>(Read["size"].get<uint64_t>()),
                Read["status"].is_null() ? "halted" : Read["status"]["name"].get<std::string>().c_str(),
                Read.value("data", std::string()).c_str());
  }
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
