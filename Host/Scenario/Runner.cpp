/*
 * Runs a scenario boot by boot and builds its JSON report. RunScenario makes a new board and loads
 * the image again for each boot, while a single variable store is handed to every board in turn.
 * The scenario's reads are made on the last boot's board, in order, so each starts from the state
 * the one before left. The other functions choose image paths, turn board state into JSON and name
 * code sites by the image's symbols. Hooks and observers from the options are called between these
 * steps, and their place in the order decides what the report and trace stretches contain.
 */
#include "Scenario/Runner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Board/Memory.h"
#include "Board/Namespaces.h"
#include "Board/Protocols/AttributeServices.h"
#include "Files/FileDigest.h"
#include "Files/PrintableText.h"
#include "Protocol/DebugMask.h"
#include "Scenario/ModuleReports.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
std::string Utf8(const std::u16string &Text) {
  std::string Result;
  for (char16_t C : Text) {
    Result += C < 0x80 ? static_cast<char>(C) : '?';
  }
  return Result;
}

// An installed image: NAME in ../lib/reservemem/ beside the running executable (the
// layout cmake --install makes); nothing when there is none.
std::optional<std::string> InstalledImage(const char *Name) {
  // With an error code the filesystem calls don't throw: a link that can't be read simply means no
  // installed image.
  std::error_code Error;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  if (Error) return std::nullopt;
  // For an executable in /usr/bin this gives /usr/bin/../lib/reservemem/NAME, which is returned as
  // /usr/lib/reservemem/NAME.
  std::filesystem::path Candidate = Self.parent_path() / ".." / "lib" / "reservemem" / Name;
  if (!std::filesystem::is_regular_file(Candidate, Error)) return std::nullopt;
  return Candidate.lexically_normal().string();
}

}  // namespace

// The environment variable wins, then an installed image, then the path set at build time, then a
// bare file name. An empty variable counts as unset, and a path from the environment is returned
// without checking that the file exists.
std::string DefaultHostImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_HOST_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage("ReserveMemHost.so")) return *Installed;
#ifdef RESERVEMEM_HOST_IMAGE_DEFAULT
  return RESERVEMEM_HOST_IMAGE_DEFAULT;
#else
  return "ReserveMemHost.so";
#endif
}

// Follows the same order as DefaultHostImagePath, with a variable, file name and build-time
// default of its own.
std::string DefaultTimelineHostImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_HOST_TIMELINE_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage("ReserveMemHostTimeline.so")) return *Installed;
#ifdef RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT
  return RESERVEMEM_HOST_TIMELINE_IMAGE_DEFAULT;
#else
  return "ReserveMemHostTimeline.so";
#endif
}

std::string DefaultEfiImagePath() {
  if (const char *Path = std::getenv("RESERVEMEM_EFI_IMAGE"); Path != nullptr && *Path != 0) {
    return Path;
  }
  if (std::optional<std::string> Installed = InstalledImage("ReserveMem.efi")) return *Installed;
#ifdef RESERVEMEM_EFI_IMAGE_DEFAULT
  return RESERVEMEM_EFI_IMAGE_DEFAULT;
#else
  return "ReserveMem.efi";
#endif
}

std::string StatusName(EFI_STATUS Status) {
  // The index is the error code with the top bit cleared, so the order must stay that of the UEFI
  // codes: 0x800000000000000E has code 14 and gives EFI_NOT_FOUND.
  static const char *const Errors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",        "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL",  "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES",  "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",     "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",        "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",           "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA"};
  uint64_t Code = Status & ~MAX_BIT;
  if (Status == 0) return Errors[0];
  if ((Status & MAX_BIT) != 0 && Code < sizeof(Errors) / sizeof(Errors[0])) return Errors[Code];
  // Without the top bit a nonzero status is a warning and is given by number, so 2 becomes
  // EFI_WARNING_2. Errors past the end of the table are numbered the same way below.
  if ((Status & MAX_BIT) == 0) return "EFI_WARNING_" + std::to_string(Status);
  return "EFI_ERROR_" + std::to_string(Code);
}

