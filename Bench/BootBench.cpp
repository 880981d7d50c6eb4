// Default-board boots per second through RunScenario for the host image and for
// ReserveMem.efi under emulation, in the same run: with --stats (the emulated boot's guest
// instructions counted) and without, as ./run and the tests boot; and the same boots with
// the host image built for timelines, and with a timeline recorded.
#include <benchmark/benchmark.h>

#include "Run/Runner.h"
#include "Scenario/Scenario.h"

namespace {

using namespace reservemem;

void BootDefaultBoard(benchmark::State &State, ImageKind Kind, bool Stats,
                      const char *HostImage = RESERVEMEM_HOST_IMAGE, bool Timeline = false) {
  Scenario S = ScenarioFromJson(DefaultBoardJson());
  RunOptions Options;
  Options.Kind = Kind;
  Options.HostImagePath = HostImage;
  Options.EfiImagePath = RESERVEMEM_EFI_IMAGE;
  Options.Stats = Stats;
  Options.KeepTimeline = Timeline;
  double Instructions = 0;
  for (auto _ : State) {
    RunResult Result = RunScenario(S, Options);
    if (Stats) {
      const auto &Counted = Result.Report["boots"][0]["stats"];
      if (Counted["instructions"].is_number()) Instructions = Counted["instructions"].get<double>();
    }
    benchmark::DoNotOptimize(Result);
  }
  State.counters["boots/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  if (Stats && Kind == ImageKind::Efi) {
    State.counters["guest instructions/boot"] = Instructions;
  }
}

BENCHMARK_CAPTURE(BootDefaultBoard, HostImage, ImageKind::Host, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, EmulatedImage, ImageKind::Efi, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, UncountedHostImage, ImageKind::Host, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, UncountedEmulatedImage, ImageKind::Efi, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, UncountedTimelineHostImage, ImageKind::Host, false, RESERVEMEM_HOST_TIMELINE_IMAGE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, TimelineRecordedHostImage, ImageKind::Host, false, RESERVEMEM_HOST_TIMELINE_IMAGE,
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BootDefaultBoard, TimelineRecordedEmulatedImage, ImageKind::Efi, false, RESERVEMEM_HOST_IMAGE, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
