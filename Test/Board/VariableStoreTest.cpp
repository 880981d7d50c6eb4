// The variable store keeps attributes and survives the boots of one scenario.
#include <gtest/gtest.h>

#include "Board/Board.h"
#include "Run/Runner.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

constexpr EFI_GUID kVendor = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};
// The two bits are 1 and 2, so this is the same value as the plain 3 in the scenario test below.
constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

TEST(VariableStore, GetReportsAttributesAndTheSizeNeeded) {
  VariableStore Store;
  uint8_t Data[3] = {1, 2, 3};
  ASSERT_EQ(Store.Set(u"Flag", kVendor, kNvBs, 3, Data), EFI_SUCCESS);
  uint8_t Out[8] = {};
  // Size goes in as the buffer's capacity and comes back as the variable's size. With 2 offered
  // for 3 bytes, the call fails but still reports 3, so a caller can allocate and retry.
  uint64_t Size = 2;
  uint32_t Attributes = 0;
  EXPECT_EQ(Store.Get(u"Flag", kVendor, &Attributes, &Size, Out), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Out[0], 0) << "nothing copied into a buffer that is too small";
  // The failed call left 3 in Size. Resetting it to 8 means the 3 expected next must have been
  // written by the successful call.
  Size = sizeof(Out);
  EXPECT_EQ(Store.Get(u"Flag", kVendor, &Attributes, &Size, Out), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attributes, kNvBs);
  EXPECT_EQ(Out[2], 3);
  EXPECT_EQ(Store.Get(u"Other", kVendor, nullptr, &Size, Out), EFI_NOT_FOUND);
  EFI_GUID OtherVendor = kVendor;
  // Flipping the lowest bit turns 0xb87aa73f into 0xb87aa73e, the smallest difference that still
  // makes another vendor.
  OtherVendor.Data1 ^= 1;
  EXPECT_EQ(Store.Get(u"Flag", OtherVendor, nullptr, &Size, Out), EFI_NOT_FOUND) << "names are per vendor GUID";
}

TEST(VariableStore, SetRulesForAttributesAndDeletion) {
  VariableStore Store;
  uint8_t One = 1;
  EXPECT_EQ(Store.Set(u"X", kVendor, EFI_VARIABLE_RUNTIME_ACCESS, 1, &One), EFI_INVALID_PARAMETER)
      << "runtime access needs boot-service access";
  // Null data is refused when the size is not 0; with size 0, further down, null is accepted
  // because nothing is read.
  EXPECT_EQ(Store.Set(u"X", kVendor, kNvBs, 1, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Store.Set(u"X", kVendor, kNvBs, 1, &One), EFI_SUCCESS);
  EXPECT_EQ(Store.Set(u"X", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One), EFI_INVALID_PARAMETER)
      << "an existing variable keeps its attributes";
  EXPECT_EQ(Store.Set(u"X", kVendor, kNvBs, 0, nullptr), EFI_SUCCESS) << "size 0 deletes";
  EXPECT_EQ(Store.Find(u"X", kVendor), nullptr);
  // Deleting a variable that is already gone is an error, not a silent success.
  EXPECT_EQ(Store.Set(u"X", kVendor, kNvBs, 0, nullptr), EFI_NOT_FOUND);
  // Two writes count: the one that created X and the one that deleted it. The three refused calls
  // and the deletion that found nothing add none.
  EXPECT_EQ(Store.Writes(), 2u);
}

TEST(VariableStore, OnlyNonVolatileVariablesSurviveAReboot) {
  VariableStore Store;
  uint8_t One = 1;
  Store.Set(u"Kept", kVendor, kNvBs, 1, &One);
  Store.Set(u"Lost", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &One);
  Store.Reboot();
  EXPECT_NE(Store.Find(u"Kept", kVendor), nullptr);
  EXPECT_EQ(Store.Find(u"Lost", kVendor), nullptr);
}

TEST(VariableStore, ScenarioBootsShareTheStore) {
  RunOptions Options = test::BackendRunOptions();
  Scenario S = ScenarioFromJson({{"boots", 3},
                                 {"variables",
                                  {{{"name", "Preset"},
                                    {"guid", "B87AA73F-DCB3-4533-8398-6C1284272840"},
                                    {"attributes", 3},
                                    {"data", "aa bb"}}}}});
  RunResult Result = RunScenario(S, Options);
  ASSERT_EQ(Result.Report["boots"].size(), 3u);
  for (const auto &Boot : Result.Report["boots"]) {
    bool Preset = false;
    for (const auto &V : Boot["variables"]) {
      Preset = Preset || (V["name"] == "Preset" && V["data"] == "aabb");
    }
    EXPECT_TRUE(Preset) << "a variable present before the first boot is there in every boot";
  }
}

}  // namespace
}  // namespace reservemem
