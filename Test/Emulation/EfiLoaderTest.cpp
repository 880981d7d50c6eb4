// Loading ReserveMem.efi: a damaged image or map is refused with a message that names the
// fault, and nothing of it reaches board memory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Image/PeImage.h"
#include "Run/ImagePaths.h"
#include "Scenario/Scenario.h"
#include "Support/DamagedEfiImages.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

class DamagedImages : public testing::TestWithParam<test::EfiImageDamage> {};

TEST_P(DamagedImages, AreRefusedAndLeaveBoardMemoryAlone) {
  const test::EfiImageDamage &Case = GetParam();
  // The case name goes into the file stem, so cases that run side by side in one temporary
  // directory do not overwrite each other's image.
  const std::string Path =
      test::WriteDamagedEfiImage(Case, (fs::path(testing::TempDir()) / ("damaged-" + std::string(Case.Name))).string());
  VariableStore Variables;
  // The emulated publisher is needed here: without it the loader refuses the board itself, as
  // ABoardBuiltForTheHostImageIsRefused shows, and the damage would not be what is tested.
  Board B(ScenarioFromJson({{"extends", "bare"}}).Board, Variables, EmulatedServicePublisher());
  // A probe that marks where firmware memory stands before the load. If it lands at 0x1000, the
  // same request after the refusal must land at 0x1010; anything the loader took and kept in
  // between would push it further.
  auto Before = reinterpret_cast<uint64_t>(B.FirmwareAllocate(16, 16));
  try {
    LoadEmulatedImage(Path, B);
    FAIL() << "the damaged image was loaded";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find(Case.Message), std::string::npos) << Error.what();
    // Cutting four characters drops the extension, so a message that names either the image or the
    // map beside it passes.
    EXPECT_NE(std::string(Error.what()).find(Path.substr(0, Path.size() - 4)), std::string::npos)
        << "the refusal does not name the file: " << Error.what();
  }
  EXPECT_EQ(reinterpret_cast<uint64_t>(B.FirmwareAllocate(16, 16)), Before + 16)
      << "the refused image took firmware memory";
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EfiLoader, DamagedImages, testing::ValuesIn(test::EfiImageDamages()),
                         [](const testing::TestParamInfo<test::EfiImageDamage> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(EfiLoader, ABoardBuiltForTheHostImageIsRefused) {
  VariableStore Variables;
  Board B(ScenarioFromJson({{"extends", "bare"}}).Board, Variables);
  try {
    LoadEmulatedImage(DefaultEfiImagePath(), B);
    FAIL() << "loaded onto a board whose services are host addresses";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find("not built for an emulated image"), std::string::npos) << Error.what();
  }
}

TEST(EfiLoader, AMissingMapIsNamed) {
  fs::path Dir = fs::path(testing::TempDir()) / "no-map";
  fs::create_directories(Dir);
  fs::copy_file(DefaultEfiImagePath(), Dir / "ReserveMem.efi", fs::copy_options::overwrite_existing);
  // A map left in this directory by an earlier run would let the load succeed; removing one that
  // does not exist is no error.
  fs::remove(Dir / "ReserveMem.map");
  VariableStore Variables;
  Board B(ScenarioFromJson({{"extends", "bare"}}).Board, Variables, EmulatedServicePublisher());
  try {
    LoadEmulatedImage((Dir / "ReserveMem.efi").string(), B);
    FAIL() << "loaded without a linker map";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find((Dir / "ReserveMem.map").string()), std::string::npos) << Error.what();
  }
}

}  // namespace
}  // namespace reservemem
