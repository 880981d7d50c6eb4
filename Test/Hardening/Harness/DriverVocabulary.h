// The words the driver itself knows: every UCS-2 string literal in its image (attribute
// names and values, variable names), so that generated boards speak its language.
#pragma once

#include <string>
#include <vector>

namespace reservemem::hardening {

// Read once from the image file; sorted, without duplicates.
const std::vector<std::string> &DriverVocabulary(const std::string &ImagePath);

}  // namespace reservemem::hardening
