// The memory log window: the endpoint at bus 2, device 0, function 0 behind the bridges
// at 0:0E.0 and 1:0.0. Its 16 MiB BAR 0 holds the window at offset 0xC00000: a presence
// word, the write index and the data. The window answers only while both bridges forward
// it and the endpoint decodes memory at its BAR.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Board/Devices.h"
#include "Board/Devices/PciBridge.h"
#include "Board/Module.h"

namespace reservemem {

class LogWindow : public PciConfigSpace, public MmioDevice {
 public:
  static constexpr uint64_t kWindowBase = 0x94C00000;
  static constexpr uint64_t kWindowSize = 0x400000;
  static constexpr uint32_t kDataSize = 0x3FFFF0;
  static constexpr uint8_t kEndpointBus = 2;

  // The header the device (or an earlier writer) left in the window.
  LogWindow(const PciBus &Bus, const PciBridge &Root, const PciBridge &Second, uint32_t PresenceWord, uint32_t Index);

  uint32_t MmioRead(uint64_t Address, uint32_t Width) override;
  void MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value) override;
  bool Decodes(uint64_t Address) const override;
  // The BAR is 16 MiB aligned and the bridges forward whole megabytes.
  bool DecodesWholePages() const override { return true; }
  std::string AccessName(uint64_t Address, bool Write) const override;

  uint32_t PresenceWord() const { return Dword32(0); }
  uint32_t Index() const { return Dword32(4); }
  bool Full() const { return Index() >= kDataSize; }
  // Bytes written into the data area since the device was built.
  uint64_t DataBytesWritten() const { return mDataBytesWritten; }
  // The header and the data up to the write index (at most the whole window): what a
  // dump of the window from offset 0 holds.
  std::vector<uint8_t> Dump() const;
  // The window's memory is kept a page at a time, as written: the page that holds Offset,
  // or NULL when nothing was written there and every byte of it reads 0.
  static constexpr size_t kStorePage = 0x1000;
  const uint8_t *StoredPage(uint64_t Offset) const;

  // What a replay that must leave no trace puts back. While a mark is held, each write
  // keeps the bytes it overwrote; RollBack puts back those written since the mark, newest
  // first, so that a mark costs what was written since, not the window. Marks nest; each
  // is given back with Release.
  struct Mark {
    size_t Journal = 0;
    uint64_t DataBytesWritten = 0;
  };
  Mark Marked();
  void RollBack(const Mark &M);
  void Release();

 private:
  uint32_t Dword32(uint32_t Offset) const;
  // The window's memory starts zero; only the pages written are kept, so that a write
  // at the end of the window (where a write index near 4 MiB points) costs one page.
  void Copy(uint64_t Offset, void *To, size_t Bytes) const;
  void Store(uint64_t Offset, const void *From, size_t Bytes);
  const PciBus &mBus;
  const PciBridge &mRoot;
  const PciBridge &mSecond;
  std::vector<std::unique_ptr<uint8_t[]>> mPages;
  uint64_t mDataBytesWritten = 0;
  struct Overwritten {
    uint64_t Offset;
    uint32_t Bytes;  // little-endian, Size of them
    uint32_t Size;
  };
  std::vector<Overwritten> mJournal;
  size_t mMarks = 0;
};

// The board.logWindow module: the bridge path 0:0E.0 -> 1:0.0 and the window's endpoint
// behind it, with the header an earlier writer left.
struct LogWindowSettings {
  bool Present = true;
  bool FirmwareConfigured = false;  // the bridge path already programmed
  uint32_t Index = 0;
  uint32_t PresenceWord = 0;
};
extern const BoardModule kLogWindowModule;

}  // namespace reservemem
