// What one modelled access costs through the host hardware table, as the host image makes
// it: a COM1 line-status read (most of a default boot's events), an undecoded port, and a
// CMOS read, on the default board with no trace kept.
#include <benchmark/benchmark.h>

#include "Board/Board.h"
#include "Scenario/Scenario.h"

namespace {

using namespace reservemem;

void ReadPort(benchmark::State &State, uint16_t Port) {
  Scenario S = ScenarioFromJson(DefaultBoardJson());
  VariableStore Variables;
  Board B(S.Board, Variables);
  Board *Previous = &Board::Current();
  (void)Previous;
  HOST_HARDWARE_TABLE *Hardware = Board::HostHardware();
  for (auto _ : State) {
    benchmark::DoNotOptimize(Hardware->IoRead(Port, 1));
  }
  State.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(ReadPort, Com1LineStatus, 0x3FD);
BENCHMARK_CAPTURE(ReadPort, Undecoded, 0x80);
BENCHMARK_CAPTURE(ReadPort, CmosData, 0x71);

}  // namespace
