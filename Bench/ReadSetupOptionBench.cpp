// One ReadSetupOption of each namespace on the default board through the host image:
// the time of a read, and the attribute-service calls and pool allocations it costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "Board/Board.h"
#include "Board/Namespaces.h"
#include "Image/Image.h"
#include "Run/GuardedOptionRead.h"
#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

// A read that prints adds its text to the UARTs' lines, which are never trimmed (one read
// polls the UART some 10^4 times), so a run is held to a fixed number of reads rather than
// to a time.
constexpr benchmark::IterationCount kReads = 50;

// The attribute-service calls of one more read, made with the trace on.
size_t AttributeServiceCalls(Board &B, Image &Driver, const NamespaceInfo &Namespace) {
  B.EnableTrace();
  const size_t From = B.Events().Entries().size();
  ReadOption(B, Driver, Namespace.Guid, 0, 1);
  B.EnableTrace(false);
  const auto &Entries = B.Events().Entries();
  size_t Calls = 0;
  for (size_t Index = From; Index < Entries.size(); Index++) {
    if (Entries[Index].Kind == TraceKind::Protocol &&
        B.Events().Name(Entries[Index]).find("AttributeService.") != std::string::npos) {
      Calls++;
    }
  }
  return Calls;
}

void ReadOneNamespace(benchmark::State &State, const NamespaceInfo &Namespace) {
  Scenario S = ScenarioFromJson(nlohmann::json::object());
  VariableStore Variables;
  Board B(S.Board, Variables);
  std::unique_ptr<Image> Driver = LoadHostImage(RESERVEMEM_HOST_IMAGE, Board::HostHardware());
  if (!B.StartImage(*Driver).has_value()) {
    State.SkipWithError("the boot halted");
    return;
  }
  const uint64_t EventsStart = B.Clock().Events();
  const uint64_t AllocationsStart = B.Pool().Allocations("image");
  for (auto _ : State) {
    ReadOutcome Outcome = ReadOption(B, *Driver, Namespace.Guid, 0, 1);
    benchmark::DoNotOptimize(Outcome.Data);
  }
  const double Reads = static_cast<double>(State.iterations());
  State.counters["poolAllocations/read"] =
      static_cast<double>(B.Pool().Allocations("image") - AllocationsStart) / Reads;
  State.counters["boardAccesses/read"] = static_cast<double>(B.Clock().Events() - EventsStart) / Reads;
  State.counters["attributeCalls/read"] = static_cast<double>(AttributeServiceCalls(B, *Driver, Namespace));
  State.counters["poolOutstanding"] = static_cast<double>(B.Pool().Outstanding("image"));
}

}  // namespace
}  // namespace reservemem

int main(int argc, char **argv) {
  for (const reservemem::NamespaceInfo &Info : reservemem::SetupNamespaces()) {
    benchmark::RegisterBenchmark((std::string("ReadSetupOption/") + Info.Name).c_str(), reservemem::ReadOneNamespace,
                                 Info)
        ->Iterations(reservemem::kReads)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
