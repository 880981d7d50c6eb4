// The host image backend: the driver built as a shared object, loaded with dlopen.
#include <dlfcn.h>

#include <vector>

#include "Image.h"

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

class HostImage final : public Image {
 public:
  HostImage(void *Handle) : mHandle(Handle) {}
  ~HostImage() override { dlclose(mHandle); }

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

 private:
  void *mHandle;
};

}  // namespace

std::unique_ptr<Image> LoadHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware) {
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

}  // namespace reservemem
