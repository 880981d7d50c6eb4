#include "Run/CodeSites.h"

#include <string>

#include "Image/ImageInterface.h"
#include "Text/FirmwareText.h"

namespace reservemem {

using json = nlohmann::json;

namespace {

// The CPU primitives a breakpoint or a dead loop goes through. Their place says little; a
// site inside one is named by the function that called it, with the primitive as "via".
bool IsCpuPrimitive(const std::string &Function) {
  return Function == image::kCpuBreakpoint || Function == image::kCpuSpinForever;
}

// A site by its function and offset and its place in the image, which every load of the
// image shares (a host address would move with each run); a site outside the image (a
// fault under emulation) gives the board's address instead.
json NamedSite(const Image &I, const std::optional<Image::SymbolicAddress> &Symbol, uint64_t Address,
               const std::string &Via) {
  json Site = {{"function", Symbol ? json(Symbol->Function) : json(nullptr)},
               {"offset", Symbol ? json(Symbol->Offset) : json(nullptr)}};
  if (std::optional<uint64_t> Relative = I.ImageRelative(Address)) {
    Site["address"] = HexString(*Relative);
  } else {
    Site["address"] = nullptr;
    Site["boardAddress"] = HexString(Address);
  }
  if (!Via.empty()) Site["via"] = Via;
  return Site;
}

}  // namespace

std::optional<json> CodeSiteJson(const CodeSite &Site, const Image &I) {
  std::string Via = Site.Primitive != nullptr ? Site.Primitive : "";
  if (Site.Instruction != 0) {
    std::optional<Image::SymbolicAddress> At = I.SymbolAt(Site.Instruction);
    if (!At || !IsCpuPrimitive(At->Function) || Site.Returns[0] == 0) return NamedSite(I, At, Site.Instruction, "");
    // The emulated primitives are frameless: the return address at RSP is their caller's.
    Via = At->Function;
    std::optional<Image::SymbolicAddress> Caller = I.SymbolAt(Site.Returns[0] - 1);
    if (!Caller) return NamedSite(I, At, Site.Instruction, "");
    Caller->Offset++;
    return NamedSite(I, Caller, Site.Returns[0], Via);
  }
  // A stack: the board's own frames are not the image's, and a primitive's frame names it.
  for (uint64_t Return : Site.Returns) {
    if (Return == 0) break;
    std::optional<Image::SymbolicAddress> Caller = I.SymbolAt(Return - 1);
    if (!Caller) continue;
    if (IsCpuPrimitive(Caller->Function)) {
      Via = Caller->Function;
      continue;
    }
    Caller->Offset++;  // the return address, in the call's function
    return NamedSite(I, Caller, Return, Via);
  }
  return std::nullopt;
}

}  // namespace reservemem
