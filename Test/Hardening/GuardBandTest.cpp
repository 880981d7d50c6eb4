// A guard band's check gives the first byte that no longer holds the pattern, wherever it
// lies against the words the check compares, and the band's size when none changed.
#include <gtest/gtest.h>

#include <vector>

#include "Hardening/Harness/GuardBands.h"

namespace reservemem::hardening {
namespace {

struct BandCase {
  const char *Name;
  size_t Size;
  std::vector<size_t> Changed;  // bytes written over after arming
  size_t First;                 // what the check gives
};

void PrintTo(const BandCase &Case, std::ostream *Out) { *Out << Case.Name; }

class GuardBand : public testing::TestWithParam<BandCase> {};

TEST_P(GuardBand, NamesTheFirstByteThatChanged) {
  const BandCase &Case = GetParam();
  std::vector<uint8_t> Memory(Case.Size + 16, 0);
  uint8_t *Band = Memory.data() + 3;  // not word-aligned, as a list's end need not be
  ArmBand(Band, Case.Size);
  UnpoisonBand(Band, Case.Size);
  for (size_t At : Case.Changed) Band[At] = static_cast<uint8_t>(kGuardPattern ^ 0x01);
  PoisonBand(Band, Case.Size);
  EXPECT_EQ(DisarmBand(Band, Case.Size), Case.First);
}

INSTANTIATE_TEST_SUITE_P(Bands, GuardBand,
                         testing::Values(BandCase{"Untouched", 0x10000, {}, 0x10000}, BandCase{"Empty", 0, {}, 0},
                                         BandCase{"FirstByte", 64, {0}, 0}, BandCase{"LastByteOfAWord", 64, {7}, 7},
                                         BandCase{"FirstByteOfTheSecondWord", 64, {8}, 8},
                                         BandCase{"EarlierOfTwoInOneWord", 64, {21, 18}, 18},
                                         BandCase{"EarlierOfTwoWords", 64, {40, 9}, 9},
                                         BandCase{"LastByte", 0x10000, {0xFFFF}, 0xFFFF},
                                         BandCase{"InATailShorterThanAWord", 13, {11}, 11},
                                         BandCase{"ShorterThanAWord", 5, {4}, 4}),
                         [](const testing::TestParamInfo<BandCase> &Info) { return Info.param.Name; });

}  // namespace
}  // namespace reservemem::hardening
