// The damages, done to a copy of the build's ReserveMem.efi.
#include "Support/DamagedEfiImages.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Image/Image.h"
#include "Image/PeImage.h"
#include "Run/ImagePaths.h"

namespace reservemem::test {

namespace {

namespace fs = std::filesystem;

// Finds where the headers lie from the file's own fields, so the damages keep working when the
// build changes the image's shape. The four bytes at 0x3C give the offset of the PE signature. If
// they hold 0x80, Coff is 0x84, Optional 0x98 and, with an optional header of 0xF0 bytes, Sections
// 0x188. File must still be whole, since the bytes are read without a bounds check of their own.
EfiImageLayout LayoutOf(const std::vector<uint8_t> &File) {
  PeHeaders H = ParsePeHeaders(File);
  EfiImageLayout L{};
  std::memcpy(&L.Coff, &File[0x3C], 4);
  L.Coff += 4;
  L.Optional = L.Coff + 20;
  uint16_t OptionalSize;
  std::memcpy(&OptionalSize, &File[L.Coff + 16], 2);
  L.Sections = L.Optional + OptionalSize;
  for (const PeSection &S : H.Sections) {
    // Turns the directory's address in the image into an offset in the file. The range is measured
    // by RawSize because only bytes present in the file can be damaged. An address 0x20 into a
    // section stored at 0x4200 gives 0x4220. RelocationBlock stays 0 when no section covers the
    // address.
    if (H.RelocationDirectoryRva >= S.VirtualAddress && H.RelocationDirectoryRva < S.VirtualAddress + S.RawSize) {
      L.RelocationBlock = S.RawOffset + (H.RelocationDirectoryRva - S.VirtualAddress);
    }
  }
  return L;
}

// T is spelled out at each call because it sets how many bytes are overwritten. memcpy allows
// offsets that are not aligned for T. The caller keeps Offset + sizeof(T) within File.
template <typename T>
void Put(std::vector<uint8_t> &File, uint64_t Offset, T Value) {
  std::memcpy(&File[Offset], &Value, sizeof(T));
}

// The reading twin of Put, for damages that derive the new value from the old one; the same bounds
// rule holds.
template <typename T>
T Get(const std::vector<uint8_t> &File, uint64_t Offset) {
  T Value;
  std::memcpy(&Value, &File[Offset], sizeof(T));
  return Value;
}

}  // namespace

const std::vector<EfiImageDamage> &EfiImageDamages() {
  using File = std::vector<uint8_t>;
  using Layout = EfiImageLayout;
  // Built on the first call and shared afterwards. Offsets from L.Optional follow the PE32+
  // optional header: 16 is the entry point, 24 the load address, 32 the section alignment, 56 the
  // image size, 60 the headers' size, and 152 and 156 the relocation directory's address and size.
  // Section headers are 40 bytes each, with the virtual size at 8 and the address at 12, so
  // L.Sections + 40 + 12 is the second section's address. Message is a fragment of the refusal, so
  // a row must trip the check it names and not an earlier one.
  static const std::vector<EfiImageDamage> Damages = {
      {"TruncatedInTheHeaders", [](File &F, const Layout &L) { F.resize(L.Optional + 8); }, "truncated image"},
      {"TruncatedInASection", [](File &F, const Layout &) { F.resize(F.size() / 2); }, "lies outside the file"},
      {"NoMzSignature", [](File &F, const Layout &) { F[1] ^= 0xFF; }, "no MZ signature"},
      {"NoPeSignature", [](File &F, const Layout &L) { F[L.Coff - 4] ^= 0x01; }, "no PE signature"},
      {"WrongMachine", [](File &F, const Layout &L) { Put<uint16_t>(F, L.Coff, 0x14C); }, "wrong machine type 0x14C"},
      {"NotPe32Plus", [](File &F, const Layout &L) { Put<uint16_t>(F, L.Optional, 0x10B); }, "not PE32+"},
      {"ApplicationSubsystem", [](File &F, const Layout &L) { Put<uint16_t>(F, L.Optional + 68, 10); },
       "subsystem 10 is not an EFI boot service driver"},
      {"Imports", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 124, 40); }, "imports"},
      {"EntryPointOutside", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 16, 0x7FFFFFFF); },
       "the entry point lies outside the image"},
      {"HeadersOutside", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 60, 0x7FFFFFFF); },
       "the headers' size 0x7FFFFFFF lies outside the file or the image"},
      {"ImageTooLarge", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 56, 0xFFFFF000); },
       "not one the firmware region can hold"},
      {"ImageSizeAllOnes", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 56, 0xFFFFFFFF); },
       "the image's size 0xFFFFFFFF is not one the firmware region can hold"},
      {"ImageSizeZero", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 56, 0); },
       "lies outside the image"},
      {"SectionAlignmentZero", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 32, 0); },
       "section alignment 0x0 is not a power of two of at least a page"},
      {"SectionAlignmentNotAPowerOfTwo", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 32, 0x3000); },
       "section alignment 0x3000 is not a power of two"},
      {"AlignmentTheImageSlotCannotGive",
       [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 32, 0x02000000); },
       "does not fit the firmware region's image slot"},
      {"LoadAddressOffItsAlignment",
       [](File &F, const Layout &L) { Put<uint64_t>(F, L.Optional + 24, Get<uint64_t>(F, L.Optional + 24) + 0x800); },
       "is not a multiple of the section alignment 0x1000"},
      {"SectionOutsideTheImage", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Sections + 8, 0x7FFFFFFF); },
       "lies outside the image"},
      {"SectionOverTheHeaders", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Sections + 12, 0); },
       "overlaps the headers"},
      {"OverlappingSections",
       [](File &F, const Layout &L) { Put<uint32_t>(F, L.Sections + 40 + 12, Get<uint32_t>(F, L.Sections + 12)); },
       "overlaps another section"},
      {"NoRelocations", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 156, 0); },
       "the image has no base relocations, so it can run only at"},
      {"RelocationDirectoryOutside", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 152, 0x7FFFFFF0); },
       "the relocation directory lies outside the image"},
      {"RelocationPointsOutside", [](File &F, const Layout &L) { Put<uint32_t>(F, L.RelocationBlock, 0x7FFFF000); },
       "a relocation points outside the image"},
      {"RelocationBlockOfSizeThree", [](File &F, const Layout &L) { Put<uint32_t>(F, L.RelocationBlock + 4, 3); },
       "has a bad size 0x3"},
      {"RelocationTypeThree",
       [](File &F, const Layout &L) {
         // A block starts with an 8-byte header, and each 16-bit entry after it keeps its type in
         // the top four bits. Byte 9 is therefore the high byte of the first entry; changing only
         // its upper half, 0xA1 to 0x31 for example, keeps the entry's page offset.
         F[L.RelocationBlock + 9] = static_cast<uint8_t>((F[L.RelocationBlock + 9] & 0x0F) | 0x30);
       },
       "relocation type 3"},
      {"MapOfAnotherImage", [](File &F, const Layout &L) { Put<uint32_t>(F, L.Optional + 16, 0x1000); },
       "does not belong"},
  };
  return Damages;
}

// The layout is worked out from the undamaged bytes before Apply runs, as a damage may cut off or
// spoil the very fields LayoutOf reads.
std::string WriteDamagedEfiImage(const EfiImageDamage &Damage, const std::string &Directory) {
  std::vector<uint8_t> File = ReadFileBytes(DefaultEfiImagePath());
  Damage.Apply(File, LayoutOf(File));
  fs::create_directories(Directory);
  const fs::path Image = fs::path(Directory) / "ReserveMem.efi";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // image is complete on disk before the path is returned.
  std::ofstream(Image, std::ios::binary)
      .write(reinterpret_cast<const char *>(File.data()), static_cast<std::streamsize>(File.size()));
  // The map is copied undamaged, from the build's own image. Without overwrite_existing a second
  // damage written to the same directory would throw here.
  fs::copy_file(MapPathOf(DefaultEfiImagePath()), fs::path(Directory) / "ReserveMem.map",
                fs::copy_options::overwrite_existing);
  return Image.string();
}

}  // namespace reservemem::test
