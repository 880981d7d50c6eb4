// CopyMem as the image's other code relies on it: any ranges, overlapping ones included, in
// either direction, copied as if through a buffer of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Support/BootedBoard.h"

namespace reservemem::test {
namespace {

struct CopyCase {
  const char *Label;
  size_t Destination, Source, Length;
  const char *Expected;  // the buffer "0123456789" afterwards
};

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
    EXPECT_EQ(std::string(Buffer, 10), C.Expected);
  }
}

}  // namespace
}  // namespace reservemem::test
