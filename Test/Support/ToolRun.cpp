// Tools run through fork and exec, their outputs gathered through files so that neither
// pipe can fill while the other is read.
#include "Support/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/Schemas.h"

namespace reservemem::test {

std::string ReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

std::string ReplaceMarks(std::string Text, const std::vector<std::pair<std::string, std::string>> &Marks) {
  for (const auto &[Mark, Value] : Marks) {
    for (size_t At = Text.find(Mark); At != std::string::npos; At = Text.find(Mark, At + Value.size())) {
      Text.replace(At, Mark.size(), Value);
    }
  }
  return Text;
}

std::string ToolPath(const std::string &Tool) { return std::string(RESERVEMEM_BUILD_DIR) + "/Tools/" + Tool; }

ToolRun RunTool(const std::string &Tool, const std::vector<std::string> &Arguments,
                const std::optional<std::string> &Input, const ToolSurroundings &Surroundings) {
  ScratchDirectory Files;
  std::string In = Files.Write("stdin", Input.value_or(""));
  std::string Out = Files.Path() + "/stdout", Err = Files.Path() + "/stderr";
  std::string Program = ToolPath(Tool);
  std::vector<char *> Argv;
  Argv.push_back(Program.data());
  std::vector<std::string> Copies = Arguments;
  for (std::string &Argument : Copies) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);

  pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    int InFd = open(In.c_str(), O_RDONLY);
    const char *OutPath = Surroundings.StandardOutput != nullptr ? Surroundings.StandardOutput : Out.c_str();
    const char *ErrPath = Surroundings.StandardError != nullptr ? Surroundings.StandardError : Err.c_str();
    int OutFd = open(OutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int ErrFd = open(ErrPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (InFd < 0 || OutFd < 0 || ErrFd < 0 || dup2(InFd, 0) < 0 || dup2(OutFd, 1) < 0 || dup2(ErrFd, 2) < 0) _exit(125);
    if (Surroundings.FileSizeLimit.has_value()) {
      struct rlimit Limit = {*Surroundings.FileSizeLimit, *Surroundings.FileSizeLimit};
      if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &Limit) != 0) _exit(125);
    }
    execv(Program.c_str(), Argv.data());
    _exit(126);
  }
  int WaitStatus = 0;
  while (waitpid(Child, &WaitStatus, 0) < 0 && errno == EINTR) {
  }
  ToolRun Result;
  Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
  Result.Out = ReadFile(Out);
  Result.Err = ReadFile(Err);
  // Every report a tool prints in a test is checked against its schema; explanations and
  // diffs are not reports.
  auto Has = [&](const char *Argument) {
    return std::find(Arguments.begin(), Arguments.end(), Argument) != Arguments.end();
  };
  bool Report = Has("--json") && !Has("--explain") && !Has("--explain-attribute") && !Has("diff") && !Has("explain") &&
                !Has("explain-attribute") && Surroundings.StandardOutput == nullptr;
  if (Tool == "reservemem-sim" && Report && (Result.Status == 0 || Result.Status == 3)) {
    std::string Errors = SchemaErrors(SchemaKind::Report, nlohmann::json::parse(Result.Out));
    if (!Errors.empty()) ADD_FAILURE() << "reservemem-sim printed a report that its schema refuses:\n" << Errors;
  }
  return Result;
}

ScratchDirectory::ScratchDirectory() {
  std::string Template = (std::filesystem::temp_directory_path() / "reservemem-test-XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = Template;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code Ignored;
  std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(mPath, Ignored);
}

std::string ScratchDirectory::Write(const std::string &Name, const std::string &Bytes) const {
  std::string Path = mPath + "/" + Name;
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

}  // namespace reservemem::test
