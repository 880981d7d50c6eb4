// reservemem-sim: boots the driver on a modelled board and shows what it did.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>

#include "Analysis/BoardDiff.h"
#include "Analysis/Explain.h"
#include "Analysis/ExplainAttribute.h"
#include "Board/Devices/DebugOutputDevices.h"
#include "CommandLine.h"
#include "Files/FileReading.h"
#include "Files/OutputFile.h"
#include "Files/PrintableText.h"
#include "Run/ImagePaths.h"
#include "Run/Runner.h"
#include "Run/TimelineRun.h"
#include "Scenario/Scenario.h"
#include "Views/HumanSummary.h"
#include "Views/ReportPage.h"
#include "Views/TimelineWriter.h"
#include "Views/TraceLines.h"

namespace {

using json = nlohmann::json;
using namespace reservemem;
using tools::UsageError;

constexpr const char *kTool = "reservemem-sim";

// What the command line says, the global options and the subcommands' arguments alike.
struct SimOptions {
  std::string ScenarioPath;  // empty: the built-in default board
  bool Json = false;
  std::string TracePath;
  std::string TraceFilterText;
  bool TraceFilterGiven = false;
  bool TraceText = false;
  bool Stats = false;
  std::string Kind = "host";
  std::string HostImage = DefaultHostImagePath();
  bool HostImageGiven = false;
  std::string EfiImage = DefaultEfiImagePath();
  bool EfiImageGiven = false;
  std::vector<std::string> FailOn;
  std::string LogWindowPath;
  std::string TimelinePath;
  std::string HtmlPath;
  std::string ExplainText;           // --explain or explain's RANGE
  std::string ExplainAttributeName;  // --explain-attribute or explain-attribute's NAME
  std::string DiffA, DiffB;
};

enum class Command { Boot, Diff, Explain, ExplainAttribute };

struct Subcommands {
  CLI::App *Diff = nullptr;
  CLI::App *Explain = nullptr;
  CLI::App *ExplainAttribute = nullptr;
  // A scenario named after explain's or explain-attribute's own argument.
  std::string ScenarioAfter;
};

// The global options that diff, explain and explain-attribute take too.
constexpr std::array<std::string_view, 4> kImageOptions = {"--json", "--image", "--host-image", "--efi-image"};

// These differ from the tools' shared statuses: 1 means that the boards differ, so a file that
// cannot be used has to be 2 here. A usage error caught during parsing also ends with 2, as
// kExitUsage has the same value.
constexpr int kDiffEqual = 0;
constexpr int kDiffDifferent = 1;
constexpr int kDiffUnusable = 2;

void AddGlobalOptions(CLI::App &App, SimOptions &O) {
  App.add_option("scenario", O.ScenarioPath,
                 "Scenario file (JSON; '-' reads standard input); without one the built-in default board boots")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
  App.add_flag("--json", O.Json, "Print the report (or the explanation, or the differences) as one JSON object");
  App.add_option("--trace", O.TracePath,
                 "FILE ('-': standard output): write every port, PCI configuration, MMIO, MSR and CPUID access and "
                 "every service and protocol call of each boot (and of the scenario's reads) as JSON Lines, one "
                 "event a line: seq, boot, clock, kind, port/address/msr/leaf, width, value and the device that "
                 "answered; for calls the member, its decoded arguments (GUIDs by name), the status or value "
                 "returned; under --image efi also rip and symbol")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
  App.add_flag(
      "--trace-text", O.TraceText,
      "Print the same events as text on standard error, each line with its seq and clock, the port or address and "
      "the width, a run of identical lines as one (#8-94 @8-94 port 0x3fd/1 com1.lsr read ×87 → 0x60)");
  App.add_option("--trace-filter", O.TraceFilterText,
                 "TERM,TERM,...: keep only the events that match, for each sort of term given, one term of that sort. "
                 "Terms: kind=the trace's own kind (io.read, service, ...)|io|mmio|pci|msr|cpuid|call|breakpoint|halt|"
                 "read|write; device=GLOB over the device that answered, in any case (com1.*, hsiox.status, "
                 "'pci 00:0e.0 *'); range=START..END (END included) or range=START+LEN, hex, over the port, the "
                 "address (PCI: in the window at 0x80000000), the MSR or the CPUID leaf. A filter that keeps "
                 "nothing says so")
      ->type_name("TERMS");
  App.add_option("--image", O.Kind,
                 "Which build of the driver boots: host (the shared object) or efi (ReserveMem.efi under CPU "
                 "emulation)")
      ->check(CLI::IsMember({"host", "efi"}));
  App.add_flag("--stats", O.Stats,
               "Count each boot's guest instructions, service calls, port, configuration and MMIO accesses, MSR reads "
               "and CPUID calls");
  App.add_option("--host-image", O.HostImage, "The driver's host image (shared object)")
      ->type_name("PATH")
      ->check(tools::NonEmptyPath());
  App.add_option("--efi-image", O.EfiImage, "The driver's PE32+ image, with its linker map (NAME.map) beside it")
      ->type_name("PATH")
      ->check(tools::NonEmptyPath());
  App.add_option("--explain", O.ExplainText, "NAMESPACE[:OFFSET[:SIZE]]: the same as the explain subcommand")
      ->type_name("RANGE")
      ->check(tools::NonEmptyName());
  App.add_option("--explain-attribute", O.ExplainAttributeName, "NAME: the same as the explain-attribute subcommand")
      ->type_name("NAME")
      ->check(tools::NonEmptyName());
  // One failure each time it is given, or several comma-separated: never the scenario after it.
  App.add_option("--fail-on", O.FailOn,
                 "halt,assert,error (any of them, comma-separated or repeated): exit 3 when a boot (or a read) "
                 "halted, a boot had an entry in assertions or assertionSignals, or a boot's entry point returned an "
                 "error status")
      ->type_name("FAILURES")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember({"halt", "assert", "error"}));
  App.add_option("--log-window", O.LogWindowPath,
                 "FILE ('-': standard output): write the last boot's memory log window (after the scenario's reads) "
                 "from offset 0, as logwindow-decode reads it")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
  App.add_option("--timeline", O.TimelinePath,
                 "FILE ('-': standard output): write each boot's timeline as Chrome trace-event JSON (open it in "
                 "ui.perfetto.dev or chrome://tracing): the constructors, the entry point, each read with its passes "
                 "and handlers, each message, each UART's busy time and each expander transaction with SMIs held "
                 "off, on the board's clock (on the host from a run of its own on the build made for it, unless "
                 "--host-image names one; the report is the same as without it)")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
  App.add_option("--html", O.HtmlPath,
                 "FILE ('-': standard output): write the boot report page, one self-contained HTML file: each boot's "
                 "memory map, timeline, assertions, breakpoints and halts with their functions and every sink's "
                 "console, then the reads with the step that decided each byte (its timelines, on the host, from "
                 "the build made for them)")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
}

