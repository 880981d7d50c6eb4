// SHA-256 digests: of a file, by which a report names the image that produced it, and of text.
#pragma once

#include <string>

namespace reservemem {

// The SHA-256 of Bytes in lower-case hex.
std::string Sha256Hex(const std::string &Bytes);
// Lower-case hex; throws FileError when the file cannot be read.
std::string FileSha256(const std::string &Path);

}  // namespace reservemem
