// Where a tool writes an output (a report, a trace, a timeline, a page, a dump) so that none
// is lost without a word: every write is checked, and a regular file is replaced only once
// the whole output is there, so a run that fails leaves the old file as it was.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace reservemem {

class OutputFile {
 public:
  // Opens the output named by Path: "-" is standard output; a regular file, or a path that
  // names nothing yet, is written to a temporary file in the same directory that Commit
  // renames over it; anything else (a FIFO, a device, /dev/fd/N, /dev/stdout) is written in
  // place, never replaced. Throws FileError naming the path and the reason.
  explicit OutputFile(const std::string &Path);
  // An open descriptor as an output (standard error for text that goes there), named
  // Name in messages; it is flushed, never closed.
  OutputFile(int Descriptor, const std::string &Name);
  OutputFile(OutputFile &&) noexcept;
  OutputFile &operator=(OutputFile &&) noexcept;
  // Without Commit the temporary file is removed and the target left as it was.
  ~OutputFile();

  // Where the output is written; after a failed write it is bad, and Commit says why.
  std::ostream &Stream();
  // Flushes and checks everything written, then puts a replaced file in place with the
  // mode of the file it replaces (a new one gets the umask's). Throws FileError naming the
  // output and the reason; the target is then left as it was.
  void Commit();
  // How messages name the output: its path as given, or "standard output".
  const std::string &Name() const;

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace reservemem
