// Writes the seeds that cannot be copied from files: the HOB lists of the boards in the
// given scenario files (after the handoff HOB, without the end HOB, as the hob-list target
// takes them), and small PE32+ boot service drivers for the pe-image target, sound and
// refused.
//
//   fuzz-seed-writer CORPUS_DIR SCENARIO.json...
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Board/Board.h"
#include "Pi/PiHob.h"
#include "Scenario/Scenario.h"

namespace {

using namespace reservemem;

void WriteFile(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes) {
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

std::vector<uint8_t> HobListOf(const std::string &ScenarioPath) {
  Scenario S = ScenarioFromJson(LoadScenarioFile(ScenarioPath));
  VariableStore Variables;
  Board B(S.Board, Variables);
  auto *Start = static_cast<const uint8_t *>(B.HobList());
  auto *Phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Start);
  const uint8_t *End = reinterpret_cast<const uint8_t *>(Phit->EfiEndOfHobList);
  return std::vector<uint8_t>(Start + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), End);
}

// The same list without its large HOBs (most namespaces), so that mutations meet headers.
std::vector<uint8_t> SmallHobsOf(const std::vector<uint8_t> &List) {
  std::vector<uint8_t> Small;
  for (size_t At = 0; At + sizeof(EFI_HOB_GENERIC_HEADER) <= List.size();) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, &List[At], sizeof(Header));
    if (Header.HobLength < sizeof(Header) || At + Header.HobLength > List.size()) break;
    if (Header.HobLength <= 512) Small.insert(Small.end(), &List[At], &List[At] + Header.HobLength);
    At += Header.HobLength;
  }
  return Small;
}

template <typename T>
void Put(std::vector<uint8_t> &File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof(Value));
}

// A boot service driver of SectionCount sections of a page each (the first holds a ret),
// a .reloc section, and one relocation block with a DIR64 entry per section.
std::vector<uint8_t> SmallDriver(uint16_t SectionCount) {
  const uint32_t Page = 0x1000, Headers = 0x400, Optional = 0x40 + 4 + 20;
  const uint16_t OptionalSize = 112 + 16 * 8;
  uint16_t Sections = static_cast<uint16_t>(SectionCount + 1);  // and .reloc
  std::vector<uint8_t> File(Headers + Sections * 0x200, 0);
  Put<uint16_t>(File, 0, 0x5A4D);
  Put<uint32_t>(File, 0x3C, 0x40);
  Put<uint32_t>(File, 0x40, 0x00004550);
  Put<uint16_t>(File, 0x44, 0x8664);
  Put<uint16_t>(File, 0x46, Sections);
  Put<uint16_t>(File, 0x54, OptionalSize);
  Put<uint16_t>(File, Optional, 0x20B);
  Put<uint32_t>(File, Optional + 16, Page);                   // entry point: the first section's ret
  Put<uint64_t>(File, Optional + 24, 0x180000000ull);         // image base
  Put<uint32_t>(File, Optional + 32, Page);                   // section alignment
  Put<uint32_t>(File, Optional + 36, 0x200);                  // file alignment
  Put<uint32_t>(File, Optional + 56, Page * (Sections + 1));  // size of image
  Put<uint32_t>(File, Optional + 60, Headers);
  Put<uint16_t>(File, Optional + 68, 11);   // EFI boot service driver
  Put<uint32_t>(File, Optional + 108, 16);  // data directories
  uint32_t RelocRva = Page * Sections;
  Put<uint32_t>(File, Optional + 112 + 8 * 5, RelocRva);
  Put<uint32_t>(File, Optional + 116 + 8 * 5, 8 + 4 * SectionCount);
  size_t Table = Optional + OptionalSize;
  for (uint16_t Index = 0; Index < Sections; Index++) {
    size_t At = Table + 40 * Index;
    bool Reloc = Index == SectionCount;
    std::memcpy(&File[At], Reloc ? ".reloc" : Index == 0 ? ".text" : ".data", 6);
    Put<uint32_t>(File, At + 8, Reloc ? 8 + 4 * SectionCount : 0x10);  // virtual size
    Put<uint32_t>(File, At + 12, Page * (Index + 1));                  // RVA
    Put<uint32_t>(File, At + 16, 0x200);                               // raw size
    Put<uint32_t>(File, At + 20, Headers + 0x200 * Index);             // raw offset
    Put<uint32_t>(File, At + 36, Index == 0 ? 0x60000020u : 0xC0000040u);
  }
  File[Headers] = 0xC3;  // ret
  size_t Reloc = Headers + 0x200 * SectionCount;
  Put<uint32_t>(File, Reloc, Page);
  Put<uint32_t>(File, Reloc + 4, 8 + 4 * SectionCount);
  for (uint16_t Index = 0; Index < SectionCount; Index++) {
    Put<uint16_t>(File, Reloc + 8 + 2 * Index, static_cast<uint16_t>((10 << 12) | (8 + 0x10 * Index)));
  }
  return File;
}

