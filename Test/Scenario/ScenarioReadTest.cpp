// A scenario's reads with any 64-bit offset and size: the driver gets a buffer of at most
// the namespace's size with guard bands around it, and the report says when a call wrote
// outside it or succeeded for more than it holds.
#include <gtest/gtest.h>

#include <cstring>

#include "Board/Board.h"
#include "Board/Namespaces.h"
#include "Run/GuardedOptionRead.h"
#include "Support/BootedBoard.h"
#include "Text/FirmwareText.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

struct EdgeRead {
  const char *Name;
  uint64_t Offset;
  uint64_t Size;
  const char *Status;
  std::optional<uint64_t> BufferSize;  // reported when smaller than the size asked for
};

void PrintTo(const EdgeRead &Case, std::ostream *Out) { *Out << Case.Name; }

class ScenarioReadEdges : public ::testing::TestWithParam<EdgeRead> {};

TEST_P(ScenarioReadEdges, ReachTheRangeCheckWithABoundedBuffer) {
  const EdgeRead &Case = GetParam();
  Scenario S = ScenarioFromJson(
      {{"reads", {{{"namespace", "Setup"}, {"offset", HexString(Case.Offset)}, {"size", HexString(Case.Size)}}}}});
  RunResult Result = RunScenario(S, test::BackendRunOptions());
  ASSERT_EQ(Result.Report["reads"].size(), 1u);
  const json &Read = Result.Report["reads"][0];
  EXPECT_EQ(Read["offset"], Case.Offset);
  EXPECT_EQ(Read["size"], Case.Size);
  EXPECT_EQ(Read["status"]["name"], Case.Status);
  if (Case.BufferSize) {
    EXPECT_EQ(Read["bufferSize"], *Case.BufferSize);
  } else {
    EXPECT_FALSE(Read.contains("bufferSize"));
  }
  EXPECT_FALSE(Read.contains("writesOutsideBuffer")) << Read.dump();
  EXPECT_FALSE(Read.contains("beyondBuffer")) << Read.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Setup, ScenarioReadEdges,
    ::testing::Values(EdgeRead{"WholeNamespace", 0, 1826, "EFI_SUCCESS", std::nullopt},
                      EdgeRead{"OneByteMore", 0, 1827, "EFI_INVALID_PARAMETER", 1826},
                      EdgeRead{"LargestSize", 0, UINT64_MAX, "EFI_INVALID_PARAMETER", 1826},
                      EdgeRead{"SizeThatWrapsTheEnd", 1, UINT64_MAX, "EFI_INVALID_PARAMETER", 1826},
                      EdgeRead{"LargestOffset", UINT64_MAX, 1, "EFI_INVALID_PARAMETER", std::nullopt},
                      EdgeRead{"OffsetThatWrapsTheEnd", UINT64_MAX - 1, 3, "EFI_INVALID_PARAMETER", std::nullopt}),
    [](const ::testing::TestParamInfo<EdgeRead> &Info) { return std::string(Info.param.Name); });

// An image whose ReadSetupOption writes where it is told to, to show what the guards see.
class ScribblingImage : public Image {
 public:
  ScribblingImage(int64_t From, uint64_t Count, uint64_t Status) : mFrom(From), mCount(Count), mStatus(Status) {}
  std::optional<uint64_t> CallAddress(uint64_t, std::initializer_list<uint64_t> Arguments) override {
    auto *Buffer = reinterpret_cast<uint8_t *>(Arguments.begin()[2]);
    std::memset(Buffer + mFrom, 0x5A, mCount);
    return mStatus;
  }
  uint64_t Symbol(const std::string &) override { return 1; }
  std::string Kind() const override { return "scribbling"; }

 private:
  int64_t mFrom;
  uint64_t mCount;
  uint64_t mStatus;
};

TEST(ScenarioReadBuffer, ReportsWritesOutsideItAndASuccessForMoreThanItHolds) {
  VariableStore Variables;
  Board B(BoardConfig{}, Variables);
  const EFI_GUID Guid = FindNamespace("MemBootHealthConfig")->Guid;  // 20 bytes

  // Two bytes before the buffer and three after it; the call succeeds for 30 bytes.
  ScribblingImage Scribbler(-2, 25, EFI_SUCCESS);
  ReadOutcome Outcome = ReadOption(B, Scribbler, Guid, 0, 30);
  EXPECT_EQ(Outcome.BufferSize, 20u);
  ASSERT_EQ(Outcome.WritesOutside.size(), 2u);
  EXPECT_EQ(Outcome.WritesOutside[0].Offset, -2);
  EXPECT_EQ(Outcome.WritesOutside[0].Size, 2u);
  EXPECT_EQ(Outcome.WritesOutside[1].Offset, 20);
  EXPECT_EQ(Outcome.WritesOutside[1].Size, 3u);
  EXPECT_TRUE(Outcome.BeyondBuffer);
  EXPECT_EQ(Outcome.Data, std::vector<uint8_t>(20, 0x5A));

  // A refused read that wrote nothing outside leaves nothing to report.
  ScribblingImage Quiet(0, 0, EFI_INVALID_PARAMETER);
  Outcome = ReadOption(B, Quiet, Guid, 0, 30);
  EXPECT_TRUE(Outcome.WritesOutside.empty());
  EXPECT_FALSE(Outcome.BeyondBuffer);
  EXPECT_TRUE(Outcome.Data.empty());
}

}  // namespace
}  // namespace reservemem
