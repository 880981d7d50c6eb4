// The memory log window: bringing the bridge path up and down, appending at the write
// index until the window is full, and reading it back with logwindow-decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DebugOutput/DebugOutputBoard.h"
#include "Library/PciLib.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

// The window starts with a 4-byte presence word, followed by the 4-byte write index and then the
// text.
constexpr uint64_t kWindow = 0x94C00000;
// The index counts bytes of text, not bytes from the start of the window: the next character goes
// to kData + index.
constexpr uint64_t kIndex = kWindow + 4;
constexpr uint64_t kData = kWindow + 8;
// Capacity of the text in bytes and the highest index the image stores after adding text. The data
// ends at 0x94C00008 + 0x3FFFF0 = 0x94FFFFF8, just inside the 4 MB window.
constexpr uint32_t kFull = 0x3FFFF0;

// The part of a TraceEntry that a test can predict, with a defaulted equality so that whole
// sequences can be compared at once.
struct Access {
  TraceKind Kind;
  uint64_t Address;
  uint32_t Width;
  uint64_t Value;
  bool operator==(const Access &) const = default;
};

// GoogleTest prints mismatches with this operator. It has to stay in the namespace of Access to be
// found by argument-dependent lookup.
std::ostream &operator<<(std::ostream &Out, const Access &A) {
  return Out << A.Kind << " 0x" << std::hex << A.Address << " w" << std::dec << A.Width << " = 0x" << std::hex
             << A.Value;
}

// Keeps the configuration accesses in trace order and drops everything else, so a comparison fails
// on a missing, extra or reordered access.
std::vector<Access> PciAccesses(const std::vector<TraceEntry> &Trace) {
  std::vector<Access> Result;
  for (const TraceEntry &E : Trace) {
    if (E.Kind == TraceKind::PciRead || E.Kind == TraceKind::PciWrite)
      Result.push_back({E.Kind, E.Address, E.Width, E.Value});
  }
  return Result;
}

// PCI_LIB_ADDRESS packs the bus from bit 20, the device from bit 15 and the function from bit 12
// above the register, so Root(0x18) is 0x70018.
uint64_t Root(uint16_t Register) { return PCI_LIB_ADDRESS(0, 0x0E, 0, Register); }
// Bus 1 exists only while the root bridge's register 0x18 holds 0x00020100, which means primary
// bus 0, secondary 1 and subordinate 2. Before that write nothing here can be reached.
uint64_t Second(uint16_t Register) { return PCI_LIB_ADDRESS(1, 0, 0, Register); }
// Bus 2 lies behind the second bridge, whose own bus numbers, 0x00020201, must be in place first.
uint64_t Endpoint(uint16_t Register) { return PCI_LIB_ADDRESS(2, 0, 0, Register); }

Access W(uint64_t Address, uint32_t Width, uint64_t Value) { return {TraceKind::PciWrite, Address, Width, Value}; }

// clang-format off
const std::vector<Access> kPathUp = {
    W(Root(0x18), 4, 0x00020100), W(Root(0x1C), 2, 0x00F0),     W(Root(0x20), 4, 0x94F09400),
    W(Root(0x24), 4, 0x94F09400), W(Root(0x04), 2, 3),          W(Second(0x18), 4, 0x00020201),
    W(Second(0x20), 4, 0x94F09400), W(Second(0x24), 4, 0x94F09400), W(Second(0x04), 2, 3),
    W(Endpoint(0x10), 4, 0x94000000), W(Endpoint(0x14), 4, 0xFFFFFFFF), W(Endpoint(0x18), 4, 0xFFFFFFFF),
    W(Endpoint(0x04), 4, 3)};
// The order matters: the endpoint is cleared first, while both bridges still route to it, then the
// second bridge, then the root bridge. The root's bus numbers go last because the accesses to
// buses 1 and 2 depend on them.
const std::vector<Access> kPathDown = {
    W(Endpoint(0x04), 4, 0), W(Endpoint(0x10), 4, 0), W(Endpoint(0x14), 4, 0), W(Endpoint(0x18), 4, 0),
    W(Second(0x18), 4, 0),   W(Second(0x04), 2, 0),   W(Second(0x20), 4, 0),   W(Second(0x24), 4, 0),
    W(Root(0x04), 2, 0),     W(Root(0x1C), 2, 0),     W(Root(0x20), 4, 0),     W(Root(0x24), 4, 0),
    W(Root(0x18), 4, 0)};
// clang-format on