std::string HexString(uint64_t Value) {
  // The longest text is "0x", 16 digits and the terminator: 19 characters.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Gives two lower-case digits per byte with nothing between, so 01 FF becomes "01ff". With Size 0
// Data isn't read, so an empty vector's pointer will do.
std::string HexBytes(const uint8_t *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (size_t Index = 0; Index < Size; Index++) {
    Text += Digits[Data[Index] >> 4];
    Text += Digits[Data[Index] & 0xF];
  }
  return Text;
}

json StatusJson(EFI_STATUS Status) { return {{"name", StatusName(Status)}, {"value", HexString(Status)}}; }

json VariablesJson(Board &B) {
  json Variables = json::array();
  for (const Variable &V : B.Variables().All()) {
    std::string Guid = GuidToString(V.Guid);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char &C : Guid) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    Variables.push_back({{"name", Utf8(V.Name)},
                         {"guid", Guid},
                         {"attributes", V.Attributes},
                         {"data", HexBytes(V.Data.data(), V.Data.size())}});
  }
  return Variables;
}

json MemoryMapJson(const MemoryMap &Map) {
  json Ranges = json::array();
  for (const MemoryRange &R : Map.Ranges()) {
    Ranges.push_back(
        {{"base", HexString(R.Base)}, {"pages", R.Pages}, {"type", MemoryTypeName(R.Type)}, {"image", R.Image}});
  }
  return Ranges;
}

namespace {

// The CPU primitives a breakpoint or a dead loop goes through. Their place says little; a
// site inside one is named by the function that called it, with the primitive as "via".
bool IsCpuPrimitive(const std::string &Function) { return Function == "CpuBreakpoint" || Function == "CpuSpinForever"; }

// A site by its function and offset and its place in the image, which every load of the
// image shares (a host address would move with each run); a site outside the image (a
// fault under emulation) gives the board's address instead.
json NamedSite(const Image &I, const std::optional<Image::SymbolicAddress> &Symbol, uint64_t Address,
               const std::string &Via) {
  json Site = {{"function", Symbol ? json(Symbol->Function) : json(nullptr)},
               {"offset", Symbol ? json(Symbol->Offset) : json(nullptr)}};
  if (std::optional<uint64_t> Relative = I.ImageRelative(Address)) {
    Site["address"] = HexString(*Relative);
  } else {
    Site["address"] = nullptr;
    Site["boardAddress"] = HexString(Address);
  }
  if (!Via.empty()) Site["via"] = Via;
  return Site;
}

}  // namespace

// A site holds either an exact instruction address or, when Instruction is 0, a list of return
// addresses. The result names the first useful place in the image, and is empty when no listed
// return address lies in it.
std::optional<json> CodeSiteJson(const CodeSite &Site, const Image &I) {
  std::string Via = Site.Primitive != nullptr ? Site.Primitive : "";
  if (Site.Instruction != 0) {
    std::optional<Image::SymbolicAddress> At = I.SymbolAt(Site.Instruction);
    // The instruction itself is the answer unless it lies in a primitive whose caller is known.
    if (!At || !IsCpuPrimitive(At->Function) || Site.Returns[0] == 0) return NamedSite(I, At, Site.Instruction, "");
    // The emulated primitives are frameless: the return address at RSP is their caller's.
    Via = At->Function;
    // A return address points just past its call, which may already be the next function when the
    // call comes last. Looking up one byte less stays inside the caller, and the increment
    // afterwards restores the offset: a return to offset 0x20 is looked up at 0x1F and reported as
    // 0x20.
    std::optional<Image::SymbolicAddress> Caller = I.SymbolAt(Site.Returns[0] - 1);
    if (!Caller) return NamedSite(I, At, Site.Instruction, "");
    Caller->Offset++;
    return NamedSite(I, Caller, Site.Returns[0], Via);
  }
  // A stack: the board's own frames are not the image's, and a primitive's frame names it.
  for (uint64_t Return : Site.Returns) {
    // A zero marks the end of the recorded return addresses.
    if (Return == 0) break;
    std::optional<Image::SymbolicAddress> Caller = I.SymbolAt(Return - 1);
    if (!Caller) continue;
    if (IsCpuPrimitive(Caller->Function)) {
      // A primitive's frame only sets "via", replacing the name the site came with, and the search
      // goes on to its caller.
      Via = Caller->Function;
      continue;
    }
    Caller->Offset++;  // the return address, in the call's function
    return NamedSite(I, Caller, Return, Via);
  }
  return std::nullopt;
}

