// The memory log window behind bus 0 device 0x0E -> bus 1 device 0 -> bus 2 device 0.
// When the firmware has not configured the path yet, each write brings it up and takes
// it down again. Only the boot processor writes.
#include "DebugOutputInternal.h"
#include "DebugOutputSettings.h"
#include "Library/BaseLib.h"
#include "Library/IoLib.h"
#include "Library/PciLib.h"

namespace {

constexpr UINT16 PciVendorIdRegister = 0x00;
constexpr UINT16 PciCommandRegister = 0x04;
constexpr UINT16 PciBar0Register = 0x10;
constexpr UINT16 PciBar1Register = 0x14;
constexpr UINT16 PciBar2Register = 0x18;
constexpr UINT16 PciBusNumberRegister = 0x18;  // primary, secondary, subordinate, latency
constexpr UINT16 PciIoBaseLimitRegister = 0x1C;
constexpr UINT16 PciMemoryBaseLimitRegister = 0x20;
constexpr UINT16 PciPrefetchableBaseLimitRegister = 0x24;
constexpr UINT16 PciDecodeIoAndMemory = 0x0003;
// A base above the limit makes the bridge forward no I/O addresses.
constexpr UINT16 PciIoWindowClosed = 0x00F0;  // base 0xF0, limit 0x00

// These three give config addresses with register 0, to which the register offsets are added. The
// endpoint sits one bus below the second bridge.
UINTN RootBridge(UINT8 RootBus) { return PCI_LIB_ADDRESS(RootBus, LogWindowRootBridgeDevice, 0, 0); }
UINTN SecondBridge(UINT8 Bus) { return PCI_LIB_ADDRESS(Bus, 0, 0, 0); }
UINTN Endpoint(UINT8 Bus) { return PCI_LIB_ADDRESS(Bus + 1, 0, 0, 0); }

}  // namespace

extern "C" {

BOOLEAN EFIAPI IsBootProcessor(VOID) { return (AsmReadMsr64(MsrIa32ApicBase) & ApicBaseBsp) != 0; }

// Works from the root down, because a device's configuration space can be reached only once the
// bridges above it have their bus numbers. On failure it undoes its own set-up, so the caller must
// unmap only after success.
EFI_STATUS EFIAPI LogWindowMapBridges(UINT8 RootBus, UINT8 Bus, UINT32 BarValue, UINT32 WindowRegister) {
  UINT32 Next = (UINT32)Bus + 1;
  UINTN Root = RootBridge(RootBus);
  // For buses 0 and 1 this is 0x00020100: primary 0, secondary 1, subordinate 2. The subordinate
  // number must cover the endpoint's bus as well.
  PciWrite32(Root + PciBusNumberRegister, RootBus + Bus * 0x100u + Next * 0x10000u);
  PciWrite16(Root + PciIoBaseLimitRegister, PciIoWindowClosed);
  // 0x94F09400 opens 0x94000000 to 0x94FFFFFF, which holds the log window at 0x94C00000.
  PciWrite32(Root + PciMemoryBaseLimitRegister, WindowRegister);
  PciWrite32(Root + PciPrefetchableBaseLimitRegister, WindowRegister);
  PciWrite16(Root + PciCommandRegister, PciDecodeIoAndMemory);

  UINTN Second = SecondBridge(Bus);
  // For bus 1 this is 0x00020201: primary 1, secondary 2, subordinate 2.
  PciWrite32(Second + PciBusNumberRegister, Bus + Next * 0x100u + Next * 0x10000u);
  PciWrite32(Second + PciMemoryBaseLimitRegister, WindowRegister);
  PciWrite32(Second + PciPrefetchableBaseLimitRegister, WindowRegister);
  PciWrite16(Second + PciCommandRegister, PciDecodeIoAndMemory);

  UINTN Device = Endpoint(Bus);
  PciWrite32(Device + PciBar0Register, BarValue);
  PciWrite32(Device + PciBar1Register, 0xFFFFFFFF);
  PciWrite32(Device + PciBar2Register, 0xFFFFFFFF);
  // The upper half of this 32-bit write falls on the status register, whose bits clear on writing
  // one, so the zeros leave them as they are.
  PciWrite32(Device + PciCommandRegister, PciDecodeIoAndMemory);

  // All ones is what a configuration read returns when no device answers.
  if (PciRead32(Device + PciVendorIdRegister) == 0xFFFFFFFF) {
    LogWindowUnmapBridges(RootBus, Bus);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Goes from the endpoint up, the reverse of mapping, since clearing a bridge's bus numbers cuts
// off everything below it.
VOID EFIAPI LogWindowUnmapBridges(UINT8 RootBus, UINT8 Bus) {
  UINTN Device = Endpoint(Bus);
  PciWrite32(Device + PciCommandRegister, 0);
  PciWrite32(Device + PciBar0Register, 0);
  PciWrite32(Device + PciBar1Register, 0);
  PciWrite32(Device + PciBar2Register, 0);

  UINTN Second = SecondBridge(Bus);
  PciWrite32(Second + PciBusNumberRegister, 0);
  PciWrite16(Second + PciCommandRegister, 0);
  PciWrite32(Second + PciMemoryBaseLimitRegister, 0);
  PciWrite32(Second + PciPrefetchableBaseLimitRegister, 0);

  UINTN Root = RootBridge(RootBus);
  PciWrite16(Root + PciCommandRegister, 0);
  PciWrite16(Root + PciIoBaseLimitRegister, 0);
  PciWrite32(Root + PciMemoryBaseLimitRegister, 0);
  PciWrite32(Root + PciPrefetchableBaseLimitRegister, 0);
  // Last, as it closes the route to the second bridge. The zero also tells the next LogWindowWrite
  // that the path must be mapped again.
  PciWrite32(Root + PciBusNumberRegister, 0);
}

VOID EFIAPI LogWindowWrite(CONST CHAR8 *Text, UINTN Length) {
  if (!IsBootProcessor()) {
    return;
  }
  // Nonzero bus numbers mean that the path is already configured; it is then used as it stands and
  // left in place.
  UINT32 Saved = PciRead32(RootBridge(LogWindowRootBus) + PciBusNumberRegister);
  if (Saved == 0 &&
      EFI_ERROR(LogWindowMapBridges(LogWindowRootBus, LogWindowBus, LogWindowBarValue, LogWindowBridgeWindow))) {
    return;
  }

  if (MmioRead32(LogWindowAddress) != LogWindowAbsent) {
    // The write position lives in the window itself, so the text continues where the previous
    // write stopped.
    UINT32 Index = MmioRead32(LogWindowAddress + LogWindowIndexOffset);
    for (UINTN Character = 0; Character < Length; Character++) {
      // A full window keeps its old contents and drops the rest of the text; there is no
      // wrap-around.
      if (Index >= LogWindowDataSize) {
        Index = LogWindowDataSize;
        break;
      }
      MmioWrite8(LogWindowAddress + LogWindowDataOffset + Index, (UINT8)(Text[Character] ^ LogScrambleByte));
      Index++;
    }
    // Stored once, after the bytes, so the index does not run ahead of the data.
    MmioWrite32(LogWindowAddress + LogWindowIndexOffset, Index);
  }

  if (Saved == 0) {
    LogWindowUnmapBridges(LogWindowRootBus, LogWindowBus);
  }
}

}  // extern "C"