std::vector<Access> UnconfiguredCall(uint64_t EndpointId) {
  // The image first reads the root bridge's bus numbers; 0 tells it that the path is not
  // configured and that it has to bring it up and take it down itself.
  std::vector<Access> Expected = {{TraceKind::PciRead, Root(0x18), 4, 0}};
  Expected.insert(Expected.end(), kPathUp.begin(), kPathUp.end());
  // The endpoint's ID can be read only once the path is up. 0xFFFFFFFF means that no device
  // answered, and the teardown follows either way.
  Expected.push_back({TraceKind::PciRead, Endpoint(0x00), 4, EndpointId});
  Expected.insert(Expected.end(), kPathDown.begin(), kPathDown.end());
  return Expected;
}

// The length is passed separately, so an empty text is a valid call. A failed ASSERT here ends
// only this helper, not the test that called it.
void Write(DebugOutputBoard &B, const std::string &Text) {
  ASSERT_TRUE(B.Call("LogWindowWrite", {B.Text(Text), Text.size()}).has_value());
}

// Every register the path was programmed with reads 0 again.
void ExpectPathDown(DebugOutputBoard &B) {
  // Only the address and width of each teardown write are used, which keeps this check in step
  // with the list.
  for (const Access &A : kPathDown) {
    uint8_t Bus = static_cast<uint8_t>(A.Address >> 20);
    // Recovers the device from the address: on bus 0 it is the root bridge at 0x0E, on buses 1 and
    // 2 it is device 0.
    PciDevice *Device = B.Model().Pci().Find(Bus, Bus == 0 ? 0x0E : 0, 0);
    // The endpoint is missing on a board without a log window, and then there is nothing to read
    // back.
    if (Device != nullptr) {
      EXPECT_EQ(Device->ConfigRead(static_cast<uint16_t>(A.Address & 0xFFF), A.Width), 0u) << A;
    }
  }
}

// The image is not started, so the trace from the mark on holds this one call and can be compared
// access by access.
TEST(LogWindow, AnUnconfiguredPathIsBroughtUpForTheWriteAndTakenDown) {
  DebugOutputBoard B(DebugScenario());
  LogWindow &Window = *B.Devices().Window;
  uint32_t Before = Window.Index();
  size_t Mark = B.Mark();
  Write(B, "0123456789");

  std::vector<TraceEntry> Trace = B.Since(Mark);
  uint32_t Id = Window.ConfigRead(0, 4);
  EXPECT_EQ(PciAccesses(Trace), UnconfiguredCall(Id));
  EXPECT_EQ(Window.Index(), Before + 10);
  EXPECT_EQ(B.LogText().substr(Before), "0123456789");
  // Ten characters cause one index write, not ten: the index is stored after the text.
  EXPECT_EQ(test::Accesses(Trace, TraceKind::MmioWrite, kIndex).size(), 1u) << "the index is written once";
  ExpectPathDown(B);
}

// With bus numbers already in place, the single read of register 0x18 is the only configuration
// access: no programming, no ID read and no teardown of what the firmware set up.
TEST(LogWindow, AConfiguredPathIsUsedUntouched) {
  DebugOutputBoard B(DebugScenario({{"board", {{"logWindow", {{"firmwareConfigured", true}}}}}}));
  size_t Mark = B.Mark();
  Write(B, "configured");
  EXPECT_EQ(PciAccesses(B.Since(Mark)), (std::vector<Access>{{TraceKind::PciRead, Root(0x18), 4, 0x00020100}}));
  EXPECT_EQ(B.LogText(), "configured");
  EXPECT_EQ(B.Devices().RootBridge->ConfigRead(0x18, 4), 0x00020100u);
}

// The path has to be brought up before the absence shows, so it must also be taken down again, and
// the window's memory must not be touched at all.
TEST(LogWindow, WithoutAnEndpointNothingIsStoredAndThePathComesDown) {
  DebugOutputBoard B(DebugScenario({{"board", {{"logWindow", {{"present", false}}}}}}));
  size_t Mark = B.Mark();
  Write(B, "nowhere");
  std::vector<TraceEntry> Trace = B.Since(Mark);
  EXPECT_EQ(PciAccesses(Trace), UnconfiguredCall(0xFFFFFFFF));
  EXPECT_TRUE(test::OfKind(Trace, TraceKind::MmioRead).empty());
  EXPECT_TRUE(test::OfKind(Trace, TraceKind::MmioWrite).empty());
  ExpectPathDown(B);
}

