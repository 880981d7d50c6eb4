// logwindow-decode: prints the text held in a dump of the memory log window (the raw
// bytes from offset 0, as reservemem-sim --log-window writes them or a debugger reads
// them from 0x94C00000).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Board/Devices/LogWindowFormat.h"
#include "CommandLine.h"
#include "Files/FileReading.h"

// Only the decoded text goes to standard output; messages and the --header line go to standard
// error. The text can thus be piped or redirected unmixed, even with --header.
int main(int Argc, char **Argv) {
  using namespace reservemem;
  CLI::App App{
      "Prints the text held in a dump of the memory log window: its bytes from offset 0, as "
      "reservemem-sim --log-window writes them or a debugger reads them from 0x94C00000.",
      "logwindow-decode"};
  std::string Path;
  bool Header = false;
  App.add_option("dump", Path, "The window's bytes from offset 0 ('-' reads standard input)")->required();
  App.add_flag("--header", Header, "Also print the presence word and the write index (to standard error)");
  tools::AddVersion(App);
  App.footer(
      "Exit status:\n"
      "  0  the text was printed\n"
      "  1  the dump cannot be read, or holds no log window\n"
      "  2  a usage error\n"
      "\n"
      "Examples:\n"
      "  logwindow-decode window.bin\n"
      "      the text of a dump\n"
      "  logwindow-decode --header - < window.bin\n"
      "      from standard input, with the presence word and write index\n"
      "  reservemem-sim --log-window window.bin && logwindow-decode window.bin\n"
      "      the simulated board's window");
  if (std::optional<int> Status = tools::ParseCommandLine(App, Argc, Argv)) return *Status;

  std::vector<uint8_t> Dump;
  try {
    std::string Bytes = ReadWholeFile(Path, kBinaryFileLimit);
    // Copies the characters into unsigned bytes, the form the decoder takes; a char of -1 becomes
    // 0xFF.
    Dump.assign(Bytes.begin(), Bytes.end());
  } catch (const FileError &Error) {
    std::cerr << "logwindow-decode: " << Error.what() << "\n";
    return tools::kExitUnusableFile;
  }

  LogWindowContents Contents;
  std::string Error;
  // Contents is used only after the decoder succeeds. On failure Error holds the reason, which is
  // printed after the dump's name, and the status is 1.
  if (!DecodeLogWindow(Dump, &Contents, &Error)) {
    std::cerr << "logwindow-decode: " << DisplayPath(Path) << ": " << Error << "\n";
    return tools::kExitUnusableFile;
  }
  if (Header) {
    std::fprintf(stderr, "presence word 0x%08X, write index %u (0x%X)\n", Contents.PresenceWord, Contents.Index,
                 Contents.Index);
  }
  // Written with an explicit length, so a NUL inside the text would not cut it short.
  std::cout.write(Contents.Text.data(), static_cast<std::streamsize>(Contents.Text.size()));
  std::cout.flush();
  // The flush comes before this test so that a failure to deliver buffered text, such as on a full
  // disk, shows in the stream's state and gives status 1 instead of 0.
  return std::cout.good() ? tools::kExitOk : tools::kExitUnusableFile;
}
