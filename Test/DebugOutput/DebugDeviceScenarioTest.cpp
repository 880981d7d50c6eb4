// The debug devices' scenario keys: bad values name their key's path; the boot report
// carries every sink, and says why a silent one heard nothing.
#include <gtest/gtest.h>

#include "DebugOutput/DebugOutputBoard.h"
#include "Views/BootReport.h"
#include "Views/ModuleReports.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

struct BadKeyCase {
  const char *Name;
  json Board;
  // A part of the error text that has to contain the key's full path; for some cases it also
  // includes the reason.
  const char *Message;
};

class BadDebugKey : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(BadDebugKey, NamesItsPath) {
  try {
    // The overlay is put under "board", so the paths expected in the messages start with that key.
    ScenarioFromJson(DebugScenario({{"board", GetParam().Board}}));
    // Reaching this line means the bad value was accepted. FAIL does not throw a ScenarioError, so
    // the handler below cannot swallow it.
    FAIL() << "accepted";
  } catch (const ScenarioError &Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().Message), std::string::npos) << Error.what();
  }
}

// The numeric cases sit just past a limit: 256 and 0x100 are one more than a byte holds, and 0x80
// follows 0x7F, the last index of a 128-byte RAM. A bad array element is named by its position, as
// in before[0].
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
  // The USB switch has to be on, or the adapter would stay silent and its part of the report would
  // be compared as an empty string.
  DebugOutputBoard B(DebugScenario({{"pcds", {{test::kUsbSwitchPcd, 1}}}}));
  std::optional<EFI_STATUS> Status = B.Start();
  ASSERT_EQ(Status, EFI_SUCCESS);
  // 0xE9 is a single byte that is not valid UTF-8 where it stands. The report has to turn it into
  // U+00E9, and the line feed arrives as CR LF.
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
  // The JSON library's dump() throws on a string that is not valid UTF-8, so raw console bytes in
  // any field would be caught here.
  EXPECT_NO_THROW(Boot.dump()) << "the report is valid UTF-8";
}

// What each sink should show: null where it receives text, else why it is silent.
struct SinkCase {
  const char *Name;
  json Overlay;
  json Silent;  // com1, com2, usbSerial, logWindow
  const char *Image = test::kShippingImage;
  // An optional hook for set-up that the scenario keys do not cover. A plain function pointer is
  // enough, as the lambda passed for it captures nothing.
  void (*Prepare)(DebugOutputBoard &) = nullptr;
};

class SilentSink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SilentSink, IsReportedWithWhatKeptItSilent) {
  const SinkCase &C = GetParam();
  DebugOutputBoard B(DebugScenario(C.Overlay), C.Image);
  // The hook runs before start-up so that the driver already meets the changed hardware when it
  // looks for its UART.
  if (C.Prepare != nullptr) C.Prepare(B);
  LogWindow *Window = B.Devices().Window;
  // The window's index need not start at 0, so the bytes received are how far it moved during
  // start-up. LogWindowFull starts at 0x3FFFF0 and is expected not to move at all. Without a
  // window the pointer is null and both the index and the count are 0.
  const uint32_t IndexBefore = Window != nullptr ? Window->Index() : 0;
  std::optional<EFI_STATUS> Status = B.Start();
  json Sinks = BootReport(B.Model(), Status, &B.Driver())["sinks"];

  // The expected byte counts come from the devices themselves, not from the report, so the report
  // is checked against an independent source.
  const std::pair<const char *, size_t> Received[] = {{"com1", B.Com1().size()},
                                                      {"com2", B.Com2().size()},
                                                      {"usbSerial", B.Usb().size()},
                                                      {"logWindow",
                                                       Window != nullptr ? Window->Index() - IndexBefore : 0}};
  for (const auto &[Key, Bytes] : Received) {
    SCOPED_TRACE(Key);
    EXPECT_EQ(Sinks[Key]["silentBecause"], C.Silent[Key]);
    EXPECT_EQ(Sinks[Key]["bytes"], Bytes);
    // This works in both directions: a silent sink needs a reason, and a sink that received even
    // one byte must not have one.
    EXPECT_EQ(Bytes == 0, !C.Silent[Key].is_null()) << "a sink is silent exactly when a reason is given";
  }
}

const json kSwitchOn = {{test::kUsbSwitchPcd, 1}};
// The order of the arguments is the same in every case: COM1, COM2, USB adapter, log window. A
// nullptr becomes JSON null, which stands for a sink that receives text.
json Sinks(json Com1, json Com2, json Usb, json Window) {
  return {{"com1", Com1}, {"com2", Com2}, {"usbSerial", Usb}, {"logWindow", Window}};
}
// An empty object overrides nothing, so a port that a case does not mention keeps its defaults.
json Uarts(const json &Com1, const json &Com2 = json::object()) {
  return {{"uarts", {{"com1", Com1}, {"com2", Com2}}}};
}
// The keys are decimal: 122 to 125 are 0x7A to 0x7D, the four CMOS bytes of the error-level mask.
// All zero, they let no message level through.
const json kMaskZero = {{"cmos", {{"122", 0}, {"123", 0}, {"124", 0}, {"125", 0}}}};

