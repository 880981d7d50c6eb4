// The interface every image backend offers: start the image, call a function of it by
// name, unload it. Behaviour tests are written against this interface only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "HostHardware.h"
#include "Uefi.h"

namespace reservemem {

// A load or lookup that cannot be done: missing file, malformed image, unknown symbol.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Image {
 public:
  virtual ~Image() = default;

  // Runs _ModuleEntryPoint(ImageHandle, SystemTable) and returns its status.
  virtual EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) = 0;

  // Calls the named function with up to eight integer or pointer arguments in the
  // firmware calling convention (variadic functions included) and returns RAX.
  virtual uint64_t Call(const std::string &Name, std::initializer_list<uint64_t> Arguments = {}) = 0;

  // Calls a function by address (an interface member the image installed, say).
  virtual uint64_t CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments = {}) = 0;

  // Address of a named function or global of the image; throws ImageError when unknown.
  virtual uint64_t Symbol(const std::string &Name) = 0;

  // Which backend this is ("host" or "efi").
  virtual std::string Kind() const = 0;
};

// Loads the driver's host shared object; every call gives a fresh copy with zeroed globals.
std::unique_ptr<Image> LoadHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware);

// Calls Address with the given arguments in the Microsoft x64 convention.
uint64_t CallMsAbi(uint64_t Address, std::initializer_list<uint64_t> Arguments);

}  // namespace reservemem
