// Attribute access against the board's attribute services: the comparison's fixed
// 62-byte buffer, the one-retry string read, the write limits, the cached lookups and the
// bounds on a service that reports more bytes than it was given room for.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "Overlay/OverlayFixture.h"
#include "Text/FirmwareText.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;

std::u16string Repeat(char16_t C, size_t Count) { return std::u16string(Count, C); }

// Scenario hex of a UCS-2 text's first Bytes bytes.
json HexOf(const std::u16string &Text, size_t Bytes) {
  // c_str() ends in a NUL, so Bytes may reach twice the character count plus 2. A larger count
  // would read past the text.
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(Text.c_str());
  return {{"hex", HexBytes(Raw, Bytes)}};
}

// Reads up to the first NUL, so the text must be terminated. A terminator that the image put in
// the wrong place shows up as a longer or shorter string.
std::u16string StringAt(uint64_t Address) {
  const char16_t *Text = reinterpret_cast<const char16_t *>(Address);
  return std::u16string(Text);
}

// Calls the named comparison function in the image. An absent Length becomes a null pointer, which
// is a different case from a pointer to 0: the first compares the whole text with its NUL, the
// second compares no bytes at all.
bool AttributeIs(OverlayBoard &B, const std::string &Function, const std::u16string &Name,
                 const std::u16string &Expected, std::optional<uint16_t> Length) {
  uint64_t LengthPointer = 0;
  if (Length.has_value()) {
    LengthPointer = B.Buffer(sizeof(uint16_t));
    std::memcpy(reinterpret_cast<void *>(LengthPointer), &*Length, sizeof(uint16_t));
  }
  // The function returns a one-byte BOOLEAN, so only the low byte of the result counts. The upper
  // bits need not be zero for FALSE.
  return (B.Call(Function, {B.Text(Name), B.Text(Expected), LengthPointer}) & 0xFF) != 0;
}

// 101 characters, or 202 bytes before the NUL. A Length of 100 bytes therefore ends after 50
// characters, in the middle of the text and with no NUL in the compared part.
const std::u16string kLong =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";

// One comparison: what the service holds, what the image is asked to match it against, and the
// buffer size the service should be offered.
struct CompareCase {
  const char *Label;
  json Stored;  // null: the attribute does not exist
  std::u16string Expected;
  std::optional<uint16_t> Length;
  std::optional<uint16_t> ReportedLength;  // a faulty service
  bool Result;
  uint16_t Capacity;  // what AttributeIs offers the service
};