// Here the endpoint answers but its memory does not: the presence word reads as all ones. The
// index starts at 5 so that leaving it alone can be told from resetting it to 0.
TEST(LogWindow, AnAbsentWindowLeavesTheIndexAlone) {
  DebugOutputBoard B(DebugScenario({{"board", {{"logWindow", {{"presenceWord", "0xFFFFFFFF"}, {"index", 5}}}}}}));
  size_t Mark = B.Mark();
  Write(B, "unseen");
  std::vector<TraceEntry> Trace = B.Since(Mark);
  EXPECT_EQ(PciAccesses(Trace), UnconfiguredCall(B.Devices().Window->ConfigRead(0, 4)));
  // The presence word must be the only read; the index is not even looked at.
  std::vector<TraceEntry> Reads = test::OfKind(Trace, TraceKind::MmioRead);
  ASSERT_EQ(Reads.size(), 1u);
  EXPECT_EQ(Reads[0].Address, kWindow);
  EXPECT_TRUE(test::OfKind(Trace, TraceKind::MmioWrite).empty());
  EXPECT_EQ(B.Devices().Window->Index(), 5u);
}

struct FillCase {
  const char *Name;
  uint32_t Index;
  std::vector<std::string> Messages;
  // The characters expected in the window from all messages together, in order.
  std::string Stored;
  uint32_t FinalIndex;
};

class WindowFill : public ::testing::TestWithParam<FillCase> {};

// Follows the text through its single-byte writes in the trace, then checks the same result in the
// window's contents.
TEST_P(WindowFill, StopsAtTheEndOfTheData) {
  const FillCase &C = GetParam();
  DebugOutputBoard B(DebugScenario({{"board", {{"logWindow", {{"index", C.Index}}}}}}));
  size_t Mark = B.Mark();
  for (const std::string &Message : C.Messages) Write(B, Message);
  std::vector<TraceEntry> Trace = B.Since(Mark);

  std::string Stored;
  for (const TraceEntry &E : test::OfKind(Trace, TraceKind::MmioWrite)) {
    // Index writes are counted separately below and carry no text.
    if (E.Address == kIndex) continue;
    EXPECT_LT(E.Address, kData + kFull) << "no byte at or beyond the end of the data";
    Stored += static_cast<char>(E.Value);
  }
  EXPECT_EQ(Stored.size(), C.Stored.size());
  EXPECT_EQ(test::Accesses(Trace, TraceKind::MmioWrite, kIndex).size(), C.Messages.size())
      << "one index write per call";
  EXPECT_EQ(B.Devices().Window->Index(), C.FinalIndex);
  // A starting index beyond the end has no text at its position, and substr throws when its start
  // lies past the end of the string.
  if (C.Index <= kFull) {
    EXPECT_EQ(B.LogText().substr(C.Index), C.Stored);
  }
}

// Two bytes short of full, "abcde" stores "ab" and leaves the index at kFull, and "fgh" then
// stores nothing but still writes kFull. An index beyond the end is pulled back to kFull only when
// there is text to store; an empty message writes it back unchanged.
INSTANTIATE_TEST_SUITE_P(
    LogWindow, WindowFill,
    ::testing::Values(FillCase{"TwoBytesShortOfFull", kFull - 2, {"abcde", "fgh"}, "ab", kFull},
                      FillCase{"AnIndexBeyondTheEndIsRewritten", kFull + 0x110, {"abc"}, "", kFull},
                      FillCase{"AnEmptyMessageWritesTheIndexBack", kFull + 0x110, {""}, "", kFull + 0x110},
                      FillCase{"AppendsAtTheIndexFound", 3, {"xy", "z"}, "xyz", 6}),
    [](const ::testing::TestParamInfo<FillCase> &Info) { return std::string(Info.param.Name); });