// The options the subcommands take, as their help says it.
const char *const kSubcommandOptions =
    "Options, before or after the subcommand (reservemem-sim --help):\n"
    "  --json, --image host|efi, --host-image PATH, --efi-image PATH";

Subcommands AddSubcommands(CLI::App &App, SimOptions &O) {
  Subcommands Sub;
  Sub.Diff = App.add_subcommand(
      "diff",
      "Compare two boards: two scenarios (booted here; after each boot every namespace is read whole and each option "
      "byte whose value or deciding step differs is listed) or two saved reports (--json), on what they hold");
  Sub.Diff->add_option("A", O.DiffA, "A scenario or a saved report ('-': standard input)")
      ->type_name("FILE")
      ->required()
      ->check(tools::NonEmptyPath());
  Sub.Diff->add_option("B", O.DiffB, "The scenario or saved report to compare it with")
      ->type_name("FILE")
      ->required()
      ->check(tools::NonEmptyPath());
  Sub.Diff->footer(std::string(kSubcommandOptions) +
                   "\n\n"
                   "Exit status:\n"
                   "  0  the two boards are the same\n"
                   "  1  they differ\n"
                   "  2  an input or the image cannot be used, an output cannot be written, or a usage error\n");

  Sub.Explain = App.add_subcommand("explain",
                                   "Replay the scenario's last read of a range step by step and show which pass or "
                                   "handler wrote each byte, and why");
  Sub.Explain
      ->add_option("RANGE", O.ExplainText,
                   "NAMESPACE[:OFFSET[:SIZE]], a namespace by name or GUID, numbers decimal or 0x (the namespace "
                   "alone: each byte that differs from its HOB)")
      ->required()
      ->check(tools::NonEmptyName());
  Sub.Explain->add_option("scenario", Sub.ScenarioAfter, "Scenario file; without one the default board")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
  Sub.Explain->footer(std::string(kSubcommandOptions) +
                      "\n\nExamples:\n"
                      "  reservemem-sim explain Setup:175 Scenarios/four-socket.json\n"
                      "      which pass or handler decided Setup byte 175\n"
                      "  reservemem-sim Scenarios/four-socket.json --explain SocketMpLinkConfig:51:2\n"
                      "      the same as an option");

  Sub.ExplainAttribute =
      App.add_subcommand("explain-attribute",
                         "Show the option bytes a BIOS attribute maps, every step that asked for it or wrote it in a "
                         "replayed whole read of each namespace, and why those bytes hold what they hold");
  Sub.ExplainAttribute->add_option("NAME", O.ExplainAttributeName, "The attribute (CpuPaLimit)")
      ->required()
      ->check(tools::NonEmptyName());
  Sub.ExplainAttribute->add_option("scenario", Sub.ScenarioAfter, "Scenario file; without one the default board")
      ->type_name("FILE")
      ->check(tools::NonEmptyPath());
  Sub.ExplainAttribute->footer(std::string(kSubcommandOptions) +
                               "\n\nA name that no table or rule of the driver uses is a usage error (exit 2).");
  return Sub;
}

