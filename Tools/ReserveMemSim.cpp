// reservemem-sim: boots the driver on a modelled board and shows what it did.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "Board/Devices/DebugOutputDevices.h"
#include "CommandLine.h"
#include "Files/FileReading.h"
#include "HumanSummary.h"
#include "Scenario/BoardDiff.h"
#include "Scenario/Explain.h"
#include "Scenario/ExplainAttribute.h"
#include "Scenario/ReportPage.h"
#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"
#include "Scenario/TimelineRun.h"
#include "Scenario/TimelineWriter.h"
#include "Scenario/TraceLines.h"

namespace {

using json = nlohmann::json;
using namespace reservemem;

void PrintHuman(const json &Report) {
  std::string Text = HumanSummary(Report);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
}

// Why a run counts as failed under --fail-on: "boot 1 halted (dead loop)" and the like,
// or nothing.
std::vector<std::string> FailureCauses(const json &Report, const std::set<std::string> &FailOn) {
  std::vector<std::string> Causes;
  const json &Boots = Report["boots"];
  for (size_t Index = 0; Index < Boots.size(); Index++) {
    const json &Boot = Boots[Index];
    std::string Name = "boot " + std::to_string(Index + 1);
    if (FailOn.count("halt") != 0 && Boot.value("halted", false)) {
      Causes.push_back(Name + " halted (" + Boot.value("haltReason", std::string("dead loop")) + ")");
    }
    if (FailOn.count("assert") != 0) {
      size_t Reports = Boot.contains("assertions") ? Boot["assertions"].size() : 0;
      uint64_t Signals = Boot.value("assertionSignals", uint64_t{0});
      if (Reports != 0 || Signals != 0) {
        Causes.push_back(Name + " asserted (assertions: " + std::to_string(Reports) +
                         ", assertionSignals: " + std::to_string(Signals) + ")");
      }
    }
    if (FailOn.count("error") != 0 && Boot["status"].is_object() &&
        (std::stoull(Boot["status"]["value"].get<std::string>(), nullptr, 16) & MAX_BIT) != 0) {
      Causes.push_back(Name + " returned " + Boot["status"]["name"].get<std::string>());
    }
  }
  // A read that ends in a halt is a halt of the image; a read that fails is not a failure.
  const json &Reads = Report["reads"];
  for (size_t Index = 0; Index < Reads.size(); Index++) {
    if (FailOn.count("halt") != 0 && Reads[Index].value("halted", false)) {
      Causes.push_back("reads[" + std::to_string(Index) + "] halted");
    }
  }
  return Causes;
}

// The bytes of the last boot's memory log window, from offset 0; nothing without one.
std::optional<std::string> LogWindowBytes(Board &B) {
  const LogWindow *Window = DebugOutputDevicesOf(B).Window;
  if (Window == nullptr) return std::nullopt;
  std::vector<uint8_t> Dump = Window->Dump();
  return std::string(Dump.begin(), Dump.end());
}

// An output option's file, opened (and emptied) as WriteWholeFile opens it, and closed;
// either failing is a FileError worded as its.
[[noreturn]] void OutputFailed(const std::string &Path) {
  std::string Reason = errno != 0 ? std::strerror(errno) : "the stream failed";
  Reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Reason[0])));
  throw FileError(DisplayPath(Path) + ": cannot write the file: " + Reason);
}

void OpenOutput(std::ofstream &Out, const std::string &Path) {
  Out.open(Path, std::ios::binary | std::ios::trunc);
  if (!Out) OutputFailed(Path);
}

void CloseOutput(std::ofstream &Out, const std::string &Path) {
  Out.close();
  if (Out.fail()) OutputFailed(Path);
}

