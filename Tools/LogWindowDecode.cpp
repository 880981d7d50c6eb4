// logwindow-decode: prints the text held in a dump of the memory log window (the raw
// bytes from offset 0, as reservemem-sim --log-window writes them or a debugger reads
// them from 0x94C00000).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Board/Devices/LogWindowFormat.h"

namespace {

int Usage() {
  std::cerr << "usage: logwindow-decode [--header] DUMP\n"
               "  DUMP      the window's bytes from offset 0 ('-' reads standard input)\n"
               "  --header  also print the presence word and write index (to standard error)\n";
  return 2;
}

}  // namespace

int main(int Argc, char **Argv) {
  bool Header = false;
  std::string Path;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--header") {
      Header = true;
    } else if (Argument == "-h" || Argument == "--help") {
      Usage();
      return 0;
    } else if (Path.empty() && (Argument == "-" || Argument[0] != '-')) {
      Path = Argument;
    } else {
      return Usage();
    }
  }
  if (Path.empty()) {
    return Usage();
  }

  std::vector<uint8_t> Dump;
  if (Path == "-") {
    Dump.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream File(Path, std::ios::binary);
    if (!File) {
      std::cerr << "logwindow-decode: " << Path << ": cannot read the file\n";
      return 1;
    }
    Dump.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  }

  reservemem::LogWindowContents Contents;
  std::string Error;
  if (!reservemem::DecodeLogWindow(Dump, &Contents, &Error)) {
    std::cerr << "logwindow-decode: " << Path << ": " << Error << "\n";
    return 1;
  }
  if (Header) {
    std::fprintf(stderr, "presence word 0x%08X, write index %u (0x%X)\n", Contents.PresenceWord, Contents.Index,
                 Contents.Index);
  }
  std::cout.write(Contents.Text.data(), static_cast<std::streamsize>(Contents.Text.size()));
  return std::cout.good() ? 0 : 1;
}
