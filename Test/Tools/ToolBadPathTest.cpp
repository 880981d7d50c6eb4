// Every tool on every bad path: a file that cannot be read exits 1, a file that reads but
// is no usable scenario exits 2, a usage error exits 2, each with one line that names the
// path and the reason; never an abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "Support/ToolRun.h"

namespace reservemem {
namespace {

// Runs each tool on paths and options it must refuse, and checks the status, the start of the
// error line, that there is just one line, and that standard output stays empty. The rows share a
// single scratch directory, filled once before the first of them with broken, oversized, locked
// and incomplete files. Marks in a row's arguments and message are expanded against that directory
// and the build directory before the run. A second, smaller suite asks the same tools for their
// version and help, which must succeed.
struct BadPathCase {
  const char *Name;
  const char *Tool;
  const char *Arguments;  // split at spaces; "@D" is the scratch directory, "@B" the build
  int Status;
  const char *Message;  // the first line of standard error starts with this ("@D", "@B" as above)
  // Set for the row whose failure depends on file permissions, which do not bind root.
  bool NeedsNonRoot = false;
  // Text for the tool's standard input. A row that gives it must also spell out NeedsNonRoot,
  // since the fields are filled by position.
  std::optional<std::string> Input = std::nullopt;
};

// Lets GoogleTest show the row's name instead of the bytes of the struct.
void PrintTo(const BadPathCase &Case, std::ostream *Out) { *Out << Case.Name; }

// The directory is held by the suite and not by each test, so the oversized files and the image
// copy are made once for all rows. In return a row must leave the files as it found them, because
// the rows after it use them too.
class ToolBadPaths : public ::testing::TestWithParam<BadPathCase> {
 protected:
  // GoogleTest calls this once, before the first row. The names written here are the ones the
  // table refers to after "@D/"; names it calls missing must not be created.
  static void SetUpTestSuite() {
    Scratch = new test::ScratchDirectory();
    const std::string &D = Scratch->Path();
    std::filesystem::create_directory(D + "/dir");
    Scratch->Write("empty.json", "");
    Scratch->Write("not-json.json", "boots = 2\n");
    Scratch->Write("wrong-key.json", R"({"boot": 2})");
    Scratch->Write("no-window.json", R"({"board": {"logWindow": {"present": false}}})");
    Scratch->Write("garbage.efi", "not an image");
    Scratch->Write("garbage.map", "not a map");
    Scratch->Write("garbage.bin", "xx");
    Scratch->Write("locked.json", "{}");
    // With no permission bits set, opening fails for an ordinary user; root can still read the
    // file, which is why its row may be skipped.
    std::filesystem::permissions(D + "/locked.json", std::filesystem::perms::none);
    // Sparse files one byte over each limit.
    Scratch->Write("big.json", "");
    // 16u << 20 is 16777216 bytes, exactly 16 MiB, so with the extra byte this is the smallest
    // file that has to be refused. It takes up hardly any disk space.
    std::filesystem::resize_file(D + "/big.json", (16u << 20) + 1);
    Scratch->Write("big.efi", "");
    // 64u << 20 is 67108864, and the file is one byte longer. It serves as host image, EFI image
    // and log window dump alike, because the size is refused before the content matters.
    std::filesystem::resize_file(D + "/big.efi", (64u << 20) + 1);
    // The image is copied without its linker map. The tool looks for the map beside the image
    // under the same name, here lonely.map, so a valid image still ends in an error. The build
    // must have made ReserveMem.efi, or the copy throws.
    std::filesystem::copy_file(std::string(RESERVEMEM_BUILD_DIR) + "/ReserveMem.efi", D + "/lonely.efi");
  }
  static void TearDownTestSuite() {
    delete Scratch;
    // Cleared so that no stale pointer is left between two rounds of the suite, as with
    // --gtest_repeat, where the setup runs again.
    Scratch = nullptr;
  }
  static test::ScratchDirectory *Scratch;
};

// A pointer, so that the directory is made when the suite starts and not while the program's
// static objects are being set up.
test::ScratchDirectory *ToolBadPaths::Scratch = nullptr;

// The path is in the expected text, so a message that gave the right reason for the wrong file
// would fail as well.
TEST_P(ToolBadPaths, ExitWithTheirStatusAndOneLineNamingThePathAndTheReason) {
  const BadPathCase &Case = GetParam();
  // This is decided when the test runs, so the row shows as skipped under root, as in many
  // containers, and does not fail there.
  if (Case.NeedsNonRoot && geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode";
  test::ToolRun Run = test::RunTool(Case.Tool, test::ToolArguments(Case.Arguments, Scratch->Path()), Case.Input);
  EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
  std::string Expected = test::ExpandPaths(Case.Message, Scratch->Path());
  // Only the start is compared, because some rows end before text that is not fixed here, such as
  // the dynamic loader's own reason. If the error text is shorter than expected, substr returns
  // what there is and the comparison fails normally.
  EXPECT_EQ(Run.Err.substr(0, Expected.size()), Expected) << Run.Err;
  // One newline means one finished line. For a Message that ends in a newline, this and the
  // comparison above rule out a second complete line.
  EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 1) << Run.Err;
  EXPECT_EQ(Run.Out, "") << "nothing is reported for a run that could not be made";
}

// Status 1 stands for a file that cannot be read, loaded or written, and 2 for a scenario or
// command line that makes no sense. /proc/self/mem is there because it opens but fails on the
// first read, as nothing is mapped at address 0, so an error after a good open is covered too. In
// "halt,crash" the message names only crash, which shows that the list is checked item by item.
// The dump of 2 bytes is the file holding "xx", shorter than the 8-byte header.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolBadPaths,
    ::testing::Values(
        // Scenario files that cannot be read: 1.
        BadPathCase{"MissingScenario", "reservemem-sim", "@D/missing.json", 1,
                    "reservemem-sim: @D/missing.json: cannot read the file: no such file or directory\n"},
        BadPathCase{"ScenarioIsADirectory", "reservemem-sim", "@D/dir", 1,
                    "reservemem-sim: @D/dir: cannot read the file: is a directory\n"},
        BadPathCase{"ScenarioThatFailsToRead", "reservemem-sim", "/proc/self/mem", 1,
                    "reservemem-sim: /proc/self/mem: cannot read the file: input/output error\n"},
        BadPathCase{"ScenarioWithoutReadPermission", "reservemem-sim", "@D/locked.json", 1,
                    "reservemem-sim: @D/locked.json: cannot read the file: permission denied\n", true},
        BadPathCase{"ScenarioOver16MiB", "reservemem-sim", "@D/big.json", 1,
                    "reservemem-sim: @D/big.json: the file is larger than 16 MiB\n"},
        // Scenario files that read but are no scenario: 2.
        BadPathCase{"EmptyScenario", "reservemem-sim", "@D/empty.json", 2,
                    "reservemem-sim: @D/empty.json: the file is empty\n"},
        BadPathCase{"EmptyStandardInput", "reservemem-sim", "-", 2,
                    "reservemem-sim: standard input: the file is empty\n", false, ""},
        BadPathCase{"ScenarioNotJson", "reservemem-sim", "@D/not-json.json", 2,
                    "reservemem-sim: @D/not-json.json: not valid JSON ([json.exception.parse_error.101] parse error at "
                    "line 1, column 1: syntax error while parsing value - invalid literal; last read: 'b')\n"},
        BadPathCase{"ScenarioWithAWrongKey", "reservemem-sim", "@D/wrong-key.json", 2,
                    "reservemem-sim: @D/wrong-key.json: boot: unknown key (did you mean \"boots\"?)\n"},
        // Images and maps: 1.
        BadPathCase{"HostImageMissing", "reservemem-sim", "--host-image @D/missing.so", 1,
                    "reservemem-sim: @D/missing.so: cannot read the file: no such file or directory\n"},
        BadPathCase{"HostImageIsADirectory", "reservemem-sim", "--host-image @D/dir", 1,
                    "reservemem-sim: @D/dir: cannot read the file: is a directory\n"},
        BadPathCase{"HostImageOver64MiB", "reservemem-sim", "--host-image @D/big.efi", 1,
                    "reservemem-sim: @D/big.efi: the file is larger than 64 MiB\n"},
        BadPathCase{"HostImageNotASharedObject", "reservemem-sim", "--host-image @D/garbage.efi", 1,
                    "reservemem-sim: cannot load host image '@D/garbage.efi': "},
        BadPathCase{"EfiImageIsADirectory", "reservemem-sim", "--image efi --efi-image @D/dir", 1,
                    "reservemem-sim: @D/dir: cannot read the file: is a directory\n"},
        BadPathCase{"EfiImageOver64MiB", "reservemem-sim", "--image efi --efi-image @D/big.efi", 1,
                    "reservemem-sim: @D/big.efi: the file is larger than 64 MiB\n"},
        BadPathCase{"EfiImageWithoutItsMap", "reservemem-sim", "--image efi --efi-image @D/lonely.efi", 1,
                    "reservemem-sim: @D/lonely.map: cannot read the file: no such file or directory\n"},
        BadPathCase{"EfiImageMalformed", "reservemem-sim", "--image efi --efi-image @D/garbage.efi", 1,
                    "reservemem-sim: @D/garbage.efi: not a PE image: no MZ signature\n"},
        // Output files: 1.
        BadPathCase{"LogWindowIntoADirectory", "reservemem-sim", "--log-window @D/dir", 1,
                    "reservemem-sim: @D/dir: cannot write the file: is a directory\n"},
        BadPathCase{"LogWindowOfABoardWithoutOne", "reservemem-sim", "@D/no-window.json --log-window @D/w.bin", 2,
                    "reservemem-sim: @D/no-window.json: --log-window: the board has no memory log window\n"},
        BadPathCase{"TimelineIntoADirectory", "reservemem-sim", "--timeline @D/dir", 1,
                    "reservemem-sim: @D/dir: cannot write the file: is a directory\n"},
        BadPathCase{"HtmlIntoADirectory", "reservemem-sim", "--html @D/dir", 1,
                    "reservemem-sim: @D/dir: cannot write the file: is a directory\n"},
        // Usage errors: 2, in one line.
        BadPathCase{"UnknownOption", "reservemem-sim", "--bogus", 2,
                    "reservemem-sim: the following argument was not expected: --bogus\n"},
        BadPathCase{"UnknownImageKind", "reservemem-sim", "--image arm", 2,
                    "reservemem-sim: --image: arm not in {host,efi}\n"},
        BadPathCase{"UnknownFailure", "reservemem-sim", "--fail-on halt,crash", 2,
                    "reservemem-sim: --fail-on: crash not in {halt,assert,error}\n"},
        BadPathCase{"FailOnWithExplain", "reservemem-sim", "--fail-on halt --explain Setup:1", 2,
                    "reservemem-sim: explain: --fail-on does not apply (it takes --json, --image, --host-image and "
                    "--efi-image)\n"},
        BadPathCase{"TimelineWithExplain", "reservemem-sim", "--timeline @D/t.json --explain Setup:1", 2,
                    "reservemem-sim: explain: --timeline does not apply"},
        BadPathCase{"HtmlWithExplainAttribute", "reservemem-sim", "--html @D/p.html --explain-attribute CpuPaLimit", 2,
                    "reservemem-sim: explain-attribute: --html does not apply"},
        // efi-image-check.
        BadPathCase{"CheckedImageIsADirectory", "efi-image-check", "@D/dir @B/ReserveMem.map", 1,
                    "efi-image-check: @D/dir: cannot read the file: is a directory\n"},
        BadPathCase{"CheckedMapIsADirectory", "efi-image-check", "@B/ReserveMem.efi @D/dir", 1,
                    "efi-image-check: the linker map @D/dir: cannot read the file: is a directory\n"},
        BadPathCase{"CheckedImageMissing", "efi-image-check", "@D/missing.efi @B/ReserveMem.map", 1,
                    "efi-image-check: @D/missing.efi: cannot read the file: no such file or directory\n"},
        BadPathCase{"CheckedImageOver64MiB", "efi-image-check", "@D/big.efi @B/ReserveMem.map", 1,
                    "efi-image-check: @D/big.efi: the file is larger than 64 MiB\n"},
        BadPathCase{"CheckedImageMalformed", "efi-image-check", "@D/garbage.efi @B/ReserveMem.map", 1,
                    "efi-image-check: @D/garbage.efi: not a PE image: no MZ signature\n"},
        // logwindow-decode.
        BadPathCase{"DumpIsADirectory", "logwindow-decode", "@D/dir", 1,
                    "logwindow-decode: @D/dir: cannot read the file: is a directory\n"},
        BadPathCase{"DumpMissing", "logwindow-decode", "@D/missing.bin", 1,
                    "logwindow-decode: @D/missing.bin: cannot read the file: no such file or directory\n"},
        BadPathCase{"DumpOver64MiB", "logwindow-decode", "@D/big.efi", 1,
                    "logwindow-decode: @D/big.efi: the file is larger than 64 MiB\n"},
        BadPathCase{"DumpTooShort", "logwindow-decode", "@D/garbage.bin", 1,
                    "logwindow-decode: @D/garbage.bin: the dump is 2 bytes long; the window's header alone is 8 bytes"},
        BadPathCase{"DecodeWithoutADump", "logwindow-decode", "", 2, "logwindow-decode: dump is required\n"}),
    [](const ::testing::TestParamInfo<BadPathCase> &Info) { return std::string(Info.param.Name); });

// --version and --help answer on standard output with status 0; --help shows examples and
// the exit statuses.
class ToolVersions : public ::testing::TestWithParam<std::string> {};

// The output is compared with the tool's own name from the parameter, so a tool that answered with
// another's name would be caught.
TEST_P(ToolVersions, AnswerVersionAndHelpWithExamplesAndExitStatuses) {
  test::ToolRun Version = test::RunTool(GetParam(), {"--version"});
  EXPECT_EQ(Version.Status, 0);
  // The version macro has to be a string literal: it is joined with its neighbours at compile
  // time, before the tool's name is added in front. The comparison is exact, so nothing else may
  // be printed.
  EXPECT_EQ(Version.Out, GetParam() + " " RESERVEMEM_VERSION "\n");
  test::ToolRun Help = test::RunTool(GetParam(), {"--help"});
  EXPECT_EQ(Help.Status, 0);
  // The first example must begin with the tool's name right after the heading and two spaces of
  // indent, so changing the layout of the help breaks this check.
  EXPECT_NE(Help.Out.find("Examples:\n  " + GetParam()), std::string::npos) << Help.Out;
  EXPECT_NE(Help.Out.find("Exit status:\n  0  "), std::string::npos) << Help.Out;
}

// A new tool is covered by adding its name here, provided it follows the same layout for version
// and help.
INSTANTIATE_TEST_SUITE_P(Tools, ToolVersions,
                         ::testing::Values("reservemem-sim", "efi-image-check", "logwindow-decode"),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           std::string Name = Info.param;
                           // GoogleTest does not accept a hyphen in a test name, so
                           // "reservemem-sim" becomes "reservememsim". Two tools whose names
                           // differ only in hyphens would collide.
                           Name.erase(std::remove(Name.begin(), Name.end(), '-'), Name.end());
                           return Name;
                         });

}  // namespace
}  // namespace reservemem
