// Reading the files the tools are given (scenarios, images, linker maps, window dumps) with
// a size limit: a path that cannot be read as a file is refused with one line naming the
// path and the reason, never with a stream exception.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace reservemem {

// A path that cannot be read (or written) as a file: "PATH: cannot read the file: is a directory".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint64_t kScenarioFileLimit = 16ull << 20;
// Images, linker maps and log-window dumps.
inline constexpr uint64_t kBinaryFileLimit = 64ull << 20;

// The whole file, or standard input for "-"; throws FileError for a missing path, a
// directory, a read that fails, or more than Limit bytes.
std::string ReadWholeFile(const std::string &Path, uint64_t Limit);
// What tells one file's contents from another's: while a regular file keeps its device,
// inode, size and modification time, it holds the same bytes.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  auto operator<=>(const FileIdentity &) const = default;
};
// A file as ReadWholeFile reads it, with the identity of the file those bytes came from
// (nothing for a pipe or a device).
struct FileContents {
  std::string Bytes;
  std::optional<FileIdentity> Identity;
};
FileContents ReadFileContents(const std::string &Path, uint64_t Limit);
// Throws FileError unless Path opens for reading as a file of at most Limit bytes (for a
// file that another library reads, such as a shared object).
void CheckReadableFile(const std::string &Path, uint64_t Limit);
// How messages name a path: "standard input" for "-", bytes that are not UTF-8 escaped
// (PrintableText).
std::string DisplayPath(const std::string &Path);
// strerror's text with a lower-case first letter, to follow "cannot read the file: ".
std::string ErrnoText(int Error);
// "16 MiB".
std::string SizeText(uint64_t Bytes);

}  // namespace reservemem