TEST(AttributeAccess, AttributeIsComparesTheStoredBytesExactly) {
  static_assert(sizeof(char16_t) == 2);
  const std::u16string Long99 = kLong.substr(0, 99);  // StrSize 200
  // Without a Length the sizes include the NUL: "Uefi" takes 10 bytes, so the 8 bytes stored
  // without a NUL do not match. Thirty characters take 62 bytes and just fit, while 31 take 64 and
  // fail although the stored text is equal. With Length 0 an empty value matches any expected
  // text, here "Enabled". A Length of 100 raises the offered capacity to 100.
  const std::vector<CompareCase> Cases = {
      {"stored with its NUL", "Uefi", u"Uefi", std::nullopt, std::nullopt, true, 62},
      {"stored without its NUL", WithoutNul("Uefi"), u"Uefi", std::nullopt, std::nullopt, false, 62},
      {"case differs", "enabled", u"Enabled", std::nullopt, std::nullopt, false, 62},
      {"longer value", "Uefi2", u"Uefi", std::nullopt, std::nullopt, false, 62},
      {"62 bytes fit the buffer", std::string(30, 'x'), Repeat(u'x', 30), std::nullopt, std::nullopt, true, 62},
      {"64 bytes do not fit", std::string(31, 'x'), Repeat(u'x', 31), std::nullopt, std::nullopt, false, 62},
      {"Length 0, empty value", json{{"hex", ""}}, u"Enabled", 0, std::nullopt, true, 62},
      {"Length 0, non-empty value", "Enabled", u"Enabled", 0, std::nullopt, false, 62},
      {"Length 100, the first 100 bytes", HexOf(kLong, 100), kLong, 100, std::nullopt, true, 100},
      {"Length 100, 98 bytes stored", HexOf(kLong, 98), kLong, 100, std::nullopt, false, 100},
      {"Length 100, a differing byte", HexOf(u"X" + kLong.substr(1), 100), kLong, 100, std::nullopt, false, 100},
      {"missing attribute", nullptr, u"Enabled", std::nullopt, std::nullopt, false, 62},
      {"service error", json{{"status", "EFI_DEVICE_ERROR"}}, u"Enabled", std::nullopt, std::nullopt, false, 62},
      // The service claims all 200 bytes of the expected value after filling 62.
      {"reported length above the capacity", HexOf(Long99, 62), Long99, std::nullopt, 200, false, 62},
  };
  json Attributes = json::object();
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    // A null case adds no attribute at all, so the service is asked for a name it does not have.
    if (!Cases[Index].Stored.is_null()) Attributes["Case" + std::to_string(Index)] = Cases[Index].Stored;
  }
  // One board serves all the cases, each under an attribute name of its own, so the counters below
  // are compared with their values from before the call.
  OverlayBoard B(BareWithAttributes(Attributes));
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    const CompareCase &Case = Cases[Index];
    SCOPED_TRACE(Case.Label);
    std::string Name = "Case" + std::to_string(Index);
    // Only the reported length is changed, not the stored bytes. In the last case 200 equals the
    // expected size and the 62 bytes delivered all match, so the answer is false only if the
    // reported length is checked against the capacity.
    if (Case.ReportedLength.has_value()) B.Primary().Values[Name].ReportedLength = Case.ReportedLength;
    uint64_t Allocations = B.PoolAllocations();
    size_t Calls = B.Primary().Calls.size();

    EXPECT_EQ(AttributeIs(B, "AttributeIs", std::u16string(Name.begin(), Name.end()), Case.Expected, Case.Length),
              Case.Result);

    // This is an assertion because the lines below read the last recorded call, which would belong
    // to an earlier case if none had been made.
    ASSERT_EQ(B.Primary().Calls.size(), Calls + 1) << "one service call, no retry";
    const AttributeCall &Call = B.Primary().Calls.back();
    EXPECT_EQ(Call.Name, Name);
    EXPECT_EQ(Call.Flags, 0u);
    EXPECT_EQ(Call.SizeIn, Case.Capacity);
    // Capacities up to 62 use the fixed buffer and take no pool. The 100-byte cases take one
    // allocation, which must be gone again when the call returns.
    EXPECT_EQ(B.PoolAllocations() - Allocations, Case.Capacity > 62 ? 1u : 0u) << "pool only above 62 bytes";
    EXPECT_EQ(B.PoolOutstanding(), 0u);
  }
}

// The board starts with no attribute service and gets one halfway, which shows that a failed
// lookup is not remembered while a successful one is, at least by AttributeIs.
TEST(AttributeAccess, ServiceMissingThenPresent) {
  OverlayBoard B(BareWith({{"attributes", nullptr}}));
  const uint64_t Name = B.Text(u"BootMode");
  const uint64_t Uefi = B.Text(u"Uefi");
  const uint64_t Data = B.Buffer(64);
  const uint64_t Size = B.Buffer(sizeof(uint16_t));
  // Counts every LocateProtocol call on the board, including those made during the boot, so only
  // differences between two readings mean anything.
  auto Lookups = [&] { return B.Booted().CountCalls("LocateProtocol"); };

  // Every call looks again while the service is missing.
  size_t Before = Lookups();
  EXPECT_EQ(B.Call("AttributeIs", {Name, Uefi, 0}) & 0xFF, 0u);
  EXPECT_EQ(B.Call("AttributeIs", {Name, Uefi, 0}) & 0xFF, 0u);
  *reinterpret_cast<uint16_t *>(Size) = 64;
  EXPECT_EQ(B.Call("GetAttributeData", {Name, Data, Size}), EFI_NOT_FOUND);
  // Two calls of AttributeIs and one of GetAttributeData, each with a lookup of its own.
  EXPECT_EQ(Lookups() - Before, 3u);

  // The service is installed on the running board, without a new boot, so the image has to find it
  // by looking again.
  AttributeStore &Store = InstallPrimaryAttributeService(B.Model());
  Store.Values["BootMode"].Bytes = AttributeString("Uefi");

  // AttributeIs keeps what it found; GetAttributeData looks on every call.
  Before = Lookups();
  EXPECT_NE(B.Call("AttributeIs", {Name, Uefi, 0}) & 0xFF, 0u);
  EXPECT_NE(B.Call("AttributeIs", {Name, Uefi, 0}) & 0xFF, 0u);
  EXPECT_EQ(Lookups() - Before, 1u);
  // Size is both input and output: the call replaces the 64 offered with the 10 bytes of "Uefi"
  // and its NUL. It is set again in each round, or the second call would offer only 10.
  for (int Round = 0; Round < 2; Round++) {
    *reinterpret_cast<uint16_t *>(Size) = 64;
    EXPECT_EQ(B.Call("GetAttributeData", {Name, Data, Size}), EFI_SUCCESS);
    EXPECT_EQ(*reinterpret_cast<uint16_t *>(Size), 10u);
  }
  // One lookup by the first AttributeIs call above, then one for each of the two rounds.
  EXPECT_EQ(Lookups() - Before, 3u);
}

