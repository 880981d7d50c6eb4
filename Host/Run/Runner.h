// Runs a scenario: boots the image on its board as many times as asked, then makes the
// scenario's option reads, and reports what a firmware engineer would want to see.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Scenario/Scenario.h"
#include "Views/TraceLines.h"

namespace reservemem {

// Receives each boot's timeline while it is recorded, a few finished spans at a time (see
// SpanSink): a boot's spans are never all held at once.
class TimelineObserver {
 public:
  virtual ~TimelineObserver() = default;
  virtual void BootBegan(uint64_t Boot) = 0;  // counted from 1
  virtual void Finished(const std::vector<TimelineSpan> &Spans) = 0;
  virtual void BootEnded() = 0;
};

struct RunOptions {
  // Which build of the driver boots: the host shared object, or ReserveMem.efi under
  // emulation (with its linker map beside it).
  ImageKind Kind = ImageKind::Host;
  std::string HostImagePath;
  std::string EfiImagePath;
  EmulationOptions Emulation;
  // Keeps each boot's printed trace in RunResult::Traces.
  bool KeepTrace = false;
  // Called with each stretch of the trace as soon as it is done (the trace is kept while
  // one is given): each boot once its entry point returned, then each of the scenario's
  // reads, with the board and the image still alive; a stretch is forgotten once written
  // (unless KeepTrace), so a run holds one boot's or one read's events at a time. What
  // --trace FILE and --trace-text write.
  std::function<void(const TraceStretch &Stretch)> TraceObserver;
  // Records each boot's timeline and keeps it in RunResult::Timelines (the host image must
  // be the build made for it to show its functions: DefaultTimelineHostImagePath).
  bool KeepTimeline = false;
  // Records each boot's timeline and hands it to each of these as it is recorded.
  std::vector<TimelineObserver *> TimelineObservers;
  // Adds each boot's counts ("stats": instructions, service calls, port and configuration
  // accesses) to its report.
  bool Stats = false;
  // Called with each boot's board as soon as it is built, before the image is loaded (a
  // check that puts its own services in the tables).
  std::function<void(Board &)> BoardBuilt;
  // Called after each boot's report is taken (Boot counts from 0), before the last boot's
  // reads, with the board and image still alive.
  std::function<void(Board &, Image &, uint64_t Boot)> AfterBoot;
  // Called before each of the scenario's reads (Read counts from 0), once its attribute
  // changes are made, and after it with its report entry.
  std::function<void(Board &, Image &, size_t Read)> BeforeRead;
  std::function<void(Board &, Image &, size_t Read, const nlohmann::json &Entry)> AfterRead;
  // Called after the last boot's reads, with the board and image still alive.
  std::function<void(Board &, Image &)> AfterReads;
};

// The version of the report's shape (schema/report.schema.json): it changes when a field
// is renamed or removed or changes its type, not when one is added.
inline constexpr int kReportSchemaVersion = 2;

struct RunResult {
  // {"schemaVersion", "scenario", "image": {kind, path, sha256}, "boots": [...], "reads": [...],
  //  "attributes", "pcds", "variables"}: the last three as the reads left them.
  nlohmann::json Report;
  std::vector<std::string> Traces;                   // per boot, when asked for
  std::vector<std::vector<TimelineSpan>> Timelines;  // per boot, when asked for
};

RunResult RunScenario(const Scenario &S, const RunOptions &Options);
// Calls Observer with every report RunScenario makes from now on (the tests check each
// against schema/report.schema.json); an empty one stops that.
void ObserveReports(std::function<void(const nlohmann::json &Report)> Observer);

}  // namespace reservemem
