// Arbitrary bytes as ReserveMem.efi: the emulated backend's loader lays the image out or
// refuses it with an ImageError that says why. What it accepts keeps every byte inside the
// image, and loads onto a board (with a linker map that names its entry point).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "Board/Memory.h"
#include "Hardening/Harness/FuzzTargets.h"
#include "Image/PeLoader.h"
#include "Scenario/Scenario.h"

namespace reservemem::hardening {

namespace {

// Where the scratch directory goes: $TMPDIR, else memory (/dev/shm), else /tmp. Every
// input rewrites the image file, and a file system on disk may write each one out before
// the rewrite returns (ext4 does, for a truncated file): behind other work's disk writes,
// milliseconds an input.
std::string ScratchParent() {
  if (const char *Path = std::getenv("TMPDIR"); Path != nullptr && *Path != 0) return Path;
  std::error_code Error;
  if (std::filesystem::is_directory("/dev/shm", Error)) return "/dev/shm";
  return "/tmp";
}

// A directory of this process's own for the image and map files the backend reads.
// (Kept for the whole run: it is removed at exit, after the statics are gone.)
const std::string &ScratchDirectory() {
  static const std::string *Path = [] {
    auto *Template = new std::string(ScratchParent() + "/reservemem-pe-XXXXXX");
    if (mkdtemp(Template->data()) == nullptr) throw ImageError("cannot make a scratch directory");
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(ScratchDirectory(), Ignored);
    });
    return Template;
  }();
  return *Path;
}

void CheckLayout(const LaidOutImage &Laid, Findings &Found) {
  const PeHeaders &H = Laid.Headers;
  if (Laid.Bytes.size() != H.SizeOfImage) Found.push_back("the laid-out image is not SizeOfImage bytes");
  if (H.EntryPoint >= H.SizeOfImage) Found.push_back("the entry point lies outside the image");
  for (const LaidOutImage::Range &R : Laid.Code) {
    if (static_cast<uint64_t>(R.Rva) + R.Size > Laid.Bytes.size()) Found.push_back("a code range runs past the image");
  }
}

}  // namespace

Findings RunPeImageInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  Findings Found;
  PeHeaders Headers;
  try {
    LaidOutImage AtPreferred = LayOutPeImage(File, ParsePeHeaders(File).ImageBase);
    CheckLayout(AtPreferred, Found);
    Headers = AtPreferred.Headers;
  } catch (const ImageError &Error) {
    if (std::string(Error.what()).empty()) Found.push_back("an image was refused without a message");
    return Found;
  } catch (const std::exception &Error) {
    return {std::string("the loader threw something other than an ImageError: ") + Error.what()};
  }

  // Accepted: the backend loads it where the firmware region has room.
  std::string EfiPath = ScratchDirectory() + "/Input.efi";
  {
    std::ofstream Efi(EfiPath, std::ios::binary | std::ios::trunc);
    Efi.write(reinterpret_cast<const char *>(Data), static_cast<std::streamsize>(Size));
    std::ofstream Map(MapPathOf(EfiPath), std::ios::trunc);
    char Line[128];
    std::snprintf(Line, sizeof(Line), " 0001:00000000  _ModuleEntryPoint  %016llx  input.obj\n",
                  static_cast<unsigned long long>(0x180000000ull + Headers.EntryPoint));
    Map << " Preferred load address is 0000000180000000\n\n  Address         Publics by Value\n\n" << Line;
  }
  try {
    Scenario S = ScenarioFromJson({{"extends", "bare"}});
    VariableStore Variables;
    Board B(S.Board, Variables, EmulatedServicePublisher());
    std::unique_ptr<Image> Loaded = LoadEmulatedImage(EfiPath, B);
    if (Loaded->Symbol("_ModuleEntryPoint") == 0) Found.push_back("the loaded image has no entry point");
  } catch (const ImageError &Error) {
    if (std::string(Error.what()).empty()) Found.push_back("the backend refused an image without a message");
  } catch (const std::exception &Error) {
    Found.push_back(std::string("loading an image the loader accepted threw something other than an ImageError: ") +
                    Error.what());
  }
  return Found;
}

}  // namespace reservemem::hardening
