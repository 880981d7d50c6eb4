// Whole-file reads through the POSIX calls, so that every failure has an errno to name.
#include "Files/FileReading.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/PrintableText.h"

namespace reservemem {

namespace {

// Opens a path or standard input, inspects it with fstat, then either reads it whole up to a byte
// limit or just proves it readable. OpenForReading hands its descriptor to a Descriptor, which
// releases it on return or throw. A regular file's size is compared with the limit before reading,
// and the read loop checks again as bytes arrive. Refusals leave as FileError.
[[noreturn]] void Fail(const std::string &Path, const std::string &Doing, const std::string &Why) {
  throw FileError(DisplayPath(Path) + ": cannot " + Doing + " the file: " + Why);
}

// Closes the descriptor on every path out.
struct Descriptor {
  int Fd;
  ~Descriptor() {
    // Descriptors 0 to 2 stay open, so reading "-" does not close the process's standard input.
    if (Fd > 2) close(Fd);
  }
};

int OpenForReading(const std::string &Path) {
  if (Path == "-") return STDIN_FILENO;
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Fail(Path, "read", ErrnoText(errno));
  struct stat Info;
  // Opening a directory read-only succeeds, so it has to be caught here; no Descriptor owns Fd
  // yet, hence the explicit close.
  if (fstat(Fd, &Info) == 0 && S_ISDIR(Info.st_mode)) {
    close(Fd);
    Fail(Path, "read", "is a directory");
  }
  return Fd;
}

std::string TooLarge(const std::string &Path, uint64_t Limit) {
  return DisplayPath(Path) + ": the file is larger than " + SizeText(Limit);
}

}  // namespace

std::string DisplayPath(const std::string &Path) { return Path == "-" ? "standard input" : PrintableText(Path); }

std::string ErrnoText(int Error) {
  std::string Text = std::strerror(Error);
  // tolower is undefined for a negative char, hence the unsigned cast.
  if (!Text.empty()) Text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[0])));
  return Text;
}

std::string SizeText(uint64_t Bytes) {
  // Picks the largest unit that divides exactly: 65536 gives "64 KiB", 1536 gives "1536 bytes".
  if (Bytes % (1ull << 20) == 0) return std::to_string(Bytes >> 20) + " MiB";
  if (Bytes % (1ull << 10) == 0) return std::to_string(Bytes >> 10) + " KiB";
  return std::to_string(Bytes) + " bytes";
}

std::string ReadWholeFile(const std::string &Path, uint64_t Limit) { return ReadFileContents(Path, Limit).Bytes; }

FileContents ReadFileContents(const std::string &Path, uint64_t Limit) {
  Descriptor File{OpenForReading(Path)};
  FileContents Contents;
  struct stat Info;
  if (fstat(File.Fd, &Info) == 0 && S_ISREG(Info.st_mode)) {
    if (static_cast<uint64_t>(Info.st_size) > Limit) throw FileError(TooLarge(Path, Limit));
    // Taken from the open descriptor, so a rename of the path cannot mismatch identity and bytes.
    Contents.Identity = FileIdentity{Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim.tv_sec, Info.st_mtim.tv_nsec};
  }
  // Pipes and devices have no size to trust: read one byte past the limit at most.
  std::string &Bytes = Contents.Bytes;
  char Chunk[65536];
  for (;;) {
    ssize_t Got = read(File.Fd, Chunk, sizeof(Chunk));
    if (Got < 0) {
      if (errno == EINTR) continue;
      Fail(Path, "read", ErrnoText(errno));
    }
    if (Got == 0) break;
    Bytes.append(Chunk, static_cast<size_t>(Got));
    // Also catches a regular file that grew after fstat; exactly Limit bytes is accepted.
    if (Bytes.size() > Limit) throw FileError(TooLarge(Path, Limit));
  }
  return Contents;
}

void CheckReadableFile(const std::string &Path, uint64_t Limit) {
  Descriptor File{OpenForReading(Path)};
  struct stat Info;
  if (fstat(File.Fd, &Info) != 0) Fail(Path, "read", ErrnoText(errno));
  if (!S_ISREG(Info.st_mode)) Fail(Path, "read", "not a regular file");
  if (static_cast<uint64_t>(Info.st_size) > Limit) throw FileError(TooLarge(Path, Limit));
  // A file that opens may still fail to read (a path under /proc, say).
  char Byte;
  // An empty file passes, since pread returns 0 at its end.
  if (pread(File.Fd, &Byte, 1, 0) < 0) Fail(Path, "read", ErrnoText(errno));
}

}  // namespace reservemem
