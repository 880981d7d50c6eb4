// efi-image-check IMAGE.efi IMAGE.map [--max-size N]: fails unless the image is what a
// board's flash needs: PE32+, x86-64, an EFI boot service driver entered at
// _ModuleEntryPoint, with no imports and with base relocations (and, when asked, at most
// N bytes long).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Image/Image.h"
#include "Image/PeImage.h"

int main(int argc, char **argv) {
  using namespace reservemem;
  std::optional<unsigned long long> MaxSize;
  if (argc == 5 && std::string(argv[3]) == "--max-size") {
    char *End = nullptr;
    MaxSize = std::strtoull(argv[4], &End, 0);
    if (*argv[4] == 0 || *End != 0) MaxSize.reset();
    argc = MaxSize ? 3 : 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: efi-image-check IMAGE.efi IMAGE.map [--max-size BYTES]\n");
    return 2;
  }
  try {
    std::vector<uint8_t> File = ReadFileBytes(argv[1]);
    PeHeaders H = ParsePeHeaders(File);
    auto Symbols = ReadLinkerMap(argv[2]);
    int Faults = 0;
    auto Check = [&](bool Ok, const char *Fact) {
      std::printf("%s %s\n", Ok ? "ok  " : "FAIL", Fact);
      Faults += Ok ? 0 : 1;
    };
    Check(H.Magic == kPe32PlusMagic, "PE32+ optional header");
    Check(H.Machine == kPeMachineX64, "machine x86-64");
    Check(H.Subsystem == kSubsystemEfiBootServiceDriver, "subsystem 11 (EFI boot service driver)");
    Check(Symbols.count("_ModuleEntryPoint") != 0 && Symbols["_ModuleEntryPoint"] == H.EntryPoint,
          "entry point is _ModuleEntryPoint");
    Check(H.ImportDirectorySize == 0, "no import directory");
    Check(H.RelocationDirectorySize != 0, "base relocations present");
    if (MaxSize) {
      std::string Fact = std::to_string(File.size()) + " bytes, at most " + std::to_string(*MaxSize);
      Check(File.size() <= *MaxSize, Fact.c_str());
    }
    return Faults == 0 ? 0 : 1;
  } catch (const ImageError &Error) {
    std::fprintf(stderr, "efi-image-check: %s\n", Error.what());
    return 1;
  }
}
