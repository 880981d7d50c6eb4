// The host image backend: the driver built as a shared object, checked and loaded with dlopen.
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Image.h"

#include "Files/FileDigest.h"
#include "Files/FileReading.h"
#include "Image/AddressSanitizer.h"
#include "Image/ImageInterface.h"
#include "Image/PeImage.h"
#include "Text/FirmwareText.h"

namespace reservemem {

// One generic signature serves every function of the image, as a CPU would call it: the
// sanitizer's function-type check does not apply.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
uint64_t
CallMsAbi(uint64_t Address, const uint64_t *Arguments, size_t Count) {
  using Fn = uint64_t(EFIAPI *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  static_assert(kMaxHostArguments == 32);
  if (Count > kMaxHostArguments) {
    throw ImageError("a call takes at most " + std::to_string(kMaxHostArguments) + " arguments");
  }
  // Unused trailing arguments are harmless in this convention: the callee ignores them.
  uint64_t A[kMaxHostArguments] = {};
  for (size_t Index = 0; Index < Count; Index++) {
    A[Index] = Arguments[Index];
  }
  return reinterpret_cast<Fn>(Address)(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11], A[12],
                                       A[13], A[14], A[15], A[16], A[17], A[18], A[19], A[20], A[21], A[22], A[23],
                                       A[24], A[25], A[26], A[27], A[28], A[29], A[30], A[31]);
}

uint64_t CallMsAbi(uint64_t Address, std::initializer_list<uint64_t> Arguments) {
  if (Arguments.size() > 8) {
    throw ImageError("a call into the image takes at most eight arguments");
  }
  return CallMsAbi(Address, Arguments.begin(), Arguments.size());
}

namespace {

struct ByteRange {
  uint8_t *Start;
  size_t Size;
};

using ProgramHeader = ElfW(Phdr);

// The program headers of a loaded object, and the address its virtual addresses count from.
struct LoadedObject {
  std::string Name;
  ElfW(Addr) Base = 0;
  std::vector<ProgramHeader> Segments;
};

LoadedObject LoadedObjectOf(void *Handle) {
  link_map *Map = nullptr;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
    throw ImageError("cannot find the host image's segments");
  }
  struct Search {
    const link_map *Map;
    LoadedObject Object;
  } Found{Map, {Map->l_name, Map->l_addr, {}}};
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Data) -> int {
        auto *S = static_cast<Search *>(Data);
        if (Info->dlpi_addr != S->Map->l_addr || Info->dlpi_name == nullptr ||
            std::strcmp(Info->dlpi_name, S->Map->l_name) != 0) {
          return 0;
        }
        S->Object.Segments.assign(Info->dlpi_phdr, Info->dlpi_phdr + Info->dlpi_phnum);
        return 1;
      },
      &Found);
  if (Found.Object.Segments.empty()) throw ImageError("cannot find the segments of '" + Found.Object.Name + "'");
  return Found.Object;
}

// The bytes of the loaded object that the image can change: its writable PT_LOAD
// segments, less the part the loader makes read-only once relocations are done (RELRO).
std::vector<ByteRange> WritableRanges(void *Handle) {
  const LoadedObject Object = LoadedObjectOf(Handle);
  ElfW(Addr) RelroStart = 0, RelroEnd = 0;
  for (const ProgramHeader &Segment : Object.Segments) {
    if (Segment.p_type == PT_GNU_RELRO) {
      RelroStart = Segment.p_vaddr;
      RelroEnd = RelroStart + Segment.p_memsz;
    }
  }
  std::vector<ByteRange> Ranges;
  for (const ProgramHeader &Segment : Object.Segments) {
    if (Segment.p_type != PT_LOAD || (Segment.p_flags & PF_W) == 0) {
      continue;
    }
    ElfW(Addr) Start = Segment.p_vaddr, End = Segment.p_vaddr + Segment.p_memsz;
    auto Add = [&](ElfW(Addr) From, ElfW(Addr) To) {
      if (From < To) Ranges.push_back({reinterpret_cast<uint8_t *>(Object.Base + From), To - From});
    };
    Add(Start, std::min(End, RelroStart > Start ? RelroStart : Start));
    Add(std::max(Start, RelroEnd), End);
  }
  if (Ranges.empty()) {
    throw ImageError("'" + Object.Name + "' has no writable segment to snapshot");
  }
#ifdef RESERVEMEM_ADDRESS_SANITIZER
  // The sanitizer's red zones around the image's globals are not the image's bytes, and
  // touching them is reported: keep to the runs between them.
  std::vector<ByteRange> Runs;
  for (const ByteRange &R : Ranges) {
    uint8_t *Cursor = R.Start, *End = R.Start + R.Size;
    while (Cursor < End) {
      while (Cursor < End && __asan_address_is_poisoned(Cursor)) Cursor++;
      uint8_t *RunStart = Cursor;
      while (Cursor < End && !__asan_address_is_poisoned(Cursor)) Cursor++;
      if (Cursor > RunStart) Runs.push_back({RunStart, static_cast<size_t>(Cursor - RunStart)});
    }
  }
  return Runs;
#else
  return Ranges;
#endif
}