const char *const kFooter =
    "Exit status:\n"
    "  0  the scenario ran (whatever the image returned)\n"
    "  1  an image or file that cannot be used (missing, a directory, unreadable, too large,\n"
    "     malformed), or an output that cannot be written (a file it replaces is left as it was)\n"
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
    "  reservemem-sim explain Setup:175 Scenarios/four-socket.json\n"
    "      which pass or handler decided Setup byte 175\n"
    "  reservemem-sim --trace boot.jsonl --trace-filter kind=call\n"
    "      every service and protocol call, with its arguments and status, one JSON object a line\n"
    "  reservemem-sim --trace - --trace-filter device=com1.*,range=0x3f8+8 | jq -c .\n"
    "      COM1's accesses on standard output (the summary goes to standard error)\n"
    "  reservemem-sim Scenarios/stuck-com1.json --trace-text --trace-filter kind=io\n"
    "      the port accesses as text, each run of identical polls on one line\n"
    "  reservemem-sim explain-attribute CpuPaLimit Scenarios/four-socket.json\n"
    "      every byte CpuPaLimit maps, every step that read it, and why those bytes hold what they hold\n"
    "  reservemem-sim diff Scenarios/four-socket.json Scenarios/default-board.json\n"
    "      what differs between two boards, byte by byte with the step that decided each (diff --help)\n"
    "  reservemem-sim --timeline boot.json\n"
    "      the boot over time, for ui.perfetto.dev or chrome://tracing\n"
    "  reservemem-sim Scenarios/four-socket.json --html report.html\n"
    "      the boot report page, for any browser";

// Which command the line asks for; the scenario named after a subcommand's own argument
// joins the others.
Command CommandOf(const CLI::App &App, const Subcommands &Sub, SimOptions &O) {
  if (!Sub.ScenarioAfter.empty()) {
    if (!O.ScenarioPath.empty()) {
      throw UsageError("two scenarios given: " + O.ScenarioPath + " and " + Sub.ScenarioAfter);
    }
    O.ScenarioPath = Sub.ScenarioAfter;
  }
  if (Sub.Diff->parsed()) {
    if (!O.ScenarioPath.empty()) {
      throw UsageError("diff compares A and B: " + O.ScenarioPath + " is one input too many");
    }
    return Command::Diff;
  }
  const bool Explain = Sub.Explain->parsed() || App.count("--explain") != 0;
  const bool ExplainAttribute = Sub.ExplainAttribute->parsed() || App.count("--explain-attribute") != 0;
  if (Explain && ExplainAttribute) throw UsageError("explain and explain-attribute: one at a time");
  if ((Sub.Explain->parsed() && App.count("--explain") != 0) ||
      (Sub.ExplainAttribute->parsed() && App.count("--explain-attribute") != 0)) {
    throw UsageError("the subcommand and its option spelling: one at a time");
  }
  if (Explain) return Command::Explain;
  if (ExplainAttribute) return Command::ExplainAttribute;
  return Command::Boot;
}

