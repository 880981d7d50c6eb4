// efi-image-check IMAGE.efi IMAGE.map [--max-size N]: fails unless the image is what a
// board's flash needs: PE32+, x86-64, an EFI boot service driver entered at
// _ModuleEntryPoint, with no imports and with base relocations (and, when asked, at most
// N bytes long).
#include <cstdio>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Image/Image.h"
#include "Image/PeImage.h"

int main(int Argc, char **Argv) {
  using namespace reservemem;
  CLI::App App{
      "Checks that a PE32+ image is what a board's flash needs: PE32+, x86-64, an EFI boot service driver "
      "(subsystem 11) entered at _ModuleEntryPoint, no imports, base relocations, and at most a given size.",
      "efi-image-check"};
  std::string ImagePath, MapPath;
  App.add_option("image", ImagePath, "The image (ReserveMem.efi)")->required();
  App.add_option("map", MapPath, "Its lld-link linker map (ReserveMem.map)")->required();
  uint64_t MaxSize = 0;
  CLI::Option *MaxSizeOption = App.add_option("--max-size", MaxSize, "BYTES: the image may be at most this long");
  tools::SetUpCommandLine(App);
  App.footer(
      "Exit status:\n"
      "  0  every check passed\n"
      "  1  a check failed, or the image or the map cannot be read or is malformed\n"
      "  2  a usage error\n"
      "\n"
      "Examples:\n"
      "  efi-image-check build/default/ReserveMem.efi build/default/ReserveMem.map\n"
      "      the build's shipping image\n"
      "  efi-image-check ReserveMem.efi ReserveMem.map --max-size 65536\n"
      "      and that it is at most 64 KiB long");
  if (std::optional<int> Status = tools::ParseCommandLine(App, Argc, Argv)) return *Status;

  try {
    std::vector<uint8_t> File = ReadFileBytes(ImagePath);
    PeHeaders H;
    try {
      H = ParsePeHeaders(File);
    } catch (const ImageError &Error) {
      throw ImageError(ImagePath + ": " + Error.what());
    }
    auto Symbols = ReadLinkerMap(MapPath);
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
    if (MaxSizeOption->count() != 0) {
      std::string Fact = std::to_string(File.size()) + " bytes, at most " + std::to_string(MaxSize);
      Check(File.size() <= MaxSize, Fact.c_str());
    }
    return Faults == 0 ? tools::kExitOk : tools::kExitUnusableFile;
  } catch (const ImageError &Error) {
    std::fprintf(stderr, "efi-image-check: %s\n", Error.what());
    return tools::kExitUnusableFile;
  }
}