// One string read. Capacities lists the buffer size of each service call in order, so its length
// is also the expected number of calls.
struct StringCase {
  const char *Label;
  json Stored;
  EFI_STATUS Status;
  std::vector<uint16_t> Capacities;  // offered on each service call
  std::u16string Result;
};

TEST(AttributeAccess, GetAttributeStringRetriesOnceWithTheNeededLength) {
  // Fifteen characters and a NUL fill the first 32-byte buffer exactly. Sixteen need 34 bytes, so
  // a second call offers 34. Seventeen without a NUL are also 34 bytes, and the terminator then
  // goes behind them at index 17. The odd value has 5 bytes: 5 / 2 is 2, so the NUL lands at index
  // 2, replaces the stray 43 and leaves "AB".
  const std::vector<StringCase> Cases = {
      {"32 bytes in one call", std::string(15, 'a'), EFI_SUCCESS, {32}, Repeat(u'a', 15)},
      {"34 bytes in two calls", std::string(16, 'b'), EFI_SUCCESS, {32, 34}, Repeat(u'b', 16)},
      {"stored without NUL, terminated", WithoutNul(std::string(17, 'c')), EFI_SUCCESS, {32, 34}, Repeat(u'c', 17)},
      {"odd length: the NUL goes at index size / 2", json{{"hex", "4100420043"}}, EFI_SUCCESS, {32}, u"AB"},
      {"missing", nullptr, EFI_NOT_FOUND, {32}, u""},
      {"service error", json{{"status", "EFI_DEVICE_ERROR"}}, EFI_DEVICE_ERROR, {32}, u""},
  };
  json Attributes = json::object();
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    if (!Cases[Index].Stored.is_null()) Attributes["Case" + std::to_string(Index)] = Cases[Index].Stored;
  }
  OverlayBoard B(BareWithAttributes(Attributes));
  for (size_t Index = 0; Index < Cases.size(); Index++) {
    const StringCase &Case = Cases[Index];
    SCOPED_TRACE(Case.Label);
    std::string Name = "Case" + std::to_string(Index);
    // Receives the pointer to the string. It is filled with a non-null value first, so that a
    // failure which leaves it untouched is noticed.
    const uint64_t Value = B.Buffer(sizeof(uint64_t));
    *reinterpret_cast<uint64_t *>(Value) = 0x1234;  // must be NULL after every failure
    size_t Calls = B.Primary().Calls.size();

    EXPECT_EQ(B.Call("GetAttributeString", {B.Text(std::u16string(Name.begin(), Name.end())), Value}), Case.Status);

    // Collects the sizes offered since the start of this case. Comparing the whole list checks the
    // number of calls and their order as well.
    std::vector<uint16_t> Offered;
    for (size_t Call = Calls; Call < B.Primary().Calls.size(); Call++)
      Offered.push_back(B.Primary().Calls[Call].SizeIn);
    EXPECT_EQ(Offered, Case.Capacities);
    uint64_t String = *reinterpret_cast<uint64_t *>(Value);
    if (Case.Status != EFI_SUCCESS) {
      EXPECT_EQ(String, 0u);
      EXPECT_EQ(B.PoolOutstanding(), 0u) << "every buffer released";
      continue;
    }
    // Stops here on a null pointer, which StringAt would otherwise dereference.
    ASSERT_NE(String, 0u);
    EXPECT_EQ(StringAt(String), Case.Result);
    EXPECT_EQ(B.PoolOutstanding(), 1u) << "only the string is left, for the caller";
    // The caller owns the string. It is released through the image's own FreePool, and the count
    // must be back at 0 before the next case, whose checks expect no leftovers.
    B.Call("FreePool", {String});
    EXPECT_EQ(B.PoolOutstanding(), 0u);
  }
}

