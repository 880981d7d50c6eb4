// reservemem-sim's command line means what it says: global options before or after a
// subcommand, each refused where it does not apply; no output over an input or another
// output; '-' for standard output where one output can have it; names the driver does not
// use refused with a suggestion; empty strings refused; any path the kernel takes, shown
// escaped where it is not UTF-8. Every case: its status and its one line on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Support/ToolRun.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

// One row of the table below. A row is an aggregate filled by position, so the order of the fields
// is part of how the rows read: a row may stop after Err and take the defaults for the rest, but
// one that names another tool has to fill in Out first. Arguments, Err and Out may hold marks;
// they stay unexpanded here because the scratch directory does not exist until the suite is set
// up.
struct CommandLineCase {
  // Ends up in the test's name through the lambda that closes the table, so it must be unique
  // among the rows and hold only what GoogleTest allows there: letters, digits and underscores.
  const char *Name;
  std::vector<std::string> Arguments;  // "@S" is Scenarios/, "@D" the scratch directory, "@B" the build
  // The exact exit status. In the rows, 0 is a finished run, 1 an input that cannot be read, 2 a
  // refused command line (and an image that diff cannot read), and 3 a failure that --fail-on
  // asked for. Any value but 0 also turns on the check that the earlier output file is untouched.
  int Status;
  // What standard error starts with ("@D", "@S" as above); a message that ends with a line
  // feed is all of it.
  std::string Err;
  // A text standard output holds; nullptr: anything; "": nothing.
  const char *Out = nullptr;
  // Kept last because few rows change it; the rows for logwindow-decode and efi-image-check give
  // "" for Out to reach it.
  const char *Tool = "reservemem-sim";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLineCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const CommandLineCase &Case, std::ostream *Out) { *Out << Case.Name; }

const std::string kScenarios = std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios";

// Used on the arguments and on both expected texts, so a message that quotes a path is compared
// with the very path the tool was given. With the scratch directory at /tmp/x, "--html
// @D/copy.map" becomes "--html /tmp/x/copy.map" on both sides.
std::string Expand(const std::string &Text, const std::string &Scratch) {
  return test::ReplaceMarks(Text, {{"@D", Scratch}, {"@S", kScenarios}, {"@B", RESERVEMEM_BUILD_DIR}});
}

// The cases share one scratch directory, as copying the images for each row would be repeated
// work. A row must therefore not change a file another row reads; the test body checks the
// scenario, the host image and the map after each run. Rows that do write outputs use names of
// their own.
class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  // Runs once, before the first case. The copies throw if a source is missing or a target exists,
  // so the build's images and map have to be in place, and the directory has to be a fresh one.
  static void SetUpTestSuite() {
    // Owned by the fixture until TearDownTestSuite deletes it. A pointer rather than a plain
    // static object, so the directory is made when the suite starts and removed when it ends, not
    // at program start and exit.
    Scratch = new test::ScratchDirectory();
    const std::string &D = Scratch->Path();
    // Rows that aim an output at an input name this copy, so a refusal that fails to happen
    // damages the scratch directory and not the source tree.
    fs::copy_file(kScenarios + "/two-boots.json", D + "/sc.json");
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but the '.' after it is no continuation
    // byte, so the name is not valid UTF-8. The '.' also ends the hex escape in the literal, which
    // would otherwise take in any hex digits that followed.
    fs::copy_file(kScenarios + "/two-boots.json", D + "/caf\xe9.json");
    // The two links are further names for sc.json that differ from it as text. Comparing path
    // spellings would miss both, so the rows that write to them pass only if the tool finds out
    // which file a path leads to. A write through either one would also show up as a change in
    // sc.json.
    fs::create_hard_link(D + "/sc.json", D + "/hard-link.json");
    fs::create_symlink(D + "/sc.json", D + "/soft-link.json");
    const std::string Build = RESERVEMEM_BUILD_DIR;
    fs::copy_file(Build + "/ReserveMemHost.so", D + "/host.so");
    // Messages show the odd byte as \xe9. JSON output has two backslashes there, since JSON
    // escapes the backslash itself, and the C++ literals of those rows need four to spell the two.
    fs::copy_file(Build + "/ReserveMemHost.so", D + "/h\xe9.so");
    // Image and map are copied as a pair with the same stem. The row that writes a page over
    // copy.map passes only --efi-image copy.efi and still expects the map to be recognised, so
    // renaming one of the two without the other would break it.
    for (const char *Name : {"copy", "e\xe9"}) {
      fs::copy_file(Build + "/ReserveMem.efi", D + "/" + Name + ".efi");
      fs::copy_file(Build + "/ReserveMem.map", D + "/" + Name + ".map");
    }
    // The test body compares this text word for word, so the two literals must change together.
    Scratch->Write("out.json", "an earlier output\n");
  }
  static void TearDownTestSuite() {
    delete Scratch;
    // Deleting the object removes the directory with all that the cases wrote; clearing the
    // pointer keeps a later use from reaching the deleted object.
    Scratch = nullptr;
  }
  static test::ScratchDirectory *Scratch;
};

