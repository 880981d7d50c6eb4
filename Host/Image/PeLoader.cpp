#include "Image/PeLoader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Image/Image.h"
#include "Text/FirmwareText.h"
#include "Text/MessageText.h"

namespace reservemem {

namespace {

constexpr uint32_t kSectionExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kSectionCode = 0x00000020;        // IMAGE_SCN_CNT_CODE
constexpr uint32_t kSectionWritable = 0x80000000;    // IMAGE_SCN_MEM_WRITE
constexpr uint16_t kRelocationAbsolute = 0;          // padding entry
constexpr uint16_t kRelocationDir64 = 10;

void ApplyRelocations(LaidOutImage &Image, uint64_t Delta) {
  const PeHeaders &H = Image.Headers;
  std::vector<uint8_t> &Bytes = Image.Bytes;
  uint64_t Start = H.RelocationDirectoryRva;
  uint64_t End = Start + H.RelocationDirectorySize;
  if (End > Bytes.size()) {
    throw ImageError("the relocation directory lies outside the image");
  }
  uint64_t Block = Start;
  while (Block < End) {
    if (End - Block < 8) {
      throw ImageError("a relocation block at RVA " + UpperHexString(Block) + " is cut short");
    }
    uint32_t PageRva;
    uint32_t BlockSize;
    std::memcpy(&PageRva, &Bytes[Block], 4);
    std::memcpy(&BlockSize, &Bytes[Block + 4], 4);
    if (BlockSize < 8 || BlockSize > End - Block || BlockSize % 2 != 0) {
      throw ImageError("the relocation block at RVA " + UpperHexString(Block) + " has a bad size " +
                       UpperHexString(BlockSize));
    }
    for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint16_t Word;
      std::memcpy(&Word, &Bytes[Entry], 2);
      uint16_t Type = Word >> 12;
      uint64_t Target = static_cast<uint64_t>(PageRva) + (Word & 0xFFF);
      if (Type == kRelocationAbsolute) {
        continue;
      }
      if (Type != kRelocationDir64) {
        throw ImageError("relocation type " + std::to_string(Type) + " at RVA " + UpperHexString(Target) +
                         " is not one an x86-64 image uses");
      }
      if (Target + 8 > Bytes.size()) {
        throw ImageError("a relocation points outside the image (RVA " + UpperHexString(Target) + ")");
      }
      Image.Pointers.push_back(static_cast<uint32_t>(Target));
      uint64_t Value;
      std::memcpy(&Value, &Bytes[Target], 8);
      Value += Delta;
      std::memcpy(&Bytes[Target], &Value, 8);
    }
    Block += BlockSize;
  }
}

}  // namespace

LaidOutImage LayOutPeImage(const std::vector<uint8_t> &File, uint64_t Base) {
  LaidOutImage Image;
  Image.Headers = ParsePeHeaders(File);
  const PeHeaders &H = Image.Headers;
  if (H.Subsystem != kSubsystemEfiBootServiceDriver) {
    throw ImageError("subsystem " + std::to_string(H.Subsystem) + " is not an EFI boot service driver (11)");
  }
  if (H.ImportDirectorySize != 0) {
    throw ImageError("the image imports functions, which no firmware provides");
  }
  if (H.SizeOfImage == 0 || H.SizeOfImage > kMaxImageSize) {
    throw ImageError("the image's size " + UpperHexString(H.SizeOfImage) + " is not one the firmware region can hold");
  }
  if (H.SectionAlignment < 0x1000 || (H.SectionAlignment & (H.SectionAlignment - 1)) != 0) {
    throw ImageError("section alignment " + UpperHexString(H.SectionAlignment) +
                     " is not a power of two of at least a page");
  }
  if (Base % H.SectionAlignment != 0) {
    throw ImageError("the load address " + UpperHexString(Base) + " is not a multiple of the section alignment " +
                     UpperHexString(H.SectionAlignment));
  }
  if (Base != H.ImageBase && H.RelocationDirectorySize == 0) {
    throw ImageError("the image has no base relocations, so it can run only at " + UpperHexString(H.ImageBase));
  }

  Image.Bytes.assign(H.SizeOfImage, 0);
  std::memcpy(Image.Bytes.data(), File.data(), H.SizeOfHeaders);
  std::vector<std::pair<uint64_t, uint64_t>> Placed;
  for (const PeSection &S : H.Sections) {
    uint64_t Size = S.VirtualSize != 0 ? S.VirtualSize : S.RawSize;
    if (Size == 0) {
      continue;
    }
    if (S.VirtualAddress < H.SizeOfHeaders) {
      throw ImageError("section " + EscapedText(S.Name) + " overlaps the headers");
    }
    for (const auto &[Start, End] : Placed) {
      if (S.VirtualAddress < End && Start < S.VirtualAddress + Size) {
        throw ImageError("section " + EscapedText(S.Name) + " overlaps another section");
      }
    }
    Placed.push_back({S.VirtualAddress, S.VirtualAddress + Size});
    // Bytes past the raw data (uninitialised data) stay zero.
    std::memcpy(&Image.Bytes[S.VirtualAddress], File.data() + S.RawOffset, std::min<uint64_t>(S.RawSize, Size));
    const bool Code = (S.Characteristics & (kSectionExecutable | kSectionCode)) != 0;
    if (Code) {
      Image.Code.push_back({S.VirtualAddress, static_cast<uint32_t>(Size)});
    }
    if (!Code || (S.Characteristics & kSectionWritable) != 0) {
      Image.Data.push_back({S.VirtualAddress, static_cast<uint32_t>(Size)});
    }
  }
  ApplyRelocations(Image, Base - H.ImageBase);
  return Image;
}

}  // namespace reservemem
