// A host image put back from its snapshot boots exactly as a freshly loaded one: same
// report, same trace, whatever the boot before it changed.
#include <gtest/gtest.h>

#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Run/GuardedOptionRead.h"
#include "Support/BootedBoard.h"
#include "Text/FirmwareText.h"
#include "Views/BootReport.h"

namespace reservemem {
namespace {

struct BootRecord {
  nlohmann::json Report;
  std::string Trace;
};

// One boot of the scenario and its reads on a new board, with the image given.
BootRecord Boot(const nlohmann::json &ScenarioJson, Image &Driver) {
  Scenario S = ScenarioFromJson(ScenarioJson);
  VariableStore Variables;
  for (const Variable &V : S.Board.Variables) Variables.Preload(V);
  Board B(S.Board, Variables);
  B.EnableTrace();
  BootRecord Record;
  Record.Report["boot"] = BootReport(B, B.StartImage(Driver));
  for (const ReadRequest &Read : S.Reads) {
    ReadOutcome Outcome = ReadOption(B, Driver, Read.Namespace, Read.Offset, Read.Size);
    Record.Report["reads"].push_back(
        {{"status", Outcome.Status}, {"data", HexBytes(Outcome.Data.data(), Outcome.Data.size())}});
  }
  Record.Trace = B.Events().Format();
  return Record;
}

// A boot that leaves much behind in the image's globals: the platform ID, the static
// default that CorrEccSmi changes, the mask from its HOB, both attribute services found,
// the USB forwarding switch read.
const nlohmann::json kDirtyingBoot = {
    {"platformId", "0x0207"},
    {"attributes", {{"CorrEccSmi", "Disabled"}, {"BootMode", "Bios"}}},
    {"secondaryAttributes", {{"SdpmMode", "SdpmOn"}}},
    {"hobs", {{{"guid", "59D1C24F-50F1-401A-B101-F33E0DAED443"}, {"data", "42 00 40 80 00 00 00 00"}}}},
    {"pcds", {{"3DF141BA-47EB-45B3-98C2-3041AF59DA19:0x50000029", 1}}},
    {"board", {{"usbSerial", {{"present", true}}}}},
    {"reads",
     {{{"namespace", "Setup"}, {"offset", 175}, {"size", 1}},
      {{"namespace", "SocketSecurityConfig"}, {"offset", 0}, {"size", 224}}}}};

struct SnapshotCase {
  const char *Name;
  nlohmann::json Scenario;
};

class HostImageSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(HostImageSnapshot, ARestoredImageBootsLikeAFreshlyLoadedOne) {
  if (test::Backend() != ImageKind::Host) {
    GTEST_SKIP() << "about the host image only";
  }
  const nlohmann::json &Scenario = GetParam().Scenario;
  BootRecord Fresh;
  {
    std::unique_ptr<Image> Driver = LoadHostImage(test::ImagePath(), Board::HostHardware());
    Fresh = Boot(Scenario, *Driver);
  }
  std::unique_ptr<RestorableImage> Driver = LoadRestorableHostImage(test::ImagePath(), Board::HostHardware());
  Boot(kDirtyingBoot, *Driver);
  Driver->Restore();
  BootRecord Restored = Boot(Scenario, *Driver);
  EXPECT_EQ(Restored.Report, Fresh.Report);
  EXPECT_EQ(Restored.Trace, Fresh.Trace);
  // And once more, after booting the same scenario: nothing accumulates across restores.
  Driver->Restore();
  BootRecord Again = Boot(Scenario, *Driver);
  EXPECT_EQ(Again.Report, Fresh.Report);
  EXPECT_EQ(Again.Trace, Fresh.Trace);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, HostImageSnapshot,
    ::testing::Values(SnapshotCase{"DefaultBoard",
                                   {{"reads", {{{"namespace", "Setup"}, {"offset", 175}, {"size", 1}}}}}},
                      SnapshotCase{"BareBoard", {{"extends", "bare"}}},
                      SnapshotCase{"DirtyingBootItself", kDirtyingBoot}),
    [](const ::testing::TestParamInfo<SnapshotCase> &Info) { return std::string(Info.param.Name); });

TEST(HostImage, ARestoredImageHasTheGlobalsOfAFreshLoad) {
  std::unique_ptr<RestorableImage> Driver = LoadRestorableHostImage(test::ImagePath(), Board::HostHardware());
  Boot(kDirtyingBoot, *Driver);
  ASSERT_EQ(*image::Find(*Driver, image::kPlatformId), 0x207);
  Driver->Restore();
  EXPECT_EQ(*image::Find(*Driver, image::kPlatformId), 0);
  EXPECT_EQ(*image::Find(*Driver, image::kBootServices), nullptr);
  EXPECT_EQ(*image::Find(*Driver, image::kAttributeService), nullptr);
  EXPECT_EQ(*reinterpret_cast<HOST_HARDWARE_TABLE **>(Driver->Symbol(image::kHostHardwareTable)), Board::HostHardware())
      << "the hardware table handed over at load stays";
}

}  // namespace
}  // namespace reservemem