json BootReport(Board &B, const std::optional<EFI_STATUS> &Status, Image *I) {
  json Boot;
  Boot["status"] = Status.has_value() ? StatusJson(*Status) : json(nullptr);
  json Allocations = json::array();
  for (const MemoryRange &R : B.Map().ImageAllocations()) {
    Allocations.push_back({{"base", HexString(R.Base)}, {"pages", R.Pages}, {"type", MemoryTypeName(R.Type)}});
  }
  Boot["allocations"] = Allocations;
  Boot["memoryMap"] = MemoryMapJson(B.Map());
  Boot["variables"] = VariablesJson(B);
  Boot["variableWrites"] = B.Variables().Writes();
  Boot["debugMaskProtocol"] = B.Handles().Has(B.ImageHandle(), EFI_GUID(EFI_DEBUG_MASK_PROTOCOL_GUID));
  Boot["breakpoints"] = B.Breakpoints();
  Boot["halted"] = B.Halted();
  if (B.Halted()) Boot["haltReason"] = B.HaltReason();
  if (I != nullptr) {
    if (B.Halted()) {
      if (std::optional<json> Site = CodeSiteJson(B.HaltSite(), *I)) Boot["haltSite"] = *Site;
    }
    json Breakpoints = json::array();
    for (const Board::SiteCount &Seen : B.BreakpointSites()) {
      // A site that can't be named still gets an entry, so that its count isn't lost.
      json Site = CodeSiteJson(Seen.Site, *I).value_or(json{{"function", nullptr}, {"offset", nullptr}});
      // Sites the board told apart may name the same place (the same call, by another path).
      auto Same = std::find_if(Breakpoints.begin(), Breakpoints.end(), [&](json &Known) {
        return Site.contains("address") && !Site["address"].is_null() &&
               Known.value("address", json()) == Site["address"];
      });
      if (Same != Breakpoints.end()) {
        (*Same)["count"] = (*Same)["count"].get<uint64_t>() + Seen.Count;
      } else {
        Site["count"] = Seen.Count;
        Breakpoints.push_back(Site);
      }
    }
    Boot["breakpointSites"] = Breakpoints;
  }
  Boot["poolOutstanding"] = B.Pool().Outstanding("image");
  AddModuleReportFields(B, I, Boot);
  return Boot;
}

// The figures are the board's and image's counts at the moment of the call. RunScenario calls this
// before the reads, so their accesses aren't included.
json BootStats(const Board &B, const Image &I) {
  const uint64_t Services = B.Count(TraceKind::Service) + B.Count(TraceKind::Protocol);
  const uint64_t Ports = B.Count(TraceKind::IoRead) + B.Count(TraceKind::IoWrite);
  const uint64_t Configuration = B.Count(TraceKind::PciRead) + B.Count(TraceKind::PciWrite);
  const uint64_t Mmio = B.Count(TraceKind::MmioRead) + B.Count(TraceKind::MmioWrite);
  std::optional<uint64_t> Instructions = I.Instructions();
  return {{"image", I.Kind()},
          {"instructions", Instructions ? json(*Instructions) : json(nullptr)},
          {"serviceCalls", Services},
          {"portAccesses", Ports},
          {"configurationAccesses", Configuration},
          {"mmioAccesses", Mmio},
          {"msrReads", B.Count(TraceKind::Msr)},
          {"cpuidCalls", B.Count(TraceKind::Cpuid)}};
}

