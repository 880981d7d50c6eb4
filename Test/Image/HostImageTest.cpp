// Loading the host image: clear errors for bad input, and a fresh image for every boot.
#include <gtest/gtest.h>

#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

// LoadHostImage has to report the failure by throwing ImageError. FAIL() covers a quiet return,
// and an exception of another type passes the catch and fails the test too.
TEST(HostImage, AMissingImageIsAClearError) {
  try {
    LoadHostImage("/nonexistent/ReserveMemHost.so", Board::HostHardware());
    FAIL() << "loaded an image that does not exist";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find("/nonexistent/ReserveMemHost.so"), std::string::npos) << Error.what();
  }
}

// The message has to repeat the name that was asked for, so that a failed lookup can be traced to
// its caller.
TEST(HostImage, AnUnknownSymbolIsAClearError) {
  test::BootedBoard Booted(nlohmann::json{{"extends", "bare"}});
  try {
    Booted.Driver().Symbol("NoSuchFunction");
    FAIL() << "found a symbol that does not exist";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find("NoSuchFunction"), std::string::npos) << Error.what();
  }
}

// Booted keeps its image loaded until the end of the scope, so the second load is tried while the
// first is still in use.
TEST(HostImage, ASecondCopyCannotBeLoadedBesideTheFirst) {
  test::BootedBoard Booted(nlohmann::json{{"extends", "bare"}});
  EXPECT_THROW(LoadHostImage(test::ImagePath(), Board::HostHardware()), ImageError);
}

TEST(HostImage, EveryBootStartsFromZeroedGlobals) {
  {
    // The inner scope destroys this board before the next is built, since two images cannot be
    // loaded together.
    test::BootedBoard Booted(nlohmann::json{{"platformId", 0x105}});
    ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
    EXPECT_EQ(*Booted.Global(image::kPlatformId), 0x105);
    EXPECT_NE(*Booted.Global(image::kBootServices), nullptr);
  }
  // This board has the same platform ID but is not started, so 0x105 here could only be left over
  // from the first boot.
  test::BootedBoard Fresh(nlohmann::json{{"platformId", 0x105}});
  EXPECT_EQ(*Fresh.Global(image::kPlatformId), 0);
  EXPECT_EQ(*Fresh.Global(image::kBootServices), nullptr);
}

}  // namespace
}  // namespace reservemem
