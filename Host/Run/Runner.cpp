#include "Run/Runner.h"

#include "Board/Protocols/AttributeServices.h"
#include "Files/FileDigest.h"
#include "Files/PrintableText.h"
#include "Run/CodeSites.h"
#include "Run/GuardedOptionRead.h"
#include "Text/FirmwareText.h"
#include "Views/BootReport.h"
#include "Views/ModuleReports.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// A read's report entry: what was asked and what came back, and what the buffer's guards saw.
json ReadReport(const ReadRequest &Read, const ReadOutcome &Outcome) {
  json Entry = {{"namespace", Read.NamespaceName}, {"offset", Read.Offset}, {"size", Read.Size}};
  Entry["status"] = Outcome.Halted ? json(nullptr) : StatusJson(Outcome.Status);
  Entry["data"] = HexBytes(Outcome.Data.data(), Outcome.Data.size());
  if (Outcome.Halted) Entry["halted"] = true;
  if (Outcome.BufferSize < Read.Size) Entry["bufferSize"] = Outcome.BufferSize;
  if (!Outcome.WritesOutside.empty()) {
    json Runs = json::array();
    for (const ReadOutcome::Run &R : Outcome.WritesOutside) Runs.push_back({{"offset", R.Offset}, {"size", R.Size}});
    Entry["writesOutsideBuffer"] = Runs;
  }
  if (Outcome.BeyondBuffer) Entry["beyondBuffer"] = true;
  return Entry;
}

// The report's own fields: which shape, which scenario, which image (by the digest of the
// bytes that were loaded, which the file at the path may no longer hold).
json ReportHeader(const Scenario &S, const RunOptions &Options, const Image &I) {
  const std::string &Path = Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath;
  const std::optional<std::string> Digest = I.FileDigest();
  return {{"schemaVersion", kReportSchemaVersion},
          {"scenario", S.Source.has_value() ? json(PrintableText(*S.Source)) : json(nullptr)},
          {"image",
           {{"kind", ImageKindName(Options.Kind)},
            {"path", PrintableText(Path)},
            {"sha256", Digest ? *Digest : FileSha256(Path)}}}};
}

// The state the reads leave behind, in each boot's form: the attribute service's values,
// the PCDs and the variable store.
void AddStateAfterReads(Board &B, json &Report) {
  Report["attributes"] = AttributesJson(B);
  Report["pcds"] = PcdsJson(B);
  Report["variables"] = VariablesJson(B);
}

// Records B's timeline of I for the boot numbered Boot, into Kept and to the observers.
void StartTimeline(Board &B, Image &I, const RunOptions &Options, uint64_t Boot, std::vector<TimelineSpan> &Kept) {
  for (TimelineObserver *Observer : Options.TimelineObservers) Observer->BootBegan(Boot);
  B.BootTimeline().StreamTo([&Options, &Kept](const std::vector<TimelineSpan> &Spans) {
    if (Options.KeepTimeline) Kept.insert(Kept.end(), Spans.begin(), Spans.end());
    for (TimelineObserver *Observer : Options.TimelineObservers) Observer->Finished(Spans);
  });
  B.RecordTimeline(I);
}

std::function<void(const json &)> &ReportObserver() {
  static std::function<void(const json &)> Observer;
  return Observer;
}

// Hands each stretch of a boot's trace to the observer as soon as it is done; a stretch is
// then forgotten unless the whole trace is kept.
class TraceStretches {
 public:
  TraceStretches(const RunOptions &Options, Board &B, Image &I, uint64_t Boot)
      : mOptions(Options), mBoard(B), mImage(I), mBoot(Boot) {}
  // The boot's own stretch (no Read), or the stretch of the scenario's read numbered Read.
  void End(std::optional<size_t> Read) {
    if (!mOptions.TraceObserver) return;
    mOptions.TraceObserver(TraceStretch{mBoot + 1, Read, mBoard.Events(), mImage, &mBoard.Handles(), mStart});
    if (mOptions.KeepTrace) {
      mStart = mBoard.Events().Entries().size();
    } else {
      mBoard.Events().Release();
    }
  }

 private:
  const RunOptions &mOptions;
  Board &mBoard;
  Image &mImage;
  uint64_t mBoot;
  size_t mStart = 0;
};

