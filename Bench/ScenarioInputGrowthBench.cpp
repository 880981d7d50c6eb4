// How the cost of reading a scenario grows with the file: nesting depth, file size and
// the number of memory ranges, three sizes each. Time is the parse (text to a decoded
// scenario, with its memory map built) in this process; peak memory is measured per
// size in a child process (this program again, reading the one file) with GNU time's %M.
// ToolRun/* times a whole reservemem-sim run of the file, with its peak memory the same way.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Files/FileReading.h"
#include "Scenario/Scenario.h"

extern char **environ;

namespace {

using namespace reservemem;

constexpr const char *kParseOnly = "--parse-only";

std::string Repeated(const std::string &Text, size_t Count) {
  std::string Out;
  Out.reserve(Text.size() * Count);
  for (size_t Index = 0; Index < Count; Index++) Out += Text;
  return Out;
}

// Lists nested Depth deep in the description (the file's object is one level more).
std::string NestedScenario(size_t Depth) {
  return "{\"description\": " + Repeated("[", Depth) + Repeated("]", Depth) + "}";
}

// Count PCDs of one token space: about 60 bytes each, so the file grows with Count.
std::string PcdScenario(size_t Count) {
  std::string Text = "{\"extends\": \"bare\", \"pcds\": {";
  for (size_t Index = 0; Index < Count; Index++) {
    Text += (Index == 0 ? "\"" : ", \"") + std::string("A9F8D54E-1107-4F0A-ADD0-4587E7A4A735:") +
            std::to_string(Index) + "\": \"0x" + std::to_string(Index % 100) + "\"";
  }
  return Text + "}}";
}

// Count one-page ranges in reverse address order (so the sort has work to do), with the
// free RAM the firmware region needs.
std::string MemoryScenario(size_t Count) {
  std::string Text = "{\"memory\": [{\"base\": \"0x70000000\", \"pages\": \"0x8000\", \"type\": \"free\"}";
  char Range[96];
  for (size_t Index = Count; Index > 0; Index--) {
    std::snprintf(Range, sizeof(Range), ", {\"base\": \"0x%llx\", \"pages\": 1, \"type\": \"%s\"}",
                  0x100000000ull + 0x2000ull * Index, Index % 2 == 0 ? "free" : "used");
    Text += Range;
  }
  return Text + "]}";
}

class ScratchFiles {
 public:
  ScratchFiles() {
    char Template[] = "/tmp/reservemem-input-bench-XXXXXX";
    if (mkdtemp(Template) == nullptr) std::abort();
    mDirectory = Template;
  }
  ~ScratchFiles() { std::filesystem::remove_all(mDirectory); }
  std::string Write(const std::string &Name, const std::string &Text) {
    std::string Path = mDirectory + "/" + Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  }

 private:
  std::string mDirectory;
};

ScratchFiles &Scratch() {
  static ScratchFiles Files;
  return Files;
}

struct ChildRun {
  int Status = -1;
  double PeakMiB = 0;
};

// Runs Arguments as a process with its output thrown away, under GNU time for its peak
// resident set: a child forked from this process would start with this process's pages
// and count them as its own, time's child starts small.
ChildRun RunChild(const std::vector<std::string> &Arguments) {
  const std::string Report = Scratch().Write("peak.txt", "");
  std::vector<std::string> Command = {"/usr/bin/time", "-f", "%M", "-o", Report};
  Command.insert(Command.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  for (const std::string &Argument : Command) Argv.push_back(const_cast<char *>(Argument.c_str()));
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Pid;
  ChildRun Run;
  int Status = 0;
  if (posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) == 0 && waitpid(Pid, &Status, 0) == Pid) {
    Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    // The last line is the figure in kilobytes; a line before it says the command failed.
    std::ifstream In(Report);
    std::string Line, Last;
    while (std::getline(In, Line)) Last = Line;
    Run.PeakMiB = std::strtod(Last.c_str(), nullptr) / 1024.0;
  }
  posix_spawn_file_actions_destroy(&Actions);
  return Run;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Parses the file as often as the benchmark asks here, then once in a child for its peak
// memory. Refused: the file is one the reader refuses (nesting too deep).
void ParseFile(benchmark::State &State, const std::string &Text, bool Refused) {
  const std::string Path = Scratch().Write("input.json", Text);
  for (auto _ : State) {
    try {
      Scenario S = LoadScenario(Path);
      benchmark::DoNotOptimize(S);
      if (Refused) State.SkipWithError("the file was taken");
    } catch (const ScenarioError &) {
      if (!Refused) State.SkipWithError("the file was refused");
    }
  }
  const ChildRun Child = RunChild({SelfPath(), kParseOnly, Path});
  if (Child.Status != (Refused ? 2 : 0)) State.SkipWithError("the child process failed");
  State.counters["fileKiB"] = static_cast<double>(Text.size()) / 1024.0;
  State.counters["peakMiB"] = Child.PeakMiB;
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

// A whole reservemem-sim run of the file (boot and --json report), timed as a process.
void RunTool(benchmark::State &State, const std::string &Text) {
  const std::string Path = Scratch().Write("run.json", Text);
  ChildRun Last;
  for (auto _ : State) {
    Last = RunChild({RESERVEMEM_SIM, Path, "--json"});
    if (Last.Status != 0) State.SkipWithError("reservemem-sim failed");
  }
  State.counters["fileKiB"] = static_cast<double>(Text.size()) / 1024.0;
  State.counters["peakMiB"] = Last.PeakMiB;
}

void Register(const std::string &Name, std::function<void(benchmark::State &)> Body) {
  benchmark::RegisterBenchmark(Name.c_str(), [Body](benchmark::State &State) { Body(State); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
  // The child: read one file, as the tool reads it, and say whether it was taken.
  if (argc == 3 && std::string(argv[1]) == kParseOnly) {
    try {
      LoadScenario(argv[2]);
      return 0;
    } catch (const ScenarioError &) {
      return 2;
    }
  }
  for (size_t Depth : {64, 128, 255}) {
    Register("Parse/NestingDepth/" + std::to_string(Depth),
             [Depth](benchmark::State &State) { ParseFile(State, NestedScenario(Depth), false); });
  }
  // Deeper than the reader takes: refused at the 257th level, however deep the file goes.
  for (size_t Depth : {1000, 10000, 100000}) {
    Register("Parse/RefusedNestingDepth/" + std::to_string(Depth),
             [Depth](benchmark::State &State) { ParseFile(State, NestedScenario(Depth), true); });
  }
  for (size_t Count : {16000, 64000, 256000}) {
    const std::string Text = PcdScenario(Count);
    Register("Parse/FileSize/" + std::to_string(Text.size() >> 10) + "KiB",
             [Text](benchmark::State &State) { ParseFile(State, Text, false); });
  }
  for (size_t Count : {1000, 10000, 100000}) {
    Register("Parse/MemoryRanges/" + std::to_string(Count),
             [Count](benchmark::State &State) { ParseFile(State, MemoryScenario(Count), false); });
  }
  for (size_t Count : {1000, 10000, 100000}) {
    Register("ToolRun/MemoryRanges/" + std::to_string(Count),
             [Count](benchmark::State &State) { RunTool(State, MemoryScenario(Count)); });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
