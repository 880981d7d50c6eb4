// What the tools share on their command lines: --version, help laid out within 100 columns,
// the exit statuses, and every usage error as one line "TOOL: ..." with the usage status.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace reservemem::tools {

// Exit statuses, the same for every tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnusableFile = 1;  // an image or file that cannot be used, an output that cannot be written
inline constexpr int kExitUsage = 2;         // an unusable scenario or a usage error
inline constexpr int kExitFailOn = 3;        // reservemem-sim --fail-on: the boot failed

// The widest line --help prints.
inline constexpr size_t kHelpColumns = 100;

// A command line that parses but cannot be used ("--trace -: ..."): the usage status.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets up App as every tool's: help within kHelpColumns (subcommands made later inherit it)
// and --version ("NAME VERSION").
void SetUpCommandLine(CLI::App &App);

// Refuse an empty string where a path or a name goes ("--html: the path is empty").
CLI::Validator NonEmptyPath();
CLI::Validator NonEmptyName();

// Parses the command line. Returns the status to exit with at once (0 after --help or
// --version, kExitUsage after any error CLI11 reports, in one line), or nothing to go on.
std::optional<int> ParseCommandLine(CLI::App &App, int Argc, char **Argv);

// Prints "TOOL: MESSAGE" as one line on standard error (text that is not UTF-8 and control
// characters escaped) and returns Status.
int Complain(const std::string &Tool, const std::string &Message, int Status);

}  // namespace reservemem::tools
