// ReadSetupOption's contract: range edges, overflow-safe checks, unknown namespaces and bad
// arguments, with the overlay run only for a read that is served.
#include <gtest/gtest.h>

#include <cstring>

#include "Guid/SetupVariable.h"
#include "Image/ImageInterface.h"
#include "Run/GuardedOptionRead.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// Calls ReadSetupOption on a board whose module has already started, and checks the status, the
// caller's buffer and the service calls the read caused. The edge table passes raw arguments, so
// that null pointers and wrapping ranges reach the function itself. The remaining tests read
// through the board helper and look at the returned bytes, or count how often the platform ID is
// asked for over start-up and later reads together.
struct ReadCase {
  const char *Name;
  // When false, the GUID passed is Setup's with its last byte inverted.
  bool KnownGuid;
  // Passes 0 in place of the GUID's address, whatever KnownGuid says.
  bool NullGuid;
  bool NullBuffer;
  uint64_t Offset;
  uint64_t Size;
  EFI_STATUS Expected;
};

class ReadSetupOptionEdges : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSetupOptionEdges, AnswersAsTheContractSays) {
  const ReadCase &Case = GetParam();
  test::BootedBoard Booted(json::object());
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  Board &B = Booted.Model();
  auto *Guid = B.FirmwareNew<EFI_GUID>();
  *Guid = EFI_GUID(SETUP_VARIABLE_GUID);
  // Only the last of the 16 bytes differs, so a comparison that stopped early would still take
  // this for Setup.
  if (!Case.KnownGuid) Guid->Data4[7] ^= 0xFF;
  // Larger than Setup's 1826 bytes, so the largest read that is served fits with room to spare.
  constexpr size_t kBuffer = 4096;
  auto *Buffer = static_cast<uint8_t *>(B.FirmwareAllocate(kBuffer));
  // The fill is a marker: after a refused read every byte must still be 0xA5.
  std::memset(Buffer, 0xA5, kBuffer);
  // Start-up does option reads of its own, so the count is taken here and only the difference is
  // judged.
  size_t OverridesBefore = Booted.CountCalls("StaticOverrideProtocol.GetNamespaceMap");

  // The arguments go in as 64-bit integers in the order GUID, offset, buffer, size. value() throws
  // if the call gave no result.
  uint64_t Status = Booted
                        .Call("ReadSetupOption", {Case.NullGuid ? 0 : reinterpret_cast<uint64_t>(Guid), Case.Offset,
                                                  Case.NullBuffer ? 0 : reinterpret_cast<uint64_t>(Buffer), Case.Size})
                        .value();
  EXPECT_EQ(Status, Case.Expected) << Case.Name;
  if (EFI_ERROR(Case.Expected)) {
    for (size_t Index = 0; Index < kBuffer; Index++) {
      // A fatal check stops at the first changed byte instead of reporting up to 4096 of them.
      ASSERT_EQ(Buffer[Index], 0xA5) << Case.Name << ": the buffer was written at " << Index;
    }
    EXPECT_EQ(Booted.CountCalls("StaticOverrideProtocol.GetNamespaceMap"), OverridesBefore)
        << Case.Name << ": the overlay ran for a refused read";
  } else {
    // A served read asks for the override map exactly once.
    EXPECT_EQ(Booted.CountCalls("StaticOverrideProtocol.GetNamespaceMap"), OverridesBefore + 1);
  }
}

