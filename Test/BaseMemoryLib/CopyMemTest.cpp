// CopyMem as the image's other code relies on it: any ranges, overlapping ones included, in
// either direction, copied as if through a buffer of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Support/BootedBoard.h"

namespace reservemem::test {
namespace {

// Calls the image's CopyMem and SetMem by name on a started board and compares the whole buffer
// afterwards, so that a stray write beside the range shows up as well as a wrong copy. One test
// has its results written out by hand; the other two sweep offsets and lengths and take memmove or
// memset on a second buffer as the reference. The buffer is refilled before each call, because the
// call before it changed the contents.
struct CopyCase {
  const char *Label;
  size_t Destination, Source, Length;
  const char *Expected;  // the buffer "0123456789" afterwards
};

// Copying 6 bytes from 0 to 2 must give 0101234589. A plain forward byte loop would read bytes it
// had already overwritten and give 0101010189; copying down by 3 is the mirror case, which a
// backward loop would spoil.
TEST(CopyMem, CopiesOverlappingRangesAsIfThroughABuffer) {
  const CopyCase Cases[] = {
      {"disjoint", 6, 0, 3, "0123450129"},
      {"destination above the source, overlapping", 2, 0, 6, "0101234589"},
      {"destination below the source, overlapping", 0, 3, 6, "3456786789"},
      {"the whole buffer one byte up", 1, 0, 9, "0012345678"},
      {"the whole buffer one byte down", 0, 1, 9, "1234567899"},
      {"onto itself", 2, 2, 5, "0123456789"},
      {"nothing", 4, 0, 0, "0123456789"},
  };
  BootedBoard Booted(BareWith(nlohmann::json::object()));
  ASSERT_TRUE(Booted.Start().has_value());
  auto *Buffer = static_cast<char *>(Booted.Model().FirmwareAllocate(16));
  for (const CopyCase &C : Cases) {
    SCOPED_TRACE(C.Label);
    std::memcpy(Buffer, "0123456789", 10);
    const uint64_t Destination = reinterpret_cast<uint64_t>(Buffer + C.Destination);
    std::optional<uint64_t> Result =
        Booted.Call("CopyMem", {Destination, reinterpret_cast<uint64_t>(Buffer + C.Source), C.Length});
    ASSERT_TRUE(Result.has_value());
    EXPECT_EQ(*Result, Destination) << "CopyMem returns its destination";
    // The length is given because the ten bytes were copied in without a terminator.
    EXPECT_EQ(std::string(Buffer, 10), C.Expected);
  }
}

// Offsets that start a range on, just after and just before a word boundary, and lengths
// around one and several words, so that every mix of byte head, words and byte tail occurs.
constexpr size_t kOffsets[] = {0, 1, 3, 7, 8, 9, 16};
constexpr size_t kLengths[] = {1, 7, 8, 9, 17, 33};
// The furthest range ends at 16 + 33 = 49, which leaves at least 15 bytes behind it to show an
// overrun.
constexpr size_t kArea = 64;

std::vector<char> Pattern() {
  std::vector<char> Bytes(kArea);
  // The values run from 0x40 to 0x7F without a repeat, so a byte taken from the wrong place cannot
  // pass for the right one.
  for (size_t Index = 0; Index < kArea; Index++) Bytes[Index] = static_cast<char>(0x40 + Index);
  return Bytes;
}

TEST(CopyMem, CopiesWordsAndBytesAlikeAtAnyAlignmentAndOverlap) {
  BootedBoard Booted(BareWith(nlohmann::json::object()));
  ASSERT_TRUE(Booted.Start().has_value());
  auto *Buffer = static_cast<char *>(Booted.Model().FirmwareAllocate(kArea));
  // The offsets stand for word alignments only if the buffer itself starts on an 8-byte boundary.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(Buffer) % 8, 0u);
  for (size_t Destination : kOffsets) {
    for (size_t Source : kOffsets) {
      for (size_t Length : kLengths) {
        SCOPED_TRACE("destination +" + std::to_string(Destination) + ", source +" + std::to_string(Source) + ", " +
                     std::to_string(Length) + " bytes");
        std::vector<char> Expected = Pattern();
        // Must be memmove: many of the pairs overlap, such as source 0, destination 1 and length
        // 17, where memcpy is undefined.
        std::memmove(Expected.data() + Destination, Expected.data() + Source, Length);
        std::memcpy(Buffer, Pattern().data(), kArea);
        ASSERT_TRUE(Booted.Call("CopyMem", {reinterpret_cast<uint64_t>(Buffer + Destination),
                                            reinterpret_cast<uint64_t>(Buffer + Source), Length}));
        ASSERT_EQ(std::string(Buffer, kArea), std::string(Expected.data(), kArea));
      }
    }
  }
}

TEST(SetMem, FillsExactlyTheRangeAtAnyAlignment) {
  BootedBoard Booted(BareWith(nlohmann::json::object()));
  ASSERT_TRUE(Booted.Start().has_value());
  auto *Buffer = static_cast<char *>(Booted.Model().FirmwareAllocate(kArea));
  for (size_t Start : kOffsets) {
    for (size_t Length : kLengths) {
      SCOPED_TRACE("+" + std::to_string(Start) + ", " + std::to_string(Length) + " bytes");
      std::vector<char> Expected = Pattern();
      // 0xA5 does not occur in the pattern, so each byte shows whether it was filled.
      std::memset(Expected.data() + Start, 0xA5, Length);
      std::memcpy(Buffer, Pattern().data(), kArea);
      // SetMem takes the length before the value, the other way round from memset.
      ASSERT_TRUE(Booted.Call("SetMem", {reinterpret_cast<uint64_t>(Buffer + Start), Length, 0xA5}));
      ASSERT_EQ(std::string(Buffer, kArea), std::string(Expected.data(), kArea));
    }
  }
}

}  // namespace
}  // namespace reservemem::test