// Every global option given must be one the command takes.
void CheckOptionsApply(const CLI::App &App, Command C) {
  if (C == Command::Boot) return;
  const char *Name = C == Command::Diff ? "diff" : C == Command::Explain ? "explain" : "explain-attribute";
  // The option spellings of explain and explain-attribute are the command itself.
  const std::string Own = C == Command::Explain            ? "--explain"
                          : C == Command::ExplainAttribute ? "--explain-attribute"
                                                           : "";
  for (const CLI::Option *Option : App.get_options()) {
    if (Option->count() == 0 || Option->get_positional()) continue;
    const std::string OptionName = Option->get_name();
    if (OptionName == Own || OptionName == "--help" || OptionName == "--version") continue;
    if (std::find(kImageOptions.begin(), kImageOptions.end(), OptionName) != kImageOptions.end()) continue;
    throw UsageError(std::string(Name) + ": " + OptionName +
                     " does not apply (it takes --json, --image, --host-image and --efi-image)");
  }
}

// The outputs a boot writes, by option.
struct NamedOutput {
  const char *Option;
  const std::string &Path;
};

std::vector<NamedOutput> OutputsOf(const SimOptions &O) {
  std::vector<NamedOutput> Outputs;
  for (NamedOutput Output : {NamedOutput{"--trace", O.TracePath}, NamedOutput{"--log-window", O.LogWindowPath},
                             NamedOutput{"--timeline", O.TimelinePath}, NamedOutput{"--html", O.HtmlPath}}) {
    if (!Output.Path.empty()) Outputs.push_back(Output);
  }
  return Outputs;
}

// Whether an output streams to standard output (the report or summary then cannot go there).
bool OutputOnStandardOutput(const SimOptions &O) {
  for (const NamedOutput &Output : OutputsOf(O)) {
    if (Output.Path == "-") return true;
  }
  return false;
}

// Standard output holds one thing: the report, or one output named '-'.
void CheckStandardOutput(const SimOptions &O) {
  const char *Streamed = nullptr;
  for (const NamedOutput &Output : OutputsOf(O)) {
    if (Output.Path != "-") continue;
    if (Streamed != nullptr) {
      throw UsageError(std::string(Streamed) + " - and " + Output.Option +
                       " -: only one output can go to standard output; name a file for the other");
    }
    Streamed = Output.Option;
  }
  if (Streamed != nullptr && O.Json) {
    throw UsageError(std::string(Streamed) + " -: the JSON report goes to standard output; name a file");
  }
}

// The identity of a file that exists, for comparing paths by what they name.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string &Path, bool *Device = nullptr) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) return std::nullopt;
  if (Device != nullptr) *Device = S_ISCHR(Info.st_mode);
  return std::make_pair(Info.st_dev, Info.st_ino);
}

// Whether two paths name one file: the same device and inode where the file exists, the
// same absolute path where it does not yet.
bool SameFile(const std::string &A, const std::string &B) {
  auto IdentityA = FileIdentity(A), IdentityB = FileIdentity(B);
  if (IdentityA.has_value() || IdentityB.has_value()) return IdentityA == IdentityB;
  std::error_code Error;
  auto CanonicalA = std::filesystem::weakly_canonical(A, Error);
  if (Error) return false;
  auto CanonicalB = std::filesystem::weakly_canonical(B, Error);
  return !Error && CanonicalA == CanonicalB;
}

// No output is written over the scenario, an image or a map (whether this run boots it or
// not: the build's own images are the ones a slip would lose), over another output, or over
// the file standard output writes to while the report goes there.
void CheckOutputPaths(const SimOptions &O, const RunOptions &Options) {
  std::vector<std::pair<std::string, std::string>> Inputs;  // path, what it is
  if (!O.ScenarioPath.empty() && O.ScenarioPath != "-") Inputs.push_back({O.ScenarioPath, "the scenario"});
  for (const std::string &Host : {Options.HostImagePath, O.HostImage, DefaultTimelineHostImagePath()}) {
    Inputs.push_back({Host, "a host image"});
  }
  Inputs.push_back({O.EfiImage, "the EFI image"});
  Inputs.push_back({MapPathOf(O.EfiImage), "the EFI image's linker map"});
  const std::vector<NamedOutput> Outputs = OutputsOf(O);
  for (size_t Index = 0; Index < Outputs.size(); Index++) {
    const NamedOutput &Output = Outputs[Index];
    if (Output.Path == "-") continue;
    const std::string Named = std::string(Output.Option) + " " + Output.Path + ": ";
    for (const auto &[Path, What] : Inputs) {
      if (SameFile(Output.Path, Path)) throw UsageError(Named + "that is " + What);
    }
    // A device such as /dev/null takes any number of outputs.
    bool Device = false;
    const auto Identity = FileIdentity(Output.Path, &Device);
    if (Device) continue;
    for (size_t Other = 0; Other < Index; Other++) {
      if (Outputs[Other].Path != "-" && SameFile(Output.Path, Outputs[Other].Path)) {
        throw UsageError(Named + "that is also " + Outputs[Other].Option + "'s file");
      }
    }
    if (Identity.has_value() && !OutputOnStandardOutput(O) && Identity == FileIdentity("/dev/stdout")) {
      throw UsageError(Named + "that is standard output, where the report goes");
    }
  }
}

