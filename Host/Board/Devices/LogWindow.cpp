/*
 * Emulates a PCI endpoint whose memory window holds a presence word, a write index and log data.
 * Decodes decides from the endpoint's registers and both bridges whether an address is answered;
 * MmioRead and MmioWrite then turn it into a window offset and go through Copy and Store, which
 * share a sparse list of pages. While a mark is held, writes also save the old bytes in a journal
 * that RollBack replays backwards. The module code at the end decodes the settings, builds the
 * bridges before the endpoint that refers to them, and can program the whole path.
 */
#include "Board/Devices/LogWindow.h"

#include "Board/Board.h"

#include <algorithm>
#include <cstring>

namespace reservemem {

namespace {

constexpr uint16_t kCommand = 0x04;
constexpr uint16_t kBar0 = 0x10;
constexpr uint64_t kBar0Size = 0x1000000;
constexpr uint64_t kDataOffset = 8;  // after the presence word and the write index

}  // namespace

LogWindow::LogWindow(const PciBus &Bus, const PciBridge &Root, const PciBridge &Second, uint32_t PresenceWord,
                     uint32_t Index)
    : PciConfigSpace(0x8086, 0x0B60, false), mBus(Bus), mRoot(Root), mSecond(Second) {
  SetByte(0x0B, 0x05);  // class: memory controller
  SetByte(0x0A, 0x80);  // other
  // BAR 0: 32-bit, non-prefetchable memory, 16 MiB; BARs 1 to 5 are not implemented.
  SetWriteMask(kBar0 + 3, 0xFF);
  // The header goes in through Store and not MmioWrite, so it is neither journaled nor counted as
  // data written.
  Store(0, &PresenceWord, 4);
  Store(4, &Index, 4);
}

const uint8_t *LogWindow::StoredPage(uint64_t Offset) const {
  const uint64_t Page = Offset / kStorePage;
  // NULL covers two cases: a page past the end of the list, and a gap that a resize left behind.
  return Page < mPages.size() ? mPages[Page].get() : nullptr;
}

void LogWindow::Copy(uint64_t Offset, void *To, size_t Bytes) const {
  auto *Out = static_cast<uint8_t *>(To);
  while (Bytes != 0) {
    const size_t Within = Offset % kStorePage;
    // Splits the range at page borders: 4 bytes from offset 0xFFE become 2 from page 0 and 2 from
    // page 1, and either page may be absent.
    const size_t Part = std::min(Bytes, kStorePage - Within);
    const uint8_t *Page = StoredPage(Offset);
    if (Page != nullptr) {
      std::memcpy(Out, Page + Within, Part);
    } else {
      std::memset(Out, 0, Part);
    }
    Out += Part;
    Offset += Part;
    Bytes -= Part;
  }
}

void LogWindow::Store(uint64_t Offset, const void *From, size_t Bytes) {
  auto *In = static_cast<const uint8_t *>(From);
  while (Bytes != 0) {
    const size_t Within = Offset % kStorePage;
    const size_t Part = std::min(Bytes, kStorePage - Within);
    const uint64_t Page = Offset / kStorePage;
    // Growing the list adds only null entries: a first write at 0x3FF000 makes it 1024 entries
    // long but allocates a single page.
    if (Page >= mPages.size()) mPages.resize(Page + 1);
    if (mPages[Page] == nullptr) mPages[Page] = std::make_unique<uint8_t[]>(kStorePage);  // zeroed
    for (size_t Byte = 0; Byte < Part; Byte++) mPages[Page][Within + Byte] = In[Byte];
    In += Part;
    Offset += Part;
    Bytes -= Part;
  }
}

uint32_t LogWindow::Dword32(uint32_t Offset) const {
  uint32_t Value;
  Copy(Offset, &Value, 4);
  return Value;
}

bool LogWindow::Decodes(uint64_t Address) const {
  if ((Byte(kCommand) & 0x02) == 0) {
    return false;
  }
  // Clears the low 24 bits, which leaves the 16 MiB aligned base. The window's own base is fixed
  // at 0x94C00000, so it is reached only with the BAR at 0x94000000.
  uint64_t Bar = Dword(kBar0) & ~static_cast<uint64_t>(kBar0Size - 1);
  // The test against Bar comes first so that the subtraction cannot wrap.
  return Address >= Bar && Address - Bar < kBar0Size && mBus.Reachable(kEndpointBus) && mRoot.ForwardsMemory(Address) &&
         mSecond.ForwardsMemory(Address);
}

uint32_t LogWindow::MmioRead(uint64_t Address, uint32_t Width) {
  uint64_t Offset = Address - kWindowBase;
  // Bytes that Copy does not fill stay all ones: a 4-byte read at offset 0x3FFFFE has two stored
  // bytes in its low half and 0xFFFF above them.
  uint32_t Value = 0xFFFFFFFF;
  size_t Bytes = static_cast<size_t>(std::min<uint64_t>(Width, kWindowSize - Offset));
  Copy(Offset, &Value, Bytes);
  return Value;
}

void LogWindow::MmioWrite(uint64_t Address, uint32_t Width, uint32_t Value) {
  uint64_t Offset = Address - kWindowBase;
  size_t Bytes = static_cast<size_t>(std::min<uint64_t>({Width, sizeof(Value), kWindowSize - Offset}));
  uint8_t Little[sizeof(Value)];
  for (size_t Byte = 0; Byte < Bytes; Byte++) Little[Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  // Must run before Store, while the old bytes are still there. Without a mark nothing is saved,
  // so ordinary logging does not grow the journal.
  if (mMarks != 0) {
    Overwritten Before{Offset, 0, static_cast<uint32_t>(Bytes)};
    Copy(Offset, &Before.Bytes, Bytes);
    mJournal.push_back(Before);
  }
  Store(Offset, Little, Bytes);
  const uint64_t End = Offset + Bytes;
  // Counts only the part at or after offset 8: 4 bytes at offset 6 end at 10 and add 2, while an
  // index update at offset 4 ends at 8 and adds nothing.
  if (End > kDataOffset) mDataBytesWritten += End - std::max<uint64_t>(Offset, kDataOffset);
}

LogWindow::Mark LogWindow::Marked() {
  mMarks++;
  return {mJournal.size(), mDataBytesWritten};
}

void LogWindow::RollBack(const Mark &M) {
  // Newest first matters when a byte was written twice: after A, B, C the journal holds A then B,
  // and undoing B before A ends with A. Store is used directly, so the undo is not journaled
  // itself.
  for (size_t Entry = mJournal.size(); Entry-- > M.Journal;) {
    Store(mJournal[Entry].Offset, &mJournal[Entry].Bytes, mJournal[Entry].Size);
  }
  // The mark stays held and can be rolled back to again; the min keeps the resize from ever
  // growing the journal.
  mJournal.resize(std::min(mJournal.size(), M.Journal));
  mDataBytesWritten = M.DataBytesWritten;
}

void LogWindow::Release() {
  // Entries survive until the last mark goes, since an outer mark still needs what was written
  // under an inner one. A call with no mark held does nothing.
  if (mMarks != 0 && --mMarks == 0) mJournal.clear();
}

std::string LogWindow::AccessName(uint64_t Address, bool) const {
  const uint64_t Offset = Address - kWindowBase;
  if (Offset < 4) return "logwindow.presence";
  if (Offset < 8) return "logwindow.index";
  return "logwindow.data";
}

std::vector<uint8_t> LogWindow::Dump() const {
  // The cap bounds the copy when the index is garbage: 0xFFFFFFFF gives 0x3FFFF8 bytes, still
  // inside the window, and an index of 5 gives 13.
  size_t Length = 8 + std::min<uint32_t>(Index(), kDataSize);
  std::vector<uint8_t> Bytes(Length);
  Copy(0, Bytes.data(), Length);
  return Bytes;
}

namespace {

void DecodeLogWindow(const Setting &Value, BoardConfig &Config) {
  Value.ExpectObject({"present", "firmwareConfigured", "index", "presenceWord"});
  LogWindowSettings &W = Config.LogWindow;
  if (Value.Has("present")) W.Present = Value["present"].Bool();
  if (Value.Has("firmwareConfigured")) W.FirmwareConfigured = Value["firmwareConfigured"].Bool();
  if (Value.Has("index")) W.Index = static_cast<uint32_t>(Value["index"].Number(0xFFFFFFFF));
  if (Value.Has("presenceWord")) W.PresenceWord = static_cast<uint32_t>(Value["presenceWord"].Number(0xFFFFFFFF));
}

void AttachLogWindow(Board &B) {
  DebugOutputDevices &D = B.Machine().DebugOutput;
  const LogWindowSettings &W = B.Config().LogWindow;
  D.RootBridge = B.AddDevice<PciBridge>(0x8086, 0x1BBE);
  D.SecondBridge = B.AddDevice<PciBridge>(0x8086, 0x1BBF);
  B.Pci().Attach(0, 0x0E, 0, D.RootBridge);
  B.Pci().Attach(1, 0, 0, D.SecondBridge);
  if (W.Present) {
    // The endpoint keeps references to the bus and both bridges, so these must exist first and
    // outlive it.
    D.Window = B.AddDevice<LogWindow>(B.Pci(), *D.RootBridge, *D.SecondBridge, W.PresenceWord, W.Index);
    B.Pci().Attach(LogWindow::kEndpointBus, 0, 0, D.Window);
    B.Mmio().Attach(LogWindow::kWindowBase, LogWindow::kWindowSize, D.Window);
  }
  if (W.FirmwareConfigured) {
    // As the firmware's PCI enumeration leaves the path.
    D.RootBridge->Program({0x00020100, 0x00F0, 0x94F09400, 0x94F09400, 0x0007});
    // In the standard type 1 layout this bridge leads from bus 1 to bus 2 and forwards memory
    // 0x94000000 to 0x94FFFFFF, exactly the endpoint's BAR. The I/O base lies above its limit,
    // which closes that window.
    D.SecondBridge->Program({0x00020201, 0x00F0, 0x94F09400, 0x94F09400, 0x0007});
    if (D.Window != nullptr) {
      // The BAR is set before the command write turns memory decoding on; 0x94000000 plus 0xC00000
      // is kWindowBase.
      D.Window->ConfigWrite(0x10, 4, 0x94000000);
      D.Window->ConfigWrite(0x04, 2, 0x0006);
    }
  }
}

constexpr ScenarioKey kLogWindowKeys[] = {
    {"board.logWindow", KeyType::Object, "", "", "the memory log window behind the bridge path 0:0E.0 -> 1:0.0"},
    {"board.logWindow.present", KeyType::Bool, "", "true", "whether the window's endpoint (2:0.0) is there"},
    {"board.logWindow.firmwareConfigured", KeyType::Bool, "", "false",
     "the bridge path and the endpoint already programmed, as the firmware's PCI enumeration leaves them"},
    {"board.logWindow.index", KeyType::Number, "32 bits", "0", "the write index found in the window's header"},
    {"board.logWindow.presenceWord", KeyType::Number, "32 bits", "0", "the presence word found in the header"},
};

constexpr std::string_view kLogWindowReportFields[] = {"logWindow"};

}  // namespace

const BoardModule kLogWindowModule = {.Key = "board.logWindow",
                                      .Keys = kLogWindowKeys,
                                      .Decode = DecodeLogWindow,
                                      .Attach = AttachLogWindow,
                                      .ReportFields = kLogWindowReportFields};

}  // namespace reservemem
