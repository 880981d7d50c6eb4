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
#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

// Where the fields the cases damage lie in the file.
struct Layout {
  // Offset of the COFF file header, just past the four signature bytes, so Coff - 4 is where the
  // signature starts.
  uint32_t Coff;
  uint32_t Optional;
  uint32_t Sections;
  // A block holds its page RVA at +0, its size at +4 and 16-bit entries from +8. An entry's type
  // is its top four bits, so the high half of byte +9 is the first entry's type: 0xA1 there
  // becomes 0x31, type 3, with the page offset bits kept.
  uint32_t RelocationBlock;  // file offset of the first relocation block
};

// Needs the intact file: it parses the headers, so it has to run before the damage is applied.
Layout LayoutOf(const std::vector<uint8_t> &File) {
  PeHeaders H = ParsePeHeaders(File);
  Layout L{};
  std::memcpy(&L.Coff, &File[0x3C], 4);
  L.Coff += 4;
  L.Optional = L.Coff + 20;
  uint16_t OptionalSize;
  std::memcpy(&OptionalSize, &File[L.Coff + 16], 2);
  // The section table follows the optional header, whose size the COFF header gives at +16.
  L.Sections = L.Optional + OptionalSize;
  for (const PeSection &S : H.Sections) {
    if (H.RelocationDirectoryRva >= S.VirtualAddress && H.RelocationDirectoryRva < S.VirtualAddress + S.RawSize) {
      // Turns an RVA into a file offset. With a section at RVA 0x5000 and raw data at 0x4800, a
      // directory at 0x5010 lies at 0x4810. The field stays 0 if no section's raw data covers the
      // directory.
      L.RelocationBlock = S.RawOffset + (H.RelocationDirectoryRva - S.VirtualAddress);
    }
  }
  return L;
}

// T fixes how many bytes are overwritten, so callers spell it out. The whole value must fit inside
// the file, as nothing here checks the offset.
template <typename T>
void Put(std::vector<uint8_t> &File, uint64_t Offset, T Value) {
  std::memcpy(&File[Offset], &Value, sizeof(T));
}

struct Damage {
  const char *Name;
  // Edits the file in place and may shorten it; the offsets were taken before the damage.
  std::function<void(std::vector<uint8_t> &File, const Layout &L)> Apply;
  const char *Message;  // the refusal says this
};

class DamagedImages : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImages, AreRefusedAndLeaveBoardMemoryAlone) {
  const Damage &Case = GetParam();
  // Read afresh for each case, so no damage carries over into the next.
  std::vector<uint8_t> File = ReadFileBytes(DefaultEfiImagePath());
  Case.Apply(File, LayoutOf(File));
  // The case name also becomes the test's name suffix, so it must be unique and alphanumeric.
  fs::path Dir = fs::path(testing::TempDir()) / ("damaged-" + std::string(Case.Name));
  fs::create_directories(Dir);
  // The temporary stream closes at the end of this statement, which puts the bytes on disk before
  // the loader reads them.
  std::ofstream(Dir / "ReserveMem.efi", std::ios::binary).write(reinterpret_cast<const char *>(File.data()),
                                                                 static_cast<std::streamsize>(File.size()));
  fs::copy_file(MapPathOf(DefaultEfiImagePath()), Dir / "ReserveMem.map", fs::copy_options::overwrite_existing);

  VariableStore Variables;
  Board B(ScenarioFromJson({{"extends", "bare"}}).Board, Variables, EmulatedServicePublisher());
  // Marks the next free spot in firmware memory. If the loader takes nothing, the second
  // allocation lands right behind this one: 0x1000, then 0x1010.
  auto Before = reinterpret_cast<uint64_t>(B.FirmwareAllocate(16, 16));
  try {
    LoadEmulatedImage((Dir / "ReserveMem.efi").string(), B);
    FAIL() << "the damaged image was loaded";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find(Case.Message), std::string::npos) << Error.what();
  }
  EXPECT_EQ(reinterpret_cast<uint64_t>(B.FirmwareAllocate(16, 16)), Before + 16)
      << "the refused image took firmware memory";
}

