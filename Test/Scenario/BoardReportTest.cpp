// Boards whose report once told something other than what the board did, each beside the
// same board without the fault: slow or paused serial ports, a transmitter that never
// empties, pages above and below 4 GiB, a read of a namespace the driver does not hold,
// and an older serial I/O interface ahead of the USB adapter.
#include <gtest/gtest.h>

#include "Board/Devices/DebugOutputDevices.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

const char *const kUsbDeviceType = "A8154B55-2021-4D40-AE81-2E23A02DCC46";
const char *const kUsbSwitchPcd = "3DF141BA-47EB-45B3-98C2-3041AF59DA19:0x50000029";
// Another image's debug mask protocol: the first constructor fails and reports at once.
const char *const kDebugMaskProtocol = "4C8A2451-C207-405B-9694-99EA13251341";

// What a run of a board showed: its report, and what the board itself kept.
struct BoardRun {
  json Report;
  std::vector<std::string> SerialIoWritten;  // by handle, in handle order
  uint64_t ReadCalls = 0;                    // service and protocol calls the reads made
};

BoardRun RunBoard(const json &Scenario, const std::string &HostImage) {
  BoardRun R;
  RunOptions Options = test::BackendRunOptions(HostImage);
  uint64_t CallsAfterBoot = 0;
  auto Calls = [](const Board &B) { return B.Count(TraceKind::Service) + B.Count(TraceKind::Protocol); };
  Options.AfterBoot = [&](Board &B, Image &, uint64_t) { CallsAfterBoot = Calls(B); };
  Options.AfterReads = [&](Board &B, Image &) {
    R.ReadCalls = Calls(B) - CallsAfterBoot;
    SerialIoHandles &Io = *DebugOutputDevicesOf(B).SerialIo;
    for (size_t Index = 0; Index < Io.Count(); Index++) R.SerialIoWritten.push_back(Io.Written(Index));
  };
  R.Report = RunScenario(ScenarioFromJson(Scenario), Options).Report;
  return R;
}

const json &Boot(const BoardRun &R) { return R.Report["boots"][0]; }
std::string Console(const BoardRun &R, const char *Sink) { return Boot(R)["console"][Sink].get<std::string>(); }

// A UART's text after the early assertion report: what the set-up's own UART carried.
std::string AfterTheEarlyReport(const std::string &Console) {
  const std::string End = ") < 0)\r\n";
  size_t At = Console.find(End);
  return At == std::string::npos ? std::string() : Console.substr(At + End.size());
}

void EveryMessageAfterTheSetUp(const BoardRun &Faulty, const BoardRun &Healthy) {
  for (const char *Port : {"com1", "com2"}) {
    SCOPED_TRACE(Port);
    const std::string Expected = AfterTheEarlyReport(Console(Healthy, Port));
    ASSERT_GT(Expected.size(), 700u) << Console(Healthy, Port);
    const std::string Got = Console(Faulty, Port);
    ASSERT_GE(Got.size(), Expected.size()) << Got;
    EXPECT_EQ(Got.substr(Got.size() - Expected.size()), Expected);
    EXPECT_EQ(Boot(Faulty)["sinks"][Port]["silentBecause"], nullptr);
    EXPECT_EQ(Boot(Faulty)["serialPorts"][Port]["baud"], 115200);
  }
}

void TheTextArrivesWhole(const BoardRun &Faulty, const BoardRun &Healthy) {
  for (const char *Port : {"com1", "com2"}) {
    SCOPED_TRACE(Port);
    EXPECT_GT(Console(Healthy, Port).size(), 700u);
    EXPECT_EQ(Console(Faulty, Port), Console(Healthy, Port));
    EXPECT_EQ(Boot(Faulty)["sinks"][Port]["silentBecause"], nullptr);
  }
}

void DroppedWhileTheOtherCarriesOn(const BoardRun &Faulty, const BoardRun &Healthy) {
  EXPECT_EQ(Boot(Faulty)["sinks"]["com1"], (json{{"bytes", 0}, {"silentBecause", "dropped"}}));
  EXPECT_GT(Console(Healthy, "com2").size(), 700u);
  EXPECT_EQ(Console(Faulty, "com2"), Console(Healthy, "com2"));
  EXPECT_EQ(Boot(Faulty)["assertions"], json::array()) << "the set-up does not fail";
}

void PageNamedWhole(const BoardRun &Faulty, const std::string &Page) {
  json Allocation = {{"base", Page}, {"pages", 1}, {"type", "EfiReservedMemoryType"}};
  const json &Allocations = Boot(Faulty)["allocations"];
  EXPECT_NE(std::find(Allocations.begin(), Allocations.end(), Allocation), Allocations.end()) << Allocations.dump();
  const std::string Message = "SetupReserveMemory(): Page of memory reserved at " + Page + "\r\n";
  EXPECT_NE(Console(Faulty, "com1").find(Message), std::string::npos) << Console(Faulty, "com1");
  EXPECT_NE(Boot(Faulty)["logWindow"]["text"].get<std::string>().find(Message), std::string::npos);
}
void PageAboveFourGiB(const BoardRun &Faulty, const BoardRun &) { PageNamedWhole(Faulty, "0x200001000"); }
void PageBelowFourGiB(const BoardRun &Faulty, const BoardRun &) { PageNamedWhole(Faulty, "0x20000000"); }

