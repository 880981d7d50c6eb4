// Names where in the image a breakpoint or a halt happened, by function and offset, in a
// form every run of the same image shares.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "Board/Board.h"
#include "Image/Image.h"

namespace reservemem {

// Where in the image a breakpoint or a halt happened: {function, offset, address} with
// "via" naming the CPU primitive it went through, whose caller the site then is (address
// and offset are that caller's return address); address is image-relative (the same in
// every run); function and offset are null where no symbol covers the address; a site
// outside the image under emulation has a null address and "boardAddress"; nothing when
// the host image's stack holds none of its frames.
std::optional<nlohmann::json> CodeSiteJson(const CodeSite &Site, const Image &I);

}  // namespace reservemem