test::ScratchDirectory *CommandLine::Scratch = nullptr;

// Expands the row, notes the contents of the files that must survive, runs the tool and then
// compares. The checks are EXPECTs, so one failing case reports a wrong status, a wrong message
// and a damaged file together.
TEST_P(CommandLine, DoesWhatItSaysOrRefusesInOneLine) {
  const CommandLineCase &Case = GetParam();
  const std::string &D = Scratch->Path();
  std::vector<std::string> Arguments;
  for (const std::string &Argument : Case.Arguments) Arguments.push_back(Expand(Argument, D));
  // Read again for each case, not once for the suite, so a changed file is blamed on the case that
  // changed it and not on the ones that run after it.
  const std::string Scenario = test::ReadFile(D + "/sc.json");
  const std::string Host = test::ReadFile(D + "/host.so");
  const std::string Map = test::ReadFile(D + "/copy.map");

  // With two arguments this picks the overload whose input is optional, so the tool gets an empty
  // standard input.
  test::ToolRun Run = test::RunTool(Case.Tool, Arguments);
  EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
  const std::string Err = Expand(Case.Err, D);
  // The emptiness test has to come first, as back() on an empty string is undefined. A line feed
  // at the end asks for an exact match, which also proves that nothing else was printed after the
  // message.
  if (!Err.empty() && Err.back() == '\n') {
    EXPECT_EQ(Run.Err, Err);
  } else {
    // Compares only as many characters as were expected: "reservemem-sim: --fail-on: boot 1
    // asserted (" checks the first 44 and leaves the details after the bracket open. An empty Err
    // compares "" with "" and so accepts whatever standard error holds.
    EXPECT_EQ(Run.Err.substr(0, Err.size()), Err) << Run.Err;
  }
  // The null test guards the std::string built after it, which must not be made from a null
  // pointer. An empty Out has a branch of its own because find("") succeeds in any text and would
  // check nothing.
  if (Case.Out != nullptr && std::string(Case.Out).empty()) {
    EXPECT_EQ(Run.Out, "");
  } else if (Case.Out != nullptr) {
    // Reports and pages can be long, so a failure shows just the first 2000 characters of the
    // output.
    EXPECT_NE(Run.Out.find(Expand(Case.Out, D)), std::string::npos) << Run.Out.substr(0, 2000);
  }
  EXPECT_EQ(test::ReadFile(D + "/sc.json"), Scenario) << "the scenario is left as it was";
  EXPECT_EQ(test::ReadFile(D + "/host.so"), Host) << "the host image is left as it was";
  EXPECT_EQ(test::ReadFile(D + "/copy.map"), Map) << "the map is left as it was";
  // A run that ends with an error must leave an earlier output as it was. TwoOutputsOneFile is the
  // row that names out.json, for two outputs at once, and it must be refused before either is
  // opened for writing.
  if (Case.Status != 0) {
    EXPECT_EQ(test::ReadFile(D + "/out.json"), "an earlier output\n");
  }
}