// One of the scenario's reads, made after its attribute changes: its report entry. A
// board that has halted makes no more calls into the image.
json MakeRead(Board &B, Image &I, const RunOptions &Options, const ReadRequest &Read, size_t Index) {
  if (!Read.Attributes.is_null()) {
    ApplyAttributeChanges(B, Read.Changes);
  }
  if (Options.BeforeRead) Options.BeforeRead(B, I, Index);
  if (B.Halted()) {
    json Entry = {{"namespace", Read.NamespaceName}, {"offset", Read.Offset}, {"size", Read.Size}};
    Entry["status"] = nullptr;
    Entry["halted"] = true;
    return Entry;
  }
  json Entry = ReadReport(Read, ReadOption(B, I, Read.Namespace, Read.Offset, Read.Size));
  if (B.Halted()) {
    if (std::optional<json> Site = CodeSiteJson(B.HaltSite(), I)) Entry["haltSite"] = *Site;
  }
  return Entry;
}

// The scenario's reads after the last boot, then the state they leave.
void MakeReads(const Scenario &S, const RunOptions &Options, Board &B, Image &I, TraceStretches &Stretches,
               json &Report) {
  for (size_t Index = 0; Index < S.Reads.size(); Index++) {
    Report["reads"].push_back(MakeRead(B, I, Options, S.Reads[Index], Index));
    Stretches.End(Index);
    if (Options.AfterRead) Options.AfterRead(B, I, Index, Report["reads"].back());
  }
  AddStateAfterReads(B, Report);
  if (Options.AfterReads) {
    Options.AfterReads(B, I);
  }
}

std::unique_ptr<Image> LoadScenarioImage(const RunOptions &Options, Board &B) {
  EmulationOptions Emulation = Options.Emulation;
  Emulation.CountInstructions = Emulation.CountInstructions || Options.Stats;
  return LoadImage(Options.Kind, Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath, B,
                   Emulation);
}

// Boot number Boot (from 0) of S on a fresh board over the scenario's variable store, and
// after the last one the scenario's reads; what they show goes into Result.
void RunBoot(const Scenario &S, const RunOptions &Options, VariableStore &Variables, uint64_t Boot, RunResult &Result) {
  Board B(S.Board, Variables, PublisherFor(Options.Kind));
  if (Options.BoardBuilt) Options.BoardBuilt(B);
  B.EnableTrace(Options.KeepTrace || Options.TraceObserver);
  std::unique_ptr<Image> I = LoadScenarioImage(Options, B);
  if (Boot == 0) {
    // Once the image has loaded, so that an image that cannot is the loader's to name.
    Result.Report.update(ReportHeader(S, Options, *I));
  }
  std::vector<TimelineSpan> Kept;
  const bool Timeline = Options.KeepTimeline || !Options.TimelineObservers.empty();
  if (Timeline) StartTimeline(B, *I, Options, Boot + 1, Kept);
  TraceStretches Stretches(Options, B, *I, Boot);
  std::optional<EFI_STATUS> Status = B.StartImage(*I);
  Result.Report["boots"].push_back(BootReport(B, Status, I.get()));
  if (Options.Stats) {
    Result.Report["boots"].back()["stats"] = BootStats(B, *I);
  }
  if (Options.AfterBoot) {
    Options.AfterBoot(B, *I, Boot);
  }
  Stretches.End(std::nullopt);
  if (Boot + 1 == S.Boots) MakeReads(S, Options, B, *I, Stretches, Result.Report);
  if (Options.KeepTrace) {
    Result.Traces.push_back(B.Events().Format());
  }
  if (Timeline) {
    B.BootTimeline().Finish();
    for (TimelineObserver *Observer : Options.TimelineObservers) Observer->BootEnded();
    if (Options.KeepTimeline) Result.Timelines.push_back(std::move(Kept));
  }
  I.reset();
}

}  // namespace

void ObserveReports(std::function<void(const nlohmann::json &Report)> Observer) {
  ReportObserver() = std::move(Observer);
}

RunResult RunScenario(const Scenario &S, const RunOptions &Options) {
  RunResult Result;
  Result.Report["boots"] = json::array();
  Result.Report["reads"] = json::array();
  VariableStore Variables;
  for (const Variable &V : S.Board.Variables) {
    Variables.Preload(V);
  }
  for (uint64_t Boot = 0; Boot < S.Boots; Boot++) {
    if (Boot != 0) {
      Variables.Reboot();
    }
    Variables.ResetWriteCount();
    RunBoot(S, Options, Variables, Boot, Result);
  }
  if (ReportObserver()) ReportObserver()(Result.Report);
  return Result;
}

}  // namespace reservemem
