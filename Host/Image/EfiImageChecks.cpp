// The checks made of an EFI image and its linker map before the emulated backend loads them.
#include "Image/EfiImageChecks.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Board/Memory.h"
#include "Image/ImageInterface.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

// Where in the image slot the image goes: its code at the end of one stretch and its other
// sections, with the stack after them, from the start of the next, so the stores of a boot
// (nearly all to the stack and the image's data) find no code records. The firmware region
// is the engine's first RAM, so its stretches start at the region's base. An image whose
// code does not all come first, or that would not fit, goes at the slot's start.
uint64_t ImageBaseFor(const LaidOutImage &Image, uint64_t StackBytes) {
  uint64_t CodeEnd = 0, FirstOther = UINT64_MAX;
  for (const LaidOutImage::Range &R : Image.Code) CodeEnd = std::max<uint64_t>(CodeEnd, R.Rva + uint64_t{R.Size});
  for (const LaidOutImage::Range &R : Image.Data) FirstOther = std::min<uint64_t>(FirstOther, R.Rva);
  if (Image.Data.empty() || CodeEnd > FirstOther) return kImageSlotBase;
  const uint64_t Offset = kImageSlotBase - kFirmwareRegionBase + FirstOther;
  const uint64_t Base = kFirmwareRegionBase + (Offset + kRamStretch - 1) / kRamStretch * kRamStretch - FirstOther;
  const uint64_t Alignment = std::max<uint64_t>(Image.Headers.SectionAlignment, 1);
  if (Base % Alignment != 0 || Base + Image.Headers.SizeOfImage + 16 + StackBytes > kImageSlotBase + kImageSlotSize) {
    return kImageSlotBase;
  }
  return Base;
}

// Refuses a linker map that was written for another image, naming both files.
struct MapRefusal {
  const std::string &MapPath;
  const std::string &ImagePath;
  [[noreturn]] void operator()(const std::string &Why) const {
    throw ImageError("the linker map '" + MapPath + "' does not belong to '" + ImagePath + "': " + Why);
  }
};

// A section's length in the image, as the loader lays it out.
uint64_t SizeInImage(const PeSection &S) { return S.VirtualSize != 0 ? S.VirtualSize : S.RawSize; }

}  // namespace

PlacedEfiImage PlaceEfiImage(const std::vector<uint8_t> &File) {
  PlacedEfiImage Image;
  Image.AtPreferredBase = LayOutPeImage(File, ParsePeHeaders(File).ImageBase);
  const PeHeaders &Headers = Image.AtPreferredBase.Headers;
  // The image, then its stack, in the slot the boards leave alone.
  Image.Base = ImageBaseFor(Image.AtPreferredBase, kEmulatedStackSize + kEmulatedStackSlack);
  Image.StackBottom = (Image.Base + Headers.SizeOfImage + 15) & ~uint64_t{15};
  if (Image.Base % Headers.SectionAlignment != 0 ||
      Image.StackBottom + kEmulatedStackSize + kEmulatedStackSlack > kImageSlotBase + kImageSlotSize) {
    // An alignment (or size) the firmware region cannot give is the image's fault.
    throw ImageError("the image (" + UpperHexString(Headers.SizeOfImage) + " bytes aligned to " +
                     UpperHexString(Headers.SectionAlignment) + ") does not fit the firmware region's image slot");
  }
  Image.Placed = LayOutPeImage(File, Image.Base);
  return Image;
}