// Starts with a space and ends with a line feed, so a row can append it to an option's name and
// get the whole message, matched exactly. Those rows wrap the left part in std::string, since two
// C strings cannot be added.
const char *const kNotForSubcommands = " does not apply (it takes --json, --image, --host-image and --efi-image)\n";

// The range rows rest on Setup being 1826 bytes long. Its offsets run from 0 to 1825, so 1826 is
// the first one refused; from offset 1820 there are 1826 - 1820 = 6 bytes left, so a size of 10
// runs past the end. Rows in which an option stands before and then after the subcommand come in
// pairs with the same expected text, so a change to one usually belongs in both.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        // --fail-on takes its own words, never the scenario after it.
        CommandLineCase{
            "FailOnBeforeTheScenario", {"--fail-on", "halt", "@S/two-boots.json"}, 0, "", "==== boot 2 ===="},
        CommandLineCase{"FailOnWithEqualsAndTwoFailures",
                        {"--fail-on=halt,assert", "@S/ovmf-q35.json"},
                        3,
                        "reservemem-sim: --fail-on: boot 1 asserted ("},
        CommandLineCase{"FailOnRepeated",
                        {"--fail-on", "halt", "--fail-on", "assert", "@S/ovmf-q35.json"},
                        3,
                        "reservemem-sim: --fail-on: boot 1 asserted ("},
        // Global options before or after a subcommand, and refused where they do not apply.
        CommandLineCase{"ImageOptionBeforeDiff",
                        {"--host-image", "@D/missing.so", "diff", "@S/two-boots.json", "@S/two-boots.json"},
                        2,
                        "reservemem-sim diff: @D/missing.so: cannot read the file: no such file or directory",
                        ""},
        CommandLineCase{"ImageOptionAfterDiff",
                        {"diff", "@S/two-boots.json", "@S/two-boots.json", "--host-image", "@D/missing.so"},
                        2,
                        "reservemem-sim diff: @D/missing.so: cannot read the file: no such file or directory",
                        ""},
        CommandLineCase{
            "JsonBeforeDiff", {"--json", "diff", "@S/two-boots.json", "@S/two-boots.json"}, 0, "", "\"equal\": true"},
        CommandLineCase{"StatsWithDiff",
                        {"--stats", "diff", "@S/two-boots.json", "@S/two-boots.json"},
                        2,
                        std::string("reservemem-sim: diff: --stats") + kNotForSubcommands,
                        ""},
        CommandLineCase{"TraceAfterDiff",
                        {"diff", "@S/two-boots.json", "@S/two-boots.json", "--trace", "@D/t"},
                        2,
                        std::string("reservemem-sim: diff: --trace") + kNotForSubcommands,
                        ""},
        CommandLineCase{"AScenarioBesideDiff",
                        {"@S/two-boots.json", "diff", "@D/sc.json", "@D/sc.json"},
                        2,
                        "reservemem-sim: diff compares A and B: @S/two-boots.json is one input too many\n",
                        ""},
        CommandLineCase{"ExplainSubcommand",
                        {"explain", "Setup:175", "@S/four-socket.json"},
                        0,
                        "",
                        "  byte 175 = 01: decided by ApplyStaticDefaults (CorrEccSmi rule)"},
        CommandLineCase{"ExplainSubcommandAfterTheScenario",
                        {"@S/four-socket.json", "explain", "Setup:175"},
                        0,
                        "",
                        "  byte 175 = 01: decided by ApplyStaticDefaults (CorrEccSmi rule)"},
        CommandLineCase{"ExplainOptionSpelling",
                        {"@S/four-socket.json", "--explain", "Setup:175"},
                        0,
                        "",
                        "  byte 175 = 01: decided by ApplyStaticDefaults (CorrEccSmi rule)"},
        CommandLineCase{"ImageOptionAfterExplain",
                        {"explain", "Setup:175", "--host-image", "@D/missing.so"},
                        1,
                        "reservemem-sim: @D/missing.so: cannot read the file: no such file or directory\n",
                        ""},
        CommandLineCase{"FailOnWithExplain",
                        {"explain", "Setup:175", "--fail-on", "halt"},
                        2,
                        std::string("reservemem-sim: explain: --fail-on") + kNotForSubcommands,
                        ""},
        CommandLineCase{"ExplainBothWays",
                        {"explain", "Setup:1", "--explain", "Setup:2"},
                        2,
                        "reservemem-sim: the subcommand and its option spelling: one at a time\n",
                        ""},
        CommandLineCase{"TwoScenariosForExplain",
                        {"@D/sc.json", "explain", "Setup:1", "@S/two-boots.json"},
                        2,
                        "reservemem-sim: two scenarios given: @D/sc.json and @S/two-boots.json\n",
                        ""},
        CommandLineCase{"ExplainAttributeSubcommand",
                        {"explain-attribute", "CpuPaLimit", "@S/four-socket.json", "--json"},
                        0,
                        "",
                        "\"attribute\": \"CpuPaLimit\""},
        // Usage errors of every tool: one line, the tool's name first.
        CommandLineCase{"UnknownOptionOfTheDecoder",
                        {"--bogus", "x"},
                        2,
                        "logwindow-decode: the following argument was not expected: --bogus\n",
                        "",
                        "logwindow-decode"},
        CommandLineCase{"UnknownOptionOfTheChecker",
                        {"@B/ReserveMem.efi", "@B/ReserveMem.map", "--bogus"},
                        2,
                        "efi-image-check: the following argument was not expected: --bogus\n",
                        "",
                        "efi-image-check"},
        CommandLineCase{"MissingArgument", {"--html"}, 2, "reservemem-sim: --html: 1 required FILE missing\n", ""},
        // No output over an input or another output.
        CommandLineCase{"TimelineOverTheScenario",
                        {"@D/sc.json", "--timeline", "@D/sc.json"},
                        2,
                        "reservemem-sim: --timeline @D/sc.json: that is the scenario\n",
                        ""},
        CommandLineCase{"PageOverTheScenarioByAHardLink",
                        {"@D/sc.json", "--html", "@D/hard-link.json"},
                        2,
                        "reservemem-sim: --html @D/hard-link.json: that is the scenario\n",
                        ""},
        CommandLineCase{"WindowOverTheScenarioByASymlink",
                        {"@D/sc.json", "--log-window", "@D/soft-link.json"},
                        2,
                        "reservemem-sim: --log-window @D/soft-link.json: that is the scenario\n",
                        ""},
        CommandLineCase{"TraceOverTheHostImage",
                        {"--host-image", "@D/host.so", "--trace", "@D/host.so"},
                        2,
                        "reservemem-sim: --trace @D/host.so: that is a host image\n",
                        ""},
        CommandLineCase{"TimelineOverAHostImageNotBooted",
                        {"--image", "efi", "--host-image", "@D/host.so", "--timeline", "@D/host.so"},
                        2,
                        "reservemem-sim: --timeline @D/host.so: that is a host image\n",
                        ""},
        CommandLineCase{"PageOverTheMap",
                        {"--image", "efi", "--efi-image", "@D/copy.efi", "--html", "@D/copy.map"},
                        2,
                        "reservemem-sim: --html @D/copy.map: that is the EFI image's linker map\n",
                        ""},
        CommandLineCase{"TwoOutputsOneFile",
                        {"--timeline", "@D/out.json", "--html", "@D/out.json"},
                        2,
                        "reservemem-sim: --html @D/out.json: that is also --timeline's file\n",
                        ""},
        CommandLineCase{"TwoOutputsOneNewFileSpelledTwoWays",
                        {"--trace", "@D/new.jsonl", "--html", "@D/./new.jsonl"},
                        2,
                        "reservemem-sim: --html @D/./new.jsonl: that is also --trace's file\n",
                        ""},
        CommandLineCase{
            "TwoOutputsToOneDevice", {"--trace", "/dev/null", "--timeline", "/dev/null"}, 0, "", "---- summary ----"},
        // '-': standard output, for one output at a time.
        CommandLineCase{"TimelineToStandardOutput", {"--timeline", "-"}, 0, "---- COM1", "\"traceEvents\""},
        CommandLineCase{"PageToStandardOutput", {"--html", "-"}, 0, "---- COM1", "<!DOCTYPE html>"},
        CommandLineCase{"WindowToStandardOutput", {"--log-window", "-"}, 0, "---- COM1"},
        CommandLineCase{"TwoOutputsToStandardOutput",
                        {"--timeline", "-", "--html", "-"},
                        2,
                        "reservemem-sim: --timeline - and --html -: only one output can go to standard output; name "
                        "a file for the other\n",
                        ""},
        CommandLineCase{"AnOutputAndTheReportToStandardOutput",
                        {"--log-window", "-", "--json"},
                        2,
                        "reservemem-sim: --log-window -: the JSON report goes to standard output; name a file\n",
                        ""},
        // Names the driver uses, and those it does not; messages blame the right number.
        CommandLineCase{"AttributeNoRuleUses",
                        {"explain-attribute", "CpuPaLimt"},
                        2,
                        "reservemem-sim: --explain-attribute CpuPaLimt: no table or rule of the driver uses that name "
                        "(did you mean \"CpuPaLimit\"?)\n",
                        ""},
        CommandLineCase{"AttributeNothingIsNear",
                        {"--explain-attribute", "Bogus"},
                        2,
                        "reservemem-sim: --explain-attribute Bogus: no table or rule of the driver uses that name\n",
                        ""},
        CommandLineCase{"AttributeARuleUsesButTheBoardLacks",
                        {"explain-attribute", "VornCxlSupport"},
                        0,
                        "",
                        "VornCxlSupport, replayed after the boot (the scenario makes no reads): the attribute service "
                        "holds no such attribute\n"},
        CommandLineCase{"UnknownNamespace",
                        {"explain", "Setp"},
                        2,
                        "reservemem-sim: --explain: unknown namespace \"Setp\" (did you mean \"Setup\"?)\n",
                        ""},
        CommandLineCase{"ZeroSize",
                        {"--explain", "Setup:1:0"},
                        2,
                        "reservemem-sim: --explain Setup:1:0: size 0: a range holds at least one byte\n",
                        ""},
        CommandLineCase{"OffsetPastTheEnd",
                        {"--explain", "Setup:1826"},
                        2,
                        "reservemem-sim: --explain Setup:1826: offset 1826 is past the end (Setup is 1826 bytes)\n",
                        ""},
        CommandLineCase{"SizePastTheEnd",
                        {"explain", "Setup:1820:10"},
                        2,
                        "reservemem-sim: --explain Setup:1820:10: size 10 runs past the end (Setup is 1826 bytes, 6 "
                        "from offset 1820)\n",
                        ""},
        // An empty string where a path or a name goes.
        CommandLineCase{"EmptyScenario", {""}, 2, "reservemem-sim: scenario: the path is empty\n", ""},
        CommandLineCase{"EmptyPage", {"--html", ""}, 2, "reservemem-sim: --html: the path is empty\n", ""},
        CommandLineCase{"EmptyTrace", {"--trace", ""}, 2, "reservemem-sim: --trace: the path is empty\n", ""},
        CommandLineCase{"EmptyTimeline", {"--timeline", ""}, 2, "reservemem-sim: --timeline: the path is empty\n", ""},
        CommandLineCase{
            "EmptyWindow", {"--log-window", ""}, 2, "reservemem-sim: --log-window: the path is empty\n", ""},
        CommandLineCase{
            "EmptyHostImage", {"--host-image", ""}, 2, "reservemem-sim: --host-image: the path is empty\n", ""},
        CommandLineCase{
            "EmptyEfiImage", {"--efi-image", ""}, 2, "reservemem-sim: --efi-image: the path is empty\n", ""},
        CommandLineCase{"EmptyRange", {"--explain", ""}, 2, "reservemem-sim: --explain: the name is empty\n", ""},
        CommandLineCase{
            "EmptyAttribute", {"explain-attribute", ""}, 2, "reservemem-sim: NAME: the name is empty\n", ""},
        CommandLineCase{"EmptyDiffInput", {"diff", "", "@D/sc.json"}, 2, "reservemem-sim: A: the path is empty\n", ""},
        CommandLineCase{"EmptyDump", {""}, 2, "logwindow-decode: dump: the path is empty\n", "", "logwindow-decode"},
        // Paths that are not UTF-8: they work, and are shown with their bytes escaped.
        CommandLineCase{
            "ScenarioNotUtf8", {"@D/caf\xe9.json", "--json"}, 0, "", "\"scenario\": \"@D/caf\\\\xe9.json\""},
        CommandLineCase{
            "HostImageNotUtf8", {"--host-image", "@D/h\xe9.so", "--json"}, 0, "", "\"path\": \"@D/h\\\\xe9.so\""},
        CommandLineCase{"EfiImageNotUtf8",
                        {"--image", "efi", "--efi-image", "@D/e\xe9.efi", "--json"},
                        0,
                        "",
                        "\"path\": \"@D/e\\\\xe9.efi\""},
        CommandLineCase{"DiffInputNotUtf8",
                        {"diff", "--json", "@D/caf\xe9.json", "@D/sc.json"},
                        0,
                        "",
                        "\"path\": \"@D/caf\\\\xe9.json\""},
        CommandLineCase{"OutputsNotUtf8",
                        {"@D/caf\xe9.json", "--html", "@D/p\xe9.html", "--timeline", "@D/t\xe9.json", "--trace",
                         "@D/r\xe9.jsonl", "--log-window", "@D/w\xe9.bin"},
                        0,
                        "",
                        "==== boot 2 ===="},
        CommandLineCase{"MissingScenarioNotUtf8",
                        {"@D/nope\xe9\n.json"},
                        1,
                        "reservemem-sim: @D/nope\\xe9\\x0a.json: cannot read the file: no such file or directory\n",
                        ""}),
    [](const ::testing::TestParamInfo<CommandLineCase> &Info) { return std::string(Info.param.Name); });

