// Messages: which sinks a message reaches, the 255-character cut, the USB forwarding
// switch and the adapter lookup.
#include <gtest/gtest.h>

#include <algorithm>

#include "Board/Devices/PciBridge.h"
#include "DebugOutput/DebugOutputBoard.h"
#include "Image/ImageInterface.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

// What each sink received between two snapshots.
struct Sinks {
  std::string Com1, Com2, Usb, Log;
};

// Every field holds all the text its sink has received since the board was made, messages of the
// boot included, so one snapshot means little without an earlier one to compare it with.
Sinks Snapshot(DebugOutputBoard &B) { return {B.Com1(), B.Com2(), B.Usb(), B.LogText()}; }

// Cuts the old text off by its length alone. This relies on the sinks only growing between the two
// snapshots: if one were shorter afterwards, substr would throw std::out_of_range.
Sinks Received(const Sinks &Before, const Sinks &After) {
  return {After.Com1.substr(Before.Com1.size()), After.Com2.substr(Before.Com2.size()),
          After.Usb.substr(Before.Usb.size()), After.Log.substr(Before.Log.size())};
}

// Sets the PCD behind the USB switch to 1 and combines that with Overlay, so a test names only
// what else differs from the bare board.
json UsbForwarding(const json &Overlay = json::object()) {
  return DebugScenario(MergeScenario(json{{"pcds", {{test::kUsbSwitchPcd, 1}}}}, Overlay));
}

struct SinkCase {
  const char *Name;
  uint64_t Mask;
  // The level is passed with the message itself, while Mask is in force for the whole image.
  uint64_t Level;
  // Depends on the level alone: errors, warnings and information are recorded under whatever mask
  // a case sets, verbose messages under none.
  bool LogWindow;
  bool Serial;  // both UARTs and the adapter
};

class MessageSinks : public ::testing::TestWithParam<SinkCase> {};

// The mask is set only after Start, so the boot runs under the scenario's own mask and the
// snapshot keeps its messages out of the comparison.
TEST_P(MessageSinks, FollowTheLevelAndTheMask) {
  const SinkCase &C = GetParam();
  DebugOutputBoard B(UsbForwarding());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  B.SetMask(C.Mask);

  Sinks Before = Snapshot(B);
  // Both the format and the %a argument are addresses the image reads through, so the strings are
  // copied into board memory first; %d takes its 7 directly.
  B.Call("DebugPrint", {C.Level, B.Text("Level check %d of %a\n"), 7, B.Text("nine")});
  Sinks Got = Received(Before, Snapshot(B));

  // The format's single \n arrives as CR LF on every sink.
  const std::string Text = "Level check 7 of nine\r\n";
  EXPECT_EQ(Got.Log, C.LogWindow ? Text : "");
  EXPECT_EQ(Got.Com1, C.Serial ? Text : "");
  EXPECT_EQ(Got.Com2, C.Serial ? Text : "");
  // The adapter also receives the terminating NUL. It is appended as a std::string of one
  // character, since a "\0" literal would count as empty and add nothing.
  EXPECT_EQ(Got.Usb, C.Serial ? Text + std::string(1, '\0') : "");
}

// The Serial column follows Level & Mask. An error under mask 0 gives 0x80000000 & 0 = 0, so the
// serial sinks stay silent while the log window still records it; a verbose message under a
// verbose mask gives 0x400000, so the serial sinks print it and the log window does not.
INSTANTIATE_TEST_SUITE_P(
    DebugPrint, MessageSinks,
    ::testing::Values(
        SinkCase{"ErrorWithMaskZeroReachesTheLogWindowOnly", 0, test::kDebugError, true, false},
        SinkCase{"VerboseWithMaskZeroReachesNothing", 0, test::kDebugVerbose, false, false},
        SinkCase{"InfoWithAnErrorMaskReachesTheLogWindowOnly", test::kDebugError, test::kDebugInfo, true, false},
        SinkCase{"ErrorWithAnErrorMaskReachesEverySink", test::kDebugError, test::kDebugError, true, true},
        SinkCase{"VerboseWithAVerboseMaskSkipsTheLogWindow", test::kDebugVerbose, test::kDebugVerbose, false, true},
        SinkCase{"WarnWithAWarnMaskReachesEverySink", test::kDebugWarn, test::kDebugWarn, true, true}),
    [](const ::testing::TestParamInfo<SinkCase> &Info) { return std::string(Info.param.Name); });

