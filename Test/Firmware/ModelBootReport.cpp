// Boots the emulated ReserveMem.efi on the model's board and notes what the board fixture
// notes in OVMF, the same way: the page calls and the ReserveMemFlag calls through wrapped
// services, the rest read from the board once the entry point has returned.
#include "ModelBootReport.h"

#include <cstdio>
#include <cstring>

#include "Board/Board.h"
#include "Board/Protocols/AttributeServices.h"
#include "Image/ImageInterface.h"
#include "Library/SetupLib.h"
#include "Protocol/DebugMask.h"
#include "Run/Runner.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

constexpr EFI_GUID kReserveMemFlagGuid = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};
const std::u16string kReserveMemFlagName = u"ReserveMemFlag";

// The fixture's line format: "key" then " name 0x1f", " name 0a0b" (" name -" when empty).
class Line {
 public:
  explicit Line(const char *Key) : mText(Key) {}
  Line &Hex(uint64_t Value) {
    mText += " " + HexString(Value);
    return *this;
  }
  Line &Word(const char *Key, uint64_t Value) {
    mText += std::string(" ") + Key;
    return Hex(Value);
  }
  Line &Bytes(const char *Key, const uint8_t *Data, size_t Size) {
    mText += std::string(" ") + Key + " " + (Size == 0 ? "-" : HexBytes(Data, Size));
    return *this;
  }
  Line &Text(const char *Key, const std::string &Value) {
    mText += std::string(" ") + Key + " " + Value;
    return *this;
  }
  // Lets a finished chain of calls go straight into a vector of strings.
  operator std::string() const { return mText; }

 private:
  std::string mText;
};

// What the watched services saw during one boot.
struct Watch {
  // The board's own services, which the wrappers forward to. WatchBoard fills them before it puts
  // the wrappers in the tables.
  EFI_ALLOCATE_PAGES AllocatePages = nullptr;
  EFI_FREE_PAGES FreePages = nullptr;
  EFI_GET_VARIABLE GetVariable = nullptr;
  EFI_SET_VARIABLE SetVariable = nullptr;
  std::vector<std::string> Lines;
  // Ranges allocated and not yet freed; NoteAfterEntry looks each one up in the memory map.
  std::vector<std::pair<uint64_t, uint64_t>> Held;  // base, pages
};
// Global because a service is a plain function pointer with no context argument through which a
// wrapper could find its state.
Watch gWatch;

bool IsReserveMemFlag(const CHAR16 *Name, const EFI_GUID *Guid) {
  // The null tests must come first, since the GUID comparison and the string constructor both
  // dereference their arguments.
  if (Name == nullptr || Guid == nullptr || !GuidEqual(*Guid, kReserveMemFlagGuid)) return false;
  return std::u16string(Name) == kReserveMemFlagName;
}

EFI_STATUS EFIAPI WatchedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS *Memory) {
  // Memory is both input and output: the address asked for has to be read before the call
  // overwrites it.
  EFI_PHYSICAL_ADDRESS Asked = Memory != nullptr ? *Memory : 0;
  EFI_STATUS Status = gWatch.AllocatePages(Type, MemoryType, Pages, Memory);
  // A failed call reports result 0, whatever it left in *Memory.
  EFI_PHYSICAL_ADDRESS Result = !EFI_ERROR(Status) && Memory != nullptr ? *Memory : 0;
  gWatch.Lines.push_back(Line("allocate")
                             .Word("type", Type)
                             .Word("memory", MemoryType)
                             .Word("pages", Pages)
                             .Word("address", Asked)
                             .Word("result", Result)
                             .Word("status", Status));
  // Failed calls are logged above but hold nothing, so they get no "map" line later.
  if (!EFI_ERROR(Status)) gWatch.Held.push_back({Result, Pages});
  return Status;
}

EFI_STATUS EFIAPI WatchedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  EFI_STATUS Status = gWatch.FreePages(Memory, Pages);
  gWatch.Lines.push_back(Line("free").Word("address", Memory).Word("pages", Pages).Word("status", Status));
  if (!EFI_ERROR(Status)) {
    // Found by base address alone. Freeing an address that starts no held range leaves the list as
    // it is.
    auto It = std::find_if(gWatch.Held.begin(), gWatch.Held.end(), [&](const auto &H) { return H.first == Memory; });
    if (It != gWatch.Held.end()) gWatch.Held.erase(It);
  }
  return Status;
}

EFI_STATUS EFIAPI WatchedGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  EFI_STATUS Status = gWatch.GetVariable(Name, Guid, Attributes, DataSize, Data);
  // The call is forwarded for every variable, but only ReserveMemFlag leaves a line.
  if (IsReserveMemFlag(Name, Guid)) gWatch.Lines.push_back(Line("flag-get").Word("status", Status));
  return Status;
}

