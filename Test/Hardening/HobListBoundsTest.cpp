// A HOB walk stays inside the HOB list: a length that would step past the end the handoff
// HOB gives, or off the 8-byte alignment of every HOB, ends the walk instead of finding
// HOBs in whatever memory lies there.
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/HobList.h"
#include "Pi/PiHob.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

constexpr EFI_GUID kInside = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kSought = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa}};
constexpr uint16_t kAfterInside = 56 + 32;  // where the HOB under test starts

struct WalkCase {
  const char *Name;
  uint16_t Length;    // of the HOB under test, at kAfterInside
  uint16_t SoughtAt;  // where a GUID HOB of kSought lies
  uint16_t EndHobAt;  // where the end HOB lies (and the handoff HOB says it does)
  bool Found;
};

// [handoff HOB][GUID HOB kInside][HOB under test] ... [end HOB], and a GUID HOB of kSought
// where the case puts it.
void *BuildList(Board &B, const WalkCase &Case) {
  auto *Start = static_cast<uint8_t *>(B.FirmwareAllocate(512, 8));
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Start);
  Phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Phit->EfiEndOfHobList = reinterpret_cast<uint64_t>(Start) + Case.EndHobAt;
  auto PutGuidHob = [&](uint16_t At, const EFI_GUID &Guid) {
    auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Start + At);
    Hob->Header = {EFI_HOB_TYPE_GUID_EXTENSION, 32, 0};
    std::memcpy(&Hob->Name, &Guid, sizeof(Guid));
  };
  PutGuidHob(56, kInside);
  auto *UnderTest = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Start + kAfterInside);
  *UnderTest = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, Case.Length, 0};
  PutGuidHob(Case.SoughtAt, kSought);
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Start + Case.EndHobAt) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  return Start;
}

class HobListBounds : public ::testing::TestWithParam<WalkCase> {};

TEST_P(HobListBounds, AWalkFindsOnlyHobsInsideTheList) {
  const WalkCase &Case = GetParam();
  test::BootedBoard Booted(nlohmann::json{{"extends", "bare"}});
  Board &B = Booted.Model();
  void *List = BuildList(B, Case);
  auto *Inside = B.FirmwareNew<EFI_GUID>();
  *Inside = kInside;
  auto *Sought = B.FirmwareNew<EFI_GUID>();
  *Sought = kSought;

  // As the mask constructor walks, from the list's start before the HOB library has it.
  uint64_t Found =
      Booted.Call("GetNextGuidHob", {reinterpret_cast<uint64_t>(Sought), reinterpret_cast<uint64_t>(List)}).value();
  EXPECT_EQ(Found != 0, Case.Found) << "walking from the handoff HOB";

  // As every other walk does, from the list the HOB library found in the configuration table.
  B.SetConfigurationTable(EFI_GUID(EFI_HOB_LIST_GUID), List);
  auto Handle = reinterpret_cast<uint64_t>(B.ImageHandle());
  auto System = reinterpret_cast<uint64_t>(B.SystemTable());
  ASSERT_TRUE(Booted.Call("UefiBootServicesTableLibConstructor", {Handle, System}).has_value());
  ASSERT_TRUE(Booted.Call("HobLibConstructor", {Handle, System}).has_value());
  EXPECT_NE(Booted.Call("GetFirstGuidHob", {reinterpret_cast<uint64_t>(Inside)}).value(), 0u);
  Found = Booted.Call("GetFirstGuidHob", {reinterpret_cast<uint64_t>(Sought)}).value();
  EXPECT_EQ(Found != 0, Case.Found) << "walking from the HOB library's list";
}

INSTANTIATE_TEST_SUITE_P(Table, HobListBounds,
                         ::testing::Values(
                             // A sound list: the HOB under test is a header alone, the sought HOB follows it.
                             WalkCase{"WellFormed", 8, kAfterInside + 8, kAfterInside + 40, true},
                             // The length reaches over the end HOB to a GUID HOB behind the list.
                             WalkCase{"LengthPastTheEnd", 0x100, kAfterInside + 0x100, kAfterInside + 8, false},
                             // The length lands off the 8-byte alignment, on a GUID HOB placed there.
                             WalkCase{"LengthNotAMultipleOf8", 12, kAfterInside + 12, kAfterInside + 48, false},
                             // The length ends exactly at the end HOB's end: the walk stops there.
                             WalkCase{"LengthToTheListsEnd", 16, kAfterInside + 16, kAfterInside + 8, false}),
                         [](const ::testing::TestParamInfo<WalkCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
