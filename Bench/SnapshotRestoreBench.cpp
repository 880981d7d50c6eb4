// Boots per second of the host image loaded afresh for every boot (dlopen, dlclose) and of
// one image put back from its snapshot before every boot, as the fuzzers boot it: on the
// default board, and on a quiet board (no UARTs, mask 0) where the boot itself costs least
// and loading weighs most. The load alone, without a boot, is measured too.
#include <benchmark/benchmark.h>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Scenario/Scenario.h"

namespace {

using namespace reservemem;

const nlohmann::json kQuietBoard = {{"board",
                                     {{"cmos", {{"0x7A", 0}, {"0x7B", 0}, {"0x7C", 0}, {"0x7D", 0}}},
                                      {"uarts", {{"com1", {{"present", false}}}, {"com2", {{"present", false}}}}}}}};

enum class Load { Fresh, Restored };

void Boot(benchmark::State &State, const nlohmann::json &BoardJson, Load How) {
  Scenario S = ScenarioFromJson(BoardJson);
  std::unique_ptr<RestorableImage> Kept;
  if (How == Load::Restored) Kept = LoadRestorableHostImage(RESERVEMEM_HOST_IMAGE, Board::HostHardware());
  for (auto _ : State) {
    VariableStore Variables;
    Board B(S.Board, Variables);
    std::unique_ptr<Image> Fresh;
    Image *Driver = Kept.get();
    if (How == Load::Fresh) {
      Fresh = LoadHostImage(RESERVEMEM_HOST_IMAGE, Board::HostHardware());
      Driver = Fresh.get();
    } else {
      Kept->Restore();
    }
    benchmark::DoNotOptimize(B.StartImage(*Driver));
  }
  State.counters["boots/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void LoadOnly(benchmark::State &State, Load How) {
  std::unique_ptr<RestorableImage> Kept;
  if (How == Load::Restored) Kept = LoadRestorableHostImage(RESERVEMEM_HOST_IMAGE, Board::HostHardware());
  for (auto _ : State) {
    if (How == Load::Fresh) {
      benchmark::DoNotOptimize(LoadHostImage(RESERVEMEM_HOST_IMAGE, Board::HostHardware()));
    } else {
      Kept->Restore();
    }
  }
}

// clang-format off
BENCHMARK_CAPTURE(Boot, DefaultBoard/FreshLoad, DefaultBoardJson(), Load::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Boot, DefaultBoard/SnapshotRestore, DefaultBoardJson(), Load::Restored)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Boot, QuietBoard/FreshLoad, kQuietBoard, Load::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Boot, QuietBoard/SnapshotRestore, kQuietBoard, Load::Restored)->Unit(benchmark::kMillisecond);
// clang-format on
BENCHMARK_CAPTURE(LoadOnly, FreshLoad, Load::Fresh)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LoadOnly, SnapshotRestore, Load::Restored)->Unit(benchmark::kMicrosecond);

}  // namespace
