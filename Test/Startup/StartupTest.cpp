// Start-up: the fourteen constructors run in their order, a failing one is reported and
// start-up goes on, and the module entry always runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "Board/Devices/DebugOutputDevices.h"
#include "Library/PciLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/LoadedImage.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// Starts the module on boards with parts taken away and judges the result from the board's event
// trace, its console and the flag variable the module entry writes. The order tests find the first
// event that marks each constructor and compare positions. StartUpTimeline goes further and weaves
// the assertion reports from the console in among those marks. The remaining tests remove or
// change one thing at a time and require that the entry still runs to its end.
size_t FirstIndex(const std::vector<std::string> &Calls, const std::string &Prefix) {
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    if (Calls[Index].rfind(Prefix, 0) == 0) return Index;
  }
  return SIZE_MAX;
}

bool FlagWritten(Board &B, uint8_t Value) {
  const Variable *V =
      B.Variables().Find(u"ReserveMemFlag",
                         EFI_GUID{0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}});
  return V != nullptr && V->Data == std::vector<uint8_t>{Value};
}

TEST(Startup, ConstructorsRunInTheirFixedOrderBeforeTheModuleEntry) {
  test::BootedBoard Booted(json::object());
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  const auto Calls = Booted.Model().Events().DetailedCalls();
  // Each step leaves a mark among the board's service calls.
  const std::vector<std::pair<const char *, std::string>> Marks = {
      {"1 debug mask protocol", "InstallMultipleProtocolInterfaces"},
      {"1 mask resolved at TPL_APPLICATION", "GetVariable EFIDebug"},
      {"8 KTI host data lookup", "LocateProtocol 76C8DFCE-9908-4FC2-982F-6C0302DC2F6C"},
      {"8 host data built", "AllocatePages AllocateMaxAddress 0xffffffff x3"},
      {"8 host data installed", "InstallProtocolInterface 76C8DFCE-9908-4FC2-982F-6C0302DC2F6C"},
      {"10 system information", "LocateProtocol 83E72B1E-6842-407C-96C3-6BDEE8255034"},
      {"12 HII string", "LocateProtocol 0FD96974-23AA-4CDC-B9CB-98D17750322A"},
      {"12 HII image", "LocateProtocol 31A6406A-6BDF-4E46-B2A2-EBAA89C40920"},
      {"entry: first option read", "LocateProtocol 87C6B749-63CF-430D-87B8-E8CBDC8739E2"},
      {"entry: flag", "SetVariable ReserveMemFlag"},
      {"entry: TAGEC", "AllocatePages AllocateAddress 0xf000000 x4096"},
  };
  size_t Previous = 0;
  for (const auto &[What, Prefix] : Marks) {
    // The search begins at the first call each time, not after the previous mark. A call that was
    // also made earlier is therefore found there and reported as too early.
    size_t Index = FirstIndex(Calls, Prefix);
    ASSERT_NE(Index, SIZE_MAX) << What << ": no call " << Prefix;
    EXPECT_GE(Index, Previous) << What << " came too early";
    Previous = Index;
  }
}

TEST(Startup, TheAcpiTimerEnablesItsDecodeBetweenTheKitConstructors) {
  test::BootedBoard Booted(json::object());
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  const auto &Entries = Booted.Model().Events().Entries();
  size_t HostData = SIZE_MAX, Decode = SIZE_MAX, SystemInfo = SIZE_MAX;
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    const TraceEntry &E = Entries[Index];
    const Trace &Events = Booted.Model().Events();
    if (HostData == SIZE_MAX && Events.Name(E) == "InstallProtocolInterface") HostData = Index;
    if (Decode == SIZE_MAX && E.Kind == TraceKind::PciWrite && E.Address == PCI_LIB_ADDRESS(0, 31, 2, 0x44))
      Decode = Index;
    if (SystemInfo == SIZE_MAX && Events.Detail(E) == "83E72B1E-6842-407C-96C3-6BDEE8255034") SystemInfo = Index;
  }
  ASSERT_NE(Decode, SIZE_MAX);
  EXPECT_LT(HostData, Decode);
  EXPECT_LT(Decode, SystemInfo);
}