// The cut comes after 255 characters, also when it falls between a line end's CR and LF.
struct CutCase {
  const char *Name;
  bool Assertion;  // a DebugAssert report instead of a message
  // Replaces %a in the message, or serves as the description in the assertion report. Neither form
  // includes the line end: the format adds it to a message, the image to a report.
  std::string Argument;
  std::string Expected;  // on both UARTs; a message also in the log window and, with its NUL, the adapter
};

class LongOutput : public ::testing::TestWithParam<CutCase> {};

// Both ways of printing are held to the same limit, but only messages are expected beyond the
// UARTs: for an assertion report the log window and the adapter must receive nothing.
TEST_P(LongOutput, IsCutAfter255CharactersOnEverySink) {
  const CutCase &C = GetParam();
  DebugOutputBoard B(UsbForwarding());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  Sinks Before = Snapshot(B);
  if (C.Assertion) {
    B.Call("DebugAssert", {B.Text("X"), 42, B.Text(C.Argument)});
  } else {
    // The long text goes in through %a rather than as the format, so the cut applies to the
    // formatted result, including the CR that formatting puts before the LF.
    B.Call("DebugPrint", {test::kDebugError, B.Text("%a\n"), B.Text(C.Argument)});
  }
  Sinks Got = Received(Before, Snapshot(B));

  // Guards the table itself: an expectation of another length would no longer describe the limit,
  // so the test stops before comparing any sink.
  ASSERT_EQ(C.Expected.size(), 255u);
  EXPECT_EQ(Got.Com1, C.Expected);
  EXPECT_EQ(Got.Com2, C.Expected);
  EXPECT_EQ(Got.Log, C.Assertion ? "" : C.Expected);
  // The NUL comes on top of the 255 characters, so a cut message reaches the adapter as 256 bytes.
  EXPECT_EQ(Got.Usb, C.Assertion ? "" : C.Expected + std::string(1, '\0')) << "the adapter gets the text and its NUL";
}

// These 27 characters count towards the limit, which is why the report cases subtract their size:
// 255 - 27 = 228 characters of description fit before the cut.
const std::string kReportPrefix = "ASSERT [ReserveMem] X(42): ";

// In the straddling cases the text ends at character 254, CR is the 255th and LF would be the
// 256th, so the output ends in a lone CR. For the report that is 27 + 227 + 1 = 255.
INSTANTIATE_TEST_SUITE_P(
    DebugPrint, LongOutput,
    ::testing::Values(CutCase{"MessageLongerThanTheBuffer", false, std::string(300, 'x'), std::string(255, 'x')},
                      CutCase{"MessageWhoseLineEndStraddlesTheLimit", false, std::string(254, 'x'),
                              std::string(254, 'x') + "\r"},
                      CutCase{"ReportLongerThanTheBuffer", true, std::string(300, 'd'),
                              kReportPrefix + std::string(255 - kReportPrefix.size(), 'd')},
                      CutCase{"ReportWhoseLineEndStraddlesTheLimit", true, std::string(254 - kReportPrefix.size(), 'd'),
                              kReportPrefix + std::string(254 - kReportPrefix.size(), 'd') + "\r"}),
    [](const ::testing::TestParamInfo<CutCase> &Info) { return std::string(Info.param.Name); });

