// The two legacy UARTs: Super I/O enable, set-up at the CMOS rate, polled output in FIFO
// groups, the reference UART's FIFO rules, and waits that end.
#include <gtest/gtest.h>

#include "DebugOutput/DebugOutputBoard.h"
#include "Image/ImageInterface.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;

// Both logical devices start out active, so the set-up finds nothing to program in the Super I/O.
// Overlay is merged in before DebugScenario builds the whole scenario, which lets a test add CMOS,
// PCI or UART settings and still keep both ports active.
json ActiveUarts(const json &Overlay = json::object()) {
  return DebugScenario(
      MergeScenario(json{{"board", {{"superIo", {{"com1", {{"active", true}}}, {"com2", {{"active", true}}}}}}}},
                    Overlay));
}

uint64_t Write(DebugOutputBoard &B, const std::string &Text) {
  return B.Call("SerialPortWrite", {B.Text(Text), Text.size()}).value();
}

// Divisor divides 115200 baud: 1 gives 115200, 2 gives 57600, 6 gives 19200 and 12 gives 9600.
struct BaudCase {
  uint8_t Cmos6F;
  uint16_t Divisor;
};

class CmosBaudRate : public ::testing::TestWithParam<BaudCase> {};

TEST_P(CmosBaudRate, ProgramsBothPorts) {
  DebugOutputBoard B(DebugScenario({{"board", {{"cmos", {{"0x6F", GetParam().Cmos6F}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  for (Uart16550 *Uart : {B.Devices().Com1, B.Devices().Com2}) {
    EXPECT_EQ(Uart->Divisor(), GetParam().Divisor);
    EXPECT_EQ(Uart->LineControl(), 0x03) << "8 data bits, no parity, one stop bit, latch closed";
    EXPECT_TRUE(Uart->FifoEnabled());
  }
  EXPECT_NE(B.Com1().find("\r\n"), std::string::npos) << "the boot's messages came out at that rate";
  // Two silent ports would also compare equal, so this check has meaning only together with the
  // line ending looked for just before it.
  EXPECT_EQ(B.Com1(), B.Com2());
}

// Only bits 1 and 2 of the CMOS byte choose the rate. 0xF9 has every other bit set and those two
// clear, so 0xF9 & 0x06 is 0 and the divisor is 1, the same as for 0x00.
INSTANTIATE_TEST_SUITE_P(SerialOutput, CmosBaudRate,
                         ::testing::Values(BaudCase{0x00, 1}, BaudCase{0x02, 2}, BaudCase{0x04, 6}, BaudCase{0x06, 12},
                                           BaudCase{0xF9, 1}),
                         [](const ::testing::TestParamInfo<BaudCase> &Info) {
                           // The longest name is "Cmos" and two hex digits, seven bytes with the
                           // terminator. Two fixed digits keep the names distinct and made of
                           // letters and digits, which gtest requires of a parameter name.
                           char Name[16];
                           std::snprintf(Name, sizeof(Name), "Cmos%02X", Info.param.Cmos6F);
                           return std::string(Name);
                         });

// The set-up's final register state, from a power-on state in which every register it
// writes holds something else: a write that goes to the wrong register, or is left out,
// leaves that register as it came up.
struct PowerOnCase {
  const char *Name;
  const char *Chip;
  uint8_t Cmos6F;
  uint16_t Divisor;
  uint8_t FifoControl;  // the FIFO control bits kept after the set-up (a 16450 has none)
};

class SetUpFromPowerOn : public ::testing::TestWithParam<PowerOnCase> {};

TEST_P(SetUpFromPowerOn, LeavesEveryRegisterItWritesAsTheSetUpSays) {
  const PowerOnCase &Case = GetParam();
  // Each value differs from what the set-up must leave: the line control is not 0x03, divisor 3 is
  // none of the expected 1, 2, 6 or 12, and 0xC8 sets the trigger and DMA bits with the FIFO
  // enable bit clear. If a new case expects one of these values, change it here, or a missing
  // write would go unnoticed.
  const json PowerOn = {{"chip", Case.Chip},     {"lineControl", "0x1f"},     {"divisor", 3},
                        {"fifoControl", "0xc8"}, {"interruptEnable", "0x0f"}, {"modemControl", "0x1f"}};
  DebugOutputBoard B(DebugScenario(
      {{"board", {{"cmos", {{"0x6F", Case.Cmos6F}}}, {"uarts", {{"com1", PowerOn}, {"com2", PowerOn}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  for (Uart16550 *Uart : {B.Devices().Com1, B.Devices().Com2}) {
    const char *Port = Uart == B.Devices().Com1 ? "COM1" : "COM2";
    EXPECT_EQ(Uart->LineControl(), 0x03) << Port << ": 8 data bits, no parity, one stop bit, latch closed";
    EXPECT_EQ(Uart->Divisor(), Case.Divisor) << Port;
    EXPECT_EQ(Uart->FifoControl(), Case.FifoControl) << Port << ": FIFOs on, no DMA mode, trigger level 1";
    EXPECT_EQ(Uart->InterruptEnable(), 0x00) << Port << ": no interrupts";
    EXPECT_EQ(Uart->ModemControl(), 0x00) << Port << ": modem control lines low";
  }
}

INSTANTIATE_TEST_SUITE_P(SerialOutput, SetUpFromPowerOn,
                         ::testing::Values(PowerOnCase{"Uart16550AAt115200", "16550A", 0x00, 1, 0x01},
                                           PowerOnCase{"Uart16550AAt9600", "16550A", 0x06, 12, 0x01},
                                           PowerOnCase{"Uart16550At19200", "16550", 0x04, 6, 0x01},
                                           PowerOnCase{"Uart16450At57600", "16450", 0x02, 2, 0x00}),
                         [](const ::testing::TestParamInfo<PowerOnCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// Text sent before the set-up (the first constructor's report, on UARTs the firmware left
// at 9600 baud) is still being shifted out when the set-up starts: the set-up waits for
// the transmitter itself to be empty, not only its holding register, before it changes
// the rate.
TEST(SerialOutput, TheSetUpWaitsForTextStillGoingOutBeforeChangingTheRate) {
  // Divisor 12 is 9600 baud while CMOS 0 asks for divisor 1, so the set-up really has to change
  // the rate while the early text is queued.
  const json Firmware = {{"lineControl", 3}, {"divisor", 12}, {"fifoControl", 1}};
  // With this protocol list the first constructor reports its failure, and that report is the text
  // still going out when the set-up starts. Both ports must already be active for it to reach
  // them.
  DebugOutputBoard B(
      ActiveUarts({{"imageHandleProtocols", {"4C8A2451-C207-405B-9694-99EA13251341"}},
                   {"board", {{"cmos", {{"0x6F", 0}}}, {"uarts", {{"com1", Firmware}, {"com2", Firmware}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  for (Uart16550 *Uart : {B.Devices().Com1, B.Devices().Com2}) {
    EXPECT_EQ(Uart->Divisor(), 1) << "set up for 115200";
    EXPECT_EQ(Uart->Garbled(), 0u) << "a character was cut by the new rate";
  }
  // The whole line is searched for, with its CR LF, because a set-up that came too early would
  // damage the tail of the report, which is the part still queued.
  EXPECT_NE(B.Com1().find("AutoGen.cpp(739): !(((INTN)(RETURN_STATUS)(Status)) < 0)\r\n"), std::string::npos)
      << B.Com1();
}

TEST(SerialOutput, TheDefaultBoardPrintsOnBothPortsAtTheCmosRateInCrLfLines) {
  DebugOutputBoard B(json::object());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // The mask leaves 0, 2, 4 or 6, and halving that gives the index into Divisors. For example,
  // 0x04 becomes index 2, which is divisor 6, or 19200 baud.
  uint8_t Selection = B.Devices().CmosRam->Byte(0x6F) & 0x06;
  const uint16_t Divisors[] = {1, 2, 6, 12};
  std::string Com1 = B.Com1();
  // This has to stop the test on an empty capture: the comparison and the loop below would both
  // pass with nothing printed, and the substr at the end would start out of range.
  ASSERT_FALSE(Com1.empty());
  EXPECT_EQ(Com1, B.Com2());
  for (Uart16550 *Uart : {B.Devices().Com1, B.Devices().Com2}) {
    EXPECT_EQ(Uart->Divisor(), Divisors[Selection >> 1]);
    EXPECT_EQ(Uart->Overruns() + Uart->Discarded(), 0u);
  }
  // At > 0 is tested first, so a line feed at the very start fails the check instead of reading
  // before the string.
  for (size_t At = Com1.find('\n'); At != std::string::npos; At = Com1.find('\n', At + 1)) {
    ASSERT_TRUE(At > 0 && Com1[At - 1] == '\r') << "a bare line feed at " << At;
  }
  EXPECT_EQ(Com1.substr(Com1.size() - 2), "\r\n");
}

TEST(SerialOutput, APortAlreadySetUpIsOnlyLatchedOpenAndClosed) {
  // COM1 comes up exactly as CMOS 0 wants it, while COM2 differs only by its divisor of 12. The
  // second port shows that the set-up decides for each port separately and that a skipped COM1
  // does not end the work.
  DebugOutputBoard B(DebugScenario({{"board",
                                     {{"cmos", {{"0x6F", 0}}},
                                      {"uarts",
                                       {{"com1", {{"lineControl", 3}, {"divisor", 1}, {"fifoControl", 1}}},
                                        {"com2", {{"lineControl", 3}, {"divisor", 12}}}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  std::vector<TraceEntry> Trace = B.Since(0);

  std::vector<uint64_t> Com1LineControl;
  // Register 3 is the line control. Its bit 7 opens the divisor latch, so 0x83 followed by 0x03
  // means that the divisor was looked at and the latch closed again.
  for (const TraceEntry &E : test::Accesses(Trace, TraceKind::IoWrite, kCom1 + 3)) Com1LineControl.push_back(E.Value);
  EXPECT_EQ(Com1LineControl, (std::vector<uint64_t>{0x83, 0x03}));
  // Offsets 1, 2 and 4 are the interrupt enable (or the divisor's high byte), the FIFO control and
  // the modem control. Offset 0 is left out because the boot's messages are written there.
  for (uint16_t Offset : {1, 2, 4}) {
    EXPECT_TRUE(test::Accesses(Trace, TraceKind::IoWrite, kCom1 + Offset).empty()) << "COM1 offset " << Offset;
  }
  EXPECT_EQ(B.Devices().Com1->Divisor(), 1);
  EXPECT_EQ(B.Devices().Com2->Divisor(), 1) << "the other port is still programmed";
  EXPECT_FALSE(test::Accesses(Trace, TraceKind::IoWrite, kCom2 + 1).empty());
  EXPECT_EQ(B.Com1(), B.Com2()) << "both carry the boot's messages";
}

// Programmed is true only when both Active flags are false; one active UART is enough to leave the
// whole table unwritten.
struct SuperIoCase {
  const char *Name;
  bool Com1Active;
  bool Com2Active;
  bool Programmed;
};

class SuperIoEnable : public ::testing::TestWithParam<SuperIoCase> {};

TEST_P(SuperIoEnable, WritesTheTableOnlyWhenNeitherUartIsActive) {
  const SuperIoCase &C = GetParam();
  DebugOutputBoard B(DebugScenario(
      {{"board", {{"superIo", {{"com1", {{"active", C.Com1Active}}}, {"com2", {{"active", C.Com2Active}}}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);

  // Index and data writes are kept in one list in the order they were made, so the comparison also
  // catches a right value sent to the wrong index or after the wrong device was selected.
  std::vector<std::pair<uint64_t, uint64_t>> Writes;
  for (const TraceEntry &E : test::OfKind(B.Since(0), TraceKind::IoWrite)) {
    if (E.Address == 0x4E || E.Address == 0x4F) Writes.push_back({E.Address, E.Value});
  }
  // The probe comes first in every case: select device 3, point at register 0x30, then the same
  // for device 2. No data write follows 0x30 because that register is only read here. Device 2 is
  // probed even when device 3 is already active.
  std::vector<std::pair<uint64_t, uint64_t>> Expected = {{0x4E, 0x07}, {0x4F, 0x03}, {0x4E, 0x30},
                                                         {0x4E, 0x07}, {0x4F, 0x02}, {0x4E, 0x30}};
  if (C.Programmed) {
    // Each half selects a device through 0x07, sets its base in 0x60 and 0x61, its interrupt in
    // 0x70, and activates it through 0x30 last, once the rest is in place. Device 3 gets 0x03 and
    // 0xF8, which is 0x3F8, and device 2 gets 0x2F8.
    const uint64_t Table[][2] = {{0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
                                 {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01}};
    for (const auto &Pair : Table) {
      Expected.push_back({0x4E, Pair[0]});
      Expected.push_back({0x4F, Pair[1]});
    }
  }
  EXPECT_EQ(Writes, Expected);
  // The chip's own state is read back as well, so that writes in the right order but without
  // effect would still fail. Output on COM2 then shows that the programmed port really carries
  // text.
  if (C.Programmed) {
    SuperIo &Chip = *B.Devices().SuperIoChip;
    EXPECT_TRUE(Chip.Active(3) && Chip.Active(2));
    EXPECT_EQ(Chip.Base(3), kCom1);
    EXPECT_EQ(Chip.Base(2), kCom2);
    EXPECT_EQ(Chip.Register(3, 0x70), 4);
    EXPECT_EQ(Chip.Register(2, 0x70), 3);
    EXPECT_FALSE(B.Com2().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(SerialOutput, SuperIoEnable,
                         ::testing::Values(SuperIoCase{"NeitherActive", false, false, true},
                                           SuperIoCase{"Com1Active", true, false, false},
                                           SuperIoCase{"Com2Active", false, true, false}),
                         [](const ::testing::TestParamInfo<SuperIoCase> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(SerialOutput, WritesInGroupsOfSixteenAfterBothTransmittersEmpty) {
  DebugOutputBoard B(ActiveUarts());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  std::string Com1 = B.Com1(), Com2 = B.Com2();
  // Forty characters make two full groups of sixteen and a last one of eight, so both the full and
  // the partial group are covered.
  const std::string Text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  size_t Mark = B.Mark();
  EXPECT_EQ(Write(B, Text), 40u);

  // Split COM1's data writes at every line status poll; note what each wait ended on.
  std::vector<size_t> Groups;
  // Both statuses start at 0, so a byte sent before either port was polled fails the transmitter
  // checks below. Polled starts true so that the first data write opens a group, which also keeps
  // Groups.back() valid.
  uint64_t LastCom1Status = 0, LastCom2Status = 0;
  bool Polled = true;
  for (const TraceEntry &E : B.Since(Mark)) {
    if (E.Kind == TraceKind::IoRead && E.Address == kCom1 + 5) {
      // Only a COM1 poll can open a new group. A COM2 poll just records its status, so the order
      // in which the two ports are polled does not change the grouping.
      LastCom1Status = E.Value;
      Polled = true;
    } else if (E.Kind == TraceKind::IoRead && E.Address == kCom2 + 5) {
      LastCom2Status = E.Value;
    } else if (E.Kind == TraceKind::IoWrite && E.Address == kCom1) {
      if (Polled) {
        // Bit 0x40 means that the shift register is empty too, whereas 0x20 would speak only for
        // the holding register or FIFO. With the whole transmitter empty, a group of sixteen fits
        // the FIFO without an overrun.
        EXPECT_NE(LastCom1Status & 0x40, 0u) << "COM1 transmitter empty before group " << Groups.size();
        EXPECT_NE(LastCom2Status & 0x40, 0u) << "COM2 transmitter empty before group " << Groups.size();
        Groups.push_back(0);
        Polled = false;
      }
      Groups.back()++;
    }
  }
  EXPECT_EQ(Groups, (std::vector<size_t>{16, 16, 8}));
  // Reading register 2 gives the interrupt identification, which also shows the FIFO state. It is
  // read on COM1 only, the reference UART, once for each of the three groups.
  EXPECT_EQ(test::Accesses(B.Since(Mark), TraceKind::IoRead, kCom1 + 2).size(), 3u) << "one FIFO check per group";
  EXPECT_EQ(B.Com1().substr(Com1.size()), Text);
  EXPECT_EQ(B.Com2().substr(Com2.size()), Text);
  EXPECT_EQ(B.Devices().Com1->Overruns() + B.Devices().Com2->Overruns(), 0u);
}

TEST(SerialOutput, AnEmptyWriteWaitsForBothPortsToDrain) {
  DebugOutputBoard B(ActiveUarts());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // Sixteen bytes are a single group, so the write returns with the bytes still queued. The next
  // assertion confirms this; without it, the equality after the empty write would prove nothing.
  ASSERT_EQ(Write(B, std::string(16, 'z')), 16u);
  ASSERT_NE(B.Devices().Com1->Line(), B.Devices().Com1->Console()) << "the group is still queued";

  EXPECT_EQ(B.Call("SerialPortWrite", {B.Text(""), 0}).value(), 0u);
  EXPECT_EQ(B.Devices().Com1->Line(), B.Devices().Com1->Console());
  EXPECT_EQ(B.Devices().Com2->Line(), B.Devices().Com2->Console());
  EXPECT_EQ(B.Call("SerialPortWrite", {0, 5}).value(), 0u) << "a NULL buffer writes nothing";
}

struct FifoCase {
  const char *Name;
  const char *Chip;  // COM1, the reference UART
  uint8_t Pci00FC;
  bool Sends;
};

class ReferenceFifo : public ::testing::TestWithParam<FifoCase> {};

TEST_P(ReferenceFifo, GatesTheWrite) {
  const FifoCase &C = GetParam();
  // Only COM1's chip is varied, since it alone decides whether the write goes ahead. COM2 is
  // expected to follow it: either both ports carry the text or neither does.
  DebugOutputBoard B(ActiveUarts({{"board", {{"uarts", {{"com1", {{"chip", C.Chip}}}}}, {"pci00FC", C.Pci00FC}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  std::string Com1 = B.Com1(), Com2 = B.Com2();
  size_t Mark = B.Mark();
  const std::string Text = "twenty bytes of text";

  EXPECT_EQ(Write(B, Text), C.Sends ? Text.size() : 0u);
  EXPECT_EQ(B.Com1().substr(Com1.size()), C.Sends ? Text : "");
  EXPECT_EQ(B.Com2().substr(Com2.size()), C.Sends ? Text : "");
  std::vector<TraceEntry> Resets = test::Accesses(B.Since(Mark), TraceKind::IoWrite, kCom1 + 2);
  // The twenty bytes take two groups, yet one reset is expected, so it belongs to the write and
  // not to the group. It is also expected when the check then refuses the write. 0x07 enables the
  // FIFOs and clears both of them.
  if (C.Pci00FC == 4) {
    ASSERT_EQ(Resets.size(), 1u) << "strict mode resets the FIFOs once per write";
    EXPECT_EQ(Resets[0].Value, 0x07u);
  } else {
    EXPECT_TRUE(Resets.empty());
  }
}

// A plain 16550 passes the ordinary check, although its FIFOs are unusable, and fails only the
// strict one. The value 5 shows that strict mode needs exactly 4, not just that bit set.
INSTANTIATE_TEST_SUITE_P(SerialOutput, ReferenceFifo,
                         ::testing::Values(FifoCase{"WorkingFifos", "16550A", 0, true},
                                           FifoCase{"FifosOff", "16450", 0, false},
                                           FifoCase{"UnusableFifosAreEnough", "16550", 0, true},
                                           FifoCase{"StrictWithWorkingFifos", "16550A", 4, true},
                                           FifoCase{"StrictWithUnusableFifos", "16550", 4, false},
                                           FifoCase{"StrictNeedsExactlyFour", "16550", 5, true}),
                         [](const ::testing::TestParamInfo<FifoCase> &Info) { return std::string(Info.param.Name); });

TEST(SerialOutput, TheStrictFifoResetKeepsThePreviousMessage) {
  DebugOutputBoard B(ActiveUarts({{"board", {{"pci00FC", 4}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  std::string Com1 = B.Com1();
  // The first sixteen bytes are still queued when the second write begins. Its FIFO reset would
  // throw them away if the write did not let the transmitter drain first.
  ASSERT_EQ(Write(B, std::string(16, 'a')), 16u);
  ASSERT_EQ(Write(B, std::string(16, 'b')), 16u);
  EXPECT_EQ(B.Com1().substr(Com1.size()), std::string(16, 'a') + std::string(16, 'b'));
  EXPECT_EQ(B.Devices().Com1->Discarded(), 0u) << "no queued byte was reset away";
}

// A transmitter that never empties. The first wait on it that runs out drops that port;
// the set-up takes it back and, when it still does not empty once reprogrammed, drops it
// for the rest of the boot. The other port goes on exactly as beside a healthy one.
struct StuckCase {
  const char *Name;
  size_t Stuck;       // 0: COM1, 1: COM2
  bool AlreadySetUp;  // at the CMOS rate already, so the set-up does not wait on it
  bool Strict;        // PCI 0:0.0 offset 0xFC reads 4
  bool EarlyReport;   // the first constructor fails and reports on UARTs left at 9600 baud
};

class StuckTransmitter : public ::testing::TestWithParam<StuckCase> {};

// Passing Stuck as false gives the same board with a working transmitter. The test compares the
// two, so any other setting has to be the same for both.
json StuckBoard(const StuckCase &C, bool Stuck) {
  json Uart = {{"transmitterStuck", Stuck}};
  if (C.AlreadySetUp) {
    Uart.update({{"lineControl", 3}, {"divisor", 1}, {"fifoControl", 1}});
  }
  json Board = {
      {"pcds", {{test::kUsbSwitchPcd, 1}}},
      {"board",
       {{"cmos", {{"0x6F", 0}}}, {"pci00FC", C.Strict ? 4 : 0}, {"uarts", {{C.Stuck == 0 ? "com1" : "com2", Uart}}}}}};
  if (C.EarlyReport) {
    const json Firmware = {{"lineControl", 3}, {"divisor", 12}, {"fifoControl", 1}};
    Board["imageHandleProtocols"] = {"4C8A2451-C207-405B-9694-99EA13251341"};
    Board["board"]["superIo"] = {{"com1", {{"active", true}}}, {"com2", {{"active", true}}}};
    // This replaces the whole uarts entry built above, including the AlreadySetUp values and the
    // stuck flag. The flag is therefore put back on the next line; no case combines EarlyReport
    // with AlreadySetUp.
    Board["board"]["uarts"] = {{"com1", Firmware}, {"com2", Firmware}};
    Board["board"]["uarts"][C.Stuck == 0 ? "com1" : "com2"]["transmitterStuck"] = Stuck;
  }
  return Board;
}

// What a boot left on the sinks, and the port accesses of one more message after it.
struct StuckOutcome {
  std::string Other, Usb, Log;  // Other: the port that is not stuck
  size_t AssertSignals = 0;
  uint64_t Breakpoints = 0;
  size_t MessageAccesses = 0;
};

// The sinks and counters are captured before the extra message is printed, so they hold the boot's
// output alone. Only MessageAccesses is filled in afterwards, from the port reads and writes made
// since the mark.
StuckOutcome Observe(DebugOutputBoard &B, const StuckCase &C) {
  StuckOutcome O{C.Stuck == 0 ? B.Com2() : B.Com1(),
                 B.Usb(),
                 B.LogText(),
                 B.Devices().Signals->Signals().size(),
                 B.Model().Breakpoints(),
                 0};
  size_t Mark = B.Mark();
  B.Call("DebugPrint", {test::kDebugError, B.Text("one more message of forty characters\n")});
  O.MessageAccesses =
      test::OfKind(B.Since(Mark), TraceKind::IoRead).size() + test::OfKind(B.Since(Mark), TraceKind::IoWrite).size();
  return O;
}

TEST_P(StuckTransmitter, DropsThatPortAndServesTheOther) {
  const StuckCase &C = GetParam();
  StuckOutcome Healthy;
  {
    DebugOutputBoard H(StuckBoard(C, false));
    ASSERT_EQ(H.Start(), EFI_SUCCESS);
    Healthy = Observe(H, C);
  }
  DebugOutputBoard B(StuckBoard(C, true));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  const uint16_t StuckPort = C.Stuck == 0 ? kCom1 : kCom2;

  // The flags are indexed like StuckCase::Stuck, 0 for COM1 and 1 for COM2, so 1 - C.Stuck is the
  // healthy port.
  BOOLEAN *Dropped = B.Global(image::kLegacyUartDropped);
  EXPECT_NE(Dropped[C.Stuck], FALSE);
  EXPECT_EQ(Dropped[1 - C.Stuck], FALSE);
  EXPECT_EQ(B.Devices().Com1->Divisor(), 1) << "a dropped port is still programmed";
  EXPECT_EQ(B.Devices().Com2->Divisor(), 1);
  StuckOutcome Got = Observe(B, C);
  EXPECT_EQ(Got.AssertSignals, Healthy.AssertSignals) << "the set-up does not fail";
  EXPECT_EQ(Got.Breakpoints, Healthy.Breakpoints);
  ASSERT_FALSE(Healthy.Other.empty());
  EXPECT_EQ(Got.Other, Healthy.Other) << "every message, byte for byte";
  EXPECT_EQ(Got.Usb, Healthy.Usb);
  EXPECT_EQ(Got.Log, Healthy.Log);
  // The bound is the healthy count and not an equal one, because a dropped port takes neither
  // polls nor bytes. A port still being waited on would go far beyond it.
  EXPECT_LE(Got.MessageAccesses, Healthy.MessageAccesses) << "no dearer than on a healthy board";

  std::string Before = C.Stuck == 0 ? B.Com2() : B.Com1();
  size_t Mark = B.Mark();
  EXPECT_EQ(Write(B, "still served"), 12u);
  // An empty write waits for the ports to drain. It must return here too, so it has to skip the
  // dropped port.
  EXPECT_EQ(B.Call("SerialPortWrite", {B.Text(""), 0}).value(), 0u);
  EXPECT_EQ((C.Stuck == 0 ? B.Com2() : B.Com1()).substr(Before.size()), "still served");
  std::vector<TraceEntry> Trace = B.Since(Mark);
  EXPECT_TRUE(test::Accesses(Trace, TraceKind::IoRead, StuckPort + 5).empty()) << "no more waits on the dropped port";
  EXPECT_TRUE(test::Accesses(Trace, TraceKind::IoWrite, StuckPort).empty()) << "and no more bytes";
  // In the strict cases COM1 is the stuck port, yet it remains the reference for the FIFO check.
  // Twelve bytes are one group, hence one check, and the empty write adds neither a reset nor a
  // check.
  if (C.Strict) {
    ASSERT_EQ(test::Accesses(Trace, TraceKind::IoWrite, kCom1 + 2).size(), 1u) << "the FIFO reset is still made";
    EXPECT_EQ(test::Accesses(Trace, TraceKind::IoRead, kCom1 + 2).size(), 1u) << "and COM1's FIFOs still checked";
  }
}

// The cases move the point at which the wait first runs out: at the set-up, at the first write
// when AlreadySetUp lets the set-up pass, at the drain before a strict reset, or in the early
// report and then again at the set-up.
INSTANTIATE_TEST_SUITE_P(SerialOutput, StuckTransmitter,
                         ::testing::Values(StuckCase{"Com1AtTheSetUp", 0, false, false, false},
                                           StuckCase{"Com2AtTheSetUp", 1, false, false, false},
                                           StuckCase{"Com1AtTheFirstWrite", 0, true, false, false},
                                           StuckCase{"Com2AtTheFirstWrite", 1, true, false, false},
                                           StuckCase{"Com1AtTheStrictDrain", 0, true, true, false},
                                           StuckCase{"Com1AtTheSetUpStrict", 0, false, true, false},
                                           StuckCase{"Com1BeforeTheSetUpAndAgainAtIt", 0, false, false, true},
                                           StuckCase{"Com2BeforeTheSetUpAndAgainAtIt", 1, false, false, true}),
                         [](const ::testing::TestParamInfo<StuckCase> &Info) { return std::string(Info.param.Name); });

struct PresenceCase {
  const char *Name;
  bool Com1;
  bool Com2;
};

class UartPresence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(UartPresence, AnAbsentUartNeverHoldsUpTheOther) {
  const PresenceCase &C = GetParam();
  DebugOutputBoard B(
      ActiveUarts({{"board", {{"uarts", {{"com1", {{"present", C.Com1}}}, {"com2", {{"present", C.Com2}}}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  std::string Com1 = B.Com1(), Com2 = B.Com2();
  // The count is the full twelve bytes even with one port absent, so the return value does not
  // tell a caller that a port is missing.
  EXPECT_EQ(Write(B, "both ports\r\n"), 12u);
  EXPECT_EQ(B.Com1().substr(Com1.size()), C.Com1 ? "both ports\r\n" : "");
  EXPECT_EQ(B.Com2().substr(Com2.size()), C.Com2 ? "both ports\r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(SerialOutput, UartPresence,
                         ::testing::Values(PresenceCase{"Com2Absent", true, false},
                                           PresenceCase{"Com1Absent", false, true}),
                         [](const ::testing::TestParamInfo<PresenceCase> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(SerialOutput, WithoutTheSuperIoTheFixedUartsStillPrint) {
  DebugOutputBoard B(DebugScenario({{"board", {{"superIo", {{"present", false}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  EXPECT_EQ(Write(B, "fixed\r\n"), 7u);
  EXPECT_NE(B.Com1().find("fixed\r\n"), std::string::npos);
  EXPECT_NE(B.Com2().find("fixed\r\n"), std::string::npos);
}

struct ReadyCase {
  const char *Name;
  const char *Image;
  uint8_t ModemStatus;
  bool Ready;
};

class ReadyToSend : public ::testing::TestWithParam<ReadyCase> {};

// How often the build polls a UART status before a wait gives up.
constexpr size_t kPollLimit = 100000;

// Register 6 is the modem status. Both ports are added together because a wait polls the two in
// turn.
size_t ModemStatusReads(const std::vector<TraceEntry> &Trace) {
  return test::Accesses(Trace, TraceKind::IoRead, kCom1 + 6).size() +
         test::Accesses(Trace, TraceKind::IoRead, kCom2 + 6).size();
}

TEST_P(ReadyToSend, FollowsTheFlowControlSettings) {
  const ReadyCase &C = GetParam();
  DebugOutputBoard B(
      ActiveUarts(
          {{"board",
            {{"uarts", {{"com1", {{"modemStatus", C.ModemStatus}}}, {"com2", {{"modemStatus", C.ModemStatus}}}}}}}}),
      C.Image);
  ASSERT_TRUE(B.Start().has_value());
  size_t Mark = B.Mark();
  // Only the low byte is compared, since the function returns a one-byte BOOLEAN and the rest of
  // the return register carries no meaning.
  EXPECT_EQ(B.Call("SerialReadyToSend", {kCom1}).value() & 0xFF, C.Ready ? 1u : 0u);
  bool FlowControl = std::string(C.Image) != test::kShippingImage;
  // A single read is expected even when the answer is not ready: this call asks once and leaves
  // the waiting to the write.
  EXPECT_EQ(test::Accesses(B.Since(Mark), TraceKind::IoRead, kCom1 + 6).size(), FlowControl ? 1u : 0u);

  // A receiver that never lets the sender go is paused, not broken: no port is dropped, and
  // each message waits for it once (polling both ports), then goes out whole.
  EXPECT_EQ(B.Global(image::kLegacyUartDropped)[0], FALSE);
  EXPECT_EQ(B.Global(image::kLegacyUartDropped)[1], FALSE);
  const std::string Text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // Modem status reads: none without flow control, one a byte while ready, else one poll
  // limit of both ports; a flush asks each port once, or polls the first to the limit.
  size_t Waits = 0, FlushWaits = 0;
  if (FlowControl) {
    // Forty bytes cost forty reads while the receiver is ready. If it never is, the message spends
    // one limit of 100000 polls on each port, 200000 in all, and not that much for each byte.
    Waits = C.Ready ? Text.size() : 2 * kPollLimit;
    FlushWaits = C.Ready ? 2 : kPollLimit;
  }
  // The second message must cost the same as the first, which shows that a wait that ran out is
  // not remembered against the port.
  for (const char *Message : {"first", "second"}) {
    std::string Com1 = B.Com1(), Com2 = B.Com2();
    Mark = B.Mark();
    EXPECT_EQ(Write(B, Text), Text.size()) << Message;
    EXPECT_EQ(B.Com1().substr(Com1.size()), Text) << Message;
    EXPECT_EQ(B.Com2().substr(Com2.size()), Text) << Message;
    EXPECT_EQ(ModemStatusReads(B.Since(Mark)), Waits) << Message;
  }
  Mark = B.Mark();
  EXPECT_EQ(B.Call("SerialPortWrite", {B.Text(""), 0}).value(), 0u);
  EXPECT_EQ(ModemStatusReads(B.Since(Mark)), FlushWaits) << "a flush ends at the first wait that runs out";
  EXPECT_EQ(B.Global(image::kLegacyUartDropped)[0], FALSE);
  EXPECT_EQ(B.Global(image::kLegacyUartDropped)[1], FALSE);
}

// Bit 0x10 is clear to send and 0x20 is data set ready, taken as the sign of a cable. Status 0x00
// is ready in the plain flow control build, where no cable means nothing to wait for, but not in
// the cable build, which needs both bits.
INSTANTIATE_TEST_SUITE_P(
    SerialOutput, ReadyToSend,
    ::testing::Values(ReadyCase{"NoFlowControl", test::kShippingImage, 0x20, true},
                      ReadyCase{"NoCableCountsAsReady", RESERVEMEM_DEBUG_FLOW_CONTROL_IMAGE, 0x00, true},
                      ReadyCase{"ClearToSend", RESERVEMEM_DEBUG_FLOW_CONTROL_IMAGE, 0x30, true},
                      ReadyCase{"CableWithoutClearToSend", RESERVEMEM_DEBUG_FLOW_CONTROL_IMAGE, 0x20, false},
                      ReadyCase{"CableDetectedAndClearToSend", RESERVEMEM_DEBUG_FLOW_CONTROL_CABLE_IMAGE, 0x30, true},
                      ReadyCase{"ClearToSendWithoutCable", RESERVEMEM_DEBUG_FLOW_CONTROL_CABLE_IMAGE, 0x10, false},
                      ReadyCase{"NoCableWhenDetecting", RESERVEMEM_DEBUG_FLOW_CONTROL_CABLE_IMAGE, 0x00, false}),
    [](const ::testing::TestParamInfo<ReadyCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