void RefusedBeforeTheOverlay(const BoardRun &Faulty, const BoardRun &Healthy) {
  EXPECT_EQ(Faulty.Report["reads"],
            json::array({{{"namespace", "12345678-9abc-def0-1234-56789abcdef0"},
                          {"offset", 0},
                          {"size", 16},
                          {"status", {{"name", "EFI_NOT_FOUND"}, {"value", "0x800000000000000e"}}},
                          {"data", ""}}}));
  EXPECT_EQ(Faulty.ReadCalls, 0u) << "the overlay made no call";
  EXPECT_GT(Healthy.ReadCalls, 0u) << "as it does for a namespace the driver holds";
  EXPECT_EQ(Healthy.Report["reads"][0]["status"]["name"], "EFI_SUCCESS");
}

void NotReadPastItsEnd(const BoardRun &Faulty, const BoardRun &Healthy) {
  ASSERT_EQ(Faulty.SerialIoWritten.size(), 2u);
  EXPECT_EQ(Faulty.SerialIoWritten[0], "") << "the older interface was taken for the adapter";
  EXPECT_GT(Healthy.SerialIoWritten.at(1).size(), 700u);
  EXPECT_EQ(Faulty.SerialIoWritten[1], Healthy.SerialIoWritten[1]);
  EXPECT_EQ(Console(Faulty, "usbSerial"), Console(Healthy, "usbSerial"));
}

struct BoardCase {
  const char *Name;
  json Faulty;   // over the default board
  json Healthy;  // the same board without the fault
  const char *Image;
  void (*Check)(const BoardRun &Faulty, const BoardRun &Healthy);
};

void PrintTo(const BoardCase &Case, std::ostream *Out) { *Out << Case.Name; }

json Uarts(const json &Both) { return {{"com1", Both}, {"com2", Both}}; }
const json kActiveUarts = {{"com1", {{"active", true}}}, {"com2", {{"active", true}}}};
// The firmware left both UARTs at 300 baud (divisor 384) or already at the set-up's rate.
const json kSlowUarts = Uarts({{"lineControl", 3}, {"divisor", 384}, {"fifoControl", 1}});
const json kUartsSetUp = Uarts({{"lineControl", 3}, {"divisor", 1}, {"fifoControl", 1}});

json SetupPage(const char *AddressBytes) {
  return {{"namespaces", {{"Setup", {{"bytes", {{"286", "01"}, {"287", AddressBytes}}}}}}}};
}
json Read(const char *Namespace) { return {{"reads", {{{"namespace", Namespace}, {"offset", 0}, {"size", 16}}}}}; }
json SerialIoBefore(const json &Handle) {
  return {{"pcds", {{kUsbSwitchPcd, 1}}}, {"board", {{"usbSerial", {{"before", json::array({Handle})}}}}}};
}

class BoardReport : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardReport, ShowsWhatTheBoardDid) {
  const BoardCase &Case = GetParam();
  BoardRun Healthy = RunBoard(Case.Healthy, Case.Image);
  BoardRun Faulty = RunBoard(Case.Faulty, Case.Image);
  Case.Check(Faulty, Healthy);
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardReport,
                         ::testing::Values(
                             // The early report outlasts the bounded wait at 300 baud and both ports are dropped;
                             // the set-up takes them back at 115,200 baud.
                             BoardCase{"UartsSlowBeforeTheSetUpWithAnEarlyReport",
                                       {{"imageHandleProtocols", {kDebugMaskProtocol}},
                                        {"board", {{"superIo", kActiveUarts}, {"uarts", kSlowUarts}}}},
                                       {{"imageHandleProtocols", {kDebugMaskProtocol}},
                                        {"board", {{"superIo", kActiveUarts}, {"uarts", kUartsSetUp}}}},
                                       RESERVEMEM_HOST_IMAGE,
                                       EveryMessageAfterTheSetUp},
                             // Clear to send comes back after a second: the first messages each wait once.
                             BoardCase{"FlowControlHeldOffThenReleased",
                                       {{"board", {{"uarts", Uarts({{"clearToSendAfterMicroseconds", 1000000}})}}}},
                                       json::object(),
                                       RESERVEMEM_DEBUG_FLOW_CONTROL_IMAGE,
                                       TheTextArrivesWhole},
                             BoardCase{"StuckTransmitter",
                                       {{"board", {{"uarts", {{"com1", {{"transmitterStuck", true}}}}}}}},
                                       json::object(),
                                       RESERVEMEM_HOST_IMAGE,
                                       DroppedWhileTheOtherCarriesOn},
                             BoardCase{"PageAboveFourGiB", SetupPage("00 10 00 00 02 00 00 00"), json::object(),
                                       RESERVEMEM_HOST_IMAGE, PageAboveFourGiB},
                             BoardCase{"PageBelowFourGiB", SetupPage("00 00 00 20 00 00 00 00"), json::object(),
                                       RESERVEMEM_HOST_IMAGE, PageBelowFourGiB},
                             BoardCase{"ReadOfANamespaceTheDriverDoesNotHold",
                                       Read("12345678-9ABC-DEF0-1234-56789ABCDEF0"), Read("Setup"),
                                       RESERVEMEM_HOST_IMAGE, RefusedBeforeTheOverlay},
                             // What lies past the older interface's end is the adapter's device type.
                             BoardCase{"OlderSerialIoAheadOfTheAdapter",
                                       SerialIoBefore({{"deviceType", kUsbDeviceType}, {"revision", "0x00010000"}}),
                                       SerialIoBefore("none"), RESERVEMEM_HOST_IMAGE, NotReadPastItsEnd}),
                         [](const ::testing::TestParamInfo<BoardCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