// The start-up as the board sees it: each constructor's first service call or port access,
// and every assertion report (in order, each ending in its breakpoint), up to the module
// entry's first option read. The UARTs come up already enabled and set up, so a report
// made before the serial constructor reaches COM1 as well.
std::vector<std::string> StartUpTimeline(const json &Overlay) {
  const json PresetUart = {{"lineControl", 3}, {"divisor", 1}, {"fifoControl", 1}};
  // The caller's overlay is merged over these presets, so it wins where both give a key.
  test::BootedBoard Booted(
      MergeScenario(json{{"board",
                          {{"cmos", {{"0x6F", 0}}},
                           {"superIo", {{"com1", {{"active", true}}}, {"com2", {{"active", true}}}}},
                           {"uarts", {{"com1", PresetUart}, {"com2", PresetUart}}}}}},
                    Overlay));
  EXPECT_EQ(Booted.Start(), EFI_SUCCESS);
  std::vector<std::string> Reports;
  std::istringstream Console(DebugOutputDevicesOf(Booted.Model()).Com1->Console());
  for (std::string Line; std::getline(Console, Line);) {
    // Only lines with this module's assertion prefix count; other console output is passed over.
    if (Line.rfind("ASSERT [ReserveMem] ", 0) == 0) {
      // The prefix is 20 characters long, and the text is cut just after the closing bracket of
      // the line number. "ASSERT [ReserveMem] A.cpp(47): text" becomes "A.cpp(47)".
      Reports.push_back(Line.substr(20, Line.find("): ") + 1 - 20));
    }
  }
  const Trace &Events = Booted.Model().Events();
  // The detail must match in full, so a lookup of another GUID does not count as the mark.
  auto Call = [&](const TraceEntry &E, std::string_view Name, std::string_view Detail) {
    return IsCall(E.Kind) && Events.Name(E) == Name && Events.Detail(E) == Detail;
  };
  // Some constructors show first in a service call and others in a port or PCI write, so each mark
  // is a test on a trace entry rather than a call's name.
  const std::vector<std::pair<std::string, std::function<bool(const TraceEntry &)>>> Marks = {
      {"1 installs the debug mask protocol",
       [&](const TraceEntry &E) { return IsCall(E.Kind) && Events.Name(E) == "InstallMultipleProtocolInterfaces"; }},
      {"3 enables the Super I/O UARTs",
       [](const TraceEntry &E) { return E.Kind == TraceKind::IoWrite && E.Address == 0x4E; }},
      {"8 looks up the KTI host data",
       [&](const TraceEntry &E) { return Call(E, "LocateProtocol", "76C8DFCE-9908-4FC2-982F-6C0302DC2F6C"); }},
      {"9 enables the ACPI timer's decode",
       [](const TraceEntry &E) {
         return E.Kind == TraceKind::PciWrite && E.Address == PCI_LIB_ADDRESS(0, 31, 2, 0x44);
       }},
      {"10 looks up the system information",
       [&](const TraceEntry &E) { return Call(E, "LocateProtocol", "83E72B1E-6842-407C-96C3-6BDEE8255034"); }},
      {"12 looks up the HII string protocol",
       [&](const TraceEntry &E) { return Call(E, "LocateProtocol", "0FD96974-23AA-4CDC-B9CB-98D17750322A"); }},
  };
  std::vector<std::string> Timeline;
  // A mark goes into the timeline only at its first match; later accesses of the same kind are
  // ignored.
  std::vector<bool> Seen(Marks.size(), false);
  size_t Report = 0;
  for (const TraceEntry &E : Events.Entries()) {
    // This lookup belongs to the module entry's first option read, so everything from here on is
    // no longer the constructors' work.
    if (Call(E, "LocateProtocol", "87C6B749-63CF-430D-87B8-E8CBDC8739E2")) break;
    // The trace knows when a breakpoint came but not why, and the console knows the reason but not
    // the time. Each report ends in one breakpoint, so the nth breakpoint is paired with the nth
    // report. If the console has fewer reports, the entry says so, and the comparison with the
    // expected list fails.
    if (E.Kind == TraceKind::Breakpoint) {
      Timeline.push_back(Report < Reports.size() ? "report " + Reports[Report] : "a breakpoint without a report");
      Report++;
    }
    for (size_t Mark = 0; Mark < Marks.size(); Mark++) {
      if (!Seen[Mark] && Marks[Mark].second(E)) {
        Seen[Mark] = true;
        Timeline.push_back(Marks[Mark].first);
      }
    }
  }
  return Timeline;
}

