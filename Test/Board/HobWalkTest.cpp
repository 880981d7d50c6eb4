// The image's HOB walks stop at a HOB too short to be one, instead of looping or running off.
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/HobList.h"
#include "Pi/PiHob.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

// The two GUIDs differ in all their fields, so a search for one cannot match the HOB of the other.
constexpr EFI_GUID kFirst = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kAfter = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa}};

// Lays a HOB list out in board memory: [GUID HOB kFirst][a HOB of ShortLength][GUID HOB kAfter][end].
void *BuildList(Board &B, uint16_t ShortType, uint16_t ShortLength) {
  // The 256 bytes are ample: the longest list built here takes 32 + 16 + 32 + 8 = 88 bytes. The
  // start is aligned to 8, and steps of 32, 16 or 8 keep the later HOBs aligned too.
  auto *Start = static_cast<uint8_t *>(B.FirmwareAllocate(256, 8));
  uint8_t *Cursor = Start;
  auto PutGuidHob = [&](const EFI_GUID &Guid) {
    auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Cursor);
    // The length of 32 covers the 8-byte header, the 16-byte GUID and 8 bytes of data that are
    // left unwritten.
    Hob->Header = {EFI_HOB_TYPE_GUID_EXTENSION, 32, 0};
    Hob->Name = Guid;
    Cursor += 32;
  };
  PutGuidHob(kFirst);
  // Lengths 0, 4 and 7 still take up 8 bytes here, so writing the kAfter HOB does not overwrite
  // the short header.
  auto *Short = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  *Short = {ShortType, ShortLength, 0};
  // A walk that trusted the short length would land here, or stay in place.
  Cursor += ShortLength >= sizeof(EFI_HOB_GENERIC_HEADER) ? ShortLength : 8;
  PutGuidHob(kAfter);
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  return Start;
}

struct ShortHob {
  const char *Name;
  const char *What;
  uint16_t Type;
  uint16_t Length;
  // Whether the search should get past the short HOB to kAfter: true from length 8, the size of
  // the generic header, and false below it.
  bool AfterFound;
};

class HobWalk : public ::testing::TestWithParam<ShortHob> {};

TEST_P(HobWalk, StopsAtAHobShorterThanItsHeader) {
  const ShortHob &Case = GetParam();
  test::BootedBoard Booted(nlohmann::json{{"extends", "bare"}});
  Board &B = Booted.Model();
  // The list has to be in the configuration table before the constructors and the searches run.
  // This test calls the two constructors itself instead of Booted.Start().
  B.SetConfigurationTable(EFI_GUID(EFI_HOB_LIST_GUID), BuildList(B, Case.Type, Case.Length));
  auto Handle = reinterpret_cast<uint64_t>(B.ImageHandle());
  auto System = reinterpret_cast<uint64_t>(B.SystemTable());
  ASSERT_TRUE(Booted.Call("UefiBootServicesTableLibConstructor", {Handle, System}).has_value());
  ASSERT_TRUE(Booted.Call("HobLibConstructor", {Handle, System}).has_value());

  auto *First = B.FirmwareNew<EFI_GUID>();
  *First = kFirst;
  auto *After = B.FirmwareNew<EFI_GUID>();
  *After = kAfter;
  // The HOB ahead of the short one must be found in every case. Without this check, a list the
  // image could not see at all would look like a walk that stopped early.
  EXPECT_NE(Booted.Call("GetFirstGuidHob", {reinterpret_cast<uint64_t>(First)}).value(), 0u);
  // A call that never returns leaves the optional empty, and value() then throws, so it fails the
  // test instead of passing for "not found".
  uint64_t Found = Booted.Call("GetFirstGuidHob", {reinterpret_cast<uint64_t>(After)}).value();
  EXPECT_EQ(Found != 0, Case.AfterFound) << Case.What;
}

INSTANTIATE_TEST_SUITE_P(
    ShortLengths, HobWalk,
    ::testing::Values(ShortHob{"Length0", "length 0", EFI_HOB_TYPE_GUID_EXTENSION, 0, false},
                      ShortHob{"Length4", "length 4", EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 4, false},
                      ShortHob{"Length7", "length 7", EFI_HOB_TYPE_GUID_EXTENSION, 7, false},
                      // Long enough to step over, too short to hold a GUID: passed over.
                      ShortHob{"GuidHobOf16Bytes", "a GUID HOB of 16 bytes", EFI_HOB_TYPE_GUID_EXTENSION, 16, true},
                      ShortHob{"HeaderOnly", "a header-only HOB", EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 8, true}),
    [](const ::testing::TestParamInfo<ShortHob> &Info) { return std::string(Info.param.Name); });

TEST(HobWalkWithoutList, EveryHobSearchFindsNothing) {
  test::BootedBoard Booted(nlohmann::json{{"extends", "bare"}, {"firmware", {{"configurationTable", false}}}});
  // Start-up must succeed without configuration table entries, and the searches below then return
  // null.
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  auto *Guid = Booted.Model().FirmwareNew<EFI_GUID>();
  *Guid = EFI_GUID{0x3c1526ff, 0xd33e, 0x4ba8, {0x97, 0x0d, 0x4b, 0x9f, 0x28, 0x92, 0x50, 0xa5}};
  EXPECT_EQ(Booted.Call("GetFirstGuidHob", {reinterpret_cast<uint64_t>(Guid)}).value(), 0u);
  EXPECT_EQ(Booted.Call("GetHobList").value(), 0u);
}

}  // namespace
}  // namespace reservemem
