#include "Run/TimelineRun.h"

#include "Files/FileReading.h"
#include "Run/ImagePaths.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// The site as another build of the same source names it: what it calls and through what.
json BuildIndependentSite(const json &Site) {
  json Kept = json::object();
  for (const char *Key : {"function", "via", "count"}) {
    if (Site.contains(Key)) Kept[Key] = Site[Key];
  }
  return Kept;
}

// The first place where A and B differ, as a report field's path ("boots[0].console.com1");
// "" when they are equal.
std::string FirstDifference(const json &A, const json &B, const std::string &Path) {
  if (A.type() != B.type()) return Path;
  if (A.is_object()) {
    for (auto It = A.begin(); It != A.end(); ++It) {
      const std::string Inner = Path.empty() ? It.key() : Path + "." + It.key();
      if (!B.contains(It.key())) return Inner;
      if (std::string Found = FirstDifference(*It, B[It.key()], Inner); !Found.empty()) return Found;
    }
    for (auto It = B.begin(); It != B.end(); ++It) {
      if (!A.contains(It.key())) return Path.empty() ? It.key() : Path + "." + It.key();
    }
    return {};
  }
  if (A.is_array()) {
    for (size_t Index = 0; Index < A.size() && Index < B.size(); Index++) {
      if (std::string Found = FirstDifference(A[Index], B[Index], Path + "[" + std::to_string(Index) + "]");
          !Found.empty())
        return Found;
    }
    return A.size() == B.size() ? std::string() : Path + " (its length)";
  }
  return A == B ? std::string() : Path;
}

// Options that note the board's clock after each boot and after the reads, on top of
// whatever they did there already.
RunOptions NotingClocks(RunOptions Options, std::vector<uint64_t> &Clocks) {
  auto AfterBoot = Options.AfterBoot;
  Options.AfterBoot = [AfterBoot, &Clocks](Board &B, Image &I, uint64_t Boot) {
    Clocks.push_back(B.Clock().Events());
    if (AfterBoot) AfterBoot(B, I, Boot);
  };
  auto AfterReads = Options.AfterReads;
  Options.AfterReads = [AfterReads, &Clocks](Board &B, Image &I) {
    Clocks.push_back(B.Clock().Events());
    if (AfterReads) AfterReads(B, I);
  };
  return Options;
}

}  // namespace

std::optional<std::string> SeparateTimelineImage(ImageKind Kind, bool HostImageNamed) {
  if (Kind != ImageKind::Host || HostImageNamed) return std::nullopt;
  return DefaultTimelineHostImagePath();
}

json BuildIndependentReport(const json &Report) {
  json Out = Report;
  Out.erase("image");
  for (json &Boot : Out["boots"]) {
    if (Boot.contains("haltSite")) Boot["haltSite"] = BuildIndependentSite(Boot["haltSite"]);
    if (!Boot.contains("breakpointSites")) continue;
    for (json &Site : Boot["breakpointSites"]) Site = BuildIndependentSite(Site);
  }
  for (json &Read : Out["reads"]) {
    if (Read.contains("haltSite")) Read["haltSite"] = BuildIndependentSite(Read["haltSite"]);
  }
  return Out;
}

TimelineRun RunScenarioWithTimeline(const Scenario &S, const RunOptions &Options,
                                    const std::vector<TimelineObserver *> &Observers,
                                    const std::optional<std::string> &TimelineHostImage) {
  TimelineRun Run;
  const std::string &ReportImage = Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath;
  if (!TimelineHostImage) {
    // The emulated image is hooked where it stands, and a named host image is what the user
    // asked to see: the report's own boots record the timeline.
    RunOptions Recorded = Options;
    Recorded.TimelineObservers.insert(Recorded.TimelineObservers.end(), Observers.begin(), Observers.end());
    Run.Result = RunScenario(S, Recorded);
    Run.TimelineImage = ReportImage;
    return Run;
  }
  CheckReadableFile(*TimelineHostImage, kBinaryFileLimit);
  std::vector<uint64_t> ReportClocks, TimelineClocks;
  Run.Result = RunScenario(S, NotingClocks(Options, ReportClocks));

  // The timeline's own run sees the same board; what only the report's run does (its
  // trace, the tool's own hooks) stays with that run.
  RunOptions Timeline;
  Timeline.Kind = ImageKind::Host;
  Timeline.HostImagePath = *TimelineHostImage;
  Timeline.Emulation = Options.Emulation;
  Timeline.Stats = Options.Stats;
  Timeline.TimelineObservers = Observers;
  Run.TimelineImage = *TimelineHostImage;
  const RunResult Recorded = RunScenario(S, NotingClocks(Timeline, TimelineClocks));

  std::string Where = FirstDifference(BuildIndependentReport(Run.Result.Report),
                                      BuildIndependentReport(Recorded.Report), std::string());
  if (Where.empty() && ReportClocks != TimelineClocks) {
    for (size_t Index = 0; Index < ReportClocks.size() && Index < TimelineClocks.size(); Index++) {
      if (ReportClocks[Index] == TimelineClocks[Index]) continue;
      Where = "the board's clock " +
              (Index < S.Boots ? "after boot " + std::to_string(Index + 1) : std::string("after the reads")) + " (" +
              std::to_string(TimelineClocks[Index]) + " events against " + std::to_string(ReportClocks[Index]) + ")";
      break;
    }
  }
  if (!Where.empty()) {
    Run.Divergence = "the build for timelines (" + *TimelineHostImage + ") did not boot as " + ReportImage +
                     " did: " + Where + " differs, so the timeline shows boots other than the report's";
  }
  return Run;
}

}  // namespace reservemem