// Calls the image's ReadSetupOption with a guarded buffer and reports the status, the data and any
// write that landed in the guards.
ReadOutcome ReadOption(Board &B, Image &I, const EFI_GUID &Namespace, uint64_t Offset, uint64_t Size) {
  // Guard bands on both sides catch a write just outside the buffer; the pattern is
  // unlikely as a namespace byte.
  constexpr size_t kGuard = 64;
  constexpr uint8_t kGuardByte = 0xA5;
  const NamespaceInfo *Info = FindNamespace(Namespace);
  uint64_t Largest = 0;
  for (const NamespaceInfo &Known : SetupNamespaces()) Largest = std::max(Largest, Known.Size);
  ReadOutcome Outcome;
  // The buffer is capped at the namespace's size, or at the largest known one for an unknown GUID,
  // so a huge Size doesn't cause a huge allocation. The image is still passed the full Size:
  // asking 0x1000 of a 0x200 byte namespace gives a 0x200 byte buffer.
  Outcome.BufferSize = std::min(Size, Info != nullptr ? Info->Size : Largest);

  auto *Guid = B.FirmwareNew<EFI_GUID>();
  *Guid = Namespace;
  size_t Held = static_cast<size_t>(Outcome.BufferSize);
  auto *Block = static_cast<uint8_t *>(B.FirmwareAllocate(Held + 2 * kGuard, 16));
  std::memset(Block, kGuardByte, kGuard);
  std::memset(Block + kGuard + Held, kGuardByte, kGuard);
  uint8_t *Buffer = Block + kGuard;
  std::optional<uint64_t> Status = B.CallImage(I, "ReadSetupOption",
                                               {reinterpret_cast<uint64_t>(Guid), Offset,
                                                reinterpret_cast<uint64_t>(Buffer), Size});
  // The guards are checked before the halt test below, so a read that halted still reports its
  // stray writes.
  for (size_t Index = 0; Index < Held + 2 * kGuard; Index++) {
    // Jumps from the end of the front guard to the start of the back one. With Held 16 the loop
    // visits 0 to 63, then 80 to 143.
    if (Index == kGuard) Index += Held;
    if (Block[Index] == kGuardByte) continue;
    // Offsets count from the buffer's start: -1 is the byte just before it and Held the first one
    // after it.
    int64_t At = static_cast<int64_t>(Index) - static_cast<int64_t>(kGuard);
    // A byte that directly follows the last run extends it, so changes at 16, 17 and 18 become one
    // run at offset 16 of size 3.
    if (!Outcome.WritesOutside.empty() &&
        Outcome.WritesOutside.back().Offset + static_cast<int64_t>(Outcome.WritesOutside.back().Size) == At) {
      Outcome.WritesOutside.back().Size++;
    } else {
      Outcome.WritesOutside.push_back({At, 1});
    }
  }
  if (!Status.has_value()) {
    Outcome.Halted = true;
    return Outcome;
  }
  Outcome.Status = *Status;
  // Data is filled on success only, so a failed or halted read is reported with an empty data
  // string.
  if (*Status == EFI_SUCCESS) {
    Outcome.Data.assign(Buffer, Buffer + Held);
    // Success for more bytes than the buffer holds is flagged, since Data then has fewer bytes
    // than were asked for.
    Outcome.BeyondBuffer = Size > Outcome.BufferSize;
  }
  return Outcome;
}

