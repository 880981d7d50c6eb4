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
uint64_t CallMsAbi(uint64_t Address, std::initializer_list<uint64_t> Arguments) {
  using Fn = uint64_t(EFIAPI *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  if (Arguments.size() > 8) {
    throw ImageError("a call into the image takes at most eight arguments");
  }
  // Unused trailing arguments are harmless in this convention: the callee ignores them.
  uint64_t A[8] = {};
  size_t Index = 0;
  for (uint64_t Argument : Arguments) {
    A[Index++] = Argument;
  }
  return reinterpret_cast<Fn>(Address)(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7]);
}

namespace {

class HostImage final : public Image {
 public:
  HostImage(void *Handle) : mHandle(Handle) {}
  ~HostImage() override { dlclose(mHandle); }

  EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override {
    return Call("_ModuleEntryPoint", {reinterpret_cast<uint64_t>(ImageHandle), reinterpret_cast<uint64_t>(SystemTable)});
  }

  uint64_t Call(const std::string &Name, std::initializer_list<uint64_t> Arguments) override {
    return CallMsAbi(Symbol(Name), Arguments);
  }

  uint64_t CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments) override {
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