// Cases without kSwitchOn expect "switchOff" for the adapter, so those that examine the adapter
// turn it on first. One cause can silence several sinks: COM1 is the reference UART, and when its
// FIFOs are off COM2 falls silent with it. The mask stops the UARTs and the adapter but not the
// log window, while on an application processor it is the log window that reports "masked".
// NoConsole has the switch on and still expects "switchOff".
INSTANTIATE_TEST_SUITE_P(
    DebugDeviceScenario, SilentSink,
    ::testing::Values(
        SinkCase{"EverySinkHears", {{"pcds", kSwitchOn}}, Sinks(nullptr, nullptr, nullptr, nullptr)},
        SinkCase{"SwitchOff", json::object(), Sinks(nullptr, nullptr, "switchOff", nullptr)},
        SinkCase{"Com1Absent",
                 {{"board", Uarts({{"present", false}})}},
                 Sinks("absent", nullptr, "switchOff", nullptr)},
        SinkCase{"Com2Absent",
                 {{"board", Uarts(json::object(), {{"present", false}})}},
                 Sinks(nullptr, "absent", "switchOff", nullptr)},
        // The Super I/O already decodes COM1 elsewhere: the driver enables neither UART.
        SinkCase{"Com1DecodedElsewhere",
                 {{"board", {{"superIo", {{"com1", {{"active", true}, {"base", "0x3E8"}}}}}}}},
                 Sinks("absent", "absent", "switchOff", nullptr)},
        SinkCase{"Com1Dropped",
                 {{"board", Uarts({{"transmitterStuck", true}})}},
                 Sinks("dropped", nullptr, "switchOff", nullptr)},
        SinkCase{"BothDropped",
                 {{"board", Uarts({{"transmitterStuck", true}}, {{"transmitterStuck", true}})}},
                 Sinks("dropped", "dropped", "switchOff", nullptr)},
        // COM1 is the reference UART: a 16450 has no FIFOs, so every write stops.
        SinkCase{"ReferenceFifosOff",
                 {{"pcds", kSwitchOn}, {"board", Uarts({{"chip", "16450"}})}},
                 Sinks("fifoOff", "fifoOff", nullptr, nullptr)},
        SinkCase{"StrictReferenceNotFullyOn",
                 {{"board", {{"pci00FC", 4}, {"uarts", {{"com1", {{"chip", "16550"}}}}}}}},
                 Sinks("fifoOff", "fifoOff", "switchOff", nullptr)},
        SinkCase{"MaskLetsNothingThrough",
                 {{"pcds", kSwitchOn}, {"board", kMaskZero}},
                 Sinks("masked", "masked", "masked", nullptr)},
        // Reports pass no mask: the UARTs hear the host-data constructor's, the adapter nothing.
        SinkCase{"OnlyReportsPassTheMask",
                 {{"pcds", kSwitchOn}, {"board", kMaskZero}, {"silicon", {{"hostDataHob0", false}}}},
                 Sinks(nullptr, nullptr, "masked", nullptr)},
        SinkCase{"NoAdapter",
                 {{"pcds", kSwitchOn}, {"board", {{"usbSerial", {{"present", false}}}}}},
                 Sinks(nullptr, nullptr, "notFound", nullptr)},
        SinkCase{"AdapterAmongOthers",
                 {{"pcds", kSwitchOn},
                  {"board", {{"usbSerial", {{"present", false}, {"before", json::array({"none"})}}}}}},
                 Sinks(nullptr, nullptr, "notFound", nullptr)},
        SinkCase{"NoConsole",
                 {{"pcds", kSwitchOn}, {"firmware", {{"consoleOut", false}}}},
                 Sinks(nullptr, nullptr, "switchOff", nullptr)},
        SinkCase{"NoLogWindow",
                 {{"board", {{"logWindow", {{"present", false}}}}}},
                 Sinks(nullptr, nullptr, "switchOff", "absent")},
        SinkCase{"LogWindowAnswersAllOnes",
                 {{"board", {{"logWindow", {{"presenceWord", "0xFFFFFFFF"}}}}}},
                 Sinks(nullptr, nullptr, "switchOff", "absent")},
        SinkCase{"LogWindowFull",
                 {{"board", {{"logWindow", {{"index", "0x3FFFF0"}}}}}},
                 Sinks(nullptr, nullptr, "switchOff", "dropped")},
        SinkCase{"ApplicationProcessor", {{"cpu", {{"bsp", false}}}}, Sinks(nullptr, nullptr, "switchOff", "masked")},
        // The PCI UART build finds no UART behind an unprogrammed bridge: the set-up's report
        // is made, yet no serial write can begin.
        SinkCase{"NoReferenceUart", json::object(), Sinks("absent", "absent", "switchOff", nullptr),
                 RESERVEMEM_DEBUG_PCI_IO_UART_IMAGE,
                 [](DebugOutputBoard
                        &B) { B.Model().Pci().Attach(0, 0x1C, 0, B.Model().AddDevice<PciBridge>(0x8086, 0x1BB8)); }}),
    [](const ::testing::TestParamInfo<SinkCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
