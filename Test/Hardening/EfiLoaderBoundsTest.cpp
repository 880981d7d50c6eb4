// An image that asks for a section alignment the firmware region cannot give is refused as
// a malformed image (ImageError, naming the size and alignment), with nothing of it in
// board memory, rather than failing as a board that ran out of room.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Image/PeImage.h"
#include "Run/ImagePaths.h"
#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

struct Alignment {
  const char *Name;
  uint32_t SectionAlignment;  // the image base 0x140000000 is a multiple of each
};

class EfiLoaderBounds : public testing::TestWithParam<Alignment> {};

TEST_P(EfiLoaderBounds, AnAlignmentTheFirmwareRegionCannotGiveIsTheImagesFault) {
  std::vector<uint8_t> File = ReadFileBytes(DefaultEfiImagePath());
  uint32_t Optional;
  std::memcpy(&Optional, &File[0x3C], 4);
  Optional += 4 + 20;
  uint32_t Value = GetParam().SectionAlignment;
  std::memcpy(&File[Optional + 32], &Value, 4);

  fs::path Dir = fs::path(testing::TempDir()) / ("aligned-" + std::string(GetParam().Name));
  fs::create_directories(Dir);
  std::ofstream(Dir / "ReserveMem.efi", std::ios::binary)
      .write(reinterpret_cast<const char *>(File.data()), static_cast<std::streamsize>(File.size()));
  fs::copy_file(MapPathOf(DefaultEfiImagePath()), Dir / "ReserveMem.map", fs::copy_options::overwrite_existing);

  VariableStore Variables;
  Board B(ScenarioFromJson({{"extends", "bare"}}).Board, Variables, EmulatedServicePublisher());
  auto Before = reinterpret_cast<uint64_t>(B.FirmwareAllocate(16, 16));
  try {
    LoadEmulatedImage((Dir / "ReserveMem.efi").string(), B);
    FAIL() << "the image was loaded";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find("does not fit the firmware region"), std::string::npos) << Error.what();
  }
  EXPECT_EQ(reinterpret_cast<uint64_t>(B.FirmwareAllocate(16, 16)), Before + 16) << "the refused image took memory";
}

INSTANTIATE_TEST_SUITE_P(Table, EfiLoaderBounds,
                         testing::Values(Alignment{"ThirtyTwoMiB", 0x02000000},
                                         Alignment{"TwoHundredFiftySixMiB", 0x10000000},
                                         Alignment{"OneGiB", 0x40000000}),
                         [](const testing::TestParamInfo<Alignment> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
