// A scenario run that records a timeline besides its report. The report's boots always run
// on the image the report names, so a report made with a timeline is the report made
// without one; where that image is the shipping host build, which reports none of its
// functions, the timeline comes from a run of its own on the host build made for it,
// checked to have booted as the report's did.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Run/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem {

// The host build that records the timeline in a run of its own, when the report's image
// cannot: for the host image when no --host-image was named (a named one boots for both).
std::optional<std::string> SeparateTimelineImage(ImageKind Kind, bool HostImageNamed);

struct TimelineRun {
  RunResult Result;           // the report's run, whose report is the one without a timeline
  std::string TimelineImage;  // the image whose boots the timeline shows
  // Where the timeline's boots differed from the report's ("" where they did not): a
  // sentence naming both images and the first field that differs.
  std::string Divergence;
};

// Runs S for its report with Options and records its timeline into Observers: in the same
// run, or in a run of its own on TimelineHostImage (then checked to be readable first, and
// compared with the report's run: the reports but for the image and the code sites'
// addresses and offsets, which move with the build, and the board's clock after each boot
// and after the reads).
TimelineRun RunScenarioWithTimeline(const Scenario &S, const RunOptions &Options,
                                    const std::vector<TimelineObserver *> &Observers,
                                    const std::optional<std::string> &TimelineHostImage);

// A report as two builds of one source must agree on it: without `image`, and with each
// code site reduced to its function and `via` (breakpoint sites counted by those).
nlohmann::json BuildIndependentReport(const nlohmann::json &Report);

}  // namespace reservemem
