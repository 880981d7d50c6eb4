// Runs one of the built tools as a process, the way a shell or a CI job does, and keeps
// its exit status and both outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reservemem::test {

struct ToolRun {
  int Status = -1;  // the exit status; 128 + N after signal N
  std::string Out;
  std::string Err;
};

// Where a run differs from a shell's plain one, for runs whose outputs must fail.
struct ToolSurroundings {
  const char *StandardOutput = nullptr;  // a path opened for writing instead of the kept output
  const char *StandardError = nullptr;
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so a write past it fails with EFBIG.
  std::optional<uint64_t> FileSizeLimit;
};

// The path of a tool of this build (reservemem-sim, logwindow-decode, efi-image-check).
std::string ToolPath(const std::string &Tool);
// Runs the tool with Arguments, standard input from Input (or empty).
ToolRun RunTool(const std::string &Tool, const std::vector<std::string> &Arguments,
                const std::optional<std::string> &Input = std::nullopt, const ToolSurroundings &Surroundings = {});

// A whole file's bytes ("" for one that cannot be read).
std::string ReadFile(const std::string &Path);
// Text with each mark replaced by its value, in order ({"@D", the scratch directory}, say).
std::string ReplaceMarks(std::string Text, const std::vector<std::pair<std::string, std::string>> &Marks);

// A fresh directory for one test's files, removed with the object.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string &Path() const { return mPath; }
  // Writes a file in the directory and returns its path.
  std::string Write(const std::string &Name, const std::string &Bytes) const;

 private:
  std::string mPath;
};

}  // namespace reservemem::test