// --timeline and --html: the report's run with the timeline recorded beside it (on the host
// build made for it, in a run of its own, unless --host-image named the image), streamed
// into its file as the boots run; then the page, its reads replayed in one more run.
RunResult RunWithTimelineOutputs(const Scenario &S, const RunOptions &Options, bool HostImageNamed,
                                 const std::string &TimelinePath, const std::string &HtmlPath) {
  const std::optional<std::string> Separate = SeparateTimelineImage(Options.Kind, HostImageNamed);
  std::ofstream TimelineFile;
  std::optional<ChromeTraceWriter> Events;
  PageTimeline PageSpans;
  std::vector<TimelineObserver *> Observers;
  if (!TimelinePath.empty()) {
    OpenOutput(TimelineFile, TimelinePath);
    Observers.push_back(&Events.emplace(TimelineFile));
  }
  ReportPageInputs Page;
  if (!HtmlPath.empty()) Observers.push_back(&PageSpans);
  TimelineRun Run = RunScenarioWithTimeline(S, HtmlPath.empty() ? Options : CountingVariableCalls(Options, Page),
                                            Observers, Separate);
  if (!Run.Divergence.empty()) std::fprintf(stderr, "reservemem-sim: --timeline: %s\n", Run.Divergence.c_str());
  if (Events.has_value()) {
    Events->Close(Run.TimelineImage, Run.Divergence);
    CloseOutput(TimelineFile, TimelinePath);
  }
  if (Options.Kind == ImageKind::Host && Events.has_value() && !Events->DriverSpans()) {
    std::fprintf(stderr,
                 "reservemem-sim: --timeline: %s reports no entry of its functions; the host image built for "
                 "timelines is %s\n",
                 Run.TimelineImage.c_str(), DefaultTimelineHostImagePath().c_str());
  }
  if (!HtmlPath.empty()) {
    DescribeScenario(S, Page);
    Page.Timelines = PageSpans.Boots();
    Page.TimelineImage = Run.TimelineImage;
    Page.Divergence = Run.Divergence;
    std::ofstream PageFile;
    OpenOutput(PageFile, HtmlPath);
    WriteReportPage(PageFile, S, Run.Result.Report, Page, Options);
    CloseOutput(PageFile, HtmlPath);
  }
  return std::move(Run.Result);
}

// reservemem-sim diff A B: its own options and its own exit statuses.
struct DiffCommand {
  CLI::App *Command = nullptr;
  std::string PathA, PathB;
  bool Json = false;
  std::string Kind = "host";
  std::string HostImage = DefaultHostImagePath();
  std::string EfiImage = DefaultEfiImagePath();
};

constexpr int kDiffEqual = 0;
constexpr int kDiffDifferent = 1;
constexpr int kDiffUnusable = 2;

DiffCommand AddDiffCommand(CLI::App &App) {
  DiffCommand Diff;
  Diff.Command = App.add_subcommand(
      "diff",
      "Compare two boards: two scenarios (booted here; after each boot every namespace is read whole and each option "
      "byte whose value or deciding step differs is listed) or two saved reports (--json), on what they hold");
  Diff.Command->add_option("A", Diff.PathA, "A scenario or a saved report ('-': standard input)")->required();
  Diff.Command->add_option("B", Diff.PathB, "The scenario or saved report to compare it with")->required();
  Diff.Command->add_flag("--json", Diff.Json, "Print the differences as one JSON object");
  Diff.Command->add_option("--image", Diff.Kind, "Which build of the driver boots the scenarios: host or efi")
      ->check(CLI::IsMember({"host", "efi"}));
  Diff.Command->add_option("--host-image", Diff.HostImage, "The driver's host image (shared object)");
  Diff.Command->add_option("--efi-image", Diff.EfiImage, "The driver's PE32+ image, with its linker map beside it");
  Diff.Command->footer(
      "Exit status:\n"
      "  0  the two boards are the same\n"
      "  1  they differ\n"
      "  2  an input or the image cannot be used, or a usage error\n");
  return Diff;
}

