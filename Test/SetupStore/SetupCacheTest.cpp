// The start-up cache: every namespace back to back at its fixed start, whatever HOB is
// missing or short.
#include <gtest/gtest.h>

#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// Builds the cache from a board's HOBs by running only the constructors it depends on, then
// inspects the image's own cache bytes and pointers. The starts are written out as numbers, so a
// namespace that changes size or place shows as a mismatch: 22247 + 184 = 22431, and 22431 + 371 =
// 22802. Every namespace is marked at both ends with values made from its index, and the later
// tests drop or shorten one HOB and check that its neighbour has not moved.
constexpr uint64_t kStarts[] = {0, 22247, 22431, 22802, 24210, 24734, 25092, 25316, 27142, 30224, 30244};

// Each namespace gets a recognisable first and last byte.
json PatternedNamespaces() {
  json Namespaces = json::object();
  const auto &All = SetupNamespaces();
  for (size_t Index = 0; Index < All.size(); Index++) {
    char First[8];
    char Last[8];
    std::snprintf(First, sizeof(First), "%02x %02x", static_cast<unsigned>(0x10 + Index), 0xA5);
    std::snprintf(Last, sizeof(Last), "%02x", static_cast<unsigned>(0x80 + Index));
    // For index 2 this gives 12 a5 at the start and 82 at offset Size - 1; the rest of the
    // namespace stays zero on the bare board.
    Namespaces[All[Index].Name] = {{"bytes", {{"0", First}, {std::to_string(All[Index].Size - 1), Last}}}};
  }
  return Namespaces;
}

// Runs the start-up steps the store needs, and only those, so no read has touched the cache.
const uint8_t *ConstructCache(test::BootedBoard &Booted) {
  auto Handle = reinterpret_cast<uint64_t>(Booted.Model().ImageHandle());
  auto System = reinterpret_cast<uint64_t>(Booted.Model().SystemTable());
  Booted.Call("UefiBootServicesTableLibConstructor", {Handle, System});
  Booted.Call("HobLibConstructor", {Handle, System});
  EXPECT_EQ(Booted.Call("DxeSetupLibConstructor").value(), RETURN_SUCCESS);
  return Booted.Global(image::kSetupCache);
}

TEST(SetupCache, NamespacesLieBackToBackAtTheirStarts) {
  test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", PatternedNamespaces()}});
  const uint8_t *Cache = ConstructCache(Booted);
  auto **Pointers = Booted.Global(image::kNamespaceData);
  const auto &All = SetupNamespaces();
  for (size_t Index = 0; Index < All.size(); Index++) {
    EXPECT_EQ(Pointers[Index], Cache + kStarts[Index]) << All[Index].Name;
    EXPECT_EQ(Cache[kStarts[Index]], 0x10 + Index) << All[Index].Name;
    EXPECT_EQ(Cache[kStarts[Index] + 1], 0xA5) << All[Index].Name;
    EXPECT_EQ(Cache[kStarts[Index] + All[Index].Size - 1], 0x80 + Index) << All[Index].Name;
  }
  EXPECT_EQ(kStarts[10] + All[10].Size, 30511u);
}

TEST(SetupCache, AMissingHobLeavesItsNamespaceZeroAndShiftsNothing) {
  json Namespaces = PatternedNamespaces();
  Namespaces["SocketMpLinkConfig"]["missing"] = true;
  test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", Namespaces}});
  const uint8_t *Cache = ConstructCache(Booted);
  // 371 is the namespace's whole size, 22802 - 22431.
  for (uint64_t Offset = 0; Offset < 371; Offset++) {
    ASSERT_EQ(Cache[22431 + Offset], 0) << "SocketMpLinkConfig byte " << Offset;
  }
  EXPECT_EQ(Cache[22802], 0x13) << "SocketMemoryConfig keeps its own start and data";
  EXPECT_GE(Booted.Model().Breakpoints(), 1u) << "the missing HOB is reported";
}

TEST(SetupCache, AShortHobGivesWhatItHasAndTheRestStaysZero) {
  json Namespaces = PatternedNamespaces();
  // These eight bytes cover offsets 8 to 15, across the point where the shortened HOB ends.
  Namespaces["SocketCommonRcConfig"]["bytes"]["8"] = "11 22 33 44 55 66 77 88";
  // Ten bytes of data leave offsets 0 to 9, so 11 and 22 are the last two values the HOB can give.
  Namespaces["SocketCommonRcConfig"]["length"] = 10;
  test::BootedBoard Booted(json{{"extends", "bare"}, {"namespaces", Namespaces}});
  const uint8_t *Cache = ConstructCache(Booted);
  const uint8_t *Ns = Cache + 22247;
  // This 0x11 is the pattern's first byte, 0x10 + 1; the one at offset 8 comes from the string set
  // above.
  EXPECT_EQ(Ns[0], 0x11);
  EXPECT_EQ(Ns[8], 0x11);
  EXPECT_EQ(Ns[9], 0x22);
  // Bytes past the HOB's data, padding included, never reach the cache as data.
  for (uint64_t Offset = 16; Offset < 184; Offset++) {
    // The pattern's last byte, 0x81 at offset 183, also lies past the HOB's length, so the loop
    // shows that it was dropped too.
    ASSERT_EQ(Ns[Offset], 0) << "byte " << Offset;
  }
  EXPECT_EQ(Cache[22431], 0x12) << "the next namespace is intact";
}

}  // namespace
}  // namespace reservemem
