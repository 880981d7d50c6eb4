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
#include "Scenario/TraceLines.h"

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
inline constexpr int kReportSchemaVersion = 1;

struct RunResult {
  // {"schemaVersion", "scenario", "image": {kind, path, sha256}, "boots": [...], "reads": [...],
  //  "attributes", "pcds", "variables"}: the last three as the reads left them.
  nlohmann::json Report;
  std::vector<std::string> Traces;  // per boot, when asked for
  std::vector<std::vector<TimelineSpan>> Timelines;  // per boot, when asked for
};

// The driver's host image: the one named by RESERVEMEM_HOST_IMAGE, else the one installed
// in ../lib/reservemem/ beside the running tool, else the build's.
std::string DefaultHostImagePath();
// The host image built to report its functions' entries and returns, for a timeline:
// RESERVEMEM_HOST_TIMELINE_IMAGE, the installed one, the build's.
std::string DefaultTimelineHostImagePath();
// ReserveMem.efi (with its map beside it) in the same order: RESERVEMEM_EFI_IMAGE, the
// installed one, the build's.
std::string DefaultEfiImagePath();

RunResult RunScenario(const Scenario &S, const RunOptions &Options);
// Calls Observer with every report RunScenario makes from now on (the tests check each
// against schema/report.schema.json); an empty one stops that.
void ObserveReports(std::function<void(const nlohmann::json &Report)> Observer);

// A boot's report fields that every boot has, and the board modules' fields. With the image that
// booted, the fields that read its own state are there too (RunScenario always gives it).
nlohmann::json BootReport(Board &B, const std::optional<EFI_STATUS> &Status, Image *I = nullptr);
// Where in the image a breakpoint or a halt happened: {function, offset, address} with
// "via" naming the CPU primitive it went through, whose caller the site then is (address
// and offset are that caller's return address); address is image-relative (the same in
// every run); function and offset are null where no symbol covers the address; a site
// outside the image under emulation has a null address and "boardAddress"; nothing when
// the host image's stack holds none of its frames.
std::optional<nlohmann::json> CodeSiteJson(const CodeSite &Site, const Image &I);
// What a boot did, counted: guest instructions (null for the host image), service and
// protocol calls, port accesses and PCI configuration accesses.
nlohmann::json BootStats(const Board &B, const Image &I);
// The variable store as a report lists it: [{name, guid, attributes, data}].
nlohmann::json VariablesJson(Board &B);
// Every range of the memory map, free ones included: [{base, pages, type, image}].
nlohmann::json MemoryMapJson(const MemoryMap &Map);
// "EFI_NOT_FOUND" and the like.
std::string StatusName(EFI_STATUS Status);
nlohmann::json StatusJson(EFI_STATUS Status);
std::string HexString(uint64_t Value);
std::string HexBytes(const uint8_t *Data, size_t Size);

// Makes one ReadSetupOption call in the image: the GUID and the buffer live in board
// memory. Any offset and size may be asked for, but the buffer holds at most the
// namespace's size (a sound range check refuses more), with guard bands around it.
struct ReadOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Data;  // the buffer after a read that succeeded
  bool Halted = false;
  uint64_t BufferSize = 0;  // the size asked for, at most the namespace's
  // Runs of guard bytes the call changed, at offsets from the buffer's start (negative:
  // before it).
  struct Run {
    int64_t Offset;
    uint64_t Size;
  };
  std::vector<Run> WritesOutside;
  // The call succeeded for a size the buffer does not hold: the range check let it through.
  bool BeyondBuffer = false;
};
ReadOutcome ReadOption(Board &B, Image &I, const EFI_GUID &Namespace, uint64_t Offset, uint64_t Size);

}  // namespace reservemem
