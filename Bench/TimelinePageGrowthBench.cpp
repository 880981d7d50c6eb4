// What --timeline and --html cost as a scenario makes more reads: reservemem-sim run as a
// child process on the default board with N one-byte reads after the boot, timed, with its
// peak resident memory from the kernel's account of that child. The same run with --json
// alone is the baseline: the report itself grows with the reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A scenario file of Reads one-byte reads of Setup, spread over its first 900 bytes.
std::string ScenarioWithReads(const std::string &Directory, int64_t Reads) {
  nlohmann::json Scenario = {{"description", "the default board, read byte by byte"},
                             {"reads", nlohmann::json::array()}};
  for (int64_t Index = 0; Index < Reads; Index++) {
    Scenario["reads"].push_back({{"namespace", "Setup"}, {"offset", (Index * 7) % 900}, {"size", 1}});
  }
  const std::string Path = Directory + "/reads-" + std::to_string(Reads) + ".json";
  std::ofstream(Path) << Scenario.dump();
  return Path;
}

struct ChildRun {
  double Seconds = 0;
  double PeakMiB = 0;
};

// Runs the simulator with Arguments, its outputs thrown away; its peak resident memory is
// the one wait4 gives for that child alone.
ChildRun RunSimulator(const std::vector<std::string> &Arguments) {
  std::vector<char *> Argv;
  // RESERVEMEM_GROWTH_SIM names another build's simulator, to compare with.
  const char *Other = std::getenv("RESERVEMEM_GROWTH_SIM");
  std::string Program = Other != nullptr && *Other != 0 ? Other : RESERVEMEM_SIM;
  Argv.push_back(Program.data());
  std::vector<std::string> Copies = Arguments;
  for (std::string &Argument : Copies) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Child = fork();
  if (Child == 0) {
    const int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDOUT_FILENO);
    dup2(Null, STDERR_FILENO);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  int Status = 0;
  struct rusage Usage {};
  if (Child < 0 || wait4(Child, &Status, 0, &Usage) != Child) throw std::runtime_error("the simulator did not run");
  const auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw std::runtime_error("the simulator failed");
  return {std::chrono::duration<double>(End - Start).count(), static_cast<double>(Usage.ru_maxrss) / 1024.0};
}

enum class Output { ReportOnly, Timeline, Page };

void ReadsWith(benchmark::State &State, Output What) {
  char Template[] = "/tmp/reservemem-growth-XXXXXX";
  const std::string Directory = mkdtemp(Template);
  const int64_t Reads = State.range(0);
  const std::string Scenario = ScenarioWithReads(Directory, Reads);
  std::vector<std::string> Arguments = {Scenario, "--json"};
  if (What == Output::Timeline) Arguments.insert(Arguments.end(), {"--timeline", Directory + "/timeline.json"});
  if (What == Output::Page) Arguments.insert(Arguments.end(), {"--html", Directory + "/page.html"});
  ChildRun Run;
  for (auto _ : State) {
    try {
      Run = RunSimulator(Arguments);
    } catch (const std::exception &Error) {
      State.SkipWithError(Error.what());
      break;
    }
    State.SetIterationTime(Run.Seconds);
  }
  State.counters["peak MiB"] = Run.PeakMiB;
  State.counters["ms/read"] = Run.Seconds * 1000.0 / static_cast<double>(Reads);
  std::filesystem::remove_all(Directory);
}

// One child run per size, timed by its own clock.
void Once(benchmark::internal::Benchmark *B, std::initializer_list<int64_t> Reads) {
  for (int64_t Count : Reads) B->Arg(Count);
  B->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(ReadsWith, ReportOnly, Output::ReportOnly)->Apply([](benchmark::internal::Benchmark *B) {
  Once(B, {1000, 4000, 16000});
});
BENCHMARK_CAPTURE(ReadsWith, Timeline, Output::Timeline)->Apply([](benchmark::internal::Benchmark *B) {
  Once(B, {1000, 4000, 16000});
});
BENCHMARK_CAPTURE(ReadsWith, Page, Output::Page)->Apply([](benchmark::internal::Benchmark *B) {
  Once(B, {250, 1000, 4000});
});

}  // namespace