// `--trace SCENARIO.json` was once a switch before the scenario: writing the trace over
// that scenario would lose it.
void CheckTraceIsNoOldSwitch(const SimOptions &O) {
  if (O.ScenarioPath.empty() && O.TracePath.size() > 5 && O.TracePath.ends_with(".json") &&
      std::filesystem::is_regular_file(O.TracePath)) {
    throw UsageError("--trace " + O.TracePath +
                     ": that file exists and is not overwritten without a scenario given; --trace takes the trace's "
                     "own file (reservemem-sim " +
                     O.TracePath + " --trace TRACE.jsonl)");
  }
}

TraceFilter TraceFilterOf(const SimOptions &O) {
  if (!O.TraceFilterGiven) return TraceFilter();
  if (O.TracePath.empty() && !O.TraceText) throw UsageError("--trace-filter: needs --trace FILE or --trace-text");
  try {
    return TraceFilter::Parse(O.TraceFilterText);
  } catch (const TraceFilterError &Error) {
    throw UsageError(Error.what());
  }
}

Scenario LoadScenarioOrDefault(const std::string &Path) {
  return Path.empty() ? ScenarioFromJson(DefaultBoardJson()) : LoadScenario(Path);
}

// Which image boots, from where: a timeline needs the host image built for it.
RunOptions ImageRunOptions(const SimOptions &O) {
  RunOptions Options;
  Options.Kind = *ParseImageKind(O.Kind);
  Options.HostImagePath = O.HostImage;
  Options.EfiImagePath = O.EfiImage;
  Options.Stats = O.Stats;
  return Options;
}

// Files that cannot be read are named as such before anything is loaded (the dynamic
// loader's messages would not say why).
void CheckImages(const RunOptions &Options) {
  if (Options.Kind == ImageKind::Host) {
    CheckReadableFile(Options.HostImagePath, kBinaryFileLimit);
  } else {
    CheckReadableFile(Options.EfiImagePath, kBinaryFileLimit);
    CheckReadableFile(MapPathOf(Options.EfiImagePath), kBinaryFileLimit);
  }
}

const std::string &ImagePathOf(const RunOptions &Options) {
  return Options.Kind == ImageKind::Host ? Options.HostImagePath : Options.EfiImagePath;
}

// How a command's failures are told: who says it ("reservemem-sim diff"), the scenario named
// before messages about it, and for diff the one status that replaces every failing one.
struct FailureWording {
  std::string Who = kTool;
  std::string Origin;
  std::optional<int> Unusable;
};

// Runs Body and turns what it throws into one line and the exit status.
int Guarded(const FailureWording &Wording, const RunOptions &Options, const std::function<int()> &Body) {
  const std::string &Origin = Wording.Origin;
  const auto Fail = [&](const std::string &Message, int Status) {
    return tools::Complain(Wording.Who, Message, Wording.Unusable.value_or(Status));
  };
  const auto AboutTheScenario = [&](const std::string &Message) {
    return Message.rfind(Origin, 0) == 0 ? Message : Origin + Message;
  };
  try {
    return Body();
  } catch (const UsageError &Error) {
    return Fail(Error.what(), tools::kExitUsage);
  } catch (const FileError &Error) {
    return Fail(Error.what(), tools::kExitUnusableFile);
  } catch (const ImageError &Error) {
    // A message that names neither the image nor its map gets the image's path first.
    const std::string Path = PrintableText(ImagePathOf(Options));
    std::string Message = Error.what();
    if (Message.find(Path) == std::string::npos &&
        (Options.Kind == ImageKind::Host ||
         Message.find(PrintableText(MapPathOf(ImagePathOf(Options)))) == std::string::npos)) {
      Message = Path + ": " + Message;
    }
    return Fail(Message, tools::kExitUnusableFile);
  } catch (const BoardError &Error) {
    return Fail(AboutTheScenario(Error.what()), tools::kExitUsage);
  } catch (const ScenarioError &Error) {
    return Fail(AboutTheScenario(Error.what()), tools::kExitUsage);
  }
}

