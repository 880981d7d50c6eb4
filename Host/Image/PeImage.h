// PE32+ headers of the shipping image, and the linker map beside it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace reservemem {

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
};

struct PeHeaders {
  uint16_t Machine = 0;
  uint16_t Magic = 0;
  uint16_t Subsystem = 0;
  uint32_t EntryPoint = 0;  // RVA
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t ImportDirectoryRva = 0;
  uint32_t ImportDirectorySize = 0;
  uint32_t RelocationDirectoryRva = 0;
  uint32_t RelocationDirectorySize = 0;
  std::vector<PeSection> Sections;
};

constexpr uint16_t kPeMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

// Parses and bounds-checks the headers; throws ImageError naming the fault.
PeHeaders ParsePeHeaders(const std::vector<uint8_t> &File);
std::vector<uint8_t> ReadFileBytes(const std::string &Path);
// What an lld-link /map file says of the image it was written beside.
struct LinkerMap {
  uint64_t PreferredBase = 0;  // "Preferred load address is 0000000140000000"
  // A piece of a section, from the "Start Length Name Class" table:
  // " 0001:00000000 00007088H .text                   CODE".
  struct Piece {
    uint16_t Section;  // the image's section table, from 1
    uint32_t Offset;
    uint32_t Length;
    std::string Name;
    bool Code;  // class CODE
  };
  std::vector<Piece> Pieces;
  // A public or static symbol: " 0001:00000440  _ModuleEntryPoint  0000000180001440  driver.obj".
  struct Symbol {
    std::string Name;
    uint16_t Section;
    uint32_t Offset;
    uint32_t Rva;  // its address less the preferred load address
  };
  std::vector<Symbol> Symbols;
  // " entry point at         0001:00004ff0": section and offset.
  std::optional<std::pair<uint16_t, uint32_t>> EntryPoint;
};
// The map's text read as such; throws ImageError naming the map (Path) for a text that is
// no lld-link map: empty, without a load address or a table of publics, or with a
// malformed number.
LinkerMap ParseLinkerMapText(const std::string &Text, const std::string &Path);
// Symbols of an lld-link /map file, publics and statics: name -> RVA.
std::map<std::string, uint32_t> ReadLinkerMap(const std::string &Path);
// The text of the map at Path, and its symbols as ReadLinkerMap gives them (Path names the
// file in errors).
std::string ReadLinkerMapText(const std::string &Path);
std::map<std::string, uint32_t> ParseLinkerMap(const std::string &Text, const std::string &Path);
// A map's name as the source wrote it, as a host build's demangled symbol reads:
// "?NoteHobList@?A0x3C405A82@@YAXPEBX@Z" is "(anonymous namespace)::NoteHobList"; C names,
// and decorations this does not know (operators, templates), stay as they are.
std::string UndecoratedName(const std::string &Name);

}  // namespace reservemem
