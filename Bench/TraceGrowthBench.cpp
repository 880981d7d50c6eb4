// How a traced run grows with its scenario: reservemem-sim --trace - run as a child process
// on the default board with more reads, and with more boots (a longer trace), at three sizes
// each; the child's peak memory, its trace's lines and bytes, and the time it took. The
// trace is written as it happens, so memory should stay flat while the trace grows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A scenario file in the temporary directory, removed with the object.
class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string &Json) {
    mPath = (std::filesystem::temp_directory_path() / ("trace-growth-" + std::to_string(getpid()) + ".json")).string();
    std::ofstream(mPath, std::ios::trunc) << Json;
  }
  ~ScenarioFile() { std::filesystem::remove(mPath); }
  const std::string &Path() const { return mPath; }

 private:
  std::string mPath;
};

struct ChildRun {
  uint64_t PeakKiB = 0;
  uint64_t Lines = 0;
  uint64_t Bytes = 0;
};

// Runs reservemem-sim SCENARIO --trace - and counts what it writes; the peak memory is the
// child's own (wait4), not the largest child's so far.
ChildRun TraceInChild(const std::string &Scenario) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t Child = fork();
  if (Child == 0) {
    dup2(Pipe[1], STDOUT_FILENO);
    close(Pipe[0]);
    close(Pipe[1]);
    // The summary goes to standard error, which the figures do not need.
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execl(RESERVEMEM_SIM, RESERVEMEM_SIM, Scenario.c_str(), "--trace", "-", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(Pipe[1]);
  ChildRun Run;
  std::vector<char> Chunk(1 << 16);
  for (ssize_t Got; (Got = read(Pipe[0], Chunk.data(), Chunk.size())) > 0;) {
    Run.Bytes += static_cast<uint64_t>(Got);
    for (ssize_t Index = 0; Index < Got; Index++) Run.Lines += Chunk[static_cast<size_t>(Index)] == '\n';
  }
  close(Pipe[0]);
  int Status = 0;
  rusage Usage{};
  if (wait4(Child, &Status, 0, &Usage) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    throw std::runtime_error("reservemem-sim failed on " + Scenario);
  }
  Run.PeakKiB = static_cast<uint64_t>(Usage.ru_maxrss);
  return Run;
}

void Report(benchmark::State &State, const ChildRun &Run) {
  State.counters["peak MiB"] = static_cast<double>(Run.PeakKiB) / 1024;
  State.counters["trace lines"] = static_cast<double>(Run.Lines);
  State.counters["trace MiB"] = static_cast<double>(Run.Bytes) / (1024 * 1024);
}

// The default board, then N one-byte reads of Setup.
void TracedReads(benchmark::State &State) {
  std::string Json = "{\"reads\": [";
  for (int64_t Read = 0; Read < State.range(0); Read++) {
    Json += (Read == 0 ? "" : ", ") + std::string("{\"namespace\": \"Setup\", \"offset\": ") +
            std::to_string(Read % 256) + ", \"size\": 1}";
  }
  ScenarioFile Scenario(Json + "]}");
  ChildRun Run;
  for (auto _ : State) Run = TraceInChild(Scenario.Path());
  Report(State, Run);
}

// The default board booted N times: a trace N boots long.
void TracedBoots(benchmark::State &State) {
  ScenarioFile Scenario("{\"boots\": " + std::to_string(State.range(0)) + "}");
  ChildRun Run;
  for (auto _ : State) Run = TraceInChild(Scenario.Path());
  Report(State, Run);
}

// One iteration each: a run is a whole process, seconds long at the largest size.
BENCHMARK(TracedReads)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TracedBoots)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
