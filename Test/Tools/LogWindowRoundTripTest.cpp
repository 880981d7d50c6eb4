// reservemem-sim --log-window writes the window's bytes from offset 0, and
// logwindow-decode reads back the same text the report holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Support/BootedBoard.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

// Boots the default board once with --log-window, takes the report's own copy of the window text
// as the expected value, then decodes the dump and compares the two. The match must be exact, so
// the details that --header asks for have to stay on standard error.
TEST(LogWindowDump, RoundTripsTheDefaultBoardsWindowText) {
  test::ScratchDirectory Scratch;
  std::string Dump = Scratch.Path() + "/window.bin";
  std::vector<std::string> Arguments = {"--json", "--log-window", Dump};
  // Only the EFI backend has to be named; a host run passes no --image.
  if (test::Backend() == ImageKind::Efi) Arguments.insert(Arguments.end(), {"--image", "efi"});
  test::ToolRun Sim = test::RunTool("reservemem-sim", Arguments);
  ASSERT_EQ(Sim.Status, 0) << Sim.Err;
  nlohmann::json Window = nlohmann::json::parse(Sim.Out)["boots"][0]["logWindow"];
  ASSERT_TRUE(Window.is_object());
  std::string Text = Window["text"].get<std::string>();
  ASSERT_FALSE(Text.empty()) << "the default board's driver logs to the window";

  test::ToolRun Decode = test::RunTool("logwindow-decode", {"--header", Dump});
  EXPECT_EQ(Decode.Status, 0) << Decode.Err;
  EXPECT_EQ(Decode.Out, Text);
  EXPECT_NE(Decode.Err.find("write index " + std::to_string(Window["index"].get<uint64_t>())), std::string::npos)
      << Decode.Err;
}

}  // namespace
}  // namespace reservemem
