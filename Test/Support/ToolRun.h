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

// The path of a tool of this build (reservemem-sim, logwindow-decode, efi-image-check).
std::string ToolPath(const std::string &Tool);
// Runs the tool with Arguments, standard input from Input (or empty).
ToolRun RunTool(const std::string &Tool, const std::vector<std::string> &Arguments,
                const std::optional<std::string> &Input = std::nullopt);
// Where and how else a tool runs.
struct ToolSettings {
  std::optional<std::string> Input;      // standard input (empty without)
  std::string Directory;                 // the working directory (the test's without)
  std::vector<std::string> Environment;  // NAME=VALUE, over the test's own
  std::string Output;                    // a file standard output goes to, instead of ToolRun::Out
  std::string ErrorOutput;               // a file standard error goes to, instead of ToolRun::Err
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so a write past it fails with EFBIG.
  std::optional<uint64_t> FileSizeLimit;
};
ToolRun RunTool(const std::string &Tool, const std::vector<std::string> &Arguments, const ToolSettings &Settings);

// A whole file's bytes ("" for one that cannot be read).
std::string ReadFile(const std::string &Path);
// Text with each mark replaced by its value, in order ({"@D", the scratch directory}, say).
std::string ReplaceMarks(std::string Text, const std::vector<std::pair<std::string, std::string>> &Marks);
// Text with "@D" (the directory Scratch), "@B" (the build) and "@S" (Scenarios/) written
// out, wherever they stand.
std::string ExpandPaths(std::string Text, const std::string &Scratch);
// A command line split at spaces, each word expanded as ExpandPaths does.
std::vector<std::string> ToolArguments(const std::string &Words, const std::string &Scratch);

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
