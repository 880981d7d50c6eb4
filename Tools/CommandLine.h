// What the tools share on their command lines: --version, the exit statuses, and CLI11's
// own errors mapped to the usage status.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace reservemem::tools {

// Exit statuses, the same for every tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnusableFile = 1;  // an image or file that cannot be used
inline constexpr int kExitUsage = 2;         // an unusable scenario or a usage error
inline constexpr int kExitFailOn = 3;        // reservemem-sim --fail-on: the boot failed

// Adds --version ("NAME VERSION") to App.
inline void AddVersion(CLI::App &App) {
  App.set_version_flag("--version", App.get_name() + " " RESERVEMEM_VERSION, "Print the version and exit");
}

// Parses the command line. Returns the status to exit with at once (0 after --help or
// --version, kExitUsage after any error CLI11 reports), or nothing to go on.
inline std::optional<int> ParseCommandLine(CLI::App &App, int Argc, char **Argv) {
  try {
    App.parse(Argc, Argv);
    return std::nullopt;
  } catch (const CLI::ParseError &Error) {
    return App.exit(Error) == 0 ? kExitOk : kExitUsage;
  }
}

}  // namespace reservemem::tools