// Every constructor that can fail fails, together: each reports at its own line, after its
// own assertions, in the list's order; the others show between them by what they first do.
TEST(Startup, ConstructorsThatFailTogetherReportInTheirOrderAmongTheOthersFirstAccesses) {
  // AutoGen.cpp reports a constructor that returned an error, three source lines apart: the first
  // at 739, the eighth at 739 + 7 * 3 = 760, the thirteenth at 775. The twelfth has no such line,
  // 772, because it only asserts and still returns success, and the same goes for the last entry,
  // from DxeSetupLib. The list pins line numbers, so an edit that moves code in those sources has
  // to be followed here.
  const std::vector<std::string> Expected = {
      "1 installs the debug mask protocol",
      "report Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp(739)",
      "3 enables the Super I/O UARTs",
      "8 looks up the KTI host data",
      "report Silicon/UpiHostDataLib/UpiHostDataLibDxe.cpp(47)",
      "report Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp(760)",
      "9 enables the ACPI timer's decode",
      "10 looks up the system information",
      "report Silicon/SystemInfoLib/SystemInfoLibDxe.cpp(26)",
      "report Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp(766)",
      "report Silicon/SysHostPointerLib/SysHostPointerLib.cpp(19)",
      "report Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp(769)",
      "12 looks up the HII string protocol",
      "report Library/UefiHiiServicesLib/UefiHiiServicesLib.cpp(19)",
      "report Library/UefiHiiServicesLib/UefiHiiServicesLib.cpp(21)",
      "report Library/UefiHiiServicesLib/UefiHiiServicesLib.cpp(23)",
      "report Library/DxeServicesTableLib/DxeServicesTableLib.cpp(16)",
      "report Library/DxeServicesTableLib/DxeServicesTableLib.cpp(17)",
      "report Platform/Dxe/ReserveMemory/ReserveMem/AutoGen.cpp(775)",
      "report Library/SetupLib/DxeSetupLib.cpp(57)",
  };
  // The GUID placed on the image handle is the debug mask protocol's, so the first constructor
  // finds it already installed and fails. The other keys each take away what one of the later
  // constructors looks for.
  EXPECT_EQ(StartUpTimeline(
                {{"imageHandleProtocols", {"4C8A2451-C207-405B-9694-99EA13251341"}},
                 {"silicon", {{"hostDataHob0", false}, {"systemInfoProtocol", false}, {"pointerTableHob", false}}},
                 {"firmware", {{"hii", false}, {"dxeServices", false}}},
                 {"namespaces", {{"Setup", {{"missing", true}}}}}}),
            Expected);
}

// The HOB list constructor returns success even when the list is missing: its own
// assertions place it after the serial set-up and before the kit's host data.
TEST(Startup, TheHobListConstructorReportsBetweenTheSerialSetUpAndTheKit) {
  const std::vector<std::string> Timeline = StartUpTimeline({{"firmware", {{"configurationTable", false}}}});
  // The range taken below would run past the end of a shorter timeline, so the length has to be
  // checked first.
  ASSERT_GE(Timeline.size(), 5u);
  // Only the first five entries are compared; what the later constructors report with no HOB list
  // is left open.
  EXPECT_EQ(std::vector<std::string>(Timeline.begin(), Timeline.begin() + 5),
            (std::vector<std::string>{"1 installs the debug mask protocol", "3 enables the Super I/O UARTs",
                                      "report Library/DxeHobLib/HobLib.cpp(65)",
                                      "report Library/DxeHobLib/HobLib.cpp(66)", "8 looks up the KTI host data"}));
}

// One thing taken from the default board, as a scenario overlay.
struct Removal {
  const char *Name;
  json Overlay;
};

class FailingConstructor : public ::testing::TestWithParam<Removal> {};

TEST_P(FailingConstructor, IsReportedAndStartUpGoesOn) {
  test::BootedBoard Booted(GetParam().Overlay);
  // Start gives no status at all when the boot halts, which is a different outcome from returning
  // an error.
  std::optional<EFI_STATUS> Status = Booted.Start();
  ASSERT_TRUE(Status.has_value()) << "the boot halted";
  EXPECT_EQ(*Status, EFI_SUCCESS) << "the module entry ran to the end";
  EXPECT_TRUE(FlagWritten(Booted.Model(), 1));
  EXPECT_GE(Booted.Model().Breakpoints(), 1u) << "an assertion report ends in a breakpoint";
}

INSTANTIATE_TEST_SUITE_P(KitAndFirmware, FailingConstructor,
                         ::testing::Values(Removal{"HostDataHob0", {{"silicon", {{"hostDataHob0", false}}}}},
                                           Removal{"HostDataHob1", {{"silicon", {{"hostDataHob1", false}}}}},
                                           Removal{"HostDataHob2", {{"silicon", {{"hostDataHob2", false}}}}},
                                           Removal{"SystemInfoProtocol",
                                                   {{"silicon", {{"systemInfoProtocol", false}}}}},
                                           Removal{"PointerTableHob", {{"silicon", {{"pointerTableHob", false}}}}},
                                           Removal{"HiiProtocols", {{"firmware", {{"hii", false}}}}},
                                           Removal{"DxeServices", {{"firmware", {{"dxeServices", false}}}}}),
                         [](const ::testing::TestParamInfo<Removal> &Info) { return std::string(Info.param.Name); });

