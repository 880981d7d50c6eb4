// Start-up: the fourteen constructors run in their order, a failing one is reported and
// start-up goes on, and the module entry always runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "Board/Devices/DebugOutputDevices.h"
#include "Library/PciLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/LoadedImage.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

size_t FirstIndex(const std::vector<std::string> &Calls, const std::string &Prefix) {
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    if (Calls[Index].rfind(Prefix, 0) == 0) return Index;
  }
  return SIZE_MAX;
}

bool FlagWritten(Board &B, uint8_t Value) {
  const Variable *V = B.Variables().Find(u"ReserveMemFlag",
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
    if (Decode == SIZE_MAX && E.Kind == TraceKind::PciWrite && E.Address == PCI_LIB_ADDRESS(0, 31, 2, 0x44)) Decode = Index;
    if (SystemInfo == SIZE_MAX && Events.Detail(E) == "83E72B1E-6842-407C-96C3-6BDEE8255034") SystemInfo = Index;
  }
  ASSERT_NE(Decode, SIZE_MAX);
  EXPECT_LT(HostData, Decode);
  EXPECT_LT(Decode, SystemInfo);
}

struct Removal {
  const char *Name;
  json Overlay;
};

class FailingConstructor : public ::testing::TestWithParam<Removal> {};

TEST_P(FailingConstructor, IsReportedAndStartUpGoesOn) {
  test::BootedBoard Booted(GetParam().Overlay);
  std::optional<EFI_STATUS> Status = Booted.Start();
  ASSERT_TRUE(Status.has_value()) << "the boot halted";
  EXPECT_EQ(*Status, EFI_SUCCESS) << "the module entry ran to the end";
  EXPECT_TRUE(FlagWritten(Booted.Model(), 1));
  EXPECT_GE(Booted.Model().Breakpoints(), 1u) << "an assertion report ends in a breakpoint";
}

INSTANTIATE_TEST_SUITE_P(
    KitAndFirmware, FailingConstructor,
    ::testing::Values(Removal{"HostDataHob0", {{"silicon", {{"hostDataHob0", false}}}}},
                      Removal{"HostDataHob1", {{"silicon", {{"hostDataHob1", false}}}}},
                      Removal{"HostDataHob2", {{"silicon", {{"hostDataHob2", false}}}}},
                      Removal{"SystemInfoProtocol", {{"silicon", {{"systemInfoProtocol", false}}}}},
                      Removal{"PointerTableHob", {{"silicon", {{"pointerTableHob", false}}}}},
                      Removal{"HiiProtocols", {{"firmware", {{"hii", false}}}}},
                      Removal{"DxeServices", {{"firmware", {{"dxeServices", false}}}}}),
    [](const ::testing::TestParamInfo<Removal> &Info) { return std::string(Info.param.Name); });

// The first constructor's status is the debug mask protocol's installation: a handle that
// already carries the protocol refuses it. The report comes before the serial set-up, so
// only its breakpoint and its assertion signal show.
TEST(Startup, AFailedDebugMaskInstallationIsReported) {
  auto Signals = [](Board &B) { return DebugOutputDevicesOf(B).Signals->AssertSignals().size(); };
  uint64_t PlainBreakpoints = 0;
  size_t PlainSignals = 0;
  {
    test::BootedBoard Plain(json::object());
    ASSERT_EQ(Plain.Start(), EFI_SUCCESS);
    PlainBreakpoints = Plain.Model().Breakpoints();
    PlainSignals = Signals(Plain.Model());
  }
  test::BootedBoard Booted(json::object());
  static uint8_t Other[16];
  EFI_HANDLE Handle = Booted.Model().ImageHandle();
  ASSERT_EQ(Booted.Model().Handles().Install(&Handle, EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID), Other), EFI_SUCCESS);
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS) << "start-up goes on to the module entry";
  EXPECT_EQ(Booted.Model().Breakpoints(), PlainBreakpoints + 1);
  EXPECT_EQ(Signals(Booted.Model()), PlainSignals + 1);
}

TEST(Startup, AnEmptyConfigurationTableStillReachesTheEntry) {
  // No HOB list: every namespace reads as zeros, so neither reservation is asked for.
  test::BootedBoard Booted(json{{"firmware", {{"configurationTable", false}}}});
  std::optional<EFI_STATUS> Status = Booted.Start();
  ASSERT_TRUE(Status.has_value());
  EXPECT_EQ(*Status, EFI_SUCCESS);
  EXPECT_TRUE(FlagWritten(Booted.Model(), 0));
  EXPECT_EQ(Booted.Call("IsHbmPresent").value() & 0xFF, 0u);
}

TEST(Startup, NoPcdProtocolIsNoFailure) {
  test::BootedBoard Booted(json{{"firmware", {{"pcdProtocol", false}}}});
  EXPECT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_TRUE(FlagWritten(Booted.Model(), 1));
}

TEST(Startup, ASystemTableRevisionBelowEveryUefiRevisionStillStarts) {
  test::BootedBoard Booted(json{{"firmware", {{"systemTableRevision", 0}}}});
  EXPECT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_TRUE(FlagWritten(Booted.Model(), 1));
}

TEST(Startup, TheImageLeavesItsLoadedImageUnloadFieldAlone) {
  test::BootedBoard Booted(json::object());
  Board &B = Booted.Model();
  void *Interface = nullptr;
  ASSERT_EQ(B.Handles().HandleProtocol(B.ImageHandle(), EFI_GUID(EFI_LOADED_IMAGE_PROTOCOL_GUID), &Interface),
            EFI_SUCCESS);
  auto *LoadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  EFI_IMAGE_UNLOAD Before = LoadedImage->Unload;
  ASSERT_EQ(Booted.Start(), EFI_SUCCESS);
  EXPECT_EQ(LoadedImage->Unload, Before);
  const auto Calls = Booted.Model().Events().DetailedCalls();
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "HandleProtocol 5B1B31A1-9562-11D2-8E3F-00A0C969723B"), 0)
      << "the unload step is skipped with no unload function";
}

}  // namespace
}  // namespace reservemem