// Data directories start at +112 of the optional header, eight bytes each: the import size is at
// 112 + 8 + 4 = 124, the relocation RVA at 112 + 5 * 8 = 152. Two cases change the entry point at
// +16: 0x7FFFFFFF is to fail the bounds check, 0x1000 the comparison with the map.
INSTANTIATE_TEST_SUITE_P(
    EfiLoader, DamagedImages,
    testing::Values(
        Damage{"TruncatedInTheHeaders", [](auto &F, auto &L) { F.resize(L.Optional + 8); }, "truncated image"},
        Damage{"TruncatedInASection", [](auto &F, auto &) { F.resize(F.size() / 2); }, "lies outside the file"},
        Damage{"NoMzSignature", [](auto &F, auto &) { F[1] ^= 0xFF; }, "no MZ signature"},
        Damage{"NoPeSignature", [](auto &F, auto &L) { F[L.Coff - 4] ^= 0x01; }, "no PE signature"},
        Damage{"WrongMachine", [](auto &F, auto &L) { Put<uint16_t>(F, L.Coff, 0x14C); }, "wrong machine type 0x14C"},
        Damage{"NotPe32Plus", [](auto &F, auto &L) { Put<uint16_t>(F, L.Optional, 0x10B); }, "not PE32+"},
        Damage{"ApplicationSubsystem", [](auto &F, auto &L) { Put<uint16_t>(F, L.Optional + 68, 10); },
               "subsystem 10 is not an EFI boot service driver"},
        Damage{"Imports", [](auto &F, auto &L) { Put<uint32_t>(F, L.Optional + 124, 40); }, "imports"},
        Damage{"EntryPointOutside", [](auto &F, auto &L) { Put<uint32_t>(F, L.Optional + 16, 0x7FFFFFFF); },
               "the entry point lies outside the image"},
        Damage{"ImageTooLarge", [](auto &F, auto &L) { Put<uint32_t>(F, L.Optional + 56, 0xFFFFF000); },
               "not one the firmware region can hold"},
        Damage{"SectionOutsideTheImage", [](auto &F, auto &L) { Put<uint32_t>(F, L.Sections + 8, 0x7FFFFFFF); },
               "lies outside the image"},
        Damage{"OverlappingSections",
               [](auto &F, auto &L) {
                 uint32_t First;
                 std::memcpy(&First, &F[L.Sections + 12], 4);
                 // Section headers are 40 bytes with the RVA at +12, so the second section now
                 // starts where the first does.
                 Put<uint32_t>(F, L.Sections + 40 + 12, First);
               },
               "overlaps another section"},
        Damage{"RelocationDirectoryOutside", [](auto &F, auto &L) { Put<uint32_t>(F, L.Optional + 152, 0x7FFFFFF0); },
               "the relocation directory lies outside the image"},
        Damage{"RelocationPointsOutside", [](auto &F, auto &L) { Put<uint32_t>(F, L.RelocationBlock, 0x7FFFF000); },
               "a relocation points outside the image"},
        Damage{"RelocationBlockTooShort", [](auto &F, auto &L) { Put<uint32_t>(F, L.RelocationBlock + 4, 3); },
               "has a bad size"},
        Damage{"UnknownRelocationType",
               [](auto &F, auto &L) { F[L.RelocationBlock + 9] = static_cast<uint8_t>((F[L.RelocationBlock + 9] & 0x0F) | 0x30); },
               "relocation type 3"},
        Damage{"MapOfAnotherImage", [](auto &F, auto &L) { Put<uint32_t>(F, L.Optional + 16, 0x1000); },
               "does not belong"}),
    [](const testing::TestParamInfo<Damage> &Info) { return std::string(Info.param.Name); });

// The image and map are intact and only the service publisher is left at its default, so the
// refusal can come only from the board.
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
  // The temporary directory can outlive a run, so a map left there is removed; removing an absent
  // file is no error.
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