// The first constructor's status is the debug mask protocol's installation: a handle that
// already carries the protocol refuses it. The report comes before the serial set-up, so
// only its breakpoint and its assertion signal show.
TEST(Startup, AFailedDebugMaskInstallationIsReported) {
  auto Signals = [](Board &B) { return DebugOutputDevicesOf(B).Signals->Signals().size(); };
  // The default board may hit breakpoints and raise signals without any fault, so a plain start
  // gives the numbers to compare with.
  uint64_t PlainBreakpoints = 0;
  size_t PlainSignals = 0;
  {
    test::BootedBoard Plain(json::object());
    ASSERT_EQ(Plain.Start(), EFI_SUCCESS);
    PlainBreakpoints = Plain.Model().Breakpoints();
    PlainSignals = Signals(Plain.Model());
  }
  test::BootedBoard Booted(json::object());
  // Only the address matters: it serves as the interface pointer of the protocol that is already
  // installed.
  static uint8_t Other[16];
  EFI_HANDLE Handle = Booted.Model().ImageHandle();
  // This has to happen before Start, on the image's own handle, because that is where the first
  // constructor installs the protocol.
  ASSERT_EQ(Booted.Model().Handles().Install(&Handle, EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID), Other), EFI_SUCCESS);
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS) << "start-up goes on to the module entry";
  // Exactly one more breakpoint, so the refused installation is reported once and causes no
  // further assertion down the line.
  EXPECT_EQ(Booted.Model().Breakpoints(), PlainBreakpoints + 1);
  EXPECT_EQ(Signals(Booted.Model()), PlainSignals + 1);
}

TEST(Startup, AnEmptyConfigurationTableStillReachesTheEntry) {
  // No HOB list: every namespace reads as zeros, so neither reservation is asked for.
  test::BootedBoard Booted(json{{"firmware", {{"configurationTable", false}}}});
  std::optional<EFI_STATUS> Status = Booted.Start();
  ASSERT_TRUE(Status.has_value());
  EXPECT_EQ(*Status, EFI_SUCCESS);
  // The entry did run: the variable is there and holds 0, where the default board leaves 1.
  EXPECT_TRUE(FlagWritten(Booted.Model(), 0));
  // The silicon kit can still be called afterwards and answers no HBM, since there were no HOBs to
  // build host data from.
  EXPECT_EQ(Booted.Call("IsHbmPresent").value() & 0xFF, 0u);
}

TEST(Startup, NoPcdProtocolIsNoFailure) {
  test::BootedBoard Booted(json{{"firmware", {{"pcdProtocol", false}}}});
  // Unlike the removals in the table above, nothing is expected to be reported here; success and
  // the usual flag are what is checked.
  EXPECT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_TRUE(FlagWritten(Booted.Model(), 1));
}

TEST(Startup, ASystemTableRevisionBelowEveryUefiRevisionStillStarts) {
  // A revision of 0 is lower than any real one, so a start-up that insisted on a minimum revision
  // would fail here.
  test::BootedBoard Booted(json{{"firmware", {{"systemTableRevision", 0}}}});
  EXPECT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_TRUE(FlagWritten(Booted.Model(), 1));
}

TEST(Startup, TheImageLeavesItsLoadedImageUnloadFieldAlone) {
  test::BootedBoard Booted(json::object());
  Board &B = Booted.Model();
  void *Interface = nullptr;
  // This lookup goes straight to the handle database and not through the image's boot services, so
  // it does not add to the calls counted at the end.
  ASSERT_EQ(B.Handles().HandleProtocol(B.ImageHandle(), EFI_GUID(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface),
            EFI_SUCCESS);
  auto *LoadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  // The value is saved before start-up, because the test is about it being unchanged and not about
  // what it is.
  EFI_IMAGE_UNLOAD Before = LoadedImage->Unload;
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_EQ(LoadedImage->Unload, Before);
  const auto Calls = Booted.Model().Events().DetailedCalls();
  // The GUID is the loaded image protocol's. A count of 0 shows that the image did not even look
  // the protocol up, which the unchanged field alone would not prove.
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "HandleProtocol 5B1B31A1-9562-11D2-8E3F-00A0C969723B"), 0)
      << "the unload step is skipped with no unload function";
}

}  // namespace
}  // namespace reservemem
