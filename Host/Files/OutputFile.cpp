// Outputs through the POSIX calls, so that every failure has an errno to name: a buffer
// over a descriptor, and for a regular file a temporary beside it renamed on success.
#include "Files/OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/FileReading.h"
#include "Files/PrintableText.h"

namespace reservemem {

namespace {

// A stream buffer that writes to a descriptor and keeps the first error: once a write has
// failed every later one fails too, so the stream stays bad.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int Fd) : mFd(Fd), mBuffer(64 << 10) {
    setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
  }
  // errno of the first write that failed, or 0.
  int Error() const { return mError; }
  bool Drain() {
    bool Ok = WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
    return Ok;
  }

 protected:
  int_type overflow(int_type Char) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(Char, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(Char);
      pbump(1);
    }
    return traits_type::not_eof(Char);
  }
  std::streamsize xsputn(const char *Data, std::streamsize Size) override {
    // Whatever does not fit in the buffer goes straight to the descriptor.
    if (Size <= epptr() - pptr()) {
      traits_type::copy(pptr(), Data, static_cast<size_t>(Size));
      pbump(static_cast<int>(Size));
      return Size;
    }
    if (!Drain() || !WriteAll(Data, static_cast<size_t>(Size))) return 0;
    return Size;
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool WriteAll(const char *Data, size_t Size) {
    if (mError != 0) return false;
    while (Size != 0) {
      ssize_t Put = write(mFd, Data, Size);
      if (Put < 0 && errno == EINTR) continue;
      if (Put <= 0) {
        mError = Put < 0 ? errno : EIO;
        return false;
      }
      Data += Put;
      Size -= static_cast<size_t>(Put);
    }
    return true;
  }

  int mFd;
  int mError = 0;
  std::vector<char> mBuffer;
};

// Paths under these name descriptors and devices (/dev/fd/3, /dev/stdout, /proc/self/fd/1):
// a file behind one was opened by someone else, who expects it written where it is.
bool NamesADescriptor(const std::string &Path) { return Path.rfind("/dev/", 0) == 0 || Path.rfind("/proc/", 0) == 0; }

std::string DirectoryOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseNameOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// A new file beside Target, named after it; the umask decides its mode.
int CreateTemporary(const std::string &Target, std::string *Temporary) {
  static std::mt19937_64 Names{std::random_device{}()};
  const std::string Stem = DirectoryOf(Target) + "/." + BaseNameOf(Target) + ".";
  for (int Attempt = 0;; Attempt++) {
    *Temporary = Stem + std::to_string(Names() % 1000000000) + ".tmp";
    int Fd = open(Temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd >= 0 || errno != EEXIST || Attempt == 100) return Fd;
  }
}

}  // namespace

struct OutputFile::State {
  std::string Name;  // how messages name it
  int Fd = -1;
  bool Owned = false;  // closed here
  std::string Target;  // the file renamed over; empty when written in place
  std::string Temporary;
  bool Committed = false;
  DescriptorBuffer Buffer;
  std::ostream Out;

  State(std::string NameIn, int FdIn) : Name(std::move(NameIn)), Fd(FdIn), Buffer(FdIn), Out(&Buffer) {}

  [[noreturn]] void Fail(int Error) {
    throw FileError(Name + (Owned ? ": cannot write the file: " : ": cannot write: ") + ErrnoText(Error));
  }

  void Discard() {
    if (Owned && Fd >= 0) close(Fd);
    Fd = -1;
    if (!Temporary.empty()) unlink(Temporary.c_str());
    Temporary.clear();
  }
};

OutputFile::OutputFile(const std::string &Path) {
  if (Path == "-") {
    mState = std::make_unique<State>("standard output", STDOUT_FILENO);
    return;
  }
  const std::string Name = PrintableText(Path);
  const auto Refuse = [&](int Error) -> void {
    throw FileError(Name + ": cannot write the file: " + ErrnoText(Error));
  };
  struct stat Info;
  const bool Exists = stat(Path.c_str(), &Info) == 0;
  if (!Exists && errno != ENOENT) Refuse(errno);
  if (Exists && S_ISDIR(Info.st_mode)) throw FileError(Name + ": cannot write the file: is a directory");
  struct stat Link;
  const bool Dangling = !Exists && lstat(Path.c_str(), &Link) == 0;
  if ((Exists && !S_ISREG(Info.st_mode)) || Dangling || NamesADescriptor(Path)) {
    int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (Fd < 0) Refuse(errno);
    mState = std::make_unique<State>(Name, Fd);
    mState->Owned = true;
    return;
  }
  // A regular file is replaced where it really is, not the link that names it; one that
  // cannot be written now would not be written at the end either.
  std::string Target = Path;
  if (Exists) {
    if (access(Path.c_str(), W_OK) != 0) Refuse(errno);
    char *Real = realpath(Path.c_str(), nullptr);
    if (Real == nullptr) Refuse(errno);
    Target = Real;
    std::free(Real);
  }
  std::string Temporary;
  int Fd = CreateTemporary(Target, &Temporary);
  if (Fd < 0) Refuse(errno);
  mState = std::make_unique<State>(Name, Fd);
  mState->Owned = true;
  mState->Target = Target;
  mState->Temporary = Temporary;
  if (Exists && fchmod(Fd, Info.st_mode & 07777) != 0) {
    int Error = errno;
    mState->Discard();
    Refuse(Error);
  }
}

OutputFile::OutputFile(int Descriptor, const std::string &Name) : mState(std::make_unique<State>(Name, Descriptor)) {}

OutputFile::OutputFile(OutputFile &&) noexcept = default;
OutputFile &OutputFile::operator=(OutputFile &&) noexcept = default;

OutputFile::~OutputFile() {
  if (mState != nullptr && !mState->Committed) mState->Discard();
}

std::ostream &OutputFile::Stream() { return mState->Out; }

const std::string &OutputFile::Name() const { return mState->Name; }

void OutputFile::Commit() {
  State &S = *mState;
  if (S.Committed) return;
  const auto Fail = [&](int Error) {
    S.Discard();
    S.Fail(Error);
  };
  if (!S.Buffer.Drain()) Fail(S.Buffer.Error());
  if (S.Out.fail()) Fail(S.Buffer.Error() != 0 ? S.Buffer.Error() : EIO);
  if (!S.Temporary.empty() && fsync(S.Fd) != 0) Fail(errno);
  if (S.Owned) {
    int Fd = S.Fd;
    S.Fd = -1;
    if (close(Fd) != 0) Fail(errno);
  }
  if (!S.Temporary.empty()) {
    if (rename(S.Temporary.c_str(), S.Target.c_str()) != 0) Fail(errno);
    S.Temporary.clear();
  }
  S.Committed = true;
}

}  // namespace reservemem
