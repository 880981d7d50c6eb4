// The reference UART on PCI (test builds with a path 0:1C.0 -> 1:0.0): the bridge walk,
// the BAR, decoding and power state, and register access by stride and width.
#include <gtest/gtest.h>

#include "Board/Devices/PciUart.h"
#include "DebugOutput/DebugOutputBoard.h"

namespace reservemem {
namespace {

using json = nlohmann::json;
using test::DebugOutputBoard;
using test::DebugScenario;

// The legacy ports are active from the start because they carry the text in these tests, even
// though the PCI UART is the one consulted.
json ActiveUarts() {
  return DebugScenario({{"board", {{"superIo", {{"com1", {{"active", true}}}, {"com2", {{"active", true}}}}}}}});
}

// The defaults describe a path that works, so a case needs to change only the field it is about.
// Bar 0 stands for a BAR that was never programmed.
struct PathSetup {
  uint32_t BusNumbers = 0x00010100;    // primary 0, secondary 1, subordinate 1
  // The low half is the window's base and the high half its limit. The upper twelve bits of each
  // are address bits 31 to 20, and the limit reaches to the end of its megabyte.
  uint32_t MemoryWindow = 0x90009000;  // 0x90000000..0x900FFFFF
  uint16_t IoWindow = 0x3030;          // 0x3000..0x3FFF
  bool MemoryBar = true;
  uint32_t Stride = 4;
  uint32_t Bar = 0;
  bool TransmitterStuck = false;
};

// The bridge at 0:1C.0 and the PCI UART behind it at 1:0.0, decoded at 0x90001000 (memory)
// or 0x3000 (I/O).
struct PciUartPath {
  PciBridge *Bridge;
  PciUart *Device;
  Uart16550 *Core;
};

// Builds the path on a board before the image is first called, as the search reads the bridge and
// the device through configuration space. The returned pointers are for inspection only; the
// devices are created through the board.
PciUartPath AddPath(Board &B, const PathSetup &S) {
  PciUartPath P;
  P.Bridge = B.AddDevice<PciBridge>(0x8086, 0x1BB8);
  P.Bridge->Program({S.BusNumbers, S.IoWindow, S.MemoryWindow, 0, 0});
  B.Pci().Attach(0, 0x1C, 0, P.Bridge);
  Uart16550::Setup Core;
  Core.TransmitterStuck = S.TransmitterStuck;
  P.Core = B.AddDevice<Uart16550>(B.Clock(), Core);
  PciUart::Setup Device;
  Device.Memory = S.MemoryBar;
  Device.Stride = S.Stride;
  Device.Bar = S.Bar;
  P.Device = B.AddDevice<PciUart>(P.Core, B.Pci(), 1, std::vector<const PciBridge *>{P.Bridge}, Device);
  B.Pci().Attach(1, 0, 0, P.Device);
  if (S.MemoryBar) {
    // The registers are decoded where the UART is expected to end up: at the programmed BAR, or at
    // 0x90001000, the base the build gives to an empty one.
    B.Mmio().Attach(S.Bar != 0 ? S.Bar : 0x90001000, 0x1000, P.Device);
  } else {
    B.Io().Attach(0x3000, 0x3007, P.Device);
  }
  return P;
}

struct FoundCase {
  const char *Name;
  const char *Image;
  bool Memory;
  uint32_t Stride;
  uint32_t Width;
  uint64_t Base;
};

class PciReferenceUart : public ::testing::TestWithParam<FoundCase> {};

TEST_P(PciReferenceUart, IsFoundWokenAndReadAtItsStrideAndWidth) {
  const FoundCase &C = GetParam();
  DebugOutputBoard B(ActiveUarts(), C.Image);
  PathSetup S;
  S.MemoryBar = C.Memory;
  S.Stride = C.Stride;
  PciUartPath P = AddPath(B.Model(), S);

  ASSERT_EQ(B.Start(), EFI_SUCCESS);
  // The low four bits of a memory BAR are type flags, so they are masked off before the
  // comparison.
  EXPECT_EQ(P.Device->BarValue() & ~0xFu, C.Base) << "the unprogrammed BAR got the build's base";
  EXPECT_EQ(P.Device->PowerState(), 0) << "woken to D0";
  // In the PCI command register, bit 1 enables memory decoding and bit 0 enables I/O decoding. The
  // bridge needs the same bit as the device, or accesses would not be passed on to bus 1.
  uint16_t Decode = C.Memory ? 0x02 : 0x01;
  EXPECT_EQ(P.Device->ConfigRead(0x04, 2) & Decode, Decode);
  EXPECT_EQ(P.Bridge->ConfigRead(0x04, 2) & Decode, Decode);
  EXPECT_TRUE(P.Core->FifoEnabled()) << "the FIFO set-up after leaving D3";
  EXPECT_EQ(B.Call("FindSerialRegisterBase").value(), C.Base);

  std::string Com1 = B.Com1();
  const std::string Text = "to the legacy ports";
  EXPECT_EQ(B.Call("SerialPortWrite", {B.Text(Text), Text.size()}).value(), Text.size());
  EXPECT_EQ(B.Com1().substr(Com1.size()), Text) << "the bytes still go to 0x3F8 and 0x2F8";
  EXPECT_EQ(P.Core->Console(), "") << "the reference UART only gates the output";
  // An empty list would let the loop below pass without checking a single access.
  ASSERT_FALSE(P.Device->AccessWidths().empty());
  for (uint32_t Width : P.Device->AccessWidths()) {
    EXPECT_EQ(Width, C.Width);
  }
  if (C.Memory) {
    // The FIFO check reads register 2 at the stride.
    EXPECT_FALSE(test::Accesses(B.Since(0), TraceKind::MmioRead, C.Base + 2 * C.Stride).empty());
  } else {
    EXPECT_FALSE(test::Accesses(B.Since(0), TraceKind::IoRead, C.Base + 2).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    SerialOutput, PciReferenceUart,
    ::testing::Values(FoundCase{"Mmio32Stride4", RESERVEMEM_DEBUG_PCI_MMIO32_UART_IMAGE, true, 4, 4, 0x90001000},
                      FoundCase{"Mmio8Stride1", RESERVEMEM_DEBUG_PCI_MMIO8_UART_IMAGE, true, 1, 1, 0x90001000},
                      FoundCase{"IoBar", RESERVEMEM_DEBUG_PCI_IO_UART_IMAGE, false, 1, 1, 0x3000}),
    [](const ::testing::TestParamInfo<FoundCase> &Info) { return std::string(Info.param.Name); });

struct PathCase {
  const char *Name;
  PathSetup Setup;
  uint64_t Base;  // 0: no UART found
};

// Starts from the working defaults and applies one change, which lets each table entry name its
// single fault. The lambdas must not capture anything, since they are passed as plain function
// pointers.
PathSetup With(void (*Change)(PathSetup &)) {
  PathSetup S;
  Change(S);
  return S;
}

class PciUartPathCheck : public ::testing::TestWithParam<PathCase> {};

TEST_P(PciUartPathCheck, RefusesAPathThatCannotReachTheUart) {
  const PathCase &C = GetParam();
  DebugOutputBoard B(ActiveUarts(), RESERVEMEM_DEBUG_PCI_MMIO32_UART_IMAGE);
  AddPath(B.Model(), C.Setup);
  // The search is called directly, without a boot before it, so it meets the path exactly as the
  // case left it.
  EXPECT_EQ(B.Call("FindSerialRegisterBase").value(), C.Base);
  EXPECT_EQ(B.Call("SerialPortInitialize").value(), C.Base != 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR);
  if (C.Base == 0) {
    EXPECT_EQ(B.Call("SerialPortWrite", {B.Text("x"), 1}).value(), 0u);
    EXPECT_EQ(B.Com1(), "");
  }
}

// In 0x00010200 the secondary bus is 2 and the subordinate 1, an empty range. Window 0x80009000
// runs from 0x90000000 down to 0x800FFFFF, and a BAR at 0xA0000000 lies above the default limit of
// 0x900FFFFF. 0x90002000 is inside that window, so it is kept.
INSTANTIATE_TEST_SUITE_P(
    SerialOutput, PciUartPathCheck,
    ::testing::Values(PathCase{"BridgeWithoutSecondaryBus", With([](PathSetup &S) { S.BusNumbers = 0; }), 0},
                      PathCase{"SecondaryAboveSubordinate", With([](PathSetup &S) { S.BusNumbers = 0x00010200; }), 0},
                      PathCase{"WindowLimitBelowItsBase", With([](PathSetup &S) { S.MemoryWindow = 0x80009000; }), 0},
                      PathCase{"BarOutsideTheWindow", With([](PathSetup &S) { S.Bar = 0xA0000000; }), 0},
                      // 0x90100000..0x901FFFFF: the window starts above the UART's base.
                      PathCase{"BarBelowTheWindow", With([](PathSetup &S) { S.MemoryWindow = 0x90109010; }), 0},
                      PathCase{"AProgrammedBarIsKept", With([](PathSetup &S) { S.Bar = 0x90002000; }), 0x90002000}),
    [](const ::testing::TestParamInfo<PathCase> &Info) { return std::string(Info.param.Name); });

// Strict mode lets the reference UART drain before it resets the FIFOs; one that never
// drains ends the write before any byte goes out.
TEST(PciReferenceUart, InStrictModeAWriteEndsAtAUartThatDoesNotDrain) {
  DebugOutputBoard B(
      DebugScenario(
          {{"board", {{"superIo", {{"com1", {{"active", true}}}, {"com2", {{"active", true}}}}}, {"pci00FC", 4}}}}),
      RESERVEMEM_DEBUG_PCI_MMIO32_UART_IMAGE);
  PathSetup S;
  S.TransmitterStuck = true;
  AddPath(B.Model(), S);
  B.Call("SerialPortInitialize");
  // Captured after the initialization, so that whatever it printed is not counted against the
  // write.
  const std::string Com1 = B.Com1(), Com2 = B.Com2();
  EXPECT_EQ(B.Call("SerialPortWrite", {B.Text("x"), 1}).value(), 0u);
  EXPECT_EQ(B.Com1(), Com1);
  EXPECT_EQ(B.Com2(), Com2);
}

}  // namespace
}  // namespace reservemem