int RunDiff(const DiffCommand &Diff) {
  RunOptions Options;
  Options.Kind = *ParseImageKind(Diff.Kind);
  Options.HostImagePath = Diff.HostImage;
  Options.EfiImagePath = Diff.EfiImage;
  try {
    BoardDiff Result = DiffFiles(Diff.PathA, Diff.PathB, Options);
    if (Diff.Json) {
      std::cout << Result.Json().dump(2) << "\n";
    } else {
      std::string Text = Result.Text();
      std::fwrite(Text.data(), 1, Text.size(), stdout);
    }
    std::cout.flush();
    return Result.Equal() ? kDiffEqual : kDiffDifferent;
  } catch (const std::runtime_error &Error) {
    // Files, scenarios, reports, images and boards that cannot be used alike.
    std::fprintf(stderr, "reservemem-sim diff: %s\n", Error.what());
    return kDiffUnusable;
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Boots the ReserveMem driver on a modelled board and shows what it did.", "reservemem-sim"};
  std::string ScenarioPath;
  bool Json = false;
  std::string TracePath;
  std::string TraceFilterText;
  bool TraceText = false;
  bool Stats = false;
  std::string Kind = "host";
  std::string HostImage = DefaultHostImagePath();
  std::string EfiImage = DefaultEfiImagePath();
  std::vector<std::string> FailOnList;
  std::string LogWindowPath;
  App.add_option("scenario", ScenarioPath,
                 "Scenario file (JSON; '-' reads standard input); without one the built-in default board boots");
  App.add_flag("--json", Json, "Print the report as one JSON object");
  CLI::Option *TraceFile =
      App.add_option("--trace", TracePath,
                     "FILE ('-': standard output): write every port, PCI configuration, MMIO, MSR and CPUID access and "
                     "every service and protocol call of each boot (and of the scenario's reads) as JSON Lines, one "
                     "event a line: seq, boot, clock, kind, port/address/msr/leaf, width, value and the device that "
                     "answered; for calls the member, its decoded arguments (GUIDs by name), the status or value "
                     "returned; under --image efi also rip and symbol")
          ->type_name("FILE");
  CLI::Option *TraceFolded = App.add_flag(
      "--trace-text", TraceText,
      "Print the same events as text on standard error, a run of identical lines as one (com1.lsr read ×87 → 0x60)");
  App.add_option("--trace-filter", TraceFilterText,
                 "TERM,TERM,...: keep only the events that match, for each sort of term given, one term of that sort. "
                 "Terms: kind=io|mmio|pci|msr|cpuid|call|breakpoint|halt; device=GLOB over the device that answered "
                 "(com1.*, hsiox.status, 'pci 00:0e.0 *'); range=START..END (END included) or range=START+LEN, hex, "
                 "over the port, the address (PCI: in the window at 0x80000000), the MSR or the CPUID leaf")
      ->type_name("TERMS");
  App.add_option("--image", Kind, "Which build of the driver boots: host (the shared object) or efi (ReserveMem.efi under CPU emulation)")
      ->check(CLI::IsMember({"host", "efi"}));
  App.add_flag("--stats", Stats, "Count each boot's guest instructions, service calls, port and configuration accesses");
  App.add_option("--host-image", HostImage, "The driver's host image (shared object)");
  App.add_option("--efi-image", EfiImage, "The driver's PE32+ image, with its linker map (NAME.map) beside it");
  std::string ExplainText;
  CLI::Option *Explain = App.add_option(
      "--explain", ExplainText,
      "NAMESPACE[:OFFSET[:SIZE]]: replay the last read step by step and show which pass or handler "
      "wrote each byte of the range, and why (the namespace alone: each byte that differs from its HOB)");
  std::string ExplainAttributeName;
  CLI::Option *ExplainAttribute =
      App.add_option("--explain-attribute", ExplainAttributeName,
                     "NAME: the option bytes the BIOS attribute maps, every step that asked for it or wrote it in a "
                     "replayed whole read of each namespace, and why those bytes hold what they hold")
          ->excludes(Explain);
  App.add_option("--fail-on", FailOnList,
                 "halt,assert,error (any of them): exit 3 when a boot (or a read) halted, a boot had an entry in "
                 "assertions or assertionSignals, or a boot's entry point returned an error status")
      ->delimiter(',')
      ->check(CLI::IsMember({"halt", "assert", "error"}))
      ->excludes(Explain);
  // The files these options write cannot be standard output, which the report takes.
  const auto NotStandardOutput = [](const std::string &Value) {
    return Value == "-" ? "name a file: the report goes to standard output" : "";
  };
  App.add_option("--log-window", LogWindowPath,
                 "FILE: write the last boot's memory log window (after the scenario's reads) from offset 0, as "
                 "logwindow-decode reads it")
      ->check(NotStandardOutput)
      ->excludes(Explain);
  TraceFile->excludes(Explain)->excludes(ExplainAttribute);
  TraceFolded->excludes(Explain)->excludes(ExplainAttribute);
  ExplainAttribute->excludes(App.get_option("--fail-on"))->excludes(App.get_option("--log-window"));
  DiffCommand Diff = AddDiffCommand(App);
  std::string TimelinePath;
  App.add_option("--timeline", TimelinePath,
                 "FILE: write each boot's timeline as Chrome trace-event JSON (open it in ui.perfetto.dev or "
                 "chrome://tracing): the constructors, the entry point, each read with its passes and handlers, each "
                 "message, each UART's busy time and each expander transaction with SMIs held off, on the board's "
                 "clock (on the host from a run of its own on the build made for it, unless --host-image names one)")
      ->check(NotStandardOutput)
      ->excludes(Explain)
      ->excludes(ExplainAttribute);
  std::string HtmlPath;
  App.add_option("--html", HtmlPath,
                 "FILE: write the boot report page, one self-contained HTML file: each boot's memory map, timeline, "
                 "assertions, breakpoints and halts with their functions and every sink's console, then the reads "
                 "with the step that decided each byte (its timelines, on the host, from the build made for them)")
      ->check(NotStandardOutput)
      ->excludes(Explain)
      ->excludes(ExplainAttribute);
  tools::AddVersion(App);
  App.footer(
      "Exit status:\n"
      "  0  the scenario ran (whatever the image returned)\n"
      "  1  an image or file that cannot be used (missing, a directory, unreadable, too large, malformed)\n"
      "  2  an unusable scenario, or a usage error\n"
      "  3  with --fail-on: a boot failed in one of the ways named\n"
      "\n"
      "Examples:\n"
      "  reservemem-sim\n"
      "      boot the default board, show COM1 and a summary\n"
      "  reservemem-sim Scenarios/two-boots.json --json\n"
      "      a scenario file; the report as JSON\n"
      "  echo '{\"boots\": 2}' | reservemem-sim - --json\n"
      "      a scenario from standard input\n"
      "  reservemem-sim --image efi --stats\n"
      "      the shipping ReserveMem.efi under CPU emulation, with what each boot did, counted\n"
      "  reservemem-sim board.json --json --fail-on halt,assert,error\n"
      "      for CI: exit 3 when a boot halted, asserted or returned an error status\n"
      "  reservemem-sim --log-window window.bin && logwindow-decode window.bin\n"
      "      the memory log window's dump, and its text\n"
      "  reservemem-sim Scenarios/four-socket.json --explain Setup:175\n"
      "      which pass or handler decided Setup byte 175\n"
      "  reservemem-sim --trace boot.jsonl --trace-filter kind=call\n"
      "      every service and protocol call, with its arguments and status, one JSON object a line\n"
      "  reservemem-sim --trace - --trace-filter device=com1.*,range=0x3f8+8 | jq -c .\n"
      "      COM1's accesses on standard output (the summary goes to standard error)\n"
      "  reservemem-sim Scenarios/stuck-com1.json --trace-text --trace-filter kind=io\n"
      "      the port accesses as text, each run of identical polls on one line\n"
      "  reservemem-sim Scenarios/four-socket.json --explain-attribute CpuPaLimit\n"
      "      every byte CpuPaLimit maps, every step that read it, and why those bytes hold what they hold\n"
      "  reservemem-sim diff Scenarios/four-socket.json Scenarios/default-board.json\n"
      "      what differs between two boards, byte by byte with the step that decided each (diff --help)\n"
      "  reservemem-sim --timeline boot.json\n"
      "      the boot over time, for ui.perfetto.dev or chrome://tracing\n"
      "  reservemem-sim Scenarios/four-socket.json --html report.html\n"
      "      the boot report page, for any browser");
  if (std::optional<int> Status = tools::ParseCommandLine(App, argc, argv)) return *Status;
  if (Diff.Command->parsed()) return RunDiff(Diff);
  const std::set<std::string> FailOn(FailOnList.begin(), FailOnList.end());
  const bool TraceToStdout = TracePath == "-";
  if (TraceToStdout && Json) {
    std::fprintf(stderr, "reservemem-sim: --trace -: the JSON report goes to standard output; name a file\n");
    return tools::kExitUsage;
  }
  // `--trace SCENARIO.json` was once a switch before the scenario: writing the trace over
  // that scenario would lose it.
  if (ScenarioPath.empty() && TracePath.size() > 5 && TracePath.ends_with(".json") &&
      std::filesystem::is_regular_file(TracePath)) {
    std::fprintf(stderr,
                 "reservemem-sim: --trace %s: that file exists and is not overwritten without a scenario "
                 "given; --trace takes the trace's own file (reservemem-sim %s --trace TRACE.jsonl)\n",
                 TracePath.c_str(), TracePath.c_str());
    return tools::kExitUsage;
  }
  if (!ScenarioPath.empty() && ScenarioPath != "-" && !TracePath.empty() && !TraceToStdout) {
    std::error_code Error;
    if (std::filesystem::equivalent(ScenarioPath, TracePath, Error)) {
      std::fprintf(stderr, "reservemem-sim: --trace %s: that is the scenario\n", TracePath.c_str());
      return tools::kExitUsage;
    }
  }
  TraceFilter Filter;
  if (!TraceFilterText.empty() || App.count("--trace-filter") != 0) {
    if (TracePath.empty() && !TraceText) {
      std::fprintf(stderr, "reservemem-sim: --trace-filter: needs --trace FILE or --trace-text\n");
      return tools::kExitUsage;
    }
    try {
      Filter = TraceFilter::Parse(TraceFilterText);
    } catch (const TraceFilterError &Error) {
      std::fprintf(stderr, "reservemem-sim: %s\n", Error.what());
      return tools::kExitUsage;
    }
  }

  Scenario S;
  std::optional<ExplainRange> Range;
  // Messages about the scenario name its file first.
  std::string Origin = ScenarioPath.empty() ? std::string() : DisplayPath(ScenarioPath) + ": ";
  try {
    S = ScenarioPath.empty() ? ScenarioFromJson(DefaultBoardJson()) : LoadScenario(ScenarioPath);
    if (!ExplainText.empty()) {
      Range = ParseExplainRange(ExplainText);
    }
  } catch (const FileError &Error) {
    std::fprintf(stderr, "reservemem-sim: %s\n", Error.what());
    return tools::kExitUnusableFile;
  } catch (const ScenarioError &Error) {
    std::fprintf(stderr, "reservemem-sim: %s\n", Error.what());
    return tools::kExitUsage;
  }

  RunOptions Options;
  Options.Kind = *ParseImageKind(Kind);
  Options.HostImagePath = HostImage;
  Options.EfiImagePath = EfiImage;
  Options.Stats = Stats;
  // The trace is written boot by boot, so only one boot's events are held at a time.
  std::FILE *TraceOut = nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> TraceFileHandle(nullptr, &std::fclose);
  if (TraceToStdout) {
    TraceOut = stdout;
  } else if (!TracePath.empty()) {
    TraceFileHandle.reset(std::fopen(TracePath.c_str(), "w"));
    if (TraceFileHandle == nullptr) {
      std::fprintf(stderr, "reservemem-sim: --trace: %s: %s\n", TracePath.c_str(), std::strerror(errno));
      return tools::kExitUnusableFile;
    }
    TraceOut = TraceFileHandle.get();
  }
  if (TraceOut != nullptr || TraceText) {
    Options.TraceObserver = [&](const TracedBoot &Boot) {
      if (TraceOut != nullptr) WriteTraceLines(TraceOut, Boot, Filter);
      if (TraceText) {
        std::string Text =
            "==== trace of boot " + std::to_string(Boot.Boot) + " ====\n" + FoldedTraceText(Boot, Filter);
        std::fwrite(Text.data(), 1, Text.size(), stderr);
      }
    };
  }
  std::optional<std::string> Window;
  if (!LogWindowPath.empty()) {
    Options.AfterReads = [&Window](Board &B, Image &) { Window = LogWindowBytes(B); };
  }
  RunResult Result;
  try {
    // Files that cannot be read are named as such before anything is loaded (the dynamic
    // loader's messages would not say why).
    if (Options.Kind == ImageKind::Host) {
      CheckReadableFile(HostImage, kBinaryFileLimit);
    } else {
      CheckReadableFile(EfiImage, kBinaryFileLimit);
      CheckReadableFile(MapPathOf(EfiImage), kBinaryFileLimit);
    }
    if (!ExplainAttributeName.empty()) {
      AttributeExplanation Explained = ExplainScenarioAttribute(S, ExplainAttributeName, Options);
      if (Json) {
        std::cout << Explained.Json().dump(2) << "\n";
      } else {
        std::fputs(Explained.Text().c_str(), stdout);
      }
      return tools::kExitOk;
    }
    if (Range.has_value()) {
      Explanation Explained = ExplainScenarioRead(S, *Range, Options);
      if (Json) {
        std::cout << Explained.Json().dump(2) << "\n";
      } else {
        std::fputs(Explained.Text().c_str(), stdout);
      }
      return tools::kExitOk;
    }
    Result = TimelinePath.empty() && HtmlPath.empty()
                 ? RunScenario(S, Options)
                 : RunWithTimelineOutputs(S, Options, App.count("--host-image") != 0, TimelinePath, HtmlPath);
    if (!LogWindowPath.empty()) {
      if (!Window.has_value()) {
        std::fprintf(stderr, "reservemem-sim: %s--log-window: the board has no memory log window\n", Origin.c_str());
        return tools::kExitUsage;
      }
      WriteWholeFile(LogWindowPath, *Window);
    }
  } catch (const FileError &Error) {
    std::fprintf(stderr, "reservemem-sim: %s\n", Error.what());
    return tools::kExitUnusableFile;
  } catch (const ImageError &Error) {
    // A message that does not name the image gets its path first.
    const std::string &Path = Options.Kind == ImageKind::Host ? HostImage : EfiImage;
    std::string Message = Error.what();
    if (Message.find(Path) == std::string::npos) Message = Path + ": " + Message;
    std::fprintf(stderr, "reservemem-sim: %s\n", Message.c_str());
    return tools::kExitUnusableFile;
  } catch (const BoardError &Error) {
    std::fprintf(stderr, "reservemem-sim: %s%s\n", Origin.c_str(), Error.what());
    return tools::kExitUsage;
  } catch (const ScenarioError &Error) {
    std::fprintf(stderr, "reservemem-sim: %s%s\n", Origin.c_str(), Error.what());
    return tools::kExitUsage;
  }

  if (TraceOut != nullptr && (std::fflush(TraceOut) != 0 || std::ferror(TraceOut) != 0)) {
    std::fprintf(stderr, "reservemem-sim: --trace: %s: %s\n", TraceToStdout ? "standard output" : TracePath.c_str(),
                 std::strerror(errno));
    return tools::kExitUnusableFile;
  }
  if (Json) {
    std::cout << Result.Report.dump(2) << "\n";
  } else if (TraceToStdout) {
    // Standard output holds the trace alone.
    std::string Text = HumanSummary(Result.Report);
    std::fwrite(Text.data(), 1, Text.size(), stderr);
  } else {
    PrintHuman(Result.Report);
  }
  std::cout.flush();
  std::vector<std::string> Causes = FailureCauses(Result.Report, FailOn);
  if (!Causes.empty()) {
    std::string Line;
    for (const std::string &Cause : Causes) Line += (Line.empty() ? "" : "; ") + Cause;
    std::fprintf(stderr, "reservemem-sim: --fail-on: %s\n", Line.c_str());
    return tools::kExitFailOn;
  }
  return tools::kExitOk;
}