// SmallDriver(1) or (3) with one field changed: one seed for each refusal of the loader
// and of the map check that the harness reaches, so mutations start from each.
std::vector<std::pair<std::string, std::vector<uint8_t>>> RefusedDrivers() {
  const size_t Optional = 0x40 + 4 + 20, Table = Optional + 112 + 16 * 8, Reloc = 0x400 + 0x200;
  struct Change {
    const char *Name;
    uint16_t Sections;
    size_t Offset;
    uint64_t Value;
    size_t Size;
  };
  const Change Changes[] = {
      {"size-of-image-zero", 1, Optional + 56, 0, 4},
      {"size-of-image-all-ones", 1, Optional + 56, 0xFFFFFFFF, 4},
      {"section-alignment-zero", 1, Optional + 32, 0, 4},
      {"section-alignment-not-a-power-of-two", 1, Optional + 32, 0x3000, 4},
      {"load-address-off-its-alignment", 1, Optional + 24, 0x180000800ull, 8},
      {"section-over-the-headers", 1, Table + 12, 0, 4},
      {"overlapping-sections", 3, Table + 40 + 12, 0x1000, 4},
      {"no-relocations", 1, Optional + 116 + 8 * 5, 0, 4},
      {"relocation-directory-outside", 1, Optional + 112 + 8 * 5, 0x7FFFFFF0, 4},
      {"relocation-block-of-size-three", 1, Reloc + 4, 3, 4},
      {"relocation-type-three", 1, Reloc + 8, (3 << 12) | 8, 2},
      {"relocation-target-outside", 1, Reloc, 0x7FFFF000, 4},
      // The map the harness writes then names no _ModuleEntryPoint.
      {"entry-point-in-the-headers", 1, Optional + 16, 0x100, 4},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Drivers;
  for (const Change &C : Changes) {
    std::vector<uint8_t> File = SmallDriver(C.Sections);
    std::memcpy(File.data() + C.Offset, &C.Value, C.Size);
    Drivers.push_back({std::string("refused-") + C.Name, File});
  }
  return Drivers;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR SCENARIO.json...\n", argv[0]);
    return 2;
  }
  std::filesystem::path Corpus = argv[1];
  try {
    std::vector<std::vector<uint8_t>> Written;
    for (int Index = 2; Index < argc; Index++) {
      std::filesystem::path Scenario = argv[Index];
      std::vector<uint8_t> List = HobListOf(Scenario.string());
      for (auto &[Name, Bytes] : {std::pair{Scenario.stem().string(), List},
                                  std::pair{Scenario.stem().string() + "-small-hobs", SmallHobsOf(List)}}) {
        // Boards that differ only in devices have the same list: one seed each.
        if (std::find(Written.begin(), Written.end(), Bytes) != Written.end()) continue;
        WriteFile(Corpus / "hob-list" / Name, Bytes);
        Written.push_back(Bytes);
      }
    }
    WriteFile(Corpus / "pe-image" / "one-section", SmallDriver(1));
    WriteFile(Corpus / "pe-image" / "three-sections", SmallDriver(3));
    for (const auto &[Name, Bytes] : RefusedDrivers()) WriteFile(Corpus / "pe-image" / Name, Bytes);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], Error.what());
    return 1;
  }
  return 0;
}