// The 16 characters without a NUL are 32 bytes and fill the working buffer to its end, while the
// service claims 200. The result must be cut to what the buffer holds and still be terminated.
TEST(AttributeAccess, GetAttributeStringCopiesNoMoreThanItsBufferHolds) {
  OverlayBoard B(BareWithAttributes({{"Long", WithoutNul("ABCDEFGHIJKLMNOP")}}));
  B.Primary().Values["Long"].ReportedLength = 200;
  // Free pool behind the working buffer holds non-zero bytes, so a copy beyond the
  // buffer's 32 bytes would show in the string.
  void *Stale = B.Model().Pool().Allocate(512, "test");
  // The 512 bytes are more than the claimed 200, so an overlong copy would pick up characters made
  // of X bytes instead of zeros that look like a terminator.
  std::memset(Stale, 'X', 512);
  B.Model().Pool().Free(Stale);

  const uint64_t Value = B.Buffer(sizeof(uint64_t));
  ASSERT_EQ(B.Call("GetAttributeString", {B.Text(u"Long"), Value}), EFI_SUCCESS);
  uint64_t String = *reinterpret_cast<uint64_t *>(Value);
  EXPECT_EQ(StringAt(String), u"ABCDEFGHIJKLMNOP");
  B.Call("FreePool", {String});
  EXPECT_EQ(B.PoolOutstanding(), 0u);
}

TEST(AttributeAccess, SetAttributeStringStoresTheNulAndRefusesMoreThan1024Bytes) {
  struct Case {
    size_t Characters;
    EFI_STATUS Status;
    std::optional<uint16_t> SizeWritten;  // none: the service is not called
  };
  // The size is twice the character count plus 2 for the NUL: 0 characters give 2 bytes, 7 give
  // 16, and 511 give exactly 1024. With 512 it would be 1026, which is refused before the service
  // is called.
  const Case Cases[] = {{0, EFI_SUCCESS, 2},
                        {7, EFI_SUCCESS, 16},
                        {511, EFI_SUCCESS, 1024},
                        {512, EFI_INVALID_PARAMETER, std::nullopt}};
  OverlayBoard B(BareWithAttributes(json::object()));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Characters);
    size_t Calls = B.Primary().Calls.size();
    EXPECT_EQ(B.Call("SetAttributeString", {B.Text(u"Written"), B.Text(Repeat(u'w', C.Characters))}), C.Status);
    if (!C.SizeWritten.has_value()) {
      EXPECT_EQ(B.Primary().Calls.size(), Calls);
      continue;
    }
    ASSERT_EQ(B.Primary().Calls.size(), Calls + 1);
    // A write passes flag value 8, where the AttributeIs reads above pass 0.
    EXPECT_EQ(B.Primary().Calls.back().Flags, 8u);
    EXPECT_EQ(B.Primary().Calls.back().SizeIn, *C.SizeWritten);
    EXPECT_EQ(B.Primary().Writes.back().Data, AttributeString(std::string(C.Characters, 'w')));
  }
  // What SetAttributeString writes is the form AttributeIs without a Length expects.
  ASSERT_EQ(B.Call("SetAttributeString", {B.Text(u"Short"), B.Text(u"Enabled")}), EFI_SUCCESS);
  // The comparison without a Length counts the NUL, so this holds only if the NUL was stored too.
  EXPECT_NE(B.Call("AttributeIs", {B.Text(u"Short"), B.Text(u"Enabled"), 0}) & 0xFF, 0u);
}

