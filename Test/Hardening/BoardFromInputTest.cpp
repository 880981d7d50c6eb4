// The boot fuzzer's board generator: keys added after the committed corpus was recorded
// come only from the bytes after the "LATE" marker, so the edits before it give the board
// they always did and the new keys are still within the fuzzer's reach.
#include <gtest/gtest.h>

#include "Hardening/Harness/BoardFromInput.h"
#include "Scenario/Scenario.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using hardening::BoardFromInput;

struct LaterCase {
  const char *Name;
  std::vector<uint8_t> Later;  // after the marker
  json Expected;               // the board's keys beyond those of the edits before it
};

void PrintTo(const LaterCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LaterKeys : public ::testing::TestWithParam<LaterCase> {};

TEST_P(LaterKeys, AreDrawnAfterEveryEdit) {
  const std::vector<std::string> Words = {"LogicalProc", "Enabled"};
  // The first byte: the default board with both UARTs; then an edit of a CMOS byte (its
  // value drawn first) and one of a serial I/O list.
  const std::vector<uint8_t> Edits = {0x40, 9, 0x02, 0x6F, 17, 2, 1, 0, 0};
  std::vector<uint8_t> Input = Edits;
  for (char C : std::string("LATE")) Input.push_back(static_cast<uint8_t>(C));
  Input.insert(Input.end(), GetParam().Later.begin(), GetParam().Later.end());

  json Before = BoardFromInput(Edits.data(), Edits.size(), Words).Scenario;
  json After = BoardFromInput(Input.data(), Input.size(), Words).Scenario;
  EXPECT_EQ(After, MergeScenario(Before, GetParam().Expected)) << json::diff(Before, After).dump();
  EXPECT_NO_THROW(ScenarioFromJson(After)) << After.dump();
}

INSTANTIATE_TEST_SUITE_P(
    BoardFromInput, LaterKeys,
    ::testing::Values(
        LaterCase{"NoneAfterTheMarker", {}, json::object()},
        // Choice 0, COM1, 10,000 microseconds.
        LaterCase{"ClearToSendHeldOff",
                  {0, 1, 0x10, 0x27, 0, 0},
                  {{"board", {{"uarts", {{"com1", {{"clearToSendAfterMicroseconds", 10000}}}}}}}}},
        // Choice 1, the list after the adapter, the adapter's device type, revision 1.0,
        // after the handle the edits put there.
        LaterCase{
            "SerialIoHandleOfAnOlderRevision",
            {1, 0, 1, 1, 0},
            {{"board",
              {{"usbSerial",
                {{"after",
                  {"none", {{"deviceType", "A8154B55-2021-4D40-AE81-2E23A02DCC46"}, {"revision", 0x00010000}}}}}}}}}},
        // Choice 2, the late scan, set.
        LaterCase{"ExpanderScanReadyLate", {2, 0, 1}, {{"board", {{"hsiox", {{"scanReadyLate", true}}}}}}},
        // Choice 2, ready while busy for 0x0102 % 1001 reads.
        LaterCase{"ExpanderReadyWhileBusy",
                  {2, 2, 0x02, 0x01},
                  {{"board", {{"hsiox", {{"readyWhileBusyReads", 258}}}}}}},
        // Choice 3, COM1, the interrupt enable register, 0x15 % 16.
        LaterCase{"UartInterruptEnable",
                  {3, 1, 1, 0x15},
                  {{"board", {{"uarts", {{"com1", {{"interruptEnable", 5}}}}}}}}},
        // Choice 3, COM2, the modem control register, 0x3F % 32.
        LaterCase{"UartModemControl", {3, 0, 0, 0x3F}, {{"board", {{"uarts", {{"com2", {{"modemControl", 0x1F}}}}}}}}},
        // Choice 4: no expander behind the ports.
        LaterCase{"NoExpander", {4, 0}, {{"board", {{"hsiox", {{"present", false}}}}}}},
        // Choice 5, the debug mask protocol twice: installed once.
        LaterCase{"ImageHandleProtocolOnce",
                  {5, 0, 5, 0},
                  {{"imageHandleProtocols", {"4C8A2451-C207-405B-9694-99EA13251341"}}}}),
    [](const ::testing::TestParamInfo<LaterCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
