// The SHA-256 of a file, by which a report names the image that produced it.
#pragma once

#include <string>

namespace reservemem {

// Lower-case hex; throws FileError when the file cannot be read.
std::string FileSha256(const std::string &Path);

}  // namespace reservemem
