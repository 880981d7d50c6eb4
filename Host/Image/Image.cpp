#include "Image/Image.h"

#include "Board/Board.h"
#include "Image/ImageInterface.h"

namespace reservemem {

EFI_STATUS Image::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Call(image::kModuleEntryPoint,
              {reinterpret_cast<uint64_t>(ImageHandle), reinterpret_cast<uint64_t>(SystemTable)});
}

uint64_t Image::Call(const std::string &Name, std::initializer_list<uint64_t> Arguments) {
  std::optional<uint64_t> Result = CallAddress(Symbol(Name), Arguments);
  if (!Result.has_value()) {
    throw ImageError("the call to " + Name + " ended in a halt");
  }
  return *Result;
}

std::optional<ImageKind> ParseImageKind(const std::string &Text) {
  if (Text == "host") return ImageKind::Host;
  if (Text == "efi") return ImageKind::Efi;
  return std::nullopt;
}

std::string ImageKindName(ImageKind Kind) { return Kind == ImageKind::Host ? "host" : "efi"; }

std::string MapPathOf(const std::string &EfiPath) {
  const std::string Suffix = ".efi";
  bool Efi =
      EfiPath.size() >= Suffix.size() && EfiPath.compare(EfiPath.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
  return (Efi ? EfiPath.substr(0, EfiPath.size() - Suffix.size()) : EfiPath) + ".map";
}

ServiceRegistry::Publisher PublisherFor(ImageKind Kind) {
  return Kind == ImageKind::Efi ? EmulatedServicePublisher() : ServiceRegistry::Publisher();
}

std::unique_ptr<Image> LoadImage(ImageKind Kind, const std::string &Path, Board &B, const EmulationOptions &Options) {
  if (Kind == ImageKind::Efi) {
    return LoadEmulatedImage(Path, B, Options);
  }
  return LendHostImage(Path, Board::HostHardware());
}

}  // namespace reservemem
