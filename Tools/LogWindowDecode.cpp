// logwindow-decode: prints the text held in a dump of the memory log window (the raw
// bytes from offset 0, as reservemem-sim --log-window writes them or a debugger reads
// them from 0x94C00000).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Board/Devices/LogWindowFormat.h"
#include "CommandLine.h"
#include "Files/FileReading.h"
#include "Files/OutputFile.h"

namespace {

// Names the program to CLI11 and starts each error line passed to Complain, so help and errors
// agree.
constexpr const char *kTool = "logwindow-decode";

}  // namespace

int main(int Argc, char **Argv) {
  using namespace reservemem;
  CLI::App App{
      "Prints the text held in a dump of the memory log window: its bytes from offset 0, as "
      "reservemem-sim --log-window writes them or a debugger reads them from 0x94C00000.",
      kTool};
  tools::SetUpCommandLine(App);
  std::string Path;
  bool Header = false;
  App.add_option("dump", Path, "The window's bytes from offset 0 ('-' reads standard input)")
      ->required()
      ->check(tools::NonEmptyPath());
  App.add_flag("--header", Header, "Also print the presence word and the write index (to standard error)");
  App.footer(
      "Exit status:\n"
      "  0  the text was printed\n"
      "  1  the dump cannot be read, or holds no log window, or the text cannot be written\n"
      "  2  a usage error\n"
      "\n"
      "Examples:\n"
      "  logwindow-decode window.bin\n"
      "      the text of a dump\n"
      "  logwindow-decode --header - < window.bin\n"
      "      from standard input, with the presence word and write index\n"
      "  reservemem-sim --log-window window.bin && logwindow-decode window.bin\n"
      "      the simulated board's window");
  // A status of 0 also ends the run here: after --help or --version there is no dump to decode.
  if (std::optional<int> Status = tools::ParseCommandLine(App, Argc, Argv)) return *Status;

  try {
    // The read is capped at kBinaryFileLimit, and a FileError from it ends in the catch below with
    // status 1.
    std::string Bytes = ReadWholeFile(Path, kBinaryFileLimit);
    std::vector<uint8_t> Dump(Bytes.begin(), Bytes.end());
    LogWindowContents Contents;
    std::string Error;
    // A dump that does not decode is reported by a false return, not an exception. This return
    // comes before either output is opened, so standard output gets no partial text.
    if (!DecodeLogWindow(Dump, &Contents, &Error)) {
      return tools::Complain(kTool, DisplayPath(Path) + ": " + Error, tools::kExitUnusableFile);
    }
    OutputFile Text("-");
    // The header has its own stream so that standard output carries the window's text alone and
    // can be piped or saved.
    OutputFile Errors(STDERR_FILENO, "standard error");
    if (Header) {
      // The longest line is 62 characters (8 hex digits, 10 decimal, 8 hex and the fixed words),
      // so 96 bytes hold it with its terminator. An index of 4096 prints as "4096 (0x1000)".
      char Line[96];
      std::snprintf(Line, sizeof(Line), "presence word 0x%08X, write index %u (0x%X)\n", Contents.PresenceWord,
                    Contents.Index, Contents.Index);
      Errors.Stream() << Line;
    }
    Text.Stream() << Contents.Text;
    // The header before the text, as a terminal shows both.
    Errors.Commit();
    Text.Commit();
    // Reached only once both commits have returned without throwing.
    return tools::kExitOk;
  } catch (const FileError &Error) {
    return tools::Complain(kTool, Error.what(), tools::kExitUnusableFile);
  }
}
