// The interface every image backend offers: start the image, call a function of it by
// name, unload it. Behaviour tests are written against this interface only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Board/Services.h"
#include "HostHardware.h"
#include "Uefi.h"

namespace reservemem {

class Board;

// A load or lookup that cannot be done: missing file, malformed image, unknown symbol.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Image {
 public:
  virtual ~Image() = default;

  // Runs _ModuleEntryPoint(ImageHandle, SystemTable) and returns its status; throws
  // ImageError when the image halts instead.
  EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

  // Calls the named function with up to eight integer or pointer arguments in the
  // firmware calling convention (variadic functions included) and returns RAX; throws
  // ImageError when the image halts instead.
  uint64_t Call(const std::string &Name, std::initializer_list<uint64_t> Arguments = {});

  // Calls a function by address (an interface member the image installed, say); nothing
  // when the call ended in a halt (a dead loop, or a fault of the emulated processor).
  virtual std::optional<uint64_t> CallAddress(uint64_t Address, std::initializer_list<uint64_t> Arguments = {}) = 0;

  // Address of a named function or global of the image; throws ImageError when unknown.
  virtual uint64_t Symbol(const std::string &Name) = 0;

  // Which backend this is ("host" or "efi").
  virtual std::string Kind() const = 0;

  // The function of the image that holds Address and the offset into it; nothing when no
  // symbol of the image covers it.
  struct SymbolicAddress {
    std::string Function;
    uint64_t Offset = 0;
  };
  virtual std::optional<SymbolicAddress> SymbolAt(uint64_t Address) const {
    (void)Address;
    return std::nullopt;
  }
  // Address as an offset from the image's base, the same in every load of it (an RVA: the
  // image's map less its preferred base, or what nm and addr2line give for the shared
  // object); nothing when Address is not in the image.
  virtual std::optional<uint64_t> ImageRelative(uint64_t Address) const {
    (void)Address;
    return std::nullopt;
  }

  // The SHA-256 (lower-case hex) of the file whose bytes this image runs: how a report
  // names the build that booted. Nothing for an image that was not loaded from a file.
  virtual std::optional<std::string> FileDigest() const { return std::nullopt; }

  // Guest instructions run so far, where the backend counts them.
  virtual std::optional<uint64_t> Instructions() const { return std::nullopt; }
};

enum class ImageKind { Host, Efi };
// "host" or "efi"; nothing for anything else.
std::optional<ImageKind> ParseImageKind(const std::string &Text);
std::string ImageKindName(ImageKind Kind);

// Loads the driver's host shared object; every call gives a fresh copy with zeroed globals.
// The file is checked before the dynamic loader maps it (an ELF shared object for x86-64,
// every segment inside the file), a path without a slash names a file in the working
// directory (never one on the library path), and the code that runs is the code of the
// bytes that were checked and hashed. Throws ImageError naming the path.
std::unique_ptr<Image> LoadHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware);

// A host image that is loaded once and put back to its just-loaded state between boots,
// which is far cheaper than unloading and loading it again (fuzzing boots thousands).
class RestorableImage : public Image {
 public:
  // Writes every writable byte of the image back as it was right after the load.
  virtual void Restore() = 0;
};
std::unique_ptr<RestorableImage> LoadRestorableHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware);
// The host image as freshly loaded, from one copy the process keeps loaded and puts back
// from its snapshot for every borrower (one at a time; a second borrower is refused as a
// second load is). Loading the same path afresh unloads the kept copy first.
std::unique_ptr<Image> LendHostImage(const std::string &Path, HOST_HARDWARE_TABLE *Hardware);

// Calls Address with the given arguments in the Microsoft x64 convention.
uint64_t CallMsAbi(uint64_t Address, std::initializer_list<uint64_t> Arguments);
// The same with up to kMaxHostArguments arguments (a variadic service's pairs, say).
constexpr size_t kMaxHostArguments = 32;
uint64_t CallMsAbi(uint64_t Address, const uint64_t *Arguments, size_t Count);

struct EmulationOptions {
  // Basic blocks the image may run without touching hardware or firmware before it
  // counts as a dead loop (a whole boot runs about 400 thousand blocks).
  uint64_t QuietBlockBudget = 1ull << 24;
  // Basic blocks one call from the board may run at all, so that a loop that polls a
  // device for ever ends too.
  uint64_t BlockBudget = 1ull << 30;
  // Counts every guest instruction (slower); Instructions() is empty otherwise.
  bool CountInstructions = false;
};

// The publisher a board must be built with for an emulated image to run on it: every
// service becomes a one-byte slot on the emulator's thunk page.
ServiceRegistry::Publisher EmulatedServicePublisher();
// Loads ReserveMem.efi (and the linker map beside it, NAME.map) into B's firmware region
// and runs it under CPU emulation against B. Throws ImageError naming the file and the
// fault of a malformed image or a map that does not belong to it (the checks of
// Image/EfiImageChecks.h), or when B was built without EmulatedServicePublisher().
std::unique_ptr<Image> LoadEmulatedImage(const std::string &EfiPath, Board &B, const EmulationOptions &Options = {});
// The linker map of an image: NAME.map beside NAME.efi.
std::string MapPathOf(const std::string &EfiPath);

// The publisher a board needs for an image of this kind (empty for the host image).
ServiceRegistry::Publisher PublisherFor(ImageKind Kind);
// The driver as either backend, on B (which must have been built with PublisherFor(Kind));
// the host image is lent from the copy the process keeps (LendHostImage).
std::unique_ptr<Image> LoadImage(ImageKind Kind, const std::string &Path, Board &B,
                                 const EmulationOptions &Options = {});

}  // namespace reservemem
