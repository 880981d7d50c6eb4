#include "Image/PeImage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "Files/FileReading.h"
#include "Image/Image.h"
#include "Text/FirmwareText.h"
#include "Text/MessageText.h"

namespace reservemem {

namespace {

template <typename T>
T ReadAt(const std::vector<uint8_t> &File, uint64_t Offset, const char *What) {
  // Compares the size with what is left after Offset, so no sum can wrap. In a 64-byte file a
  // 4-byte read at 60 passes, with 4 bytes left, and one at 61 fails, with 3 left.
  if (Offset > File.size() || sizeof(T) > File.size() - Offset) {
    throw ImageError(std::string("truncated image: ") + What + " lies past the end of the file");
  }
  T Value;
  // The offset comes from the file and may be unaligned for T, so the value is copied instead of
  // read through a cast pointer.
  std::memcpy(&Value, File.data() + Offset, sizeof(T));
  return Value;
}

// A hex number of the map; anything else is a malformed map, named as such.
uint64_t HexField(const std::string &Text, const std::string &Path) {
  // Sixteen hex digits are the most that fit in 64 bits, so stoull cannot overflow here. The digit
  // check also refuses a sign, a space or a "0x" prefix, which stoull would accept.
  if (Text.empty() || Text.size() > 16 || Text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw ImageError("the linker map '" + Path + "' has a malformed address '" + Text + "'");
  }
  return std::stoull(Text, nullptr, 16);
}

// "0001:00000440": a section (from 1; 0 for absolute symbols) and an offset into it; nothing
// for a word of another shape.
std::optional<std::pair<uint16_t, uint32_t>> SectionOffset(const std::string &Word, const std::string &Path) {
  if (Word.size() != 13 || Word[4] != ':') return std::nullopt;
  return std::make_pair(static_cast<uint16_t>(HexField(Word.substr(0, 4), Path)),
                        static_cast<uint32_t>(HexField(Word.substr(5), Path)));
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string &Path) {
  try {
    std::string Bytes = ReadWholeFile(Path, kBinaryFileLimit);
    return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
  } catch (const FileError &Error) {
    throw ImageError(Error.what());
  }
}

PeHeaders ParsePeHeaders(const std::vector<uint8_t> &File) {
  PeHeaders H;
  if (ReadAt<uint16_t>(File, 0, "the DOS header") != 0x5A4D) {
    throw ImageError("not a PE image: no MZ signature");
  }
  uint32_t PeOffset = ReadAt<uint32_t>(File, 0x3C, "the PE header offset");
  if (ReadAt<uint32_t>(File, PeOffset, "the PE signature") != 0x00004550) {
    throw ImageError("not a PE image: no PE signature");
  }
  uint64_t Coff = PeOffset + 4ull;
  H.Machine = ReadAt<uint16_t>(File, Coff, "the COFF header");
  if (H.Machine != kPeMachineX64) {
    throw ImageError("wrong machine type " + UpperHexString(H.Machine) + " (x86-64 is 0x8664)");
  }
  uint16_t SectionCount = ReadAt<uint16_t>(File, Coff + 2, "the COFF header");
  uint16_t OptionalSize = ReadAt<uint16_t>(File, Coff + 16, "the COFF header");
  uint64_t Optional = Coff + 20;
  H.Magic = ReadAt<uint16_t>(File, Optional, "the optional header");
  if (H.Magic != kPe32PlusMagic) {
    throw ImageError("not PE32+: optional header magic is not 0x20B");
  }
  if (OptionalSize < 112) {
    throw ImageError("the optional header is too short for PE32+");
  }
  H.EntryPoint = ReadAt<uint32_t>(File, Optional + 16, "the optional header");
  H.ImageBase = ReadAt<uint64_t>(File, Optional + 24, "the optional header");
  H.SectionAlignment = ReadAt<uint32_t>(File, Optional + 32, "the optional header");
  H.SizeOfImage = ReadAt<uint32_t>(File, Optional + 56, "the optional header");
  H.SizeOfHeaders = ReadAt<uint32_t>(File, Optional + 60, "the optional header");
  H.Subsystem = ReadAt<uint16_t>(File, Optional + 68, "the optional header");
  uint32_t DirectoryCount = ReadAt<uint32_t>(File, Optional + 108, "the optional header");
  auto Directory = [&](uint32_t Index, uint32_t *Rva, uint32_t *Size) {
    if (Index < DirectoryCount && 112 + 8 * (Index + 1) <= OptionalSize) {
      *Rva = ReadAt<uint32_t>(File, Optional + 112 + 8 * Index, "a data directory");
      *Size = ReadAt<uint32_t>(File, Optional + 116 + 8 * Index, "a data directory");
    }
  };
  Directory(1, &H.ImportDirectoryRva, &H.ImportDirectorySize);
  Directory(5, &H.RelocationDirectoryRva, &H.RelocationDirectorySize);

  uint64_t SectionTable = Optional + OptionalSize;
  for (uint16_t Index = 0; Index < SectionCount; Index++) {
    uint64_t At = SectionTable + 40ull * Index;
    PeSection S;
    char Name[9] = {};
    for (int C = 0; C < 8; C++) Name[C] = static_cast<char>(ReadAt<uint8_t>(File, At + C, "the section table"));
    S.Name = Name;
    S.VirtualSize = ReadAt<uint32_t>(File, At + 8, "the section table");
    S.VirtualAddress = ReadAt<uint32_t>(File, At + 12, "the section table");
    S.RawSize = ReadAt<uint32_t>(File, At + 16, "the section table");
    S.RawOffset = ReadAt<uint32_t>(File, At + 20, "the section table");
    S.Characteristics = ReadAt<uint32_t>(File, At + 36, "the section table");
    if (static_cast<uint64_t>(S.RawOffset) + S.RawSize > File.size()) {
      throw ImageError("section " + EscapedText(S.Name) + " lies outside the file");
    }
    if (static_cast<uint64_t>(S.VirtualAddress) + std::max(S.VirtualSize, S.RawSize) > H.SizeOfImage) {
      throw ImageError("section " + EscapedText(S.Name) + " lies outside the image");
    }
    H.Sections.push_back(S);
  }
  if (H.SizeOfHeaders > File.size() || H.SizeOfHeaders > H.SizeOfImage) {
    throw ImageError("the headers' size " + UpperHexString(H.SizeOfHeaders) + " lies outside the file or the image");
  }
  if (H.EntryPoint >= H.SizeOfImage) {
    throw ImageError("the entry point lies outside the image");
  }
  return H;
}

std::string ReadLinkerMapText(const std::string &Path) {
  try {
    return ReadWholeFile(Path, kBinaryFileLimit);
  } catch (const FileError &Error) {
    throw ImageError(std::string("the linker map ") + Error.what());
  }
}

std::map<std::string, uint32_t> ReadLinkerMap(const std::string &Path) {
  return ParseLinkerMap(ReadLinkerMapText(Path), Path);
}

LinkerMap ParseLinkerMapText(const std::string &Text, const std::string &Path) {
  if (Text.empty()) throw ImageError("the linker map '" + Path + "' is empty");
  LinkerMap Map;
  bool HasBase = false, Publics = false;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    std::istringstream Fields(Line);
    std::vector<std::string> Words;
    for (std::string Word; Fields >> Word;) Words.push_back(Word);
    if (Line.find("Preferred load address is") != std::string::npos) {
      Map.PreferredBase = HexField(Words.back(), Path);
      HasBase = true;
    } else if (Line.find("Publics by Value") != std::string::npos) {
      Publics = true;
    } else if (Words.size() == 4 && Words[0] == "entry" && Words[1] == "point" && Words[2] == "at") {
      Map.EntryPoint = SectionOffset(Words[3], Path);
    } else if (Words.size() < 3) {
      continue;
    } else if (std::optional<std::pair<uint16_t, uint32_t>> At = SectionOffset(Words[0], Path); !At) {
      continue;
    } else if (!Publics) {
      // " 0001:00000000 00007088H .text                   CODE"
      const std::string &Length = Words[1];
      if (Words.size() == 4 && Length.size() == 9 && Length.back() == 'H') {
        Map.Pieces.push_back({At->first, At->second, static_cast<uint32_t>(HexField(Length.substr(0, 8), Path)),
                              Words[2], Words[3] == "CODE"});
      }
    } else if (Words[2].size() == 16) {
      // " 0001:00000440  _ModuleEntryPoint  0000000180001440  driver.obj"; absolute symbols
      // (section 0) are no address of the image.
      const uint64_t Absolute = HexField(Words[2], Path);
      if (At->first == 0 || Absolute < Map.PreferredBase || Absolute - Map.PreferredBase > UINT32_MAX) continue;
      Map.Symbols.push_back({Words[1], At->first, At->second, static_cast<uint32_t>(Absolute - Map.PreferredBase)});
    }
  }
  if (!HasBase) {
    throw ImageError("the linker map '" + Path + "' is not an lld-link map: it has no \"Preferred load address\" line");
  }
  if (!Publics) {
    throw ImageError("the linker map '" + Path + "' is not an lld-link map: it has no \"Publics by Value\" table");
  }
  return Map;
}

std::map<std::string, uint32_t> ParseLinkerMap(const std::string &Text, const std::string &Path) {
  std::map<std::string, uint32_t> Symbols;
  for (const LinkerMap::Symbol &S : ParseLinkerMapText(Text, Path).Symbols) Symbols[S.Name] = S.Rva;
  return Symbols;
}

std::string UndecoratedName(const std::string &Name) {
  // "?Name@Inner@Outer@@type": the scopes run innermost first up to "@@".
  const size_t End = Name.find("@@");
  if (Name.size() < 2 || Name[0] != '?' || Name[1] == '?' || End == std::string::npos) return Name;
  std::vector<std::string> Parts;
  for (size_t At = 1; At < End;) {
    // The limit End makes the last scope stop at "@@". "?Run@Box@Lib@@YAXXZ" is cut into Run, Box
    // and Lib, which the reversed join below turns into "Lib::Box::Run".
    size_t Next = std::min(Name.find('@', At), End);
    std::string Part = Name.substr(At, Next - At);
    // Tested before the next branch, which would give up on this part because of its leading '?'.
    if (Part.rfind("?A0x", 0) == 0) {
      Part = "(anonymous namespace)";
    } else if (Part.empty() || Part[0] == '?' || std::isdigit(static_cast<unsigned char>(Part[0]))) {
      // A leading digit refers back to an earlier name and '?' starts a nested decoration; neither
      // is resolved here, so the whole name is returned unchanged instead of half translated.
      return Name;
    }
    Parts.push_back(Part);
    At = Next + 1;
  }
  std::string Result;
  for (auto It = Parts.rbegin(); It != Parts.rend(); ++It) Result += (Result.empty() ? "" : "::") + *It;
  return Result;
}

}  // namespace reservemem
