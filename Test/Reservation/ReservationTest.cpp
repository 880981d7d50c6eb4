// The module's own work: the setup-chosen page with its flag, and the TAGEC region with its
// fallback order.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "Board/Devices/DebugOutputDevices.h"
#include "Protocol/DebugMask.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// The scenarios below that seed ReserveMemFlag spell this same GUID as text,
// B87AA73F-DCB3-4533-8398-6C1284272840. The two forms have to stay equal, or Flag() would look for
// the variable under a GUID the test never seeded.
constexpr EFI_GUID kFlagGuid = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};

// Spells the value as eight two-digit hex bytes, lowest byte first, in the form a scenario's
// "bytes" entry takes: 0x20000001 gives "01 00 00 20 00 00 00 00 ". Leading zeros are kept, so the
// text covers eight bytes whatever the value.
std::string LittleEndian(uint64_t Value) {
  std::string Text;
  // Two hex digits, the space and the terminating NUL fill these four chars exactly.
  char Byte[4];
  for (int Index = 0; Index < 8; Index++) {
    std::snprintf(Byte, sizeof(Byte), "%02x ", static_cast<unsigned>((Value >> (8 * Index)) & 0xFF));
    Text += Byte;
  }
  return Text;
}

// Builds the Setup bytes that steer the module. The keys are decimal offsets: the page enable at
// 286, the eight address bytes at 287 to 294 and the TAGEC option at 295. The address thus fills
// the gap between the two option bytes, and a longer or shorter text from LittleEndian() would no
// longer fit it.
json SetupOptions(uint8_t Enable, uint64_t Address, uint8_t Tagec) {
  char EnableText[4], TagecText[4];
  std::snprintf(EnableText, sizeof(EnableText), "%02x", Enable);
  std::snprintf(TagecText, sizeof(TagecText), "%02x", Tagec);
  return {{"Setup", {{"bytes", {{"286", EnableText}, {"287", LittleEndian(Address)}, {"295", TagecText}}}}}};
}

// Keeps the image's allocations of reserved type, in the order the map lists them. The type filter
// matters because the kit allocates pages for its own host data, which the tests expecting an
// empty result must not see.
std::vector<MemoryRange> Reserved(Board &B) {
  std::vector<MemoryRange> Result;
  for (const MemoryRange &R : B.Map().ImageAllocations()) {
    if (R.Type == EfiReservedMemoryType) Result.push_back(R);
  }
  return Result;
}