// The processor check must come before anything else in the write, since an application processor
// is to leave both the bridges and the window alone.
TEST(LogWindow, AnApplicationProcessorTouchesNothing) {
  DebugOutputBoard B(DebugScenario({{"cpu", {{"bsp", false}}}}));
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  EXPECT_EQ(B.Devices().Window->Index(), 0u) << "no message of the boot was stored";
  for (const TraceEntry &E : B.Since(0)) {
    // Shifting by 15 leaves bus and device, so 0x0E matches each function of the root bridge on
    // bus 0; shifting by 20 leaves the bus, which catches everything behind it.
    bool Bridges = (E.Kind == TraceKind::PciRead || E.Kind == TraceKind::PciWrite) &&
                   (E.Address >> 15 == (0x0Eu) || E.Address >> 20 == 1 || E.Address >> 20 == 2);
    EXPECT_FALSE(Bridges) << E.Kind << " 0x" << std::hex << E.Address;
    EXPECT_FALSE((E.Kind == TraceKind::MmioRead || E.Kind == TraceKind::MmioWrite) && E.Address >= kWindow &&
                 E.Address < kWindow + 0x400000);
  }
  EXPECT_NE(B.Com1(), "") << "the serial ports still print";

  size_t Mark = B.Mark();
  Write(B, "from an AP");
  std::vector<TraceEntry> Trace = B.Since(Mark);
  // The single trace entry is the read of MSR 0x1B, the x86 APIC base register, whose BSP flag
  // tells the boot processor from the others.
  ASSERT_EQ(Trace.size(), 1u);
  EXPECT_EQ(Trace[0].Kind, TraceKind::Msr);
  EXPECT_EQ(Trace[0].Address, 0x1Bu);
}

// Runs logwindow-decode on Dump; returns its exit status, standard output and error.
struct ToolRun {
  // -1 when the tool did not exit normally, for example when a signal ended it.
  int Status;
  std::string Out;
  std::string Err;
};

std::string Slurp(const std::filesystem::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// The directory carries the name of the running test so that tests do not share files. For a
// parameterized test that name contains a slash, which is why create_directories is used.
ToolRun Decode(const std::vector<uint8_t> &Dump) {
  std::filesystem::path Dir = std::filesystem::temp_directory_path() /
                              ("logwindow-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(Dir);
  // The stream is a temporary, closed at the end of this statement, so the dump is complete on
  // disk before the tool opens it.
  std::ofstream(Dir / "dump.bin", std::ios::binary).write(reinterpret_cast<const char *>(Dump.data()), Dump.size());
  std::string Command = std::string(RESERVEMEM_LOGWINDOW_DECODE) + " '" + (Dir / "dump.bin").string() + "' > '" +
                        (Dir / "out").string() + "' 2> '" + (Dir / "err").string() + "'";
  int Status = std::system(Command.c_str());
  // Both outputs are read into memory here because the directory is removed next.
  ToolRun Run{WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Slurp(Dir / "out"), Slurp(Dir / "err")};
  std::filesystem::remove_all(Dir);
  return Run;
}

TEST(LogWindow, LogwindowDecodeRecoversTheTextOfABoot) {
  DebugOutputBoard B(DebugScenario());
  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  ToolRun Run = Decode(B.Devices().Window->Dump());
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  ASSERT_FALSE(Run.Out.empty());
  // The mask (errors, warnings, information) lets through exactly what the window keeps.
  EXPECT_EQ(Run.Out, B.Com1());
}

struct DumpCase {
  const char *Name;
  std::vector<uint8_t> Dump;
  // Only a part of the tool's error output, found by searching, so the text around it may vary.
  const char *Message;
};

// Builds a dump whose header need not agree with the number of data bytes behind it, which is what
// the cases use. The filler 0xA5 stands where text would be.
std::vector<uint8_t> Header(uint32_t Presence, uint32_t Index, size_t DataBytes) {
  std::vector<uint8_t> Dump(8 + DataBytes, 0xA5);
  std::memcpy(&Dump[0], &Presence, 4);
  std::memcpy(&Dump[4], &Index, 4);
  return Dump;
}

class BadDump : public ::testing::TestWithParam<DumpCase> {};

// A rejected dump must give no partial text on standard output, only the message and exit status
// 1.
TEST_P(BadDump, GetsAClearMessage) {
  ToolRun Run = Decode(GetParam().Dump);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "");
  EXPECT_NE(Run.Err.find(GetParam().Message), std::string::npos) << Run.Err;
}

// TruncatedData claims 100 bytes of text and brings 10. IndexBeyondTheWindow is short of data as
// well, yet must be reported as garbled: an impossible index takes precedence over missing data.
INSTANTIATE_TEST_SUITE_P(
    LogWindow, BadDump,
    ::testing::Values(DumpCase{"ShorterThanTheHeader", {1, 2, 3}, "the window's header alone is 8 bytes"},
                      DumpCase{"NothingAnswered", Header(0xFFFFFFFF, 0, 4), "the presence word is 0xFFFFFFFF"},
                      DumpCase{"TruncatedData", Header(0, 100, 10), "the dump is truncated"},
                      DumpCase{"IndexBeyondTheWindow", Header(0, kFull + 1, 10), "the header is garbled"}),
    [](const ::testing::TestParamInfo<DumpCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
