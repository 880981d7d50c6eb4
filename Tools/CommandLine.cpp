// The tools' shared command-line pieces: a help formatter that wraps at 100 columns, and
// CLI11's errors turned into the tools' one-line messages.
#include "CommandLine.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "Files/PrintableText.h"

namespace reservemem::tools {

namespace {

// Where option descriptions start.
constexpr size_t kNameColumns = 30;

// Columns a UTF-8 text takes ("×" is one).
size_t Columns(std::string_view Text) {
  size_t Count = 0;
  for (char Byte : Text) Count += (static_cast<unsigned char>(Byte) & 0xC0) != 0x80 ? 1 : 0;
  return Count;
}

// Appends Text's words to Out, which is at column Column, breaking lines before
// kHelpColumns; each new line (and each line Text breaks itself) starts at column Indent.
void AppendWrapped(std::string &Out, std::string_view Text, size_t Column, size_t Indent) {
  bool LineStart = true;
  size_t At = 0;
  while (At < Text.size()) {
    if (Text[At] == '\n') {
      Out += "\n" + std::string(Indent, ' ');
      Column = Indent;
      LineStart = true;
      At++;
      continue;
    }
    if (Text[At] == ' ') {
      At++;
      continue;
    }
    size_t End = Text.find_first_of(" \n", At);
    if (End == std::string_view::npos) End = Text.size();
    std::string_view Word = Text.substr(At, End - At);
    size_t Needed = Columns(Word) + (LineStart ? 0 : 1);
    if (!LineStart && Column + Needed > kHelpColumns) {
      Out += "\n" + std::string(Indent, ' ');
      Column = Indent;
      Needed -= 1;
    } else if (!LineStart) {
      Out += ' ';
    }
    Out += Word;
    Column += Needed;
    LineStart = false;
    At = End;
  }
}

// A name (an option with its argument, a subcommand) and its description in two columns.
std::string TwoColumns(const std::string &Name, const std::string &Description) {
  std::string Out = "  ";
  AppendWrapped(Out, Name, 2, 6);
  size_t Column = Columns(Out.substr(Out.rfind('\n') == std::string::npos ? 0 : Out.rfind('\n') + 1));
  if (!Description.empty()) {
    if (Column >= kNameColumns) {
      Out += "\n" + std::string(kNameColumns, ' ');
    } else {
      Out += std::string(kNameColumns - Column, ' ');
    }
    AppendWrapped(Out, Description, kNameColumns, kNameColumns);
  }
  return Out + "\n";
}

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option *Option, bool Positional) const override {
    return TwoColumns(make_option_name(Option, Positional) + make_option_opts(Option), make_option_desc(Option));
  }
  std::string make_subcommand(const CLI::App *Sub) const override {
    return TwoColumns(Sub->get_display_name(true), Sub->get_description());
  }
  std::string make_description(const CLI::App *App) const override {
    std::string Out;
    AppendWrapped(Out, App->get_description(), 0, 0);
    return Out.empty() ? Out : Out + "\n";
  }
};

// CLI11's message as the tools' one line: "the following argument was not expected: --bogus".
std::string UsageText(const CLI::ParseError &Error) {
  std::string Text = Error.what();
  for (char &Char : Text) {
    if (Char == '\n') Char = ' ';
  }
  if (Text.size() > 1 && std::isupper(static_cast<unsigned char>(Text[0])) &&
      std::islower(static_cast<unsigned char>(Text[1]))) {
    Text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[0])));
  }
  return Text;
}

CLI::Validator NotEmpty(const std::string &Message) {
  return CLI::Validator([Message](std::string &Value) { return Value.empty() ? Message : std::string(); }, "", "");
}

}  // namespace

void SetUpCommandLine(CLI::App &App) {
  App.formatter(std::make_shared<HelpFormatter>());
  App.set_version_flag("--version", App.get_name() + " " RESERVEMEM_VERSION, "Print the version and exit");
}

CLI::Validator NonEmptyPath() { return NotEmpty("the path is empty"); }
CLI::Validator NonEmptyName() { return NotEmpty("the name is empty"); }

std::optional<int> ParseCommandLine(CLI::App &App, int Argc, char **Argv) {
  try {
    App.parse(Argc, Argv);
    return std::nullopt;
  } catch (const CLI::ParseError &Error) {
    if (Error.get_exit_code() != 0) return Complain(App.get_name(), UsageText(Error), kExitUsage);
    // --help and --version.
    App.exit(Error);
    std::cout.flush();
    if (!std::cout) return Complain(App.get_name(), "standard output: cannot write", kExitUnusableFile);
    return kExitOk;
  }
}

int Complain(const std::string &Tool, const std::string &Message, int Status) {
  std::string Line = Tool + ": " + PrintableText(Message) + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
  return Status;
}

}  // namespace reservemem::tools
