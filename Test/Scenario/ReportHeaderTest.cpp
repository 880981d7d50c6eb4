// A report says which shape it has, which scenario and which image produced it.
#include <gtest/gtest.h>

#include "Files/FileDigest.h"
#include "Support/BootedBoard.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

// The report repeats the path just as it was given to LoadScenario.
TEST(ReportHeader, NamesTheSchemaVersionTheScenarioAndTheImageByItsDigest) {
  test::ScratchDirectory Scratch;
  std::string Path = Scratch.Write("board.json", R"({"boots": 1})");
  RunOptions Options = test::BackendRunOptions();
  RunResult FromFile = RunScenario(LoadScenario(Path), Options);
  EXPECT_EQ(FromFile.Report["schemaVersion"], 2);
  EXPECT_EQ(FromFile.Report["scenario"], Path);
  // Which image ran depends on the backend the tests were started with, so the expected path
  // follows Options.Kind, and the digest is computed afresh from that file.
  const std::string &Image = Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath;
  EXPECT_EQ(FromFile.Report["image"],
            (nlohmann::json{{"kind", ImageKindName(Options.Kind)}, {"path", Image}, {"sha256", FileSha256(Image)}}));

  RunResult Built = RunScenario(ScenarioFromJson(DefaultBoardJson()), Options);
  EXPECT_TRUE(Built.Report["scenario"].is_null()) << "the built-in board has no path";
}

// Pins the form, lower-case hex without separators, and the edge case of an empty file, which gets
// the digest of zero bytes and not an error or an empty string.
TEST(ReportHeader, DigestIsSha256) {
  test::ScratchDirectory Scratch;
  EXPECT_EQ(FileSha256(Scratch.Write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(FileSha256(Scratch.Write("empty", "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace reservemem
