// Assertion reports: their text on both UARTs only, the signal on port 0xCB0, and the
// three endings the property mask chooses; the start-up list's reports; the report's
// assertions, one per signal of DebugAssert, whichever UART carried the text.
#include <gtest/gtest.h>

#include "DebugOutput/DebugOutputBoard.h"
#include "Image/ImageInterface.h"
#include "Views/BootReport.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

constexpr uint64_t kAssertPort = 0xCB0;
constexpr uint64_t kSignaturePort = 0xE8;
constexpr uint64_t kDelayPort = 0x84;

// Index of the first entry from Start on that matches, or npos.
size_t Find(const std::vector<TraceEntry> &Entries, TraceKind Kind, uint64_t Address, size_t Start = 0) {
  for (size_t Index = Start; Index < Entries.size(); Index++) {
    // A breakpoint is matched by its kind alone and its Address argument is ignored, so callers
    // pass 0 for it.
    if (Entries[Index].Kind == Kind && (Kind == TraceKind::Breakpoint || Entries[Index].Address == Address)) {
      return Index;
    }
  }
  // npos is the largest size_t, so a missing entry compares as later than any real one. A test
  // that orders entries by index also has to check that the later entry exists.
  return std::string::npos;
}

TEST(DebugAssert, TheReportGoesToBothUartsThenSignalsThenBreaks) {
  // The USB switch is on so that the adapter could receive text. With it off, an unchanged B.Usb()
  // would prove nothing about assertion reports.
  DebugOutputBoard B(DebugScenario({{"pcds", {{test::kUsbSwitchPcd, 1}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  B.SetMask(0);  // a report passes through no mask
  // Start-up has already written to these sinks. The copies mark where the new text begins and let
  // the USB and log window text be compared unchanged.
  std::string Com1 = B.Com1(), Com2 = B.Com2(), Usb = B.Usb(), Log = B.LogText();
  uint64_t Breakpoints = B.Model().Breakpoints();

  size_t Mark = B.Mark();
  std::optional<uint64_t> Returned = B.Call("DebugAssert", {B.Text("X"), 42, B.Text("D")});
  EXPECT_TRUE(Returned.has_value()) << "a debugger resumes from the breakpoint";

  // Cutting off the earlier text leaves the report alone, so the comparison also fails on anything
  // extra before or after it.
  EXPECT_EQ(B.Com1().substr(Com1.size()), "ASSERT [ReserveMem] X(42): D\r\n");
  EXPECT_EQ(B.Com2().substr(Com2.size()), "ASSERT [ReserveMem] X(42): D\r\n");
  EXPECT_EQ(B.Usb(), Usb);
  EXPECT_EQ(B.LogText(), Log);
  EXPECT_EQ(B.Model().Breakpoints(), Breakpoints + 1);

  std::vector<TraceEntry> Trace = B.Since(Mark);
  std::vector<TraceEntry> Signals = test::Accesses(Trace, TraceKind::IoWrite, kAssertPort);
  ASSERT_EQ(Signals.size(), 1u);
  EXPECT_EQ(Signals[0].Width, 1u);
  EXPECT_EQ(Signals[0].Value, 0xD2u);
  // This ends up as the index of the last byte written to COM2's data port, 0x2F8. If COM2 got
  // nothing it stays npos, and the order check below fails.
  size_t LastByte = std::string::npos;
  for (size_t Index = 0; Index < Trace.size(); Index++) {
    if (Trace[Index].Kind == TraceKind::IoWrite && Trace[Index].Address == 0x2F8) LastByte = Index;
  }
  // Exactly one signal and one breakpoint were counted above, so both of these searches find an
  // entry and the order checks compare real positions.
  size_t Signal = Find(Trace, TraceKind::IoWrite, kAssertPort);
  size_t Break = Find(Trace, TraceKind::Breakpoint, 0);
  EXPECT_LT(LastByte, Signal) << "the text is out before the signal";
  EXPECT_LT(Signal, Break) << "the signal comes before the breakpoint";
}

// One image per property mask, with the ending it should choose. At most one of the two flags is
// set; with neither, DebugAssert reports and returns.
struct EndingCase {
  const char *Name;
  const char *Image;
  bool Breakpoint;
  bool DeadLoop;
};

class AssertionEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(AssertionEnding, FollowsThePropertyMask) {
  const EndingCase &C = GetParam();
  DebugOutputBoard B(DebugScenario(), C.Image);
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  uint64_t Breakpoints = B.Model().Breakpoints();
  size_t Mark = B.Mark();

  std::optional<uint64_t> Returned = B.Call("DebugAssert", {B.Text("File.c"), 7, B.Text("Cond")});
  std::vector<TraceEntry> Trace = B.Since(Mark);

  EXPECT_EQ(B.Model().Breakpoints() - Breakpoints, C.Breakpoint ? 1u : 0u);
  EXPECT_EQ(Returned.has_value(), !C.DeadLoop);
  EXPECT_EQ(B.Model().Halted(), C.DeadLoop);
  std::vector<TraceEntry> Signals = test::Accesses(Trace, TraceKind::IoWrite, kAssertPort);
  std::vector<TraceEntry> Signatures = test::Accesses(Trace, TraceKind::IoWrite, kSignaturePort);
  if (C.DeadLoop) {
    EXPECT_EQ(test::Accesses(Trace, TraceKind::IoRead, kDelayPort).size(), 200000u);
    ASSERT_EQ(Signals.size(), 2u) << "the report's signal and the dead loop's";
    EXPECT_EQ(Signals[1].Value, 0xD2u);
    ASSERT_EQ(Signatures.size(), 1u);
    EXPECT_EQ(Signatures[0].Width, 4u);
    EXPECT_EQ(Signatures[0].Value, 0x4C6F6F70u);
    EXPECT_EQ(Trace.back().Kind, TraceKind::Halt);
    // The delay comes first, then the signal, then the signature.
    size_t LastDelay = 0;
    for (size_t Index = 0; Index < Trace.size(); Index++) {
      if (Trace[Index].Kind == TraceKind::IoRead && Trace[Index].Address == kDelayPort) LastDelay = Index;
    }
    EXPECT_LT(LastDelay,
              Find(Trace, TraceKind::IoWrite, kAssertPort, Find(Trace, TraceKind::IoWrite, kAssertPort) + 1));
    EXPECT_LT(Find(Trace, TraceKind::IoWrite, kAssertPort, Find(Trace, TraceKind::IoWrite, kAssertPort) + 1),
              Find(Trace, TraceKind::IoWrite, kSignaturePort));
  } else {
    EXPECT_EQ(Signals.size(), 1u);
    EXPECT_TRUE(Signatures.empty());
    EXPECT_TRUE(test::Accesses(Trace, TraceKind::IoRead, kDelayPort).empty());
  }
}

// The case names carry the masks. Of the two ending bits, 0x1F has 0x10 set and breaks, 0x23 has
// 0x20 set and loops, and 0x03 has neither, so the call returns.
INSTANTIATE_TEST_SUITE_P(
    DebugAssert, AssertionEnding,
    ::testing::Values(EndingCase{"Mask1FBreaks", test::kShippingImage, true, false},
                      EndingCase{"Mask23LoopsForever", RESERVEMEM_DEBUG_DEADLOOP_IMAGE, false, true},
                      EndingCase{"Mask03Returns", RESERVEMEM_DEBUG_ASSERT_RETURNS_IMAGE, false, false}),
    [](const ::testing::TestParamInfo<EndingCase> &Info) { return std::string(Info.param.Name); });

struct ConstructorCase {
  const char *Name;
  json Overlay;
  const char *StatusReport;  // the DEBUG_ERROR line before the report
  // The line in AutoGen.cpp that the report names. It moves when lines are added or removed above
  // it in that file, and the expected number has to follow.
  int Line;
};

class FailingConstructorReport : public ::testing::TestWithParam<ConstructorCase> {};

TEST_P(FailingConstructorReport, CarriesTheStartUpListsLineAndStartUpGoesOn) {
  const ConstructorCase &C = GetParam();
  // The overlay takes away what one constructor looks for, so that constructor fails with Not
  // Found while the rest of the board stays as it was.
  DebugOutputBoard B(DebugScenario(C.Overlay));
  std::optional<EFI_STATUS> Status = B.Start();
  // An empty status means start-up never returned. It is ruled out here because the next line
  // dereferences it.
  ASSERT_TRUE(Status.has_value());
  EXPECT_EQ(*Status, EFI_SUCCESS) << "the module entry still ran";

  // The status line and the assertion are joined into one string, so a single search proves that
  // both were printed, in this order and with nothing between them.
  const std::string Report = std::string(C.StatusReport) +
                             "ASSERT [ReserveMem] Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp(" +
                             std::to_string(C.Line) + "): !(((INTN)(RETURN_STATUS)(Status)) < 0)\r\n";
  EXPECT_NE(B.Com2().find(Report), std::string::npos) << B.Com2();

  json Boot = BootReport(B.Model(), Status);
  // The boot report may list other assertions as well, so the test looks for one entry with the
  // right file, line and expression instead of comparing the whole list.
  bool Listed = false;
  for (const json &A : Boot["assertions"]) {
    Listed = Listed || (A["file"] == "Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp" && A["line"] == C.Line &&
                        A["expression"] == "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
  }
  EXPECT_TRUE(Listed) << Boot["assertions"].dump();
}

INSTANTIATE_TEST_SUITE_P(DebugAssert, FailingConstructorReport,
                         ::testing::Values(ConstructorCase{"SystemInformation",
                                                           {{"silicon", {{"systemInfoProtocol", false}}}},
                                                           "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n",
                                                           766},
                                           ConstructorCase{"PointerTable",
                                                           {{"silicon", {{"pointerTableHob", false}}}},
                                                           "\r\nASSERT_RETURN_ERROR (Status = Not Found)\r\n",
                                                           769}),
                         [](const ::testing::TestParamInfo<ConstructorCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// The constructor's own report. NULL appears in its expanded form because the expression is
// compared exactly as it was printed.
const json kHostDataReport = {{"file", "Silicon/UpiHostDataLib/UpiHostDataLibDxe.cpp"},
                              {"line", 47},
                              {"expression", "GuidHob != ((void *) 0)"}};
// The second report of the same failure: the start-up list checks the status that the constructor
// returned.
const json kHostDataStatusReport = {{"file", "Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp"},
                                    {"line", 760},
                                    {"expression", "!(((INTN)(RETURN_STATUS)(Status)) < 0)"}};
// The entry for a signal whose text reached neither UART: the assertion is still listed, but all
// three fields are null.
const json kNoText = {{"file", nullptr}, {"line", nullptr}, {"expression", nullptr}};

struct ReportSourceCase {
  const char *Name;
  json Uarts;  // board.uarts
  const char *Image;
  // This can exceed the number of assertions. In the dead-loop image there are 2 signals but 1
  // assertion, because the loop writes 0xD2 once more for itself.
  size_t Signals;  // writes of 0xD2 to port 0xCB0
  json Assertions;
};

class ReportedAssertions : public ::testing::TestWithParam<ReportSourceCase> {};

// The host-data constructor finds no HOB: its report, then the start-up list's.
TEST_P(ReportedAssertions, AreOnePerReportSignalWithTheTextEitherUartReceived) {
  const ReportSourceCase &C = GetParam();
  DebugOutputBoard B(DebugScenario({{"silicon", {{"hostDataHob0", false}}}, {"board", {{"uarts", C.Uarts}}}}), C.Image);
  // The status is not checked, because in the dead-loop image start-up does not return and leaves
  // it empty. BootReport takes the optional as it is.
  std::optional<EFI_STATUS> Status = B.Start();
  json Boot = BootReport(B.Model(), Status);
  EXPECT_EQ(Boot["assertionSignals"], C.Signals);
  // The whole array is compared, so an additional, missing or reordered assertion fails the case.
  // The console text is printed to show which UART carried what.
  EXPECT_EQ(Boot["assertions"], C.Assertions) << "COM1: " << B.Com1() << "\nCOM2: " << B.Com2();
}

const json kStuck = {{"transmitterStuck", true}};
const json kAbsent = {{"present", false}};

// Each case expects 2 signals, but for different reasons. The shipping image makes two reports
// with one signal each. The dead-loop image stops inside the first report, so the second signal is
// the loop's and the start-up list's report is never made. Losing one UART changes nothing; losing
// both keeps the number of entries and empties their text.
INSTANTIATE_TEST_SUITE_P(
    DebugAssert, ReportedAssertions,
    ::testing::Values(ReportSourceCase{"BothUarts", json::object(), test::kShippingImage, 2,
                                       json::array({kHostDataReport, kHostDataStatusReport})},
                      ReportSourceCase{"Com1StuckOnlyCom2CarriesThem",
                                       {{"com1", kStuck}},
                                       test::kShippingImage,
                                       2,
                                       json::array({kHostDataReport, kHostDataStatusReport})},
                      ReportSourceCase{"Com1Absent",
                                       {{"com1", kAbsent}},
                                       test::kShippingImage,
                                       2,
                                       json::array({kHostDataReport, kHostDataStatusReport})},
                      ReportSourceCase{"Com2Absent",
                                       {{"com2", kAbsent}},
                                       test::kShippingImage,
                                       2,
                                       json::array({kHostDataReport, kHostDataStatusReport})},
                      ReportSourceCase{"NeitherUart",
                                       {{"com1", kAbsent}, {"com2", kAbsent}},
                                       test::kShippingImage,
                                       2,
                                       json::array({kNoText, kNoText})},
                      // A 16450 as the reference UART: its FIFOs read off and every write stops.
                      ReportSourceCase{"ReferenceFifosOff",
                                       {{"com1", {{"chip", "16450"}}}},
                                       test::kShippingImage,
                                       2,
                                       json::array({kNoText, kNoText})},
                      // The first report ends in the dead loop, whose own 0xD2 is no second report.
                      ReportSourceCase{"DeadLoop", json::object(), RESERVEMEM_DEBUG_DEADLOOP_IMAGE, 2,
                                       json::array({kHostDataReport})},
                      ReportSourceCase{"DeadLoopCom1Stuck",
                                       {{"com1", kStuck}},
                                       RESERVEMEM_DEBUG_DEADLOOP_IMAGE,
                                       2,
                                       json::array({kHostDataReport})},
                      ReportSourceCase{"DeadLoopNeitherUart",
                                       {{"com1", kAbsent}, {"com2", kAbsent}},
                                       RESERVEMEM_DEBUG_DEADLOOP_IMAGE,
                                       2,
                                       json::array({kNoText})}),
    [](const ::testing::TestParamInfo<ReportSourceCase> &Info) { return std::string(Info.param.Name); });

// A report that reached only COM2 must not be taken for the one COM1 received before it.
TEST(DebugAssert, EachReportIsTheTextReceivedSinceThePreviousSignal) {
  DebugOutputBoard B(DebugScenario());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  const size_t Before = BootReport(B.Model(), EFI_SUCCESS)["assertions"].size();
  BOOLEAN *Dropped = B.Global(image::kLegacyUartDropped);

  B.Call("DebugAssert", {B.Text("A.c"), 1, B.Text("first")});
  Dropped[0] = TRUE;
  B.Call("DebugAssert", {B.Text("B.c"), 2, B.Text("second")});
  Dropped[1] = TRUE;
  B.Call("DebugAssert", {B.Text("C.c"), 3, B.Text("third")});

  json Assertions = BootReport(B.Model(), EFI_SUCCESS)["assertions"];
  ASSERT_EQ(Assertions.size(), Before + 3);
  EXPECT_EQ(Assertions[Before], (json{{"file", "A.c"}, {"line", 1}, {"expression", "first"}}));
  EXPECT_EQ(Assertions[Before + 1], (json{{"file", "B.c"}, {"line", 2}, {"expression", "second"}}));
  EXPECT_EQ(Assertions[Before + 2], kNoText);
}

}  // namespace
}  // namespace reservemem