// Messages about the scenario name its file first.
std::string OriginOf(const SimOptions &O) {
  return O.ScenarioPath.empty() ? std::string() : DisplayPath(O.ScenarioPath) + ": ";
}

int RunDiff(const SimOptions &O) {
  RunOptions Options = ImageRunOptions(O);
  return Guarded({std::string(kTool) + " diff", "", kDiffUnusable}, Options, [&] {
    OutputFile Out("-");
    BoardDiff Result = DiffFiles(O.DiffA, O.DiffB, Options);
    Out.Stream() << (O.Json ? Result.Json().dump(2) + "\n" : Result.Text());
    Out.Commit();
    return Result.Equal() ? kDiffEqual : kDiffDifferent;
  });
}

// A range that cannot be explained is a usage error, whatever the scenario.
ExplainRange ExplainRangeOf(const std::string &Text) {
  try {
    return ParseExplainRange(Text);
  } catch (const ScenarioError &Error) {
    throw UsageError(Error.what());
  }
}

int RunExplain(const SimOptions &O) {
  RunOptions Options = ImageRunOptions(O);
  return Guarded({kTool, OriginOf(O), std::nullopt}, Options, [&] {
    const ExplainRange Range = ExplainRangeOf(O.ExplainText);
    Scenario S = LoadScenarioOrDefault(O.ScenarioPath);
    CheckImages(Options);
    OutputFile Out("-");
    Explanation Explained = ExplainScenarioRead(S, Range, Options);
    Out.Stream() << (O.Json ? Explained.Json().dump(2) + "\n" : Explained.Text());
    Out.Commit();
    return tools::kExitOk;
  });
}

int RunExplainAttribute(const SimOptions &O) {
  RunOptions Options = ImageRunOptions(O);
  return Guarded({kTool, OriginOf(O), std::nullopt}, Options, [&] {
    Scenario S = LoadScenarioOrDefault(O.ScenarioPath);
    CheckImages(Options);
    OutputFile Out("-");
    AttributeExplanation Explained = ExplainScenarioAttribute(S, O.ExplainAttributeName, Options);
    if (!Explained.DriverUses) {
      throw UsageError("--explain-attribute " + O.ExplainAttributeName +
                       ": no table or rule of the driver uses that name" + Explained.Suggestion);
    }
    Out.Stream() << (O.Json ? Explained.Json().dump(2) + "\n" : Explained.Text());
    Out.Commit();
    return tools::kExitOk;
  });
}

