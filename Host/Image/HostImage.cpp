// The host image backend: the driver built as a shared object, loaded with dlopen.
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Image.h"

#include "Image/AddressSanitizer.h"

namespace reservemem {

// One generic signature serves every function of the image, as a CPU would call it: the
// sanitizer's function-type check does not apply.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
uint64_t CallMsAbi(uint64_t Address, const uint64_t *Arguments, size_t Count) {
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
  return reinterpret_cast<Fn>(Address)(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11],
                                       A[12], A[13], A[14], A[15], A[16], A[17], A[18], A[19], A[20], A[21], A[22],
                                       A[23], A[24], A[25], A[26], A[27], A[28], A[29], A[30], A[31]);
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

// The bytes of the loaded object that the image can change: its writable PT_LOAD
// segments, less the part the loader makes read-only once relocations are done (RELRO).
std::vector<ByteRange> WritableRanges(void *Handle) {
  link_map *Map = nullptr;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
    throw ImageError("cannot find the host image's segments");
  }
  struct Search {
    ElfW(Addr) Base;
    const char *Name;
    std::vector<ByteRange> Ranges;
  } Found{Map->l_addr, Map->l_name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Data) -> int {
        auto *S = static_cast<Search *>(Data);
        if (Info->dlpi_addr != S->Base || Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, S->Name) != 0) {
          return 0;
        }
        ElfW(Addr) RelroStart = 0, RelroEnd = 0;
        for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
          if (Info->dlpi_phdr[Index].p_type == PT_GNU_RELRO) {
            RelroStart = Info->dlpi_phdr[Index].p_vaddr;
            RelroEnd = RelroStart + Info->dlpi_phdr[Index].p_memsz;
          }
        }
        for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
          const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
          if (Segment.p_type != PT_LOAD || (Segment.p_flags & PF_W) == 0) {
            continue;
          }
          ElfW(Addr) Start = Segment.p_vaddr, End = Segment.p_vaddr + Segment.p_memsz;
          auto Add = [&](ElfW(Addr) From, ElfW(Addr) To) {
            if (From < To) S->Ranges.push_back({reinterpret_cast<uint8_t *>(S->Base + From), To - From});
          };
          Add(Start, std::min(End, RelroStart > Start ? RelroStart : Start));
          Add(std::max(Start, RelroEnd), End);
        }
        return 1;
      },
      &Found);
  if (Found.Ranges.empty()) {
    throw ImageError(std::string("'") + Map->l_name + "' has no writable segment to snapshot");
  }
#ifdef RESERVEMEM_ADDRESS_SANITIZER
  // The sanitizer's red zones around the image's globals are not the image's bytes, and
  // touching them is reported: keep to the runs between them.
  std::vector<ByteRange> Runs;
  for (const ByteRange &R : Found.Ranges) {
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
  return Found.Ranges;
#endif
}

class HostImage final : public RestorableImage {
 public:
  HostImage(void *Handle) : mHandle(Handle) {}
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

std::unique_ptr<HostImage> LoadHostObject(const std::string &Path, HOST_HARDWARE_TABLE *Hardware) {
  UnloadKept(Path);
  // RTLD_LOCAL keeps the driver's symbols out of the process's global scope, so two
  // images never bind to each other.
  void *Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char *Why = dlerror();
    throw ImageError("cannot load host image '" + Path + "': " + (Why != nullptr ? Why : "unknown error"));
  }
  auto *Table = static_cast<HOST_HARDWARE_TABLE **>(dlsym(Handle, "gHostHardware"));
  if (Table == nullptr) {
    dlclose(Handle);
    throw ImageError("'" + Path + "' is not a host build of the driver (no gHostHardware)");
  }
  if (*Table != nullptr) {
    // Still set from a previous load: the object was not unloaded, so its globals are stale.
    dlclose(Handle);
    throw ImageError("'" + Path + "' is still loaded; a fresh image cannot be had");
  }
  *Table = Hardware;
  return std::make_unique<HostImage>(Handle);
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