class HostImage final : public RestorableImage {
 public:
  HostImage(void *Handle, std::string Digest) : mHandle(Handle), mDigest(std::move(Digest)) {}
  ~HostImage() override { dlclose(mHandle); }

  // Copies the writable data as it is now; Restore() puts it back.
  void TakeSnapshot() {
    mRanges = WritableRanges(mHandle);
    mSnapshot.clear();
    for (const ByteRange &R : mRanges) {
      mSnapshot.insert(mSnapshot.end(), R.Start, R.Start + R.Size);
    }
  }

  void Restore() override {
    if (mRanges.empty()) {
      throw ImageError("this host image was loaded without a snapshot");
    }
    const uint8_t *From = mSnapshot.data();
    for (const ByteRange &R : mRanges) {
      std::memcpy(R.Start, From, R.Size);
      From += R.Size;
    }
  }

  // A halt leaves by longjmp from the board (see Board::Halt), so a return is a result.
  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) override {
    return CallMsAbi(Address, Arguments);
  }

  uint64_t Symbol(const std::string &Name) override {
    dlerror();
    void *Address = dlsym(mHandle, Name.c_str());
    if (Address == nullptr) {
      throw ImageError("the image has no symbol named '" + Name + "'");
    }
    return reinterpret_cast<uint64_t>(Address);
  }

  std::string Kind() const override { return "host"; }
  std::optional<std::string> FileDigest() const override { return mDigest; }

  std::optional<SymbolicAddress> SymbolAt(uint64_t Address) const override {
    Dl_info Info{};
    link_map *Map = nullptr;
    if (dladdr1(reinterpret_cast<void *>(Address), &Info, reinterpret_cast<void **>(&Map), RTLD_DL_LINKMAP) == 0 ||
        Info.dli_sname == nullptr || Info.dli_saddr == nullptr) {
      return std::nullopt;
    }
    // Only this image's own symbols count.
    link_map *Own = nullptr;
    if (dlinfo(mHandle, RTLD_DI_LINKMAP, &Own) != 0 || Own != Map) return std::nullopt;
    int Status = 0;
    char *Demangled = abi::__cxa_demangle(Info.dli_sname, nullptr, nullptr, &Status);
    std::string Name = Status == 0 && Demangled != nullptr ? Demangled : Info.dli_sname;
    std::free(Demangled);
    // A C++ name: the function's name without its parameter list.
    if (size_t Paren = Name.find('('); Paren != std::string::npos) Name.resize(Paren);
    return SymbolicAddress{Name, Address - reinterpret_cast<uint64_t>(Info.dli_saddr)};
  }

  std::optional<uint64_t> ImageRelative(uint64_t Address) const override {
    Dl_info Info{};
    link_map *Map = nullptr;
    link_map *Own = nullptr;
    if (dladdr1(reinterpret_cast<void *>(Address), &Info, reinterpret_cast<void **>(&Map), RTLD_DL_LINKMAP) == 0 ||
        dlinfo(mHandle, RTLD_DI_LINKMAP, &Own) != 0 || Own != Map) {
      return std::nullopt;
    }
    // The load bias: the object's own addresses start at 0.
    return Address - Own->l_addr;
  }

 private:
  void *mHandle;
  std::string mDigest;
  std::vector<ByteRange> mRanges;
  std::vector<uint8_t> mSnapshot;
};

