// OutputFile: a regular file is replaced only by a complete output (its mode kept, through a
// link the file it names), a run that never commits leaves the old file and no temporary,
// a write that fails is named at the commit, and what is not a regular file is written in
// place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Files/FileReading.h"
#include "Files/OutputFile.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

// The tests run OutputFile against real files: each opens one on a path, streams text into it, and
// then commits it or lets it go out of scope. What the disk holds afterwards is checked through
// the file's contents, its mode and, for the first test, this sorted listing of the scratch
// directory, where a leftover temporary would show as an extra name. The listing is sorted because
// directory iteration has no set order. Refusals are checked by the text of the FileError. The
// device tests need /dev/null and /dev/full, so they run only where those exist.
std::vector<std::string> Names(const std::string &Directory) {
  std::vector<std::string> Found;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Directory)) {
    Found.push_back(Entry.path().filename().string());
  }
  std::sort(Found.begin(), Found.end());
  return Found;
}

TEST(OutputFile, ReplacesAFileOnlyWhenCommitted) {
  test::ScratchDirectory Scratch;
  const std::string Path = Scratch.Write("out.txt", "old\n");
  // Mode 0604 is an unusual one: a file newly made under the common umask 022 would get 0644, so
  // the check after the commit can tell a kept mode from a default one.
  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  {
    OutputFile Out(Path);
    Out.Stream() << "new, half written";
    EXPECT_EQ(test::ReadFile(Path), "old\n") << "nothing is seen before the commit";
  }
  EXPECT_EQ(test::ReadFile(Path), "old\n") << "an output never committed leaves the old file";
  EXPECT_EQ(Names(Scratch.Path()), std::vector<std::string>{"out.txt"}) << "and no temporary";
  {
    OutputFile Out(Path);
    Out.Stream() << std::string(200000, 'x');
    Out.Commit();
  }
  EXPECT_EQ(test::ReadFile(Path), std::string(200000, 'x'));
  EXPECT_EQ(fs::status(Path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(Names(Scratch.Path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, CreatesANewFileWithTheUmasksMode) {
  test::ScratchDirectory Scratch;
  const std::string Path = Scratch.Path() + "/new.txt";
  // A new file asks for 0666, and the umask 027 takes away group write and everything for others:
  // 0666 & ~027 = 0640, the mode expected below.
  mode_t Previous = umask(027);
  {
    OutputFile Out(Path);
    Out.Stream() << "text\n";
    Out.Commit();
  }
  // The umask belongs to the whole process, so it is put back before the checks and later tests do
  // not inherit it.
  umask(Previous);
  EXPECT_EQ(test::ReadFile(Path), "text\n");
  EXPECT_EQ(fs::status(Path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(OutputFile, ReplacesTheFileALinkNamesAndKeepsTheLink) {
  test::ScratchDirectory Scratch;
  const std::string Target = Scratch.Write("target.txt", "old\n");
  const std::string Link = Scratch.Path() + "/link.txt";
  fs::create_symlink(Target, Link);
  OutputFile Out(Link);
  Out.Stream() << "new\n";
  Out.Commit();
  EXPECT_TRUE(fs::is_symlink(Link));
  // Out is still alive here, so the commit itself must have put the new text in place, not the
  // destructor.
  EXPECT_EQ(test::ReadFile(Target), "new\n");
}

TEST(OutputFile, WritesADeviceInPlace) {
  OutputFile Out("/dev/null");
  Out.Stream() << "gone\n";
  Out.Commit();
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "never replaced";
}

struct RefusedCase {
  const char *Name;
  const char *Path;  // "@D" is the scratch directory
  const char *Message;
};

void PrintTo(const RefusedCase &Case, std::ostream *Out) { *Out << Case.Name; }

class OutputFileRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OutputFileRefuses, APathItCannotWrite) {
  test::ScratchDirectory Scratch;
  fs::create_directory(Scratch.Path() + "/dir");
  std::string Path = GetParam().Path;
  // Swaps the two characters "@D" for the scratch directory, so "@D/dir" becomes that directory's
  // path plus "/dir". Each table path must therefore begin with "@D".
  Path.replace(0, 2, Scratch.Path());
  // The constructor, the write and the commit all stand inside the try, so the refusal may come
  // from any of them; an exception of another type still fails the test.
  try {
    OutputFile Out(Path);
    Out.Stream() << "text";
    Out.Commit();
    ADD_FAILURE() << "written";
  } catch (const FileError &Error) {
    EXPECT_EQ(Error.what(), Path + GetParam().Message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFileRefuses,
    ::testing::Values(RefusedCase{"ADirectory", "@D/dir", ": cannot write the file: is a directory"},
                      RefusedCase{"ADirectoryThatIsNot", "@D/none/out.txt",
                                  ": cannot write the file: no such file or directory"}),
    [](const ::testing::TestParamInfo<RefusedCase> &Info) { return std::string(Info.param.Name); });

TEST(OutputFile, NamesAWriteThatFailedAtTheCommit) {
  // Linux's /dev/full answers each write with ENOSPC, which gives a full disk without filling one.
  OutputFile Out("/dev/full");
  // This stands outside the try: a failure thrown while streaming would fail the test, since the
  // error is to surface at Commit.
  Out.Stream() << std::string(100000, 'x');
  try {
    Out.Commit();
    ADD_FAILURE() << "committed";
  } catch (const FileError &Error) {
    EXPECT_STREQ(Error.what(), "/dev/full: cannot write the file: no space left on device");
  }
}

}  // namespace
}  // namespace reservemem