// Setup's last byte is at 1825: 1825 + 1 = 1826 just fits, while 1825 + 2 = 1827 does not. In the
// wrapping rows the 64-bit sum is small, 0xFFFFFFFFFFFFFFFF + 2 = 1 and 1 + 0xFFFFFFFFFFFFFFFF =
// 0, so a check on the plain sum would let them through. A size of 0 is refused even though it
// lies in range.
INSTANTIATE_TEST_SUITE_P(
    Setup, ReadSetupOptionEdges,
    ::testing::Values(ReadCase{"LastByte", true, false, false, 1825, 1, EFI_SUCCESS},
                      ReadCase{"WholeNamespace", true, false, false, 0, 1826, EFI_SUCCESS},
                      ReadCase{"OneByteTooLong", true, false, false, 1825, 2, EFI_INVALID_PARAMETER},
                      ReadCase{"OffsetAtEnd", true, false, false, 1826, 1, EFI_INVALID_PARAMETER},
                      ReadCase{"WholePlusOne", true, false, false, 0, 1827, EFI_INVALID_PARAMETER},
                      // Offset + Size wraps around to a small number: must still be refused.
                      ReadCase{"OffsetWraps", true, false, false, 0xFFFFFFFFFFFFFFFFull, 2, EFI_INVALID_PARAMETER},
                      ReadCase{"SizeWraps", true, false, false, 1, 0xFFFFFFFFFFFFFFFFull, EFI_INVALID_PARAMETER},
                      ReadCase{"ZeroSize", true, false, false, 0, 0, EFI_INVALID_PARAMETER},
                      ReadCase{"NullGuid", true, true, false, 0, 1, EFI_INVALID_PARAMETER},
                      ReadCase{"NullBuffer", true, false, true, 0, 1, EFI_INVALID_PARAMETER},
                      ReadCase{"UnknownGuid", false, false, false, 0, 1, EFI_NOT_FOUND}),
    [](const ::testing::TestParamInfo<ReadCase> &Info) { return std::string(Info.param.Name); });

TEST(ReadSetupOption, ReturnsTheCachedBytesOfTheRange) {
  test::BootedBoard Booted(
      json{{"extends", "bare"}, {"namespaces", {{"MemBootHealthConfig", {{"bytes", {{"3", "de ad be ef"}}}}}}}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  ReadOutcome Read = Booted.Read("MemBootHealthConfig", 3, 4);
  ASSERT_EQ(Read.Status, EFI_SUCCESS);
  EXPECT_EQ(Read.Data, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
}

// The platform ID is looked up once and kept, except an ID of 0, which is asked again.
struct PlatformIdCase {
  const char *Name;
  // The scenario's platformId value: a number, or "noRecord".
  json PlatformId;
  // The total since the board was created, with start-up's reads included.
  size_t ExpectedLookups;
};

class PlatformIdCaching : public ::testing::TestWithParam<PlatformIdCase> {};

TEST_P(PlatformIdCaching, LooksTheIdUpAsOftenAsItMust) {
  test::BootedBoard Booted(json{{"platformId", GetParam().PlatformId}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  for (int Read = 0; Read < 3; Read++) {
    ASSERT_EQ(Booted.Read("Setup", 0, 1).Status, EFI_SUCCESS);
  }
  // The entry's three reads and these three.
  EXPECT_EQ(Booted.CountCalls("PlatformIdProtocol.GetPlatformInfo"), GetParam().ExpectedLookups);
}

// An ID that is kept costs one lookup for all six reads. 0 is looked up each time, 3 + 3 = 6,
// while 0xFFFF counts as an answer and is kept.
INSTANTIATE_TEST_SUITE_P(Ids, PlatformIdCaching,
                         ::testing::Values(PlatformIdCase{"Found", 0x105, 1},
                                           PlatformIdCase{"NoRecordCaches0xFFFF", "noRecord", 1},
                                           PlatformIdCase{"ZeroIsAskedAgain", 0, 6}),
                         [](const ::testing::TestParamInfo<PlatformIdCase> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(PlatformIdCaching, AMissingProtocolCaches0xFFFF) {
  test::BootedBoard Booted(json{{"platformId", nullptr}});
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  Booted.Read("Setup", 0, 1);
  EXPECT_EQ(*Booted.Global(image::kPlatformId), 0xFFFF);
  const auto Calls = Booted.Model().Events().DetailedCalls();
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "LocateProtocol 87C6B749-63CF-430D-87B8-E8CBDC8739E2"), 1);
}

}  // namespace
}  // namespace reservemem
