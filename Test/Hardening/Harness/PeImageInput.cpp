// Arbitrary bytes as ReserveMem.efi: the emulated backend's loader lays the image out or
// refuses it with an ImageError that says why. What it accepts keeps every byte inside the
// image, and loads onto a board (with a linker map that names its entry point).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "Board/Memory.h"
#include "Hardening/Harness/FuzzTargets.h"
#include "Image/ImageInterface.h"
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

// Value as Digits lower-case hex digits, as a linker map writes its numbers.
std::string MapHex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%0*llx", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// A linker map in lld-link's format that belongs to the image, as its linker would have
// written it: each code section as one piece, _ModuleEntryPoint at the entry point, and a
// symbol at every place in code that the image points at.
std::string LinkerMapOf(const LaidOutImage &Laid) {
  const PeHeaders &H = Laid.Headers;
  auto SizeOf = [](const PeSection &S) -> uint64_t { return S.VirtualSize != 0 ? S.VirtualSize : S.RawSize; };
  std::string Map = " Preferred load address is " + MapHex(H.ImageBase, 16) +
                    "\n\n Start         Length     Name                   Class\n";
  for (size_t Index = 0; Index < H.Sections.size(); Index++) {
    const PeSection &S = H.Sections[Index];
    if ((S.Characteristics & 0x20000020u) != 0 && SizeOf(S) != 0) {
      Map += " " + MapHex(Index + 1, 4) + ":00000000 " + MapHex(SizeOf(S), 8) + "H .text CODE\n";
    }
  }
  Map += "\n  Address         Publics by Value              Rva+Base               Lib:Object\n\n";
  auto Symbol = [&](const std::string &Name, uint64_t Rva) {
    for (size_t Index = 0; Index < H.Sections.size(); Index++) {
      const PeSection &S = H.Sections[Index];
      if (Rva >= S.VirtualAddress && Rva < S.VirtualAddress + SizeOf(S)) {
        Map += " " + MapHex(Index + 1, 4) + ":" + MapHex(Rva - S.VirtualAddress, 8) + "       " + Name + " " +
               MapHex(H.ImageBase + Rva, 16) + "     input.obj\n";
        return;
      }
    }
  };
  Symbol("_ModuleEntryPoint", H.EntryPoint);
  for (uint32_t At : Laid.Pointers) {
    uint64_t Value;
    std::memcpy(&Value, Laid.Bytes.data() + At, sizeof(Value));
    if (Value >= H.ImageBase) Symbol("Pointed" + std::to_string(At), Value - H.ImageBase);
  }
  return Map;
}

}  // namespace

Findings RunPeImageInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  Findings Found;
  LaidOutImage AtPreferred;
  try {
    AtPreferred = LayOutPeImage(File, ParsePeHeaders(File).ImageBase);
    CheckLayout(AtPreferred, Found);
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
    std::ofstream(MapPathOf(EfiPath), std::ios::trunc) << LinkerMapOf(AtPreferred);
  }
  try {
    Scenario S = ScenarioFromJson({{"extends", "bare"}});
    VariableStore Variables;
    Board B(S.Board, Variables, EmulatedServicePublisher());
    std::unique_ptr<Image> Loaded = LoadEmulatedImage(EfiPath, B);
    if (Loaded->Symbol(image::kModuleEntryPoint) == 0) Found.push_back("the loaded image has no entry point");
  } catch (const ImageError &Error) {
    if (std::string(Error.what()).empty()) Found.push_back("the backend refused an image without a message");
  } catch (const std::exception &Error) {
    Found.push_back(std::string("loading an image the loader accepted threw something other than an ImageError: ") +
                    Error.what());
  }
  return Found;
}

}  // namespace reservemem::hardening