// Booting without a console output handle keeps the boot's own messages from settling the switch,
// so the test can choose the message that does.
TEST(DebugPrint, TheSwitchIsReadOnceOnTheFirstMessageAfterTheConsoleExists) {
  DebugOutputBoard B(UsbForwarding({{"firmware", {{"consoleOut", false}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);

  size_t Mark = B.Mark();
  B.Call("DebugPrint", {test::kDebugError, B.Text("no console yet\n")});
  // Without a console neither the switch nor the adapter is looked at, and nothing is remembered
  // as decided; otherwise the later messages could not be forwarded.
  EXPECT_EQ(B.CallsSince("PcdProtocol.GetBool", Mark), 0u);
  EXPECT_EQ(B.CallsSince("LocateHandleBuffer", Mark), 0u);
  EXPECT_EQ(B.Usb(), "");

  // A fresh handle in the system table is all the image needs to regard the console as present.
  B.Model().SystemTable()->ConsoleOutHandle = B.Model().Handles().NewHandle();
  for (int Message = 0; Message < 3; Message++) {
    B.Call("DebugPrint", {test::kDebugError, B.Text("console %d\n"), static_cast<uint64_t>(Message)});
  }
  // Mark was taken before the console existed, so this count covers all four messages, and the
  // early one contributes nothing to it.
  EXPECT_EQ(B.CallsSince("PcdProtocol.GetBool", Mark), 1u) << "the switch is read once per image";
  EXPECT_EQ(B.CallsSince("LocateHandleBuffer", Mark), 3u) << "the adapter is looked up for every message";
  // Each lookup allocates a handle buffer, so three lookups must be matched by three frees.
  EXPECT_EQ(B.CallsSince("FreePool", Mark), 3u);
  // Each message is 9 characters, CR LF and a NUL, 12 bytes in all, and 3 * 12 = 36. The explicit
  // length is needed because the string would otherwise end at the first NUL.
  EXPECT_EQ(B.Usb(), std::string("console 0\r\n\0console 1\r\n\0console 2\r\n\0", 36));
}

// The scenario leaves the switch PCD out, and the missing console keeps the boot from reading it,
// so "first" is the message that reads it as false.
TEST(DebugPrint, ASwitchReadAsFalseKeepsTheAdapterSilentForTheImagesLife) {
  DebugOutputBoard B(DebugScenario({{"firmware", {{"consoleOut", false}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  B.Model().SystemTable()->ConsoleOutHandle = B.Model().Handles().NewHandle();
  B.Call("DebugPrint", {test::kDebugError, B.Text("first\n")});

  // The same GUID and token as kUsbSwitchPcd, this time in binary form. Turning the PCD on now
  // must change nothing, because the answer has already been kept.
  B.Model().Pcds().Set({EFI_GUID{0x3df141ba, 0x47eb, 0x45b3, {0x98, 0xc2, 0x30, 0x41, 0xaf, 0x59, 0xda, 0x19}},
                        0x50000029},
                       1, false);
  size_t Mark = B.Mark();
  B.Call("DebugPrint", {test::kDebugError, B.Text("second\n")});
  EXPECT_EQ(B.CallsSince("PcdProtocol.GetBool", Mark), 0u);
  EXPECT_EQ(B.CallsSince("LocateHandleBuffer", Mark), 0u);
  EXPECT_EQ(B.Usb(), "");
  // Shows that the second message did pass the mask, so the adapter's silence comes from the
  // switch.
  EXPECT_NE(B.Com1().find("second\r\n"), std::string::npos);
}

// gEfiGenericVariableGuid carrying the error-level mask ERROR | WARN | INFO: the messages
// that pass it are exactly those the log window records.
const json kLogWindowLevelsMaskHob = {{"guid", "59D1C24F-50F1-401A-B101-F33E0DAED443"},
                                      {"data", "42 00 00 80 00 00 00 00"}};

// The adapter's stream has a NUL after each message and the log window's has none; removing them
// makes the two comparable as text.
std::string WithoutNuls(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), '\0'), Text.end());
  return Text;
}

// The PCI UART build on a board whose bridge to the UART was never programmed: no UART
// base, so constructor 3 reports a device error before constructor 4 has set gBS.
TEST(DebugPrint, ASwitchReadBeforeTheBootServicesTableLibraryStillForwards) {
  // The mask in the HOB, read as little-endian bytes, is 0x80000042 = 0x80000000 | 0x40 | 0x2.
  // With it the adapter and the log window should carry the same messages from the first one on.
  DebugOutputBoard B(UsbForwarding({{"hobs", json::array({kLogWindowLevelsMaskHob})}}),
                     RESERVEMEM_DEBUG_PCI_IO_UART_IMAGE);
  B.Model().Pci().Attach(0, 0x1C, 0, B.Model().AddDevice<PciBridge>(0x8086, 0x1BB8));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // Confirms the setup: a base of 0 means the image found no UART, the condition that makes the
  // constructor report an error.
  ASSERT_EQ(B.Call("FindSerialRegisterBase").value(), 0u);

  const std::string Usb = B.Usb();
  const std::string First = std::string("\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n") + '\0';
  // Only the start of the stream is compared here, since further messages of the boot follow it.
  EXPECT_EQ(Usb.substr(0, First.size()), First) << "the adapter hears from constructor 3's report on";
  EXPECT_EQ(WithoutNuls(Usb), B.LogText()) << "and gets every message after it";
  // Counting from entry 0 covers the whole boot: the early read must have stuck, with no second
  // one once gBS is set.
  EXPECT_EQ(B.CallsSince("PcdProtocol.GetBool", 0), 1u);
}

// When the switch is decided: on the first message that can reach the PCD protocol through
// some boot services, gBS or the debug library's own table; without any it stays open.
struct SwitchCase {
  const char *Name;
  // Written as json::object() where nothing is set, because the test calls value() on it and
  // nlohmann::json throws for a null value.
  json Firmware;
  bool BootServices;  // the debug library's table carries them
  // Whether the first message settles the switch, whichever way it goes; Forwards says whether
  // that message reaches the adapter.
  bool Decided;
  bool Forwards;
};

class UsbSwitchDecision : public ::testing::TestWithParam<SwitchCase> {};

// Two messages are sent, one with boot services in reach or not as the case says and one with them
// surely in reach, to tell a lasting "no" from a decision still open.
TEST_P(UsbSwitchDecision, IsMadeOnlyWhenTheSwitchCanBeRead) {
  const SwitchCase &C = GetParam();
  // Not started: gBS is still NULL, as before constructor 4.
  DebugOutputBoard B(UsbForwarding({{"firmware", C.Firmware}}));
  // A copy, so that clearing BootServices below leaves the board's real system table intact for
  // the second message.
  auto *Table = B.Model().FirmwareNew<EFI_SYSTEM_TABLE>();
  *Table = *B.Model().SystemTable();
  if (!C.BootServices) {
    Table->BootServices = nullptr;
  }
  *B.Global(image::kDebugSystemTable) = Table;
  *B.Global(image::kErrorLevelMask) = test::kDebugError;
  *B.Global(image::kErrorLevelMaskResolved) = TRUE;
  // With gBS NULL, the debug library's table is the only route to boot services, which is what the
  // cases vary.
  ASSERT_EQ(*B.Global(image::kBootServices), nullptr);

  B.Call("DebugPrint", {test::kDebugError, B.Text("early\n")});
  EXPECT_EQ(*B.Global(image::kUsbSerialDebugChecked) != 0, C.Decided);
  // "early", CR LF and the NUL make 8 bytes, given explicitly so that the NUL is compared too.
  EXPECT_EQ(B.Usb(), C.Forwards ? std::string("early\r\n\0", 8) : "");

  // Once boot services are in reach the switch is decided, and decided once.
  *B.Global(image::kDebugSystemTable) = B.Model().SystemTable();
  B.Call("DebugPrint", {test::kDebugError, B.Text("later\n")});
  EXPECT_NE(*B.Global(image::kUsbSerialDebugChecked), FALSE);
  // A switch decided early keeps its first answer. One left open is read now and comes out true if
  // there is a PCD protocol: the case without boot services has no "pcdProtocol" entry, so the
  // default of true applies and "later" is forwarded.
  bool ForwardsLater = C.Decided ? C.Forwards : C.Firmware.value("pcdProtocol", true);
  EXPECT_EQ(B.Usb().find("later\r\n") != std::string::npos, ForwardsLater) << B.Usb();
}

INSTANTIATE_TEST_SUITE_P(
    DebugPrint, UsbSwitchDecision,
    ::testing::Values(SwitchCase{"ThroughTheDebugLibrarysTable", json::object(), true, true, true},
                      SwitchCase{"WithoutAPcdProtocolItIsFalseForGood", {{"pcdProtocol", false}}, true, true, false},
                      SwitchCase{"WithoutBootServicesItStaysOpen", json::object(), false, false, false}),
    [](const ::testing::TestParamInfo<SwitchCase> &Info) { return std::string(Info.param.Name); });

struct LookupCase {
  const char *Name;
  // Lists the handles to place before and after the adapter; "present": false leaves the adapter
  // itself out.
  json UsbSerial;
  int Receiver;  // index among the serial I/O handles, -1 for none
};

class AdapterLookup : public ::testing::TestWithParam<LookupCase> {};

// Every serial I/O handle is checked, not only the expected one, so a message sent to two adapters
// or to the wrong device fails as well.
TEST_P(AdapterLookup, TakesTheFirstHandleCarryingTheUsbDeviceType) {
  const LookupCase &C = GetParam();
  DebugOutputBoard B(UsbForwarding({{"board", {{"usbSerial", C.UsbSerial}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // Taken after Start, so that memory the image keeps from its boot is not mistaken for a leaked
  // handle buffer.
  uint64_t PoolBefore = B.Model().Pool().Outstanding("image");
  B.Call("DebugPrint", {test::kDebugError, B.Text("to the adapter\n")});

  SerialIoHandles &Io = *B.Devices().SerialIo;
  for (size_t Index = 0; Index < Io.Count(); Index++) {
    // With a Receiver of -1 no index matches, so every handle must stay without the message.
    bool Receives = static_cast<int>(Index) == C.Receiver;
    EXPECT_EQ(Io.Written(Index).find("to the adapter\r\n") != std::string::npos, Receives) << "handle " << Index;
  }
  EXPECT_EQ(B.Model().Pool().Outstanding("image"), PoolBefore) << "the handle buffer is freed";
}

// Receiver counts the handles in order: one entry in "before" takes index 0 and moves the adapter
// to 1, while one in "after" leaves it at 0 and, even with the adapter's own GUID, gets nothing.
INSTANTIATE_TEST_SUITE_P(
    DebugPrint, AdapterLookup,
    ::testing::Values(
        LookupCase{"AfterAHandleWithoutDeviceType", {{"before", {"none"}}}, 1},
        LookupCase{"AfterAHandleOfAnotherDeviceType", {{"before", {"0C8C5B35-7C5E-4E4F-8E36-5B7E0C4B1B2A"}}}, 1},
        LookupCase{"TheFirstOfTwoAdapters", {{"after", {"A8154B55-2021-4D40-AE81-2E23A02DCC46"}}}, 0},
        LookupCase{"NoAdapterAmongOtherHandles", {{"present", false}, {"before", {"none"}}, {"after", {"none"}}}, -1},
        // Before revision 1.1 the interface ends before DeviceTypeGuid: whatever lies past
        // it, here the adapter's GUID, is no device type.
        LookupCase{"AnInterfaceOlderThanRevision1p1IsNoAdapter",
                   {{"present", false},
                    {"before", {{{"deviceType", "A8154B55-2021-4D40-AE81-2E23A02DCC46"}, {"revision", "0x00010000"}}}}},
                   -1},
        LookupCase{"ALaterRevisionHasTheDeviceTypeToo",
                   {{"present", false},
                    {"before", {{{"deviceType", "A8154B55-2021-4D40-AE81-2E23A02DCC46"}, {"revision", "0x00020000"}}}}},
                   0},
        LookupCase{"NoSerialIoAtAll", {{"present", false}}, -1}),
    [](const ::testing::TestParamInfo<LookupCase> &Info) { return std::string(Info.param.Name); });

// This works because the image remembers only the switch, not the adapter: each message repeats
// the lookup and so finds a handle installed after the boot.
TEST(DebugPrint, AnAdapterThatArrivesLaterIsUsedFromTheNextMessageOn) {
  DebugOutputBoard B(UsbForwarding({{"board", {{"usbSerial", {{"present", false}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  B.Call("DebugPrint", {test::kDebugError, B.Text("before\n")});

  auto *Late = B.Model().AddDevice<SerialIoHandles>(B.Model(), std::vector<SerialIoHandles::Instance>{
                                                                   {kUsbSerialDeviceTypeGuid, EFI_SUCCESS}});
  B.Call("DebugPrint", {test::kDebugError, B.Text("after\n")});
  // Compares the whole stream, so "before" must not be sent belatedly. The 8 bytes are "after", CR
  // LF and the NUL.
  EXPECT_EQ(Late->Written(0), std::string("after\r\n\0", 8));
}

// The status has its top bit set, which marks an error in EFI. The write must be tried exactly
// once, without a retry, and the other sinks must still get the message.
TEST(DebugPrint, AnAdapterWriteErrorIsPassedOver) {
  DebugOutputBoard B(UsbForwarding({{"board", {{"usbSerial", {{"writeStatus", "0x8000000000000007"}}}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  Sinks Before = Snapshot(B);
  uint64_t Writes = B.Devices().SerialIo->Writes(0);
  B.Call("DebugPrint", {test::kDebugError, B.Text("still printed\n")});
  Sinks Got = Received(Before, Snapshot(B));
  EXPECT_EQ(B.Devices().SerialIo->Writes(0), Writes + 1);
  EXPECT_EQ(Got.Com1, "still printed\r\n");
  EXPECT_EQ(Got.Log, "still printed\r\n");
}

TEST(DebugPrint, TheBaseListFormPrintsLikeTheVariableArgumentForm) {
  DebugOutputBoard B(UsbForwarding());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // A base list is an array of 8-byte slots, one for each argument in format order: the number
  // itself for %d, the string's address for %a. It lies in board memory because the image walks
  // it.
  auto *Marker = static_cast<uint64_t *>(B.Model().FirmwareAllocate(2 * sizeof(uint64_t), 8));
  Marker[0] = 7;
  Marker[1] = B.Text("nine");
  Sinks Before = Snapshot(B);
  B.Call("DebugBPrint", {test::kDebugError, B.Text("Level check %d of %a\n"), reinterpret_cast<uint64_t>(Marker)});
  Sinks Got = Received(Before, Snapshot(B));
  EXPECT_EQ(Got.Com1, "Level check 7 of nine\r\n");
  EXPECT_EQ(Got.Log, "Level check 7 of nine\r\n");
  // 21 characters of text, CR LF and the NUL: 24 bytes.
  EXPECT_EQ(Got.Usb, std::string("Level check 7 of nine\r\n\0", 24));
}

// The assertion takes the place of the message: the UARTs get the report, one breakpoint is hit,
// and the call still returns so that the sinks can be compared.
TEST(DebugPrint, ANullFormatIsReportedAndPrintsNothing) {
  DebugOutputBoard B(UsbForwarding());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  Sinks Before = Snapshot(B);
  uint64_t Breakpoints = B.Model().Breakpoints();
  B.Call("DebugPrint", {test::kDebugError, 0});
  Sinks Got = Received(Before, Snapshot(B));

  // The report quotes the source path, position and expression of the assertion in the image, so
  // this text has to follow when the assertion moves or is reworded.
  const std::string Report =
      "ASSERT [ReserveMem] Library/VornFtdiUsbSerialDebugLib/DebugLib.cpp(173): Format != ((void *) 0)\r\n";
  EXPECT_EQ(Got.Com1, Report);
  EXPECT_EQ(Got.Com2, Report);
  EXPECT_EQ(Got.Log, "");
  EXPECT_EQ(Got.Usb, "");
  EXPECT_EQ(B.Model().Breakpoints(), Breakpoints + 1);
}

}  // namespace
}  // namespace reservemem