// Every line of every tool's and subcommand's help fits in 100 columns.
class HelpWidth : public ::testing::TestWithParam<std::vector<std::string>> {};

// The first word of the parameter is the tool and the rest are its arguments, so a parameter needs
// at least one word.
TEST_P(HelpWidth, FitsIn100Columns) {
  std::vector<std::string> Arguments(GetParam().begin() + 1, GetParam().end());
  test::ToolRun Run = test::RunTool(GetParam()[0], Arguments);
  // An ASSERT, because a tool that failed may have printed nothing on standard output, and the
  // loop below would then pass without having measured a line.
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::istringstream Lines(Run.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    size_t Columns = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives characters
    // rather than bytes. For C3 A9, an accented e, C3 & C0 is C0 and counts 1, while A9 & C0 is 80
    // and counts 0: one column.
    for (char Byte : Line) Columns += (static_cast<unsigned char>(Byte) & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_LE(Columns, 100u) << Line;
  }
}

// A new tool or subcommand needs its own line here, or the width of its help goes unchecked.
INSTANTIATE_TEST_SUITE_P(Tools, HelpWidth,
                         ::testing::Values(std::vector<std::string>{"reservemem-sim", "--help"},
                                           std::vector<std::string>{"reservemem-sim", "diff", "--help"},
                                           std::vector<std::string>{"reservemem-sim", "explain", "--help"},
                                           std::vector<std::string>{"reservemem-sim", "explain-attribute", "--help"},
                                           std::vector<std::string>{"efi-image-check", "--help"},
                                           std::vector<std::string>{"logwindow-decode", "--help"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>> &Info) {
                           // Builds the test's name from the command's words. GoogleTest takes
                           // neither '-' nor spaces in a name, so these are dropped:
                           // "reservemem-sim", "diff", "--help" gives "reservememsimdiffhelp". Two
                           // commands that differ only in punctuation would get the same name,
                           // which GoogleTest refuses.
                           std::string Name;
                           for (const std::string &Word : Info.param) {
                             for (char Char : Word) {
                               // The cast matters where char is signed: isalnum is undefined for
                               // negative values other than EOF.
                               if (std::isalnum(static_cast<unsigned char>(Char))) Name += Char;
                             }
                           }
                           return Name;
                         });

}  // namespace
}  // namespace reservemem