// Why a run counts as failed under --fail-on: "boot 1 halted (dead loop)" and the like,
// or nothing.
std::vector<std::string> FailureCauses(const json &Report, const std::set<std::string> &FailOn) {
  // One boot can add several causes, one for each condition named. Boots come first and are
  // numbered from 1 as in the human summary; reads follow with their index in the JSON array, from
  // 0. An empty FailOn matches nothing, so the result is empty.
  std::vector<std::string> Causes;
  const json &Boots = Report["boots"];
  for (size_t Index = 0; Index < Boots.size(); Index++) {
    const json &Boot = Boots[Index];
    std::string Name = "boot " + std::to_string(Index + 1);
    if (FailOn.count("halt") != 0 && Boot.value("halted", false)) {
      Causes.push_back(Name + " halted (" + Boot.value("haltReason", std::string("dead loop")) + ")");
    }
    if (FailOn.count("assert") != 0) {
      // Either count alone is enough: a signal may be recorded with no report, or a report with no
      // signal count. A missing member counts as 0.
      size_t Reports = Boot.contains("assertions") ? Boot["assertions"].size() : 0;
      uint64_t Signals = Boot.value("assertionSignals", uint64_t{0});
      if (Reports != 0 || Signals != 0) {
        Causes.push_back(Name + " asserted (assertions: " + std::to_string(Reports) +
                         ", assertionSignals: " + std::to_string(Signals) + ")");
      }
    }
    // The status is null for a boot that halted, so it must be an object before its value is read.
    // The value is hexadecimal text, and UEFI marks errors by the top bit: 0x8000000000000003 is a
    // cause, while a warning such as 0x0000000000000001 is not.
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

// The status --fail-on asks for, with its line on standard error.
int FailOnStatus(const json &Report, const std::vector<std::string> &FailOnList) {
  const std::set<std::string> FailOn(FailOnList.begin(), FailOnList.end());
  std::vector<std::string> Causes = FailureCauses(Report, FailOn);
  if (Causes.empty()) return tools::kExitOk;
  std::string Line;
  for (const std::string &Cause : Causes) Line += (Line.empty() ? "" : "; ") + Cause;
  return tools::Complain(kTool, "--fail-on: " + Line, tools::kExitFailOn);
}

// The bytes of the last boot's memory log window, from offset 0; nothing without one.
std::optional<std::string> LogWindowBytes(Board &B) {
  const LogWindow *Window = DebugOutputDevicesOf(B).Window;
  if (Window == nullptr) return std::nullopt;
  // The dump is copied into a string that no longer depends on the board, so it can be written out
  // after the run is over.
  std::vector<uint8_t> Dump = Window->Dump();
  return std::string(Dump.begin(), Dump.end());
}

// Everything a boot writes, opened once the run has been checked (so a run refused for
// its scenario or its image leaves every file as it was) and committed only when complete.
struct BootOutputs {
  OutputFile Report{"-"};                              // the report or the summary, unless an output streams there
  OutputFile Errors{STDERR_FILENO, "standard error"};  // --trace-text, and the summary then
  std::optional<OutputFile> Trace, LogWindow, Timeline, Html;

  explicit BootOutputs(const SimOptions &O) {
    const auto Open = [](std::optional<OutputFile> &Output, const std::string &Path) {
      if (!Path.empty()) Output.emplace(Path);
    };
    Open(Trace, O.TracePath);
    Open(LogWindow, O.LogWindowPath);
    Open(Timeline, O.TimelinePath);
    Open(Html, O.HtmlPath);
  }
  // Where the report goes: standard error when an output streams to standard output.
  std::ostream &Summary(const SimOptions &O) { return OutputOnStandardOutput(O) ? Errors.Stream() : Report.Stream(); }
  // Files first, then the standard streams.
  void Commit() {
    for (std::optional<OutputFile> *Output : {&Trace, &LogWindow, &Timeline, &Html}) {
      if (Output->has_value()) (*Output)->Commit();
    }
    Report.Commit();
    Errors.Commit();
  }
};

// --trace's JSON Lines and --trace-text's text, each stretch of the trace (a boot, then each
// read) written to both as it ends.
class TraceWriters {
 public:
  TraceWriters(BootOutputs &Out, const SimOptions &O, const TraceFilter &Filter) {
    if (Out.Trace.has_value()) mLines.emplace(Out.Trace->Stream(), Filter);
    if (O.TraceText) mText.emplace(Out.Errors.Stream(), Filter);
  }
  bool Any() const { return mLines.has_value() || mText.has_value(); }
  void Write(const TraceStretch &Stretch) {
    if (mLines) mLines->Write(Stretch);
    if (mText) mText->Write(Stretch);
  }
  // A filter that kept nothing is said on standard error: an empty trace alone looks like
  // a board that did nothing.
  void SayWhenNothingMatched(BootOutputs &Out, const SimOptions &O) const {
    const uint64_t Kept = mLines ? mLines->Kept() : mText ? mText->Kept() : 1;
    if (Kept == 0 && O.TraceFilterGiven) {
      Out.Errors.Stream() << kTool << ": --trace-filter: " << PrintableText(O.TraceFilterText) << " matched no event\n";
    }
  }

 private:
  std::optional<TraceLineWriter> mLines;
  std::optional<TraceTextWriter> mText;
};

void WriteLogWindow(BootOutputs &Out, const std::optional<std::string> &Window, const std::string &Origin) {
  if (!Out.LogWindow.has_value()) return;
  if (!Window.has_value()) throw UsageError(Origin + "--log-window: the board has no memory log window");
  Out.LogWindow->Stream() << *Window;
}

// --timeline and --html: the report's run with the timeline recorded beside it (on the host
// build made for it, in a run of its own, unless --host-image named the image), streamed
// into its output as the boots run; then the page, its reads replayed in one more run.
RunResult RunWithTimelineOutputs(const Scenario &S, const RunOptions &Options, const SimOptions &O, BootOutputs &Out) {
  const std::optional<std::string> Separate = SeparateTimelineImage(Options.Kind, O.HostImageGiven);
  std::optional<ChromeTraceWriter> Events;
  PageTimeline PageSpans;
  std::vector<TimelineObserver *> Observers;
  if (Out.Timeline.has_value()) Observers.push_back(&Events.emplace(Out.Timeline->Stream()));
  ReportPageInputs Page;
  if (Out.Html.has_value()) Observers.push_back(&PageSpans);
  TimelineRun Run = RunScenarioWithTimeline(S, Out.Html.has_value() ? CountingVariableCalls(Options, Page) : Options,
                                            Observers, Separate);
  if (!Run.Divergence.empty()) Out.Errors.Stream() << kTool << ": --timeline: " << Run.Divergence << "\n";
  if (Events.has_value()) {
    Events->Close(Run.TimelineImage, Run.Divergence);
    if (Options.Kind == ImageKind::Host && !Events->DriverSpans()) {
      Out.Errors.Stream() << kTool << ": --timeline: " << PrintableText(Run.TimelineImage)
                          << " reports no entry of its functions; the host image built for timelines is "
                          << PrintableText(DefaultTimelineHostImagePath()) << "\n";
    }
  }
  if (Out.Html.has_value()) {
    DescribeScenario(S, Page);
    Page.Timelines = PageSpans.Boots();
    Page.TimelineImage = Run.TimelineImage;
    Page.Divergence = Run.Divergence;
    WriteReportPage(Out.Html->Stream(), S, Run.Result.Report, Page, Options);
  }
  return std::move(Run.Result);
}

int RunBoot(const SimOptions &O) {
  RunOptions Options = ImageRunOptions(O);
  return Guarded({kTool, OriginOf(O), std::nullopt}, Options, [&] {
    CheckStandardOutput(O);
    CheckTraceIsNoOldSwitch(O);
    CheckOutputPaths(O, Options);
    const TraceFilter Filter = TraceFilterOf(O);
    const Scenario S = LoadScenarioOrDefault(O.ScenarioPath);
    CheckImages(Options);

    BootOutputs Out(O);
    TraceWriters Traces(Out, O, Filter);
    if (Traces.Any()) Options.TraceObserver = [&Traces](const TraceStretch &Stretch) { Traces.Write(Stretch); };
    std::optional<std::string> Window;
    if (Out.LogWindow.has_value()) {
      Options.AfterReads = [&Window](Board &B, Image &) { Window = LogWindowBytes(B); };
    }
    const RunResult Result = Out.Timeline.has_value() || Out.Html.has_value()
                                 ? RunWithTimelineOutputs(S, Options, O, Out)
                                 : RunScenario(S, Options);
    WriteLogWindow(Out, Window, OriginOf(O));
    Traces.SayWhenNothingMatched(Out, O);
    Out.Summary(O) << (O.Json ? Result.Report.dump(2) + "\n" : HumanSummary(Result.Report));
    Out.Commit();
    return FailOnStatus(Result.Report, O.FailOn);
  });
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Boots the ReserveMem driver on a modelled board and shows what it did.", kTool};
  tools::SetUpCommandLine(App);
  // Options given after a subcommand are the global ones: each subcommand refuses those it
  // does not take.
  App.fallthrough();
  App.footer(kFooter);
  SimOptions O;
  AddGlobalOptions(App, O);
  Subcommands Sub = AddSubcommands(App, O);
  if (std::optional<int> Status = tools::ParseCommandLine(App, argc, argv)) return *Status;
  O.TraceFilterGiven = App.count("--trace-filter") != 0;
  O.HostImageGiven = App.count("--host-image") != 0;
  O.EfiImageGiven = App.count("--efi-image") != 0;

  Command C = Command::Boot;
  try {
    C = CommandOf(App, Sub, O);
    CheckOptionsApply(App, C);
  } catch (const UsageError &Error) {
    return tools::Complain(kTool, Error.what(), tools::kExitUsage);
  }
  switch (C) {
    case Command::Diff: return RunDiff(O);
    case Command::Explain: return RunExplain(O);
    case Command::ExplainAttribute: return RunExplainAttribute(O);
    case Command::Boot: break;
  }
  return RunBoot(O);
}
