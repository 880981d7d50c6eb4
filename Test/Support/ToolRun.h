// Runs one of the built tools as a process, the way a shell or a CI job does, and keeps
// its exit status and both outputs.
#pragma once

#include <optional>
#include <string>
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
};
ToolRun RunTool(const std::string &Tool, const std::vector<std::string> &Arguments, const ToolSettings &Settings);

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
