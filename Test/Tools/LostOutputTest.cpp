// No output is lost without a word: a report, explanation, diff or text that cannot be
// written is status 1 (diff: 2) with a line naming the output, and a file that cannot be
// completed leaves the file it would have replaced as it was, with no temporary beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Support/ToolRun.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

// Runs the tools with outputs that the system refuses to take and checks what they say and what
// they leave on disk. Each row of the table gets its own scratch directory with an earlier file in
// it; its arguments are expanded from marks, the tool runs, and then the status, the error text,
// the earlier file and the directory's entries are checked. Small helpers build the settings that
// make a write fail, through a full device or a size limit. A separate test covers the run that
// succeeds, where a regular file and a FIFO are written side by side and a reader thread has to be
// started before the tool.
constexpr const char *kPrevious = "the file of an earlier run\n";

struct LostOutputCase {
  const char *Name;
  std::vector<std::string> Arguments;  // "@S" is Scenarios/, "@D" the scratch directory, "@K" the kept file
  int Status;
  std::string Err;  // standard error, exactly ("@K" as above)
  // Rows are filled by position, so the fields with defaults stand last. A row that names another
  // tool must therefore give its settings too, as the decoder's row does.
  test::ToolSettings Settings = {};
  const char *Tool = "reservemem-sim";
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const LostOutputCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Used for both the arguments and the expected error text, so a path in a message is compared with
// the very path the tool was given. "@K" must stay in step with the name "kept" that the test
// writes.
std::string Expand(const std::string &Text, const std::string &Scratch) {
  return test::ReplaceMarks(Text, {{"@K", Scratch + "/kept"},
                                   {"@D", Scratch},
                                   {"@S", std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios"}});
}

class LostOutput : public ::testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutput, IsAFailureNamingTheOutputAndLeavesTheOldFile) {
  const LostOutputCase &Case = GetParam();
  test::ScratchDirectory Scratch;
  const std::string Kept = Scratch.Write("kept", kPrevious);
  // Mode 0640 differs both from 0644, which a plain create gives under the usual umask of 022, and
  // from 0600, which mkstemp gives. A file that was swapped for a new one would therefore show in
  // the mode check even if its text were the same.
  fs::permissions(Kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The inputs are written for every row, whether it uses them or not, which keeps the table free
  // of setup. This one is a valid scenario that boots but has no window to dump, so the run can
  // fail late.
  Scratch.Write("no-window.json", R"({"board": {"logWindow": {"present": false}}})");
  Scratch.Write("bad.json", R"({"boot": 2})");
  // A dump for the decoder, from the default board.
  ASSERT_EQ(test::RunTool("reservemem-sim", {"--log-window", Scratch.Path() + "/window.bin"}).Status, 0);
  std::vector<std::string> Arguments;
  for (const std::string &Argument : Case.Arguments) Arguments.push_back(Expand(Argument, Scratch.Path()));

  // Expansion comes first because the tool knows nothing of the marks.
  test::ToolRun Run = test::RunTool(Case.Tool, Arguments, Case.Settings);
  EXPECT_EQ(Run.Status, Case.Status);
  // When standard error itself goes to the full device there is no text to compare, so such a row
  // is judged by its status and by the files alone.
  if (Case.Settings.ErrorOutput.empty()) {
    EXPECT_EQ(Run.Err, Expand(Case.Err, Scratch.Path()));
  }
  EXPECT_EQ(test::ReadFile(Kept), kPrevious);
  EXPECT_EQ(fs::status(Kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The iterator leaves out "." and "..", so an entry that starts with a dot is one the run made.
  // This looks at the whole directory, and so also covers outputs other than "@K", such as
  // window-out.bin.
  for (const fs::directory_entry &Entry : fs::directory_iterator(Scratch.Path())) {
    EXPECT_NE(Entry.path().filename().string()[0], '.') << "a temporary is left: " << Entry.path();
  }
}

test::ToolSettings FullStandardOutput() {
  test::ToolSettings Settings;
  // The device opens normally and fails each write with ENOSPC, so the tool has to notice the
  // error when it writes or flushes, not when it opens.
  Settings.Output = "/dev/full";
  return Settings;
}
test::ToolSettings FullStandardError() {
  test::ToolSettings Settings;
  Settings.ErrorOutput = "/dev/full";
  return Settings;
}
// Small enough for every output of the default board, large enough for a message.
test::ToolSettings SmallFiles() {
  test::ToolSettings Settings;
  // A device is not subject to a file size limit, so what the tool prints cannot fail first and
  // the error left to report is that of the file named in the arguments.
  Settings.Output = "/dev/null";
  Settings.FileSizeLimit = 512;
  return Settings;
}

// Rows for a full device expect the text of ENOSPC, rows under the size limit that of EFBIG. The
// status is 1 for a lost output but 2 where diff fails or the scenario is at fault. The last
// function turns Name into the test's suffix, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LostOutput,
    ::testing::Values(
        LostOutputCase{"ReportToAFullDevice",
                       {"--json"},
                       1,
                       "reservemem-sim: standard output: cannot write: no space left on device\n",
                       FullStandardOutput()},
        LostOutputCase{"SummaryToAFullDevice",
                       {},
                       1,
                       "reservemem-sim: standard output: cannot write: no space left on device\n",
                       FullStandardOutput()},
        LostOutputCase{"ExplanationToAFullDevice",
                       {"explain", "Setup:175"},
                       1,
                       "reservemem-sim: standard output: cannot write: no space left on device\n",
                       FullStandardOutput()},
        LostOutputCase{"AttributeExplanationToAFullDevice",
                       {"--explain-attribute", "CpuPaLimit"},
                       1,
                       "reservemem-sim: standard output: cannot write: no space left on device\n",
                       FullStandardOutput()},
        LostOutputCase{"DiffToAFullDevice",
                       {"diff", "@S/two-boots.json", "@S/four-socket.json"},
                       2,
                       "reservemem-sim diff: standard output: cannot write: no space left on device\n",
                       FullStandardOutput()},
        LostOutputCase{"DecodedTextToAFullDevice",
                       {"@D/window.bin"},
                       1,
                       "logwindow-decode: standard output: cannot write: no space left on device\n",
                       FullStandardOutput(),
                       "logwindow-decode"},
        LostOutputCase{"TraceTextToAFullDevice", {"--trace-text"}, 1, "", FullStandardError()},
        LostOutputCase{"TraceToAFullDevice",
                       {"--trace", "/dev/full"},
                       1,
                       "reservemem-sim: /dev/full: cannot write the file: no space left on device\n"},
        LostOutputCase{"TraceTooLarge",
                       {"--trace", "@K"},
                       1,
                       "reservemem-sim: @K: cannot write the file: file too large\n",
                       SmallFiles()},
        LostOutputCase{"TimelineTooLarge",
                       {"--timeline", "@K"},
                       1,
                       "reservemem-sim: @K: cannot write the file: file too large\n",
                       SmallFiles()},
        LostOutputCase{"PageTooLarge",
                       {"--html", "@K"},
                       1,
                       "reservemem-sim: @K: cannot write the file: file too large\n",
                       SmallFiles()},
        LostOutputCase{"WindowTooLarge",
                       {"--log-window", "@K"},
                       1,
                       "reservemem-sim: @K: cannot write the file: file too large\n",
                       SmallFiles()},
        // A run refused before its boot opens no output; one that fails after it commits none.
        LostOutputCase{"TraceOfAScenarioRefused",
                       {"@D/bad.json", "--trace", "@K"},
                       2,
                       "reservemem-sim: @D/bad.json: boot: unknown key (did you mean \"boots\"?)\n"},
        LostOutputCase{"TraceOfAnImageRefused",
                       {"--trace", "@K", "--host-image", "@D/missing.so"},
                       1,
                       "reservemem-sim: @D/missing.so: cannot read the file: no such file or directory\n"},
        LostOutputCase{"TraceOfARunThatFailsAfterTheBoot",
                       {"@D/no-window.json", "--trace", "@K", "--log-window", "@D/window-out.bin"},
                       2,
                       "reservemem-sim: @D/no-window.json: --log-window: the board has no memory log window\n"}),
    [](const ::testing::TestParamInfo<LostOutputCase> &Info) { return std::string(Info.param.Name); });

// A file that is replaced keeps its mode; a FIFO is written where it is, never replaced.
TEST(OutputFiles, AReplacedFileKeepsItsModeAndAFifoStaysAFifo) {
  test::ScratchDirectory Scratch;
  const std::string Timeline = Scratch.Write("timeline.json", kPrevious);
  fs::permissions(Timeline, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string Fifo = Scratch.Path() + "/trace.fifo";
  // This has to be asserted before the thread exists: an early return with a thread not yet joined
  // would end the whole program.
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::string FromFifo;
  // Opening a FIFO blocks until the other end is opened too, so the reader must already be running
  // when the tool opens it to write.
  std::thread Reader([&] { FromFifo = test::ReadFile(Fifo); });

  test::ToolRun Run = test::RunTool("reservemem-sim", {"--timeline", Timeline, "--trace", Fifo});
  // A tool that never opened the FIFO would leave the reader waiting for a writer.
  int Unblock = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
  // If the reader still waits in its open, this open succeeds, and closing it gives the reader an
  // end of file. If no reader is left, O_NONBLOCK makes the open fail at once, with a negative
  // result and nothing to close.
  if (Unblock >= 0) close(Unblock);
  // Only after the join may FromFifo be read, as the thread writes it without a lock.
  Reader.join();
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(test::ReadFile(Timeline).find("\"traceEvents\""), std::string::npos);
  EXPECT_EQ(fs::status(Timeline).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_fifo(Fifo));
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // trace begins with its first event.
  EXPECT_EQ(FromFifo.rfind("{\"seq\":1,", 0), 0u) << FromFifo.substr(0, 200);
}

}  // namespace
}  // namespace reservemem
