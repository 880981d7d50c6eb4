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

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// The search resumes behind the inserted value, so a value holding its own mark cannot loop:
// "@D/a" with "/tmp/x" becomes "/tmp/x/a" and goes on from index 6. Marks are applied in turn over
// the whole text, so a later mark is also replaced inside an earlier value. A mark must not be
// empty.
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
                const std::optional<std::string> &Input) {
  return RunTool(Tool, Arguments, ToolSettings{Input, "", {}, "", "", std::nullopt});
}

ToolRun RunTool(const std::string &Tool, const std::vector<std::string> &Arguments, const ToolSettings &Settings) {
  ScratchDirectory Files;
  // Without an input the tool gets an empty file and sees end of file at once, instead of reading
  // the test's own standard input.
  std::string In = Files.Write("stdin", Settings.Input.value_or(""));
  std::string Out = Settings.Output.empty() ? Files.Path() + "/stdout" : Settings.Output;
  std::string Err = Settings.ErrorOutput.empty() ? Files.Path() + "/stderr" : Settings.ErrorOutput;
  std::string Program = ToolPath(Tool);
  std::vector<char *> Argv;
  Argv.push_back(Program.data());
  // execve wants writable pointers, so they point into these copies. Neither Copies nor Variables
  // may change once their pointers are taken.
  std::vector<std::string> Copies = Arguments;
  for (std::string &Argument : Copies) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  // The environment is made before the fork: the child only execs.
  std::vector<std::string> Variables = Settings.Environment;
  for (char **Variable = environ; *Variable != nullptr; Variable++) {
    const std::string Entry = *Variable;
    // The name keeps its '=', so a setting for "PATH=" does not also displace "PATHEXT=". The
    // caller's setting wins over the inherited one.
    const std::string Name = Entry.substr(0, Entry.find('=') + 1);
    if (std::none_of(Settings.Environment.begin(), Settings.Environment.end(),
                     [&](const std::string &Set) { return Set.rfind(Name, 0) == 0; })) {
      Variables.push_back(Entry);
    }
  }
  std::vector<char *> Envp;
  for (std::string &Variable : Variables) Envp.push_back(Variable.data());
  Envp.push_back(nullptr);

  pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    int InFd = open(In.c_str(), O_RDONLY);
    int OutFd = open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int ErrFd = open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves by _exit, so it neither flushes the test's copied stream buffers nor runs
    // its exit handlers. Status 125 means the setup failed, 126 that the program could not be
    // started.
    if (InFd < 0 || OutFd < 0 || ErrFd < 0 || dup2(InFd, 0) < 0 || dup2(OutFd, 1) < 0 || dup2(ErrFd, 2) < 0) _exit(125);
    // Comes after the opens, so relative output paths are resolved against the test's directory
    // and not the tool's.
    if (!Settings.Directory.empty() && chdir(Settings.Directory.c_str()) != 0) _exit(125);
    if (Settings.FileSizeLimit.has_value()) {
      struct rlimit Limit = {*Settings.FileSizeLimit, *Settings.FileSizeLimit};
      // An ignored signal stays ignored across exec, so a write beyond the limit fails with an
      // error the tool can handle instead of killing it.
      if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &Limit) != 0) _exit(125);
    }
    execve(Program.c_str(), Argv.data(), Envp.data());
    _exit(126);
  }
  int WaitStatus = 0;
  // A signal can interrupt the wait; trying again keeps WaitStatus from being read before the
  // child has ended.
  while (waitpid(Child, &WaitStatus, 0) < 0 && errno == EINTR) {
  }
  ToolRun Result;
  // Death by a signal is reported as a shell does it: signal 9 gives 137.
  Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
  // Read before Files goes out of scope and removes its directory. Output sent to a path of the
  // caller's leaves Out empty, so the schema check below skips it.
  if (Settings.Output.empty()) Result.Out = ReadFile(Out);
  if (Settings.ErrorOutput.empty()) Result.Err = ReadFile(Err);
  // Every report a tool prints in a test is checked against its schema; explanations and
  // diffs are not reports.
  auto Has = [&](const char *Argument) {
    return std::find(Arguments.begin(), Arguments.end(), Argument) != Arguments.end();
  };
  bool Report = Settings.Output.empty() && Has("--json") && !Has("--explain") && !Has("--explain-attribute") &&
                !Has("diff") && !Has("explain") && !Has("explain-attribute");
  if (Tool == "reservemem-sim" && Report && (Result.Status == 0 || Result.Status == 3)) {
    std::string Errors = SchemaErrors(SchemaKind::Report, nlohmann::json::parse(Result.Out));
    if (!Errors.empty()) ADD_FAILURE() << "reservemem-sim printed a report that its schema refuses:\n" << Errors;
  }
  return Result;
}

std::string ExpandPaths(std::string Text, const std::string &Scratch) {
  return ReplaceMarks(std::move(Text), {{"@D", Scratch},
                                        {"@B", RESERVEMEM_BUILD_DIR},
                                        {"@S", std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios"}});
}

// Splits before expanding, so a scratch or source path with a space in it stays one argument. Runs
// of spaces give no empty arguments.
std::vector<std::string> ToolArguments(const std::string &Words, const std::string &Scratch) {
  std::vector<std::string> Arguments;
  std::istringstream Split(Words);
  for (std::string Word; Split >> Word;) Arguments.push_back(ExpandPaths(Word, Scratch));
  return Arguments;
}

ScratchDirectory::ScratchDirectory() {
  std::string Template = (std::filesystem::temp_directory_path() / "reservemem-test-XXXXXX").string();
  // mkdtemp creates the directory and writes its final name into Template, so tests running side
  // by side get different ones.
  if (mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = Template;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code Ignored;
  // A test may have taken away write permission on the directory, which would stop its contents
  // from being removed. The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(mPath, Ignored);
}

std::string ScratchDirectory::Write(const std::string &Name, const std::string &Bytes) const {
  std::string Path = mPath + "/" + Name;
  // The temporary stream closes with this statement, so a tool started next sees all the bytes. An
  // existing file of that name is replaced.
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

}  // namespace reservemem::test