namespace {

// A read's report entry: what was asked and what came back, and what the buffer's guards saw.
json ReadReport(const ReadRequest &Read, const ReadOutcome &Outcome) {
  json Entry = {{"namespace", Read.NamespaceName}, {"offset", Read.Offset}, {"size", Read.Size}};
  Entry["status"] = Outcome.Halted ? json(nullptr) : StatusJson(Outcome.Status);
  Entry["data"] = HexBytes(Outcome.Data.data(), Outcome.Data.size());
  if (Outcome.Halted) Entry["halted"] = true;
  if (Outcome.BufferSize < Read.Size) Entry["bufferSize"] = Outcome.BufferSize;
  if (!Outcome.WritesOutside.empty()) {
    json Runs = json::array();
    for (const ReadOutcome::Run &R : Outcome.WritesOutside) Runs.push_back({{"offset", R.Offset}, {"size", R.Size}});
    Entry["writesOutsideBuffer"] = Runs;
  }
  if (Outcome.BeyondBuffer) Entry["beyondBuffer"] = true;
  return Entry;
}

// The report's own fields: which shape, which scenario, which image (by the digest of the
// bytes that were loaded, which the file at the path may no longer hold).
json ReportHeader(const Scenario &S, const RunOptions &Options, const Image &I) {
  const std::string &Path = Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath;
  const std::optional<std::string> Digest = I.FileDigest();
  return {{"schemaVersion", kReportSchemaVersion},
          {"scenario", S.Source.has_value() ? json(PrintableText(*S.Source)) : json(nullptr)},
          {"image",
           {{"kind", ImageKindName(Options.Kind)},
            {"path", PrintableText(Path)},
            {"sha256", Digest ? *Digest : FileSha256(Path)}}}};
}

// The state the reads leave behind, in each boot's form: the attribute service's values,
// the PCDs and the variable store.
void AddStateAfterReads(Board &B, json &Report) {
  Report["attributes"] = AttributesJson(B);
  Report["pcds"] = PcdsJson(B);
  Report["variables"] = VariablesJson(B);
}

// Records B's timeline of I for the boot numbered Boot, into Kept and to the observers.
void StartTimeline(Board &B, Image &I, const RunOptions &Options, uint64_t Boot, std::vector<TimelineSpan> &Kept) {
  for (TimelineObserver *Observer : Options.TimelineObservers) Observer->BootBegan(Boot);
  // The callback keeps references to Options and Kept, so both must stay in place until the
  // timeline has been finished. It is set before recording starts, so that the first spans have
  // somewhere to go.
  B.BootTimeline().StreamTo([&Options, &Kept](const std::vector<TimelineSpan> &Spans) {
    if (Options.KeepTimeline) Kept.insert(Kept.end(), Spans.begin(), Spans.end());
    for (TimelineObserver *Observer : Options.TimelineObservers) Observer->Finished(Spans);
  });
  B.RecordTimeline(I);
}

std::function<void(const json &)> &ReportObserver() {
  static std::function<void(const json &)> Observer;
  return Observer;
}

}  // namespace

// There is one observer for the whole process: a new one replaces the last, and an empty function
// turns observing off.
void ObserveReports(std::function<void(const nlohmann::json &Report)> Observer) {
  ReportObserver() = std::move(Observer);
}

