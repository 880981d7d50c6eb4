// A run hands its trace over as it happens: each boot once its entry point returned, then
// each of the scenario's reads, and forgets each stretch once handed over, so a run holds
// one boot's or one read's events however many it has; sequence numbers run on across the
// stretches of a boot.
#include <gtest/gtest.h>

#include "Run/Runner.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

struct Seen {
  uint64_t Boot;
  std::optional<size_t> Read;
  uint64_t FirstSeq;  // the seq of the stretch's first event
  size_t Held;        // entries the trace held when handed over
  size_t Events;      // entries of the stretch itself
};

std::vector<Seen> Stretches(bool KeepTrace, RunResult *Result = nullptr) {
  Scenario S = ScenarioFromJson(json{{"boots", 2},
                                     {"reads",
                                      {{{"namespace", "Setup"}, {"offset", 286}, {"size", 1}},
                                       {{"namespace", "Setup"}, {"offset", 0}, {"size", 4}},
                                       {{"namespace", "SocketIioConfig"}, {"offset", 25}, {"size", 1}}}}});
  RunOptions Options = test::BackendRunOptions();
  Options.KeepTrace = KeepTrace;
  std::vector<Seen> All;
  Options.TraceObserver = [&](const TraceStretch &Stretch) {
    const size_t Held = Stretch.Events.Entries().size();
    All.push_back(
        {Stretch.Boot, Stretch.Read, Stretch.Events.Released() + Stretch.From + 1, Held, Held - Stretch.From});
  };
  RunResult Run = RunScenario(S, Options);
  if (Result != nullptr) *Result = std::move(Run);
  return All;
}

TEST(TraceStretches, EachBootAndEachReadIsHandedOverAndForgotten) {
  const std::vector<Seen> All = Stretches(false);
  ASSERT_EQ(All.size(), 5u);
  const std::optional<size_t> Order[] = {std::nullopt, std::nullopt, 0, 1, 2};
  uint64_t NextSeq = 1;
  for (size_t Index = 0; Index < All.size(); Index++) {
    SCOPED_TRACE("stretch " + std::to_string(Index));
    EXPECT_EQ(All[Index].Boot, Index == 0 ? 1u : 2u);
    EXPECT_EQ(All[Index].Read, Order[Index]);
    EXPECT_GT(All[Index].Events, 0u) << "every stretch makes calls";
    // The trace holds the stretch alone: what came before was forgotten.
    EXPECT_EQ(All[Index].Held, All[Index].Events);
    if (Index == 1) NextSeq = 1;  // a new boot counts from 1
    EXPECT_EQ(All[Index].FirstSeq, NextSeq);
    NextSeq += All[Index].Events;
  }
}

// With the whole trace kept as well, the stretches are the same and the trace at the end
// holds them all, in order.
TEST(TraceStretches, KeptWholeTheyAreTheSame) {
  RunResult Kept;
  const std::vector<Seen> Forgotten = Stretches(false), Whole = Stretches(true, &Kept);
  ASSERT_EQ(Whole.size(), Forgotten.size());
  size_t Held = 0;
  for (size_t Index = 0; Index < Whole.size(); Index++) {
    EXPECT_EQ(Whole[Index].FirstSeq, Forgotten[Index].FirstSeq);
    EXPECT_EQ(Whole[Index].Events, Forgotten[Index].Events);
    Held = Index == 1 ? Whole[Index].Events : Held + Whole[Index].Events;
    EXPECT_EQ(Whole[Index].Held, Held) << "stretch " << Index;
  }
  ASSERT_EQ(Kept.Traces.size(), 2u);
  EXPECT_EQ(static_cast<size_t>(std::count(Kept.Traces[1].begin(), Kept.Traces[1].end(), '\n')), Held);
}

}  // namespace
}  // namespace reservemem
