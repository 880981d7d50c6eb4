// The debug devices' scenario keys: bad values name their key's path; the boot report
// carries every sink.
#include <gtest/gtest.h>

#include "DebugOutput/DebugOutputBoard.h"
#include "Scenario/Runner.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

struct BadKeyCase {
  const char *Name;
  json Board;
  const char *Message;
};

class BadDebugKey : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(BadDebugKey, NamesItsPath) {
  try {
    ScenarioFromJson(DebugScenario({{"board", GetParam().Board}}));
    FAIL() << "accepted";
  } catch (const ScenarioError &Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().Message), std::string::npos) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    DebugDeviceScenario, BadDebugKey,
    ::testing::Values(
        BadKeyCase{"CmosIndexBeyondTheRam", {{"cmos", {{"0x80", 1}}}}, "board.cmos.0x80"},
        BadKeyCase{"CmosByteTooLarge", {{"cmos", {{"0x6F", 256}}}}, "board.cmos.0x6F"},
        BadKeyCase{"UnknownChip", {{"uarts", {{"com1", {{"chip", "8250"}}}}}}, "board.uarts.com1.chip"},
        BadKeyCase{"UnknownUartKey", {{"uarts", {{"com2", {{"speed", 9600}}}}}}, "board.uarts.com2.speed: unknown key"},
        BadKeyCase{"SuperIoActiveNotBool", {{"superIo", {{"com1", {{"active", 1}}}}}}, "board.superIo.com1.active"},
        BadKeyCase{"Pci00FCTooLarge", {{"pci00FC", "0x100"}}, "board.pci00FC"},
        BadKeyCase{"LogWindowUnknownKey", {{"logWindow", {{"size", 4}}}}, "board.logWindow.size: unknown key"},
        BadKeyCase{"SerialIoDeviceType", {{"usbSerial", {{"before", {"usb"}}}}}, "board.usbSerial.before[0]"}),
    [](const ::testing::TestParamInfo<BadKeyCase> &Info) { return std::string(Info.param.Name); });

TEST(DebugDeviceScenario, TheBootReportCarriesEverySink) {
  DebugOutputBoard B(DebugScenario({{"pcds", {{test::kUsbSwitchPcd, 1}}}}));
  std::optional<EFI_STATUS> Status = B.Start();
  ASSERT_EQ(Status, EFI_SUCCESS);
  B.Call("DebugPrint", {test::kDebugError, B.Text("r\xE9sum\xE9\n")});

  json Boot = BootReport(B.Model(), Status);
  EXPECT_EQ(Boot["console"]["com1"], ConsoleUtf8(B.Com1()));
  EXPECT_EQ(Boot["console"]["com2"], ConsoleUtf8(B.Com2()));
  EXPECT_EQ(Boot["console"]["usbSerial"], ConsoleUtf8(B.Usb()));
  EXPECT_NE(Boot["console"]["com1"].get<std::string>().find("r\u00e9sum\u00e9\r\n"), std::string::npos)
      << "bytes above 0x7F become U+0080..U+00FF";
  EXPECT_EQ(Boot["logWindow"]["index"], B.Devices().Window->Index());
  EXPECT_EQ(Boot["logWindow"]["text"], ConsoleUtf8(B.LogText()));
  EXPECT_EQ(Boot["serialPorts"]["com1"]["baud"], 115200);
  EXPECT_TRUE(Boot["assertions"].is_array());
  EXPECT_NO_THROW(Boot.dump()) << "the report is valid UTF-8";
}

}  // namespace
}  // namespace reservemem
