// SHA-256 digests: of a file, by which a report names the image that produced it, and of text.
#pragma once

#include <cstddef>
#include <string>

#include "Files/FileReading.h"

namespace reservemem {

// The SHA-256 of Bytes in lower-case hex.
std::string Sha256Hex(const std::string &Bytes);
std::string Sha256Hex(const void *Data, size_t Size);
// Lower-case hex; throws FileError when the file cannot be read.
std::string FileSha256(const std::string &Path);
// The digest of bytes read from a file, kept for as long as that file is unchanged.
std::string ContentsSha256(const FileContents &Contents);

}  // namespace reservemem