// Host images kept loaded for LoadImage, by path: each is lent to one board at a time and
// put back from its snapshot before every boot, which is far cheaper than dlopen.
struct KeptHostImage {
  HOST_HARDWARE_TABLE *Hardware = nullptr;
  std::unique_ptr<HostImage> Image;
  bool Lent = false;
};
std::map<std::string, KeptHostImage> &KeptHostImages() {
  static std::map<std::string, KeptHostImage> Kept;
  return Kept;
}

// A kept image that nobody borrows is unloaded, so that the path can be loaded afresh.
void UnloadKept(const std::string &Path) {
  auto It = KeptHostImages().find(Path);
  if (It != KeptHostImages().end() && !It->second.Lent) KeptHostImages().erase(It);
}

// Refuses a file that the dynamic loader would map past its end (touching such a page is
// SIGBUS, not an error dlopen returns: a build cut short, say) or cannot load here.
void CheckElfSharedObject(const std::string &Bytes) {
  ElfW(Ehdr) Header;
  if (Bytes.size() < sizeof(Header)) {
    throw ImageError("not an ELF file: it is " + std::to_string(Bytes.size()) +
                     " bytes long, shorter than an ELF header");
  }
  std::memcpy(&Header, Bytes.data(), sizeof(Header));
  if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0) throw ImageError("not an ELF file: no ELF signature");
  if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB ||
      Header.e_machine != EM_X86_64) {
    throw ImageError("not a 64-bit little-endian x86-64 ELF object");
  }
  if (Header.e_type != ET_DYN) throw ImageError("not a shared object (ELF type " + std::to_string(Header.e_type) + ")");
  if (Header.e_phentsize != sizeof(ProgramHeader) || Header.e_phnum == 0 || Header.e_phnum == PN_XNUM ||
      Header.e_phoff > Bytes.size() ||
      uint64_t{Header.e_phnum} * sizeof(ProgramHeader) > Bytes.size() - Header.e_phoff) {
    throw ImageError("its program header table is malformed or lies past the end of the file");
  }
  for (ElfW(Half) Index = 0; Index < Header.e_phnum; Index++) {
    ProgramHeader Segment;
    std::memcpy(&Segment, Bytes.data() + Header.e_phoff + Index * sizeof(Segment), sizeof(Segment));
    if (Segment.p_offset > Bytes.size() || Segment.p_filesz > Bytes.size() - Segment.p_offset) {
      throw ImageError("segment " + std::to_string(Index) + " (file bytes " + UpperHexString(Segment.p_offset) +
                       " to " + UpperHexString(Segment.p_offset + Segment.p_filesz) +
                       ") lies past the end of the file, which is " + std::to_string(Bytes.size()) +
                       " bytes long: the file is cut short");
    }
    if (Segment.p_type == PT_LOAD && Segment.p_filesz > Segment.p_memsz) {
      throw ImageError("segment " + std::to_string(Index) + " holds more bytes in the file than in memory");
    }
  }
}

// Whether the two runs hold the same bytes. A plain loop, left alone by the sanitizer: the
// loaded object's read-only data holds the red zones of its constant globals.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
bool SameBytes(const uint8_t *Loaded, const uint8_t *File, size_t Size) {
  uint8_t Differ = 0;
  for (size_t Index = 0; Index < Size; Index++) Differ |= static_cast<uint8_t>(Loaded[Index] ^ File[Index]);
  return Differ == 0;
}

