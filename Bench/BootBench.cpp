// Default-board boots per second for the host image and for ReserveMem.efi under
// emulation, in the same run, with the emulated boot's guest instruction count.
#include <benchmark/benchmark.h>

#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"

namespace {

using namespace reservemem;

void BootDefaultBoard(benchmark::State &State, ImageKind Kind) {
  Scenario S = ScenarioFromJson(DefaultBoardJson());
  RunOptions Options;
  Options.Kind = Kind;
  Options.HostImagePath = RESERVEMEM_HOST_IMAGE;
  Options.EfiImagePath = RESERVEMEM_EFI_IMAGE;
  Options.Stats = true;
  double Instructions = 0;
  for (auto _ : State) {
    RunResult Result = RunScenario(S, Options);
    const auto &Stats = Result.Report["boots"][0]["stats"];
    if (Stats.contains("instructions") && Stats["instructions"].is_number()) {
      Instructions = Stats["instructions"].get<double>();
    }
    benchmark::DoNotOptimize(Result);
  }
  State.counters["boots/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  if (Kind == ImageKind::Efi) {
    State.counters["guest instructions/boot"] = Instructions;
  }
}

BENCHMARK_CAPTURE(BootDefaultBoard, HostImage, ImageKind::Host)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, EmulatedImage, ImageKind::Efi)->Unit(benchmark::kMillisecond);

// The same boots without --stats: no instruction counting, as ./run and the tests boot.
void BootDefaultBoardUncounted(benchmark::State &State, ImageKind Kind) {
  Scenario S = ScenarioFromJson(DefaultBoardJson());
  RunOptions Options;
  Options.Kind = Kind;
  Options.HostImagePath = RESERVEMEM_HOST_IMAGE;
  Options.EfiImagePath = RESERVEMEM_EFI_IMAGE;
  for (auto _ : State) {
    benchmark::DoNotOptimize(RunScenario(S, Options));
  }
  State.counters["boots/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BootDefaultBoardUncounted, HostImage, ImageKind::Host)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoardUncounted, EmulatedImage, ImageKind::Efi)->Unit(benchmark::kMillisecond);

}  // namespace