EFI_STATUS EFIAPI WatchedSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  EFI_STATUS Status = gWatch.SetVariable(Name, Guid, Attributes, DataSize, Data);
  if (IsReserveMemFlag(Name, Guid)) {
    // Null data, or more than 64 bytes of it, is shown as "-" like an empty value; attributes and
    // status are still logged.
    size_t Shown = Data != nullptr && DataSize <= 64 ? DataSize : 0;
    gWatch.Lines.push_back(Line("flag-set")
                               .Word("attributes", Attributes)
                               .Bytes("data", static_cast<const uint8_t *>(Data), Shown)
                               .Word("status", Status));
  }
  return Status;
}

// The model's service behind a published name, called directly from the host.
template <typename Fn>
Fn HostService(Board &B, const char *Name) {
  const ServiceRegistry::Entry *Entry = B.Registry().Find(Name);
  // A missing service stops the run here, before a wrapper could forward to a null pointer.
  if (Entry == nullptr) throw BoardError(std::string("the board publishes no ") + Name);
  return reinterpret_cast<Fn>(Entry->Host);
}

void WatchBoard(Board &B) {
  // Starts from an empty record, so lines and held ranges of an earlier board don't leak into this
  // one.
  gWatch = Watch{};
  gWatch.AllocatePages = HostService<EFI_ALLOCATE_PAGES>(B, "AllocatePages");
  gWatch.FreePages = HostService<EFI_FREE_PAGES>(B, "FreePages");
  gWatch.GetVariable = HostService<EFI_GET_VARIABLE>(B, "GetVariable");
  gWatch.SetVariable = HostService<EFI_SET_VARIABLE>(B, "SetVariable");
  EFI_BOOT_SERVICES *Bs = B.SystemTable()->BootServices;
  EFI_RUNTIME_SERVICES *Rt = B.SystemTable()->RuntimeServices;
  // The driver calls through these table entries, so replacing them routes its calls to the
  // wrappers. The "Watched." names keep the wrappers apart from the services that HostService
  // looks up.
  Bs->AllocatePages = PublishService<WatchedAllocatePages>(B.Registry(), "Watched.AllocatePages");
  Bs->FreePages = PublishService<WatchedFreePages>(B.Registry(), "Watched.FreePages");
  Rt->GetVariable = PublishService<WatchedGetVariable>(B.Registry(), "Watched.GetVariable");
  Rt->SetVariable = PublishService<WatchedSetVariable>(B.Registry(), "Watched.SetVariable");
}

// What the fixture reads back once the entry point has returned.
void NoteAfterEntry(Board &B, Image &I, std::vector<std::string> &Lines) {
  for (const auto &[Base, Pages] : gWatch.Held) {
    for (const MemoryRange &R : B.Map().Ranges()) {
      const uint64_t End = R.Base + R.Pages * EFI_PAGE_SIZE;
      // The range is picked by where the held base lies, with End exclusive.
      if (Base >= R.Base && Base < End) {
        Lines.push_back(Line("map")
                            .Word("base", Base)
                            .Word("pages", Pages)
                            .Word("type", R.Type)
                            .Word("covered", Base + Pages * EFI_PAGE_SIZE <= End ? 1 : 0));
      }
    }
  }
  if (const Variable *Flag = B.Variables().Find(kReserveMemFlagName, kReserveMemFlagGuid)) {
    Lines.push_back(Line("flag")
                        .Word("status", EFI_SUCCESS)
                        .Word("attributes", Flag->Attributes)
                        .Bytes("data", Flag->Data.data(), Flag->Data.size()));
  } else {
    // A missing variable still gets its line, with the status alone and no attributes or data.
    Lines.push_back(Line("flag").Word("status", EFI_NOT_FOUND));
  }
  void *Interface = nullptr;
  // Prints 1 when the protocol is installed and 0 when it isn't; the interface pointer itself goes
  // unused.
  Lines.push_back(Line("debug-mask-protocol")
                      .Hex(EFI_ERROR(B.Handles().Locate(EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID), &Interface)) ? 0 : 1));
  if (const AttributeStore *Primary = PrimaryAttributes(B)) {
    for (const AttributeWrite &W : Primary->Writes) {
      Lines.push_back(Line("attribute-write")
                          .Text("name", W.Name)
                          .Word("flags", W.Flags)
                          .Bytes("data", W.Data.data(), W.Data.size()));
    }
  }
  for (const PcdDatabase::Write &W : B.Pcds().Writes()) {
    Lines.push_back(Line("pcd-write")
                        .Text("space", GuidToString(W.Key.TokenSpace))
                        .Word("token", W.Key.Token)
                        .Word("value", W.Value));
  }
  const UINT8 *Cache = image::Find(I, image::kSetupCache);
  constexpr size_t kChunk = 1024;
  // One line per 1024 bytes, each starting with its offset. The last may be shorter: a cache of
  // 2500 bytes would give lines at 0x0, 0x400 and 0x800, the last with 452 bytes.
  for (size_t At = 0; At < SETUP_CACHE_SIZE; At += kChunk) {
    Lines.push_back(Line("setup-cache").Hex(At).Bytes("data", Cache + At, std::min(kChunk, SETUP_CACHE_SIZE - At)));
  }
}