namespace {

// The image's section a map entry names by its 1-based number.
const PeSection &MapSection(const PeHeaders &H, uint16_t Number, const MapRefusal &Refuse) {
  if (Number == 0 || Number > H.Sections.size()) {
    Refuse("it names section " + std::to_string(Number) + " of an image with " + std::to_string(H.Sections.size()));
  }
  return H.Sections[Number - 1];
}

// No piece lies beyond its section; lld lists every piece of code it placed, so a code
// section ends where its last piece does (a data section may also hold merged constants
// that the map leaves out).
void CheckMapPieces(const PeHeaders &H, const LinkerMap &Map, const MapRefusal &Refuse) {
  struct Extent {
    uint64_t End = 0;
    bool Code = false;
  };
  std::map<uint16_t, Extent> Extents;
  for (const LinkerMap::Piece &P : Map.Pieces) {
    const PeSection &S = MapSection(H, P.Section, Refuse);
    const uint64_t End = uint64_t{P.Offset} + P.Length;
    if (End > SizeInImage(S)) {
      Refuse("section " + S.Name + " holds " + UpperHexString(End) + " bytes in the map, " +
             UpperHexString(SizeInImage(S)) + " in the image");
    }
    Extent &E = Extents[P.Section];
    E.End = std::max(E.End, End);
    E.Code = E.Code || P.Code;
  }
  for (const auto &[Number, E] : Extents) {
    const PeSection &S = MapSection(H, Number, Refuse);
    if (E.Code && E.End != SizeInImage(S)) {
      Refuse("section " + S.Name + " holds " + UpperHexString(E.End) + " bytes in the map, " +
             UpperHexString(SizeInImage(S)) + " in the image");
    }
  }
}

// Every symbol lies inside its section at the RVA the section gives it, and the entry
// point is where the image's header says: the symbols' RVAs, sorted.
std::vector<uint32_t> CheckMapSymbols(const PeHeaders &H, const LinkerMap &Map, const MapRefusal &Refuse) {
  std::vector<uint32_t> Starts;
  const LinkerMap::Symbol *Entry = nullptr;
  for (const LinkerMap::Symbol &Symbol : Map.Symbols) {
    const PeSection &S = MapSection(H, Symbol.Section, Refuse);
    if (Symbol.Offset > SizeInImage(S)) {
      Refuse(Symbol.Name + " lies " + UpperHexString(Symbol.Offset) + " bytes into section " + S.Name +
             ", which holds " + UpperHexString(SizeInImage(S)));
    }
    if (Symbol.Rva != uint64_t{S.VirtualAddress} + Symbol.Offset) {
      Refuse("section " + S.Name + " starts at RVA " + UpperHexString(Symbol.Rva - Symbol.Offset) + " in the map (" +
             Symbol.Name + "), at " + UpperHexString(S.VirtualAddress) + " in the image");
    }
    Starts.push_back(Symbol.Rva);
    if (Symbol.Name == image::kModuleEntryPoint) Entry = &Symbol;
  }
  if (Entry == nullptr) Refuse("it has no _ModuleEntryPoint");
  if (Entry->Rva != H.EntryPoint) {
    Refuse("it puts _ModuleEntryPoint at RVA " + UpperHexString(Entry->Rva) + ", the image's entry point is at " +
           UpperHexString(H.EntryPoint));
  }
  if (Map.EntryPoint.has_value()) {
    const uint64_t Rva = uint64_t{MapSection(H, Map.EntryPoint->first, Refuse).VirtualAddress} + Map.EntryPoint->second;
    if (Rva != H.EntryPoint) {
      Refuse("its entry point is at RVA " + UpperHexString(Rva) + ", the image's at " + UpperHexString(H.EntryPoint));
    }
  }
  std::sort(Starts.begin(), Starts.end());
  return Starts;
}

// The functions the image's own tables and interfaces point at start where the map says
// a function starts: a map of another build names other places.
void CheckPointersStartSymbols(const LaidOutImage &AtPreferredBase, const std::vector<uint32_t> &Starts,
                               const MapRefusal &Refuse) {
  const PeHeaders &H = AtPreferredBase.Headers;
  for (uint32_t At : AtPreferredBase.Pointers) {
    uint64_t Value;
    std::memcpy(&Value, AtPreferredBase.Bytes.data() + At, sizeof(Value));
    if (Value < H.ImageBase || Value - H.ImageBase > UINT32_MAX) continue;
    const uint64_t Target = Value - H.ImageBase;
    const bool IntoCode =
        std::any_of(AtPreferredBase.Code.begin(), AtPreferredBase.Code.end(),
                    [&](const LaidOutImage::Range &R) { return Target >= R.Rva && Target < uint64_t{R.Rva} + R.Size; });
    if (IntoCode && !std::binary_search(Starts.begin(), Starts.end(), static_cast<uint32_t>(Target))) {
      Refuse("the image points at code at RVA " + UpperHexString(Target) + " (from RVA " + UpperHexString(At) +
             "), where no symbol of the map starts");
    }
  }
}

}  // namespace

void CheckLinkerMapBelongs(const LaidOutImage &AtPreferredBase, const LinkerMap &Map, const std::string &ImagePath,
                           const std::string &MapPath) {
  const PeHeaders &H = AtPreferredBase.Headers;
  const MapRefusal Refuse{MapPath, ImagePath};
  if (Map.PreferredBase != H.ImageBase) {
    Refuse("it was linked for " + UpperHexString(Map.PreferredBase) + ", the image for " + UpperHexString(H.ImageBase));
  }
  CheckMapPieces(H, Map, Refuse);
  CheckPointersStartSymbols(AtPreferredBase, CheckMapSymbols(H, Map, Refuse), Refuse);
}

}  // namespace reservemem