// Whether every read-only segment the dynamic loader mapped holds the bytes of File: it
// opened the path afresh, and the file may have been replaced since it was read.
bool LoadedFrom(void *Handle, const std::string &File) {
  const LoadedObject Object = LoadedObjectOf(Handle);
  for (const ProgramHeader &Segment : Object.Segments) {
    if (Segment.p_type != PT_LOAD || (Segment.p_flags & PF_W) != 0) continue;
    if (Segment.p_offset > File.size() || Segment.p_filesz > File.size() - Segment.p_offset ||
        !SameBytes(reinterpret_cast<const uint8_t *>(Object.Base + Segment.p_vaddr),
                   reinterpret_cast<const uint8_t *>(File.data()) + Segment.p_offset, Segment.p_filesz)) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<HostImage> LoadHostObject(const std::string &Path, HOST_HARDWARE_TABLE *Hardware) {
  UnloadKept(Path);
  // dlopen looks a name without a slash up on the library path; here it names a file in the
  // working directory, as it does for every other tool.
  const std::string Name = Path.find('/') == std::string::npos ? "./" + Path : Path;
  FileContents File;
  try {
    File = ReadFileContents(Name, kBinaryFileLimit);
    CheckElfSharedObject(File.Bytes);
  } catch (const FileError &Error) {
    throw ImageError(Error.what());
  } catch (const ImageError &Error) {
    throw ImageError("cannot load host image '" + Path + "': " + Error.what());
  }
  // RTLD_LOCAL keeps the driver's symbols out of the process's global scope, so two
  // images never bind to each other.
  void *Handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char *Why = dlerror();
    throw ImageError("cannot load host image '" + Path + "': " + (Why != nullptr ? Why : "unknown error"));
  }
  auto *Table = static_cast<HOST_HARDWARE_TABLE **>(dlsym(Handle, image::kHostHardwareTable));
  if (Table == nullptr) {
    dlclose(Handle);
    throw ImageError("'" + Path + "' is not a host build of the driver (no gHostHardware)");
  }
  if (*Table != nullptr) {
    // Still set from a previous load: the object was not unloaded, so its globals are stale.
    dlclose(Handle);
    throw ImageError("'" + Path + "' is still loaded; a fresh image cannot be had");
  }
  if (!LoadedFrom(Handle, File.Bytes)) {
    dlclose(Handle);
    throw ImageError("cannot load host image '" + Path + "': the file changed while it was being loaded");
  }
  *Table = Hardware;
  return std::make_unique<HostImage>(Handle, ContentsSha256(File));
}

// The kept image, lent out: as freshly loaded for the borrower, returned when it goes.
class LentHostImage final : public Image {
 public:
  LentHostImage(KeptHostImage &Kept) : mKept(Kept) { mKept.Lent = true; }
  ~LentHostImage() override { mKept.Lent = false; }
  std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) override {
    return mKept.Image->CallAddress(Address, Arguments);
  }
  uint64_t Symbol(const std::string &Name) override { return mKept.Image->Symbol(Name); }
  std::string Kind() const override { return "host"; }
  std::optional<SymbolicAddress> SymbolAt(uint64_t Address) const override { return mKept.Image->SymbolAt(Address); }
  std::optional<std::string> FileDigest() const override { return mKept.Image->FileDigest(); }
  std::optional<uint64_t> ImageRelative(uint64_t Address) const override { return mKept.Image->ImageRelative(Address); }

 private:
  KeptHostImage &mKept;
};

}  // namespace

std::unique_ptr<Image> LendHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware) {
  auto It = KeptHostImages().find(Path);
  if (It != KeptHostImages().end() && It->second.Hardware != Hardware && !It->second.Lent) {
    KeptHostImages().erase(It);
    It = KeptHostImages().end();
  }
  if (It == KeptHostImages().end()) {
    std::unique_ptr<HostImage> Loaded = LoadHostObject(Path, Hardware);
    Loaded->TakeSnapshot();
    It = KeptHostImages().emplace(Path, KeptHostImage{Hardware, std::move(Loaded), false}).first;
  } else if (It->second.Lent) {
    throw ImageError("'" + Path + "' is still loaded; a fresh image cannot be had");
  } else {
    It->second.Image->Restore();
  }
  return std::make_unique<LentHostImage>(It->second);
}

std::unique_ptr<Image> LoadHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware) {
  return LoadHostObject(Path, Hardware);
}

std::unique_ptr<RestorableImage> LoadRestorableHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware) {
  std::unique_ptr<HostImage> Loaded = LoadHostObject(Path, Hardware);
  Loaded->TakeSnapshot();
  return Loaded;
}

}  // namespace reservemem
