// PE32+ headers of the shipping image, and the linker map beside it.
#pragma once

#include <cstdint>
#include <map>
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
// Public symbols of an lld-link /map file: name -> RVA.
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