// The bytes the driver sent through COM1's transmit register (divisor latch closed)
// before its first breakpoint; nothing when it hit none.
std::optional<std::string> Com1BeforeBreakpoint(const Trace &Events, size_t From) {
  std::string Sent;
  bool Latch = false;
  for (size_t Index = From; Index < Events.Entries().size(); Index++) {
    const TraceEntry &Entry = Events.Entries()[Index];
    // Ends at the first breakpoint. An empty string means it was hit before anything was sent,
    // which differs from the nullopt below.
    if (Entry.Kind == TraceKind::Breakpoint) return Sent;
    if (Entry.Kind != TraceKind::IoWrite) continue;
    // Bit 7 of the line control register opens the divisor latch. While it is set, a write to
    // 0x3F8 is the low byte of the baud divisor and not text, so it must be left out.
    if (Entry.Address == 0x3FB) Latch = (Entry.Value & 0x80) != 0;
    if (Entry.Address == 0x3F8 && !Latch) Sent.push_back(static_cast<char>(Entry.Value & 0xFF));
  }
  return std::nullopt;
}

// The report's console text holds one character per byte the UART sent.
std::string ConsoleBytes(const std::string &Utf8) {
  std::string Bytes;
  for (size_t At = 0; At < Utf8.size(); At++) {
    const auto Lead = static_cast<uint8_t>(Utf8[At]);
    // Folds a two-byte UTF-8 sequence back into the byte it stands for: C3 A9 gives (3 << 6) |
    // 0x29 = 0xE9. ASCII, and a lead byte with nothing after it, are copied unchanged.
    if ((Lead & 0xE0) == 0xC0 && At + 1 < Utf8.size()) {
      Bytes.push_back(static_cast<char>(((Lead & 0x1F) << 6) | (static_cast<uint8_t>(Utf8[++At]) & 0x3F)));
    } else {
      Bytes.push_back(static_cast<char>(Lead));
    }
  }
  return Bytes;
}

}  // namespace

std::vector<std::vector<std::string>> PredictFixtureReports(const Scenario &S, const std::string &EfiImagePath) {
  std::vector<std::vector<std::string>> Boots;
  RunOptions Options;
  Options.Kind = ImageKind::Efi;
  Options.EfiImagePath = EfiImagePath;
  // The hooks run inside RunScenario and capture locals by reference, so those must outlive that
  // call. They collect what has to be read from the live board; the rest of each report comes from
  // the result afterwards.
  Options.BoardBuilt = WatchBoard;
  Options.AfterBoot = [&](Board &B, Image &I, uint64_t) {
    // Copies the service calls first, so they precede the lines read from the board, and a later
    // reset of gWatch can't touch them.
    Boots.push_back(gWatch.Lines);
    NoteAfterEntry(B, I, Boots.back());
  };
  std::vector<std::optional<std::string>> BeforeBreakpoint;
  // The boot's own stretch of the trace holds its breakpoints; the reads come after it.
  Options.TraceObserver = [&](const TraceStretch &Stretch) {
    // Stretches that belong to a read are skipped, so the entries here line up by index with
    // Boots.
    if (!Stretch.Read.has_value()) BeforeBreakpoint.push_back(Com1BeforeBreakpoint(Stretch.Events, Stretch.From));
  };
  RunResult Result = RunScenario(S, Options);
  for (size_t Boot = 0; Boot < Boots.size(); Boot++) {
    const nlohmann::json &Report = Result.Report["boots"][Boot];
    std::vector<std::string> &Lines = Boots[Boot];
    const nlohmann::json &Status = Report["status"];
    // A null status means the entry point never returned one. Otherwise the value is text in base
    // 16, parsed and printed again in the fixture's own hex form.
    Lines.push_back(Status.is_null() ? std::string("halted")
                                     : std::string(Line("status").Hex(
                                           std::stoull(Status["value"].get<std::string>(), nullptr, 16))));
    const std::string Com1 = ConsoleBytes(Report["console"]["com1"].get<std::string>());
    Lines.push_back(Line("com1").Bytes("data", reinterpret_cast<const uint8_t *>(Com1.data()), Com1.size()));
    // Without a breakpoint neither of the two breakpoint lines is written.
    if (Boot < BeforeBreakpoint.size() && BeforeBreakpoint[Boot].has_value()) {
      const std::string &Sent = *BeforeBreakpoint[Boot];
      Lines.push_back(
          Line("com1-before-breakpoint").Bytes("data", reinterpret_cast<const uint8_t *>(Sent.data()), Sent.size()));
      const nlohmann::json &Sites = Report["breakpointSites"];
      if (!Sites.empty()) {
        const nlohmann::json &First = Sites[0];
        // Prefers "via" when the site has it, then "function", and leaves the name empty when it
        // has neither.
        Lines.push_back(std::string("breakpoint-function ") +
                        (First.contains("via") ? First["via"].get<std::string>() : First.value("function", "")));
      }
    }
    // Closes each boot's report, halted or not.
    Lines.push_back("end");
  }
  return Boots;
}

}  // namespace reservemem