RunResult RunScenario(const Scenario &S, const RunOptions &Options) {
  RunResult Result;
  Result.Report["boots"] = json::array();
  Result.Report["reads"] = json::array();
  // Declared outside the loop because the store has to outlive each boot's board.
  VariableStore Variables;
  for (const Variable &V : S.Board.Variables) {
    Variables.Preload(V);
  }
  for (uint64_t Boot = 0; Boot < S.Boots; Boot++) {
    if (Boot != 0) {
      Variables.Reboot();
    }
    // Resetting on every boot makes "variableWrites" count that boot alone.
    Variables.ResetWriteCount();
    Board B(S.Board, Variables, PublisherFor(Options.Kind));
    if (Options.BoardBuilt) Options.BoardBuilt(B);
    B.EnableTrace(Options.KeepTrace || Options.TraceObserver);
    EmulationOptions Emulation = Options.Emulation;
    // Statistics need the instruction count, so it is switched on in a copy and the caller's
    // options stay as they were.
    Emulation.CountInstructions = Emulation.CountInstructions || Options.Stats;
    std::unique_ptr<Image> I =
        LoadImage(Options.Kind, Options.Kind == ImageKind::Efi ? Options.EfiImagePath : Options.HostImagePath, B,
                  Emulation);
    if (Boot == 0) {
      // Once the image has loaded, so that an image that cannot is the loader's to name.
      Result.Report.update(ReportHeader(S, Options, *I));
    }
    std::vector<TimelineSpan> Kept;
    const bool Timeline = Options.KeepTimeline || !Options.TimelineObservers.empty();
    if (Timeline) StartTimeline(B, *I, Options, Boot + 1, Kept);
    // Each stretch of the trace goes to the observer as soon as it is done, and is then
    // forgotten unless the whole trace is kept.
    size_t StretchStart = 0;
    auto EndStretch = [&](std::optional<size_t> Read) {
      if (!Options.TraceObserver) return;
      Options.TraceObserver(TraceStretch{Boot + 1, Read, B.Events(), *I, &B.Handles(), StretchStart});
      if (Options.KeepTrace) {
        // When the trace is kept, the next stretch starts where this one ended: after 500 events
        // it starts at 500. When it is released, the start stays 0.
        StretchStart = B.Events().Entries().size();
      } else {
        B.Events().Release();
      }
    };
    std::optional<EFI_STATUS> Status = B.StartImage(*I);
    // The report is taken before AfterBoot runs, so what that hook changes doesn't show in the
    // boot's entry.
    Result.Report["boots"].push_back(BootReport(B, Status, I.get()));
    if (Options.Stats) {
      Result.Report["boots"].back()["stats"] = BootStats(B, *I);
    }
    if (Options.AfterBoot) {
      Options.AfterBoot(B, *I, Boot);
    }
    EndStretch(std::nullopt);
    bool Last = Boot + 1 == S.Boots;
    if (Last) {
      for (size_t Index = 0; Index < S.Reads.size(); Index++) {
        const ReadRequest &Read = S.Reads[Index];
        // Attribute changes are applied before BeforeRead, so the hook sees the state the read
        // will start from. They stay in force for later reads.
        if (!Read.Attributes.is_null()) {
          ApplyAttributeChanges(B, Read.Changes);
        }
        if (Options.BeforeRead) Options.BeforeRead(B, *I, Index);
        // Once the board has halted, in the boot or in an earlier read, the image isn't called
        // again. Each remaining read still gets an entry, so the entries stay in step with the
        // scenario's reads.
        if (B.Halted()) {
          json Entry = {{"namespace", Read.NamespaceName}, {"offset", Read.Offset}, {"size", Read.Size}};
          Entry["status"] = nullptr;
          Entry["halted"] = true;
          Result.Report["reads"].push_back(Entry);
        } else {
          json Entry = ReadReport(Read, ReadOption(B, *I, Read.Namespace, Read.Offset, Read.Size));
          if (B.Halted()) {
            if (std::optional<json> Site = CodeSiteJson(B.HaltSite(), *I)) Entry["haltSite"] = *Site;
          }
          Result.Report["reads"].push_back(Entry);
        }
        // The stretch closes before AfterRead, so events that hook causes fall into the next
        // stretch. Those of the attribute changes and BeforeRead belong to this read.
        EndStretch(Index);
        if (Options.AfterRead) Options.AfterRead(B, *I, Index, Result.Report["reads"].back());
      }
      AddStateAfterReads(B, Result.Report);
      if (Options.AfterReads) {
        Options.AfterReads(B, *I);
      }
    }
    if (Options.KeepTrace) {
      Result.Traces.push_back(B.Events().Format());
    }
    if (Timeline) {
      // Finish comes before BootEnded and before Kept is moved away, as the callback may still add
      // spans to it.
      B.BootTimeline().Finish();
      for (TimelineObserver *Observer : Options.TimelineObservers) Observer->BootEnded();
      if (Options.KeepTimeline) Result.Timelines.push_back(std::move(Kept));
    }
    // The image was loaded against this board, so it is released while the board still exists.
    I.reset();
  }
  if (ReportObserver()) ReportObserver()(Result.Report);
  return Result;
}

}  // namespace reservemem