// Each call has one null argument and valid pointers for the rest, so each check is tested by
// itself. Buffer serves as both data and size because no call should get as far as using them.
TEST(AttributeAccess, NullArgumentsAreRefusedBeforeAnyServiceCall) {
  OverlayBoard B(BareWithAttributes({{"BootMode", "Uefi"}}));
  const uint64_t Name = B.Text(u"BootMode");
  const uint64_t Buffer = B.Buffer(64);
  size_t Calls = B.Primary().Calls.size();
  EXPECT_EQ(B.Call("AttributeIs", {0, Name, 0}) & 0xFF, 0u);
  EXPECT_EQ(B.Call("AttributeIs", {Name, 0, 0}) & 0xFF, 0u);
  EXPECT_EQ(B.Call("AttributeIsSecondary", {Name, 0, 0}) & 0xFF, 0u);
  EXPECT_EQ(B.Call("GetAttributeData", {0, Buffer, Buffer}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("GetAttributeData", {Name, 0, Buffer}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("GetAttributeData", {Name, Buffer, 0}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("GetAttributeString", {Name, 0}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("SetAttributeData", {Name, 0, 4}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.Call("SetAttributeString", {0, Name}), EFI_INVALID_PARAMETER);
  // One check at the end covers all the calls above, but only for the primary service. The
  // secondary one keeps a call list of its own.
  EXPECT_EQ(B.Primary().Calls.size(), Calls);
}

// This service returns its value in a pool buffer that the image must free. FailsWithBuffer is the
// awkward case: it returns an error together with a buffer, so freeing only after success would
// leak.
TEST(AttributeAccess, SecondaryServiceBufferIsFreedOnEveryPath) {
  struct Case {
    const char *Name;
    const char16_t *Expected;
    bool Result;
  };
  // clang-format off
  const Case Cases[] = {
      {"Match", u"Enabled", true},
      {"NoNul", u"Enabled", false},
      {"Other", u"Enabled", false},
      {"Missing", u"Enabled", false},
      {"FailsWithBuffer", u"Enabled", false},
  };
  // clang-format on
  OverlayBoard B(BareWith({{"secondaryAttributes",
                            {{"Match", "Enabled"},
                             {"NoNul", WithoutNul("Enabled")},
                             {"Other", "Disabled"},
                             {"FailsWithBuffer", {{"string", "Enabled"}, {"status", "EFI_DEVICE_ERROR"}}}}}}));
  AttributeStore *Secondary = SecondaryAttributes(B.Model());
  ASSERT_NE(Secondary, nullptr);
  size_t Lookups = B.Booted().CountCalls("LocateProtocol");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Name = C.Name;
    EXPECT_EQ(AttributeIs(B, "AttributeIsSecondary", std::u16string(Name.begin(), Name.end()), C.Expected,
                          std::nullopt),
              C.Result);
    // Shows that the request reached the secondary service, so a false result comes from the
    // comparison or the service's answer and not from a failed lookup.
    EXPECT_EQ(Secondary->Calls.back().Name, C.Name);
    EXPECT_EQ(B.PoolOutstanding(), 0u);
  }
  // Found by the first call (or already during the boot) and kept.
  EXPECT_LE(B.Booted().CountCalls("LocateProtocol") - Lookups, 1u);
}

// The primary service does hold a matching value under the same name, so falling back to it would
// return true and fail the test. The three lookups show that a missing service is searched for
// again on every call.
TEST(AttributeAccess, SecondaryServiceMissingIsFalseOnEveryCall) {
  OverlayBoard B(BareWithAttributes({{"Match", "Enabled"}}));
  size_t Lookups = B.Booted().CountCalls("LocateProtocol");
  for (int Round = 0; Round < 3; Round++) {
    EXPECT_FALSE(AttributeIs(B, "AttributeIsSecondary", u"Match", u"Enabled", std::nullopt));
  }
  EXPECT_EQ(B.Booted().CountCalls("LocateProtocol") - Lookups, 3u);
}

}  // namespace
}  // namespace reservemem::test
