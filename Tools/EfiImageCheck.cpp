// efi-image-check IMAGE.efi [IMAGE.map] [--max-size N]: fails unless the image is what a
// board's flash needs: PE32+, x86-64, an EFI boot service driver with no imports and with
// base relocations, refused by none of the simulator's loader checks, entered at
// _ModuleEntryPoint according to a linker map that belongs to it, and (when asked) at most
// N bytes long.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "Files/FileReading.h"
#include "Image/EfiImageChecks.h"
#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Image/PeImage.h"

namespace {

using namespace reservemem;

// A byte count as written: decimal, or hex after "0x"; nothing for a sign, another
// character, or a number past 2^64 - 1.
std::optional<uint64_t> ParseByteCount(const std::string &Text) {
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *First = Text.data() + (Hex ? 2 : 0), *Last = Text.data() + Text.size();
  uint64_t Value = 0;
  auto [End, Error] = std::from_chars(First, Last, Value, Hex ? 16 : 10);
  if (First == Last || Error != std::errc() || End != Last) return std::nullopt;
  return Value;
}

// Prints each check's line on standard output and counts the ones that failed.
class CheckLines {
 public:
  void Check(bool Ok, const std::string &Fact) {
    Line(Ok ? "ok  " : "FAIL", Fact);
    mFaults += Ok ? 0 : 1;
  }
  // A check that failed for the reason Why, which goes to standard error as well.
  void Fail(const std::string &Fact, const std::string &Why) {
    Check(false, Fact);
    std::fprintf(stderr, "efi-image-check: %s\n", Why.c_str());
  }
  void Skip(const std::string &Fact, const std::string &Why) { Line("skip", Fact + " (" + Why + ")"); }
  int Faults() const { return mFaults; }

 private:
  static void Line(const char *Mark, const std::string &Fact) { std::printf("%s %s\n", Mark, Fact.c_str()); }
  int mFaults = 0;
};

int CheckImage(const std::string &ImagePath, const std::string &MapPath, std::optional<uint64_t> MaxSize) {
  std::vector<uint8_t> File;
  PeHeaders H;
  std::optional<LinkerMap> Map;
  try {
    File = ReadFileBytes(ImagePath);
    try {
      H = ParsePeHeaders(File);
    } catch (const ImageError &Error) {
      throw ImageError(ImagePath + ": " + Error.what());
    }
    // A map that cannot be read or is no linker map is the map's fault, named as such.
    if (!MapPath.empty()) Map = ParseLinkerMapText(ReadLinkerMapText(MapPath), MapPath);
  } catch (const ImageError &Error) {
    std::fprintf(stderr, "efi-image-check: %s\n", Error.what());
    return tools::kExitUnusableFile;
  }

  CheckLines Lines;
  const std::string NoMap = "no linker map given";
  Lines.Check(H.Magic == kPe32PlusMagic, "PE32+ optional header");
  Lines.Check(H.Machine == kPeMachineX64, "machine x86-64");
  Lines.Check(H.Subsystem == kSubsystemEfiBootServiceDriver, "subsystem 11 (EFI boot service driver)");
  const std::string EntryFact = "entry point is _ModuleEntryPoint";
  if (Map.has_value()) {
    bool Named = false;
    for (const LinkerMap::Symbol &Symbol : Map->Symbols) {
      Named = Named || (Symbol.Name == image::kModuleEntryPoint && Symbol.Rva == H.EntryPoint);
    }
    Lines.Check(Named, EntryFact);
  } else {
    Lines.Skip(EntryFact, NoMap);
  }
  Lines.Check(H.ImportDirectorySize == 0, "no import directory");
  Lines.Check(H.RelocationDirectorySize != 0, "base relocations present");

  // The loader's own checks, with its words for what it refuses.
  std::optional<PlacedEfiImage> Placed;
  const std::string LayoutFact = "sections, relocations, alignment and size as the loader lays the image out";
  try {
    Placed = PlaceEfiImage(File);
    Lines.Check(true, LayoutFact);
  } catch (const ImageError &Error) {
    Lines.Fail(LayoutFact, ImagePath + ": " + Error.what());
  }
  const std::string MapFact = "the linker map belongs to the image: sections, entry point, symbols";
  if (!Map.has_value()) {
    Lines.Skip(MapFact, NoMap);
  } else if (!Placed.has_value()) {
    Lines.Skip(MapFact, "the image cannot be laid out");
  } else {
    try {
      CheckLinkerMapBelongs(Placed->AtPreferredBase, *Map, ImagePath, MapPath);
      Lines.Check(true, MapFact);
    } catch (const ImageError &Error) {
      Lines.Fail(MapFact, Error.what());
    }
  }
  if (MaxSize.has_value()) {
    Lines.Check(File.size() <= *MaxSize, std::to_string(File.size()) + " bytes, at most " + std::to_string(*MaxSize));
  }
  return Lines.Faults() == 0 ? tools::kExitOk : tools::kExitUnusableFile;
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{
      "Checks that a PE32+ image is what a board's flash needs: PE32+, x86-64, an EFI boot service\n"
      "driver (subsystem 11) with no imports and with base relocations, that the simulator's loader\n"
      "takes as it is, entered at _ModuleEntryPoint according to its linker map (which must belong\n"
      "to it), and at most a given size.",
      "efi-image-check"};
  std::string ImagePath, MapPath, MaxSizeText;
  const auto NotEmpty = [](const std::string &Value) { return Value.empty() ? "name a file" : ""; };
  App.add_option("image", ImagePath, "The image (ReserveMem.efi)")->required()->check(NotEmpty);
  App.add_option("map", MapPath, "Its linker map (ReserveMem.map); without one, its checks are skipped")
      ->check(NotEmpty);
  CLI::Option *MaxSizeOption =
      App.add_option("--max-size", MaxSizeText, "BYTES (decimal, or hex after 0x): the image may be at most this long")
          ->type_name("BYTES")
          ->check([](const std::string &Value) -> std::string {
            if (ParseByteCount(Value).has_value()) return "";
            return "'" + Value + "' is not a byte count from 0 to 18446744073709551615 (decimal, or hex after 0x)";
          });
  tools::SetUpCommandLine(App);
  App.footer(
      "Exit status:\n"
      "  0  every check passed (or was skipped for want of a map)\n"
      "  1  a check failed, the image or the map cannot be read or is malformed, or the lines\n"
      "     cannot be written\n"
      "  2  a usage error\n"
      "\n"
      "Examples:\n"
      "  efi-image-check build/default/ReserveMem.efi build/default/ReserveMem.map\n"
      "      the build's shipping image\n"
      "  efi-image-check ReserveMem.efi ReserveMem.map --max-size 65536\n"
      "      and that it is at most 64 KiB long\n"
      "  efi-image-check ReserveMem.efi\n"
      "      the image alone; the checks that need its map are skipped");
  if (std::optional<int> Status = tools::ParseCommandLine(App, Argc, Argv)) return *Status;

  std::optional<uint64_t> MaxSize;
  if (MaxSizeOption->count() != 0) MaxSize = ParseByteCount(MaxSizeText);
  int Status = CheckImage(ImagePath, MapPath, MaxSize);
  // The lines are the answer: one that cannot be written is a failed run, not a pass.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "efi-image-check: cannot write standard output: %s\n",
                 errno != 0 ? ErrnoText(errno).c_str() : "a write failed");
    return tools::kExitUnusableFile;
  }
  return Status;
}