// Gives nullopt both for a missing variable and for one that is not exactly one byte long, so
// comparing the result with 0 or 1 also proves that the variable exists and has the right size.
// The attributes, 1 | 2 = 3, are checked on the way; a mismatch there fails the calling test
// without stopping it.
std::optional<uint8_t> Flag(Board &B) {
  const Variable *V = B.Variables().Find(u"ReserveMemFlag", kFlagGuid);
  if (V == nullptr || V->Data.size() != 1) return std::nullopt;
  EXPECT_EQ(V->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  return V->Data[0];
}

struct PageCase {
  const char *Name;
  // Written to the Setup byte unchanged, so values other than 0 and 1 can be tried.
  uint8_t Enable;
  // The address as Setup holds it, before the module rounds it up to a page boundary.
  uint64_t Address;
  std::optional<uint64_t> Page;  // the page reserved, if any
};

class SetupPage : public ::testing::TestWithParam<PageCase> {};

// Boots a bare board with the TAGEC option at 0, so whatever Reserved() returns can come from the
// page alone. The map, the flag and the COM1 text are then checked against one another for the
// same boot.
TEST_P(SetupPage, IsReservedWhereAskedAndRecordedInTheFlag) {
  const PageCase &Case = GetParam();
  test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", SetupOptions(Case.Enable, Case.Address, 0)}});
  // Expected in the failing cases as well: a page that cannot be reserved is reported on the
  // console and in the flag, not through the status.
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  auto Pages = Reserved(Booted.Model());
  const std::string Console = DebugOutputDevicesOf(Booted.Model()).Com1->Console();
  if (Case.Page.has_value()) {
    // Fatal on purpose, since the next lines index the first element.
    ASSERT_EQ(Pages.size(), 1u);
    EXPECT_EQ(Pages[0].Base, *Case.Page);
    EXPECT_EQ(Pages[0].Pages, 1u);
    EXPECT_EQ(Flag(Booted.Model()), 1);
    // The message names the page reserved, not the address asked for, whole: above 4 GiB
    // as below.
    char Message[80];
    // At most 67 characters come before the line end, with all 16 address digits, so the message
    // and its NUL fit the 80 bytes.
    std::snprintf(Message, sizeof(Message), "SetupReserveMemory(): Page of memory reserved at 0x%llx\r\n",
                  static_cast<unsigned long long>(*Case.Page));
    EXPECT_NE(Console.find(Message), std::string::npos) << Console;
  } else {
    EXPECT_TRUE(Pages.empty());
    // The bare board seeds no flag here, so 0 means that the module wrote one even though nothing
    // was reserved.
    EXPECT_EQ(Flag(Booted.Model()), 0);
    EXPECT_EQ(Console.find("Page of memory reserved"), std::string::npos) << Console;
    // The failure line must appear exactly when a page was asked for. With Enable 0 both sides are
    // false: a disabled option is silent, not a failure.
    EXPECT_EQ(Console.find("SetupReserveMemory(): Failed to reserve a page of memory.\r\n") != std::string::npos,
              Case.Enable != 0)
        << Console;
  }
}

// The rounding cases sit on both edges of a 4 KiB page: 0x20000001 and 0x20000FFF both go up to
// 0x20001000, while 0x20000000 stays. For the wrapping case, 0xFFFFFFFFFFFFF001 + 0xFFF is 2^64,
// which is 0 in 64 bits.
INSTANTIATE_TEST_SUITE_P(Addresses, SetupPage,
                         ::testing::Values(PageCase{"OneBytePastABoundaryRoundsUp", 1, 0x20000001, 0x20001000},
                                           PageCase{"AlignedIsUsedAsIs", 1, 0x20000000, 0x20000000},
                                           PageCase{"LastByteOfAPageRoundsUp", 1, 0x20000FFF, 0x20001000},
                                           PageCase{"DisabledReservesNothing", 0, 0x20000000, std::nullopt},
                                           PageCase{"AnyNonzeroEnableCounts", 0x80, 0x20000000, 0x20000000},
                                           PageCase{"AddressOutsideMemoryFails", 1, 0x80000000, std::nullopt},
                                           // Most of a server's RAM is above 4 GiB: a page there is reserved as
                                           // bookkeeping, never touched.
                                           PageCase{"AboveFourGiB", 1, 0x200000001ull, 0x200001000ull},
                                           PageCase{"InTheHoleBelowFourGiBFails", 1, 0x78000000, std::nullopt},
                                           PageCase{"PastTheEndOfRamFails", 1, 0x1000000000ull, std::nullopt},
                                           // Rounding up would wrap to page 0: a failed reservation, not page 0.
                                           PageCase{"AddressNearTheTopDoesNotWrap", 1, 0xFFFFFFFFFFFFF001ull,
                                                    std::nullopt}),
                         [](const ::testing::TestParamInfo<PageCase> &Info) { return std::string(Info.param.Name); });

// The table above shows that a wrapping address ends in failure; this shows that the failure comes
// before any request to the firmware. The count of one leaves no room for an AllocatePages call
// for the page.
TEST(SetupPage, AWrappingAddressAsksForNoPages) {
  test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", SetupOptions(1, 0xFFFFFFFFFFFFF001ull, 0)}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_EQ(Booted.CountCalls("AllocatePages"), 1u) << "only the kit's host data allocates";
}

TEST(ReserveMemFlag, IsWrittenOnlyWhenItChanges) {
  // Lives outside the loop so that the flag one boot stores is there for the next; the board
  // itself is built anew each time.
  VariableStore Store;
  struct Boot {
    uint8_t Enable;
    uint8_t Flag;
    uint64_t Writes;
  } Boots[] = {{1, 1, 1}, {1, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}};
  for (const Boot &B : Boots) {
    Store.Reboot();
    // Makes Writes() count this boot's writes alone.
    Store.ResetWriteCount();
    test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", SetupOptions(B.Enable, 0x20000000, 0)}}, &Store);
    ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
    EXPECT_EQ(Flag(Booted.Model()), B.Flag);
    // The cast prints the byte as a number; streamed as uint8_t it would come out as a character.
    EXPECT_EQ(Store.Writes(), B.Writes) << "enable " << int(B.Enable);
  }
}

// The seeded data is "01 00", whose first byte already equals the value to record. Comparing that
// byte alone would skip the write, so the single write expected here shows that the size counts
// too.
TEST(ReserveMemFlag, AStoredValueOfAnotherSizeIsRewritten) {
  test::BootedBoard Booted(json{{"extends", "bare"},
                                {"namespaces", SetupOptions(1, 0x20000000, 0)},
                                {"variables",
                                 {{{"name", "ReserveMemFlag"},
                                   {"guid", "B87AA73F-DCB3-4533-8398-6C1284272840"},
                                   {"attributes", 3},
                                   {"data", "01 00"}}}}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_EQ(Flag(Booted.Model()), 1);
  EXPECT_EQ(Booted.Variables().Writes(), 1u);
}

// The flag records whether this boot reserved the page, whatever the page-enable byte's
// value was, and is written only when the stored value is not already that one byte.
struct FlagCase {
  const char *Name;
  uint8_t Enable;
  bool PageFree;       // false: the page lies outside RAM, so its reservation fails
  const char *Stored;  // the variable's data before the boot; NULL: no variable
  uint8_t Flag;
  uint64_t Writes;
};

class ReserveMemFlagTable : public ::testing::TestWithParam<FlagCase> {};

// A case picks its outcome through the address: 0x20000000 lies in free RAM, 0x80000000 outside
// it. No store is passed in, so the write count starts afresh with the case's board.
TEST_P(ReserveMemFlagTable, RecordsThePageOutcomeAndWritesOnlyAChange) {
  const FlagCase &Case = GetParam();
  json Scenario = {{"extends", "bare"},
                   {"namespaces", SetupOptions(Case.Enable, Case.PageFree ? 0x20000000 : 0x80000000, 0)}};
  // With no stored value the key is left out altogether, which differs from seeding a variable
  // with empty data.
  if (Case.Stored != nullptr) {
    Scenario["variables"] = {{{"name", "ReserveMemFlag"},
                              {"guid", "B87AA73F-DCB3-4533-8398-6C1284272840"},
                              {"attributes", 3},
                              {"data", Case.Stored}}};
  }
  test::BootedBoard Booted(Scenario);
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_EQ(Flag(Booted.Model()), Case.Flag);
  EXPECT_EQ(Booted.Variables().Writes(), Case.Writes);
  // Checks that the case really produced the outcome its flag stands for: one page if asked for
  // and free, otherwise none.
  EXPECT_EQ(Reserved(Booted.Model()).size(), Case.Enable != 0 && Case.PageFree ? 1u : 0u);
}

// Enabled and disabled boots are crossed with an absent, equal and differing stored value.
// FailedStoredOne tells the outcome from the option: Enable is 1, yet the 1 left from before must
// be replaced by 0.
INSTANTIATE_TEST_SUITE_P(Outcomes, ReserveMemFlagTable,
                         ::testing::Values(FlagCase{"OffNoVariable", 0, true, nullptr, 0, 1},
                                           FlagCase{"OffStoredZero", 0, true, "00", 0, 0},
                                           FlagCase{"OffStoredOne", 0, true, "01", 0, 1},
                                           FlagCase{"ReservedNoVariable", 1, true, nullptr, 1, 1},
                                           FlagCase{"ReservedStoredOne", 1, true, "01", 1, 0},
                                           FlagCase{"ReservedStoredZero", 1, true, "00", 1, 1},
                                           FlagCase{"FailedStoredOne", 1, false, "01", 0, 1},
                                           FlagCase{"FailedStoredZero", 1, false, "00", 0, 0},
                                           FlagCase{"FailedNoVariable", 1, false, nullptr, 0, 1},
                                           // An enable byte other than 1 still records 1, never the byte itself.
                                           FlagCase{"Enable80ReservedStoredOne", 0x80, true, "01", 1, 0},
                                           FlagCase{"Enable80ReservedStored80", 0x80, true, "80", 1, 1},
                                           FlagCase{"Enable80FailedStoredZero", 0x80, false, "00", 0, 0},
                                           FlagCase{"Enable02ReservedStoredTwoBytes", 2, true, "01 00", 1, 1}),
                         [](const ::testing::TestParamInfo<FlagCase> &Info) { return std::string(Info.param.Name); });

struct TagecCase {
  const char *Name;
  uint8_t Option;
  json Memory;  // null: the bare board's map
  // The fixed-address requests in call order, as base and page count, for example "0xf000000
  // x4096".
  std::vector<std::string> Attempts;
  std::optional<uint64_t> Region;
  EFI_STATUS Status;
  std::vector<std::string> Messages;  // COM1's lines about TAGEC, in order
};

// Each argument says whether its 16 MB range is free: Preferred for 0xF000000, Fallback for
// 0x1000000. Both ranges are 0x1000 pages, exactly the region's size, so marking one used blocks
// that address and nothing else. The ranges from 0x1000000 up to 0x30000000 adjoin without gaps; a
// changed page count has to be matched by the next base.
json MemoryWithout(bool Preferred, bool Fallback) {
  json Memory = json::array();
  Memory.push_back({{"base", "0x100000"}, {"pages", "0xF00"}, {"type", "used"}});
  Memory.push_back({{"base", "0x1000000"}, {"pages", "0x1000"}, {"type", Fallback ? "free" : "used"}});
  Memory.push_back({{"base", "0x2000000"}, {"pages", "0xD000"}, {"type", "free"}});
  Memory.push_back({{"base", "0xF000000"}, {"pages", "0x1000"}, {"type", Preferred ? "free" : "used"}});
  Memory.push_back({{"base", "0x10000000"}, {"pages", "0x20000"}, {"type", "free"}});
  Memory.push_back({{"base", "0x70000000"}, {"pages", "0x8000"}, {"type", "free"}});
  return Memory;
}

class TagecRegion : public ::testing::TestWithParam<TagecCase> {};

// Follows one boot through the requests made, the region left in the map, the protocol on the
// image handle and the console lines. The page enable is 0, so a reserved range can come from the
// TAGEC step alone.
TEST_P(TagecRegion, FollowsTheFallbackOrder) {
  const TagecCase &Case = GetParam();
  json Scenario = {{"extends", "bare"}, {"namespaces", SetupOptions(0, 0, Case.Option)}};
  if (!Case.Memory.is_null()) Scenario["memory"] = Case.Memory;
  test::BootedBoard Booted(Scenario);
  std::optional<EFI_STATUS> Status = Booted.Start();
  // Start() may return no status at all, so this has to hold before the value is read.
  ASSERT_TRUE(Status.has_value());
  EXPECT_EQ(*Status, Case.Status);
  std::vector<std::string> Attempts;
  for (const std::string &Call : Booted.Model().Events().DetailedCalls()) {
    // The prefix is 29 characters long and a space follows it, so cutting at 30 leaves the base
    // and page count. Requests of other kinds, which name no fixed address, are passed over.
    if (Call.rfind("AllocatePages AllocateAddress", 0) == 0) Attempts.push_back(Call.substr(30));
  }
  EXPECT_EQ(Attempts, Case.Attempts);
  auto Regions = Reserved(Booted.Model());
  if (Case.Region.has_value()) {
    ASSERT_EQ(Regions.size(), 1u);
    EXPECT_EQ(Regions[0].Base, *Case.Region);
    EXPECT_EQ(Regions[0].Pages, 4096u);
  } else {
    EXPECT_TRUE(Regions.empty());
  }
  // An error status makes the destructor take the debug mask protocol away again.
  EXPECT_EQ(Booted.Model().Handles().Has(Booted.Model().ImageHandle(), EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID)),
            !EFI_ERROR(Case.Status));
  std::vector<std::string> Messages;
  std::istringstream Console(DebugOutputDevicesOf(Booted.Model()).Com1->Console());
  for (std::string Line; std::getline(Console, Line);) {
    // Splitting at the newline leaves the carriage return on the line; it is trimmed so that the
    // expected texts can do without it.
    if (Line.find("TAGEC") != std::string::npos) Messages.push_back(Line.substr(0, Line.find_last_not_of('\r') + 1));
  }
  EXPECT_EQ(Messages, Case.Messages);
}

// Option 1 is the value that reserves; 0 and 2 make no request and print nothing. When both ranges
// are used, the preferred address is tried once and the fallback three times, with one console
// line per failure, and the last error becomes the driver's status.
INSTANTIATE_TEST_SUITE_P(
    Memory, TagecRegion,
    ::testing::Values(TagecCase{"PreferredAddress",
                                1,
                                nullptr,
                                {"0xf000000 x4096"},
                                0xF000000,
                                EFI_SUCCESS,
                                {"Successfully reserved 16MB for TAGEC at 0xF000000!"}},
                      TagecCase{"OptionTwoReservesNothing", 2, nullptr, {}, std::nullopt, EFI_SUCCESS, {}},
                      TagecCase{"OptionZeroReservesNothing", 0, nullptr, {}, std::nullopt, EFI_SUCCESS, {}},
                      TagecCase{"FallbackWhenPreferredIsUsed",
                                1,
                                MemoryWithout(false, true),
                                {"0xf000000 x4096", "0x1000000 x4096"},
                                0x1000000,
                                EFI_SUCCESS,
                                {"Unable to reserve memory for TAGEC at 0xF000000!",
                                 "Successfully reserved 16MB for TAGEC at 0x1000000!"}},
                      TagecCase{"FourAttemptsThenTheError",
                                1,
                                MemoryWithout(false, false),
                                {"0xf000000 x4096", "0x1000000 x4096", "0x1000000 x4096", "0x1000000 x4096"},
                                std::nullopt,
                                EFI_NOT_FOUND,
                                {"Unable to reserve memory for TAGEC at 0xF000000!",
                                 "Unable to reserve memory for TAGEC at 0x1000000!",
                                 "Unable to reserve memory for TAGEC at 0x1000000!",
                                 "Unable to reserve memory for TAGEC at 0x1000000!"}}),
    [](const ::testing::TestParamInfo<TagecCase> &Info) { return std::string(Info.param.Name); });

// The page at 0xF005000 lies within the preferred range, 0xF000000 to 0xFFFFFFF. It is reserved
// first, so the region no longer fits there and goes to 0x1000000. Swapping the two steps would
// let the region take the preferred range and the page fail. The map lists the lower base first,
// not the earlier request.
TEST(TagecRegion, APageInsideTheRegionPushesItToTheFallback) {
  test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", SetupOptions(1, 0xF005000, 1)}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  auto Regions = Reserved(Booted.Model());
  ASSERT_EQ(Regions.size(), 2u);
  EXPECT_EQ(Regions[0].Base, 0x1000000u);
  EXPECT_EQ(Regions[1].Base, 0xF005000u);
}

}  // namespace
}  // namespace reservemem
