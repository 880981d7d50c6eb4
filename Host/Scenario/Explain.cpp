/*
 * Replays an option read of one byte range, one overlay step at a time, and tells which step
 * decided each byte. ExplainScenarioRead runs the scenario without its last read and, from the
 * AfterReads hook while board and image are still alive, calls ReplayRead. That runs each pass and
 * rule handler twice on copies of the namespace, once to find out what it writes and once for
 * real, with BoardSnapshot undoing the trial runs and finally the whole replay. The Explain
 * functions add notes from the image's tables and the board's state, and Explanation turns the
 * steps into JSON or text. The real read is made after the replay, on the restored board, so that
 * the two results can be compared.
 */
#include "Scenario/Explain.h"

#include <cstring>
#include <sstream>

#include "../../Library/SetupLib/OverlayTables.h"
#include "../../Library/SetupLib/RuleHandlers.h"
#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Namespaces.h"
#include "Board/Protocols/AttributeServices.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Everything a replayed step may change that can be put back: the services' contents,
// the PCDs, the pool's books, the trace, the board's clock and counts, both UARTs,
// the memory log window and the image's own pipeline state.
class BoardSnapshot {
 public:
  // Copies by value whatever the board has at this moment. A missing store or UART leaves its
  // optional empty, which tells Restore to pass over it.
  BoardSnapshot(Board &B, Image &I) : mBoard(B) {
    if (AttributeStore *Store = PrimaryAttributes(B)) mPrimary = *Store;
    if (AttributeStore *Store = SecondaryAttributes(B)) mSecondary = *Store;
    mPcds = B.Pcds();
    mPool = B.Pool();
    mEvents = B.Events();
    mTally = B.Tallies();
    DebugOutputDevices &Devices = DebugOutputDevicesOf(B);
    if (Devices.Com1 != nullptr) mCom1.emplace(*Devices.Com1);
    if (Devices.Com2 != nullptr) mCom2.emplace(*Devices.Com2);
    if (Devices.Window != nullptr) mWindow = Devices.Window->Dump();
    // The CorrEccSmi default record and the cached platform ID.
    for (const auto &[Name, Size] : {std::pair<const char *, size_t>{"mCorrEccSmiDefault", sizeof(STATIC_DEFAULT)},
                                     {"mPlatformId", sizeof(UINT16)}}) {
      // The address points into the image's live data, so a snapshot must not outlive its image.
      // Each size has to match the type the driver gives that global.
      auto *Address = reinterpret_cast<uint8_t *>(I.Symbol(Name));
      mGlobals.push_back({Address, std::vector<uint8_t>(Address, Address + Size)});
    }
  }

  // Assigns into the existing objects instead of replacing them, and changes nothing in the
  // snapshot itself. The stores and UARTs that were there when the snapshot was taken must still
  // be there.
  void Restore() const {
    if (mPrimary.has_value()) *PrimaryAttributes(mBoard) = *mPrimary;
    if (mSecondary.has_value()) *SecondaryAttributes(mBoard) = *mSecondary;
    mBoard.Pcds() = mPcds;
    mBoard.Pool() = mPool;
    mBoard.Events() = mEvents;
    mBoard.Tallies() = mTally;
    DebugOutputDevices &Devices = DebugOutputDevicesOf(mBoard);
    if (mCom1.has_value()) *Devices.Com1 = *mCom1;
    if (mCom2.has_value()) *Devices.Com2 = *mCom2;
    if (Devices.Window != nullptr) {
      // The window is plain memory: put back every byte of header and text that changed.
      std::vector<uint8_t> Now = Devices.Window->Dump();
      for (size_t Offset = 0; Offset < mWindow.size(); Offset++) {
        // The dump may have become shorter since the snapshot; bytes past its present end cannot
        // be compared and are written in any case.
        if (Offset >= Now.size() || Now[Offset] != mWindow[Offset]) {
          Devices.Window->MmioWrite(LogWindow::kWindowBase + Offset, 1, mWindow[Offset]);
        }
      }
    }
    for (const auto &[Address, Bytes] : mGlobals) std::memcpy(Address, Bytes.data(), Bytes.size());
  }

 private:
  Board &mBoard;
  std::optional<AttributeStore> mPrimary;
  std::optional<AttributeStore> mSecondary;
  PcdDatabase mPcds;
  PoolAllocator mPool;
  Trace mEvents;
  Board::Tally mTally;
  std::optional<Uart16550> mCom1;
  std::optional<Uart16550> mCom2;
  // Empty when the board has no log window.
  std::vector<uint8_t> mWindow;
  // Address in the image and the bytes it held, one entry per global.
  std::vector<std::pair<uint8_t *, std::vector<uint8_t>>> mGlobals;
};

// Null gives an empty string, and a character outside ASCII becomes '?', so the result can go into
// notes as plain text.
std::string Ascii(const CHAR16 *Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) Result += *Text < 0x80 ? static_cast<char>(*Text) : '?';
  return Result;
}

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

// An attribute as GetAttributeString would hand it over, or none when it is missing.
std::optional<std::string> AttributeText(Board &B, const std::string &Name) {
  AttributeStore *Store = PrimaryAttributes(B);
  if (Store == nullptr) return std::nullopt;
  auto It = Store->Values.find(Name);
  // An entry with a Status of its own counts as missing too, whatever bytes it holds.
  if (It == Store->Values.end() || It->second.Status.has_value()) return std::nullopt;
  std::string Text;
  const std::vector<uint8_t> &Bytes = It->second.Bytes;
  // The bytes are 16-bit characters, low byte first: 0x45 0x00 is 'E'. An odd last byte is
  // ignored, and a zero character ends the text early.
  for (size_t Index = 0; Index + 1 < Bytes.size(); Index += 2) {
    uint16_t C = Bytes[Index] | (Bytes[Index + 1] << 8);
    if (C == 0) break;
    Text += C < 0x80 ? static_cast<char>(C) : '?';
  }
  return Text;
}

// Both ranges are half open: a record at 4 of size 2 covers bytes 4 and 5, so it overlaps 5:1 but
// not 6:1. The last condition turns down an empty record and one whose end wraps past 64 bits.
bool Overlaps(uint64_t Offset, uint64_t Size, const ExplainRange &Range) {
  return Offset < Range.Offset + Range.Size && Range.Offset < Offset + Size && Offset + Size > Offset;
}

// Shows the value in memory order, low byte first: 0x1234 with size 2 is the bytes 0x34, 0x12. At
// most eight bytes are shown, as Value has no more.
std::string ValueText(uint64_t Value, uint64_t Size) {
  std::vector<uint8_t> Bytes;
  for (uint64_t Byte = 0; Byte < Size && Byte < 8; Byte++) Bytes.push_back(static_cast<uint8_t>(Value >> (8 * Byte)));
  return HexBytes(Bytes.data(), Bytes.size());
}

std::string RecordText(uint64_t Offset, uint64_t Size, uint64_t Value) {
  return "[" + std::to_string(Offset) + "] = " + ValueText(Value, Size) + (Size == 1 ? "" : " (" + std::to_string(Size) + " bytes)");
}

std::string PcdName(const PcdKey &Key) { return GuidToString(Key.TokenSpace) + ":" + std::to_string(Key.Token); }

// Step.Wrote must already be filled in; on a step without it the answer is false.
bool WroteAny(const ExplainStep &Step) {
  for (bool Byte : Step.Wrote) {
    if (Byte) return true;
  }
  return false;
}

// Notes the default records that touch the range. RuleRecordBefore is the live CorrEccSmi record
// as it stood just before the real step, so a difference from the live one now was made by that
// step.
void ExplainStaticDefaults(Board &B, Image &I, const NamespaceInfo &Info, const ExplainRange &Range,
                           const STATIC_DEFAULT &RuleRecordBefore, ExplainStep &Step) {
  // The image's tables are read in place through the driver's own struct definitions, so those
  // headers and the booted image must agree on the layout.
  const auto *Tables = reinterpret_cast<const STATIC_DEFAULT_TABLE_ENTRY *>(I.Symbol("StaticDefaultTable"));
  const auto *Live = reinterpret_cast<const STATIC_DEFAULT *>(I.Symbol("mCorrEccSmiDefault"));
  for (size_t Table = 0; Table < STATIC_DEFAULT_NAMESPACE_COUNT; Table++) {
    if (!GuidEqual(*Tables[Table].Guid, Info.Guid)) continue;
    for (size_t Index = 0; Index < Tables[Table].Count; Index++) {
      const STATIC_DEFAULT &Record = Tables[Table].Records[Index];
      if (!Overlaps(Record.Offset, Record.Size, Range)) continue;
      if (Record.Offset != CORR_ECC_SMI_DEFAULT_OFFSET) {
        Step.Notes.push_back("static default " + RecordText(Record.Offset, Record.Size, Record.Value));
        continue;
      }
      // The record that follows CorrEccSmi: the live copy holds what is written.
      Step.Rule = "CorrEccSmi";
      std::optional<std::string> CorrEccSmi = AttributeText(B, "CorrEccSmi");
      std::string Note = "CorrEccSmi rule: CorrEccSmi " + (CorrEccSmi ? "reads " + Quoted(*CorrEccSmi) : "is missing") +
                         "; the default record holds " + ValueText(Live->Value, Live->Size);
      // Two comparisons tell when the record changed. With 1 in the table, 1 before the step and 0
      // now, this read set it; with 1 in the table and 0 both before and now, an earlier read did.
      if (Live->Value != RuleRecordBefore.Value) {
        Note += " (set by this read; it stays for every later read)";
      } else if (Live->Value != Record.Value) {
        Note += " (since an earlier read saw CorrEccSmi \"Disabled\")";
      }
      Step.Notes.push_back(Note);
    }
  }
}

// Works from the board's configuration, not from what the image did: no protocol, a protocol that
// answers with an error, and a map are told apart, and the first two end with a single note.
void ExplainPlatformMap(Board &B, const NamespaceInfo &Info, const ExplainRange &Range, ExplainStep &Step) {
  const auto &Overrides = B.Config().Overrides;
  if (!Overrides.has_value()) {
    Step.Notes.push_back("no static-override protocol: no overrides");
    return;
  }
  if (EFI_ERROR(Overrides->Status)) {
    Step.Notes.push_back("the static-override protocol answers " + StatusName(Overrides->Status) + ": no overrides");
    return;
  }
  for (const StaticOverrideEntry &Entry : Overrides->Map) {
    if (!GuidEqual(Entry.Namespace, Info.Guid)) continue;
    for (const STATIC_DEFAULT &Record : Entry.Records) {
      if (!Overlaps(Record.Offset, Record.Size, Range)) continue;
      // The offset is checked before the subtraction, which would otherwise wrap. In a namespace
      // of 16 bytes, a record at 14 of size 4 fails, since 4 is more than the 2 bytes left.
      bool Fits = Record.Size <= 8 && Record.Offset <= Info.Size && Record.Size <= Info.Size - Record.Offset;
      Step.Notes.push_back("platform override " + RecordText(Record.Offset, Record.Size, Record.Value) +
                           (Fits ? "" : ": skipped, outside the namespace"));
    }
    return;  // only the first entry for the namespace counts
  }
}

// Walks the namespace's attribute list in its own order and notes, for each entry that touches the
// range, whether the attribute's current text selects it. Step.Wrote must be filled in first,
// because the DMA-protection rule is recognised by the bytes written.
void ExplainAttributeMap(Board &B, Image &I, const NamespaceInfo &Info, const ExplainRange &Range, ExplainStep &Step) {
  const auto *Maps = reinterpret_cast<const NAMESPACE_ATTRIBUTE_MAP_ENTRY *>(I.Symbol("NamespaceAttributeMap"));
  const NAMESPACE_ATTRIBUTE_MAP_ENTRY *Map = nullptr;
  for (size_t Index = 0; Index < ATTRIBUTE_MAP_NAMESPACE_COUNT; Index++) {
    if (GuidEqual(*Maps[Index].Guid, Info.Guid)) Map = &Maps[Index];
  }
  if (Map == nullptr) {
    Step.Notes.push_back("no attribute map for this namespace");
    return;
  }
  std::string Attribute;
  std::optional<std::string> Current;
  for (size_t Index = 0; Index < Map->Count; Index++) {
    const ATTRIBUTE_MAP_ENTRY &Entry = Map->Entries[Index];
    // An entry without a name belongs to the last named attribute before it, so the name and its
    // current text carry over. The first entry of a list must therefore have a name, or Current
    // would be empty when it is compared below.
    if (Entry.AttributeName != nullptr) {
      Attribute = Ascii(Entry.AttributeName);
      Current = AttributeText(B, Attribute);
      if (!Current.has_value()) {
        Step.Notes.push_back("attribute " + Attribute + " cannot be read: the rest of the list and the rules do not run");
        return;
      }
    }
    // Tested after the name is taken over: an entry outside the range may still name the attribute
    // for later entries inside it.
    if (!Overlaps(Entry.Offset, Entry.Size, Range)) continue;
    std::string Value = Ascii(Entry.ValueName);
    if (*Current == Value) {
      Step.Notes.push_back(Attribute + " = " + Quoted(Value) + " -> " + RecordText(Entry.Offset, Entry.Size, Entry.Value));
    } else {
      Step.Notes.push_back(Attribute + " = " + Quoted(*Current) + ": the entry for " + Quoted(Value) + " does not apply");
    }
  }
  // The DMA-protection rule is the one writer of bytes 2 and 8 of SocketIioConfig here.
  bool RuleBytesOnly = WroteAny(Step);
  // One written byte other than 2 and 8 is enough to drop the rule's label. For range 1:3, writing
  // byte 2 alone keeps it; writing bytes 1 and 2 does not.
  for (size_t Byte = 0; Byte < Range.Size; Byte++) {
    uint64_t Offset = Range.Offset + Byte;
    if (Step.Wrote[Byte] && Offset != 2 && Offset != 8) RuleBytesOnly = false;
  }
  if (std::string(Info.Name) == "SocketIioConfig" && RuleBytesOnly) {
    Step.Rule = "DMA protection";
    Step.Notes.push_back("DMA-protection rule: ProcVirtualization \"Enabled\", BootMode \"Uefi\" and KernelDmaProtection "
                         "\"Enabled\" set byte 2; bit 0 of PCD " + std::string("A9F8D54E-1107-4F0A-ADD0-4587E7A4A735:2") +
                         " sets byte 8");
  }
}

// Carriage returns and empty lines are dropped, and a last line without a newline is kept:
// "A\r\n\r\nB" gives "A" and "B".
std::vector<std::string> ConsoleLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::string Line;
  for (char C : Text) {
    if (C == '\r') continue;
    if (C == '\n') {
      if (!Line.empty()) Lines.push_back(Line);
      Line.clear();
    } else {
      Line += C;
    }
  }
  if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

// A board without COM1 gives an empty text, so the lengths taken around a step are both 0 and the
// step has no messages.
std::string Com1Text(Board &B) {
  Uart16550 *Com1 = DebugOutputDevicesOf(B).Com1;
  return Com1 == nullptr ? std::string() : Com1->Console();
}

}  // namespace

ExplainRange ParseExplainRange(const std::string &Text) {
  std::vector<std::string> Parts;
  std::stringstream Stream(Text);
  // getline yields no part after a final ':', so "NAME:4:" has two parts and means the same as
  // "NAME:4".
  for (std::string Part; std::getline(Stream, Part, ':');) Parts.push_back(Part);
  if (Parts.size() < 2 || Parts.size() > 3) {
    throw ScenarioError("--explain: expected NAMESPACE:OFFSET[:SIZE], not \"" + Text + "\"");
  }
  const NamespaceInfo *Info = FindNamespace(Parts[0]);
  if (Info == nullptr) {
    std::vector<std::string> Names;
    for (const NamespaceInfo &Known : SetupNamespaces()) Names.push_back(Known.Name);
    throw ScenarioError("--explain: unknown namespace \"" + Parts[0] + "\"" + DidYouMean(Parts[0], Names));
  }
  // The size is one byte unless a third part gives it. Info->Name is stored, so that later lookups
  // use the table's own spelling.
  ExplainRange Range{Info->Name, ScenarioNumber(json(Parts[1]), "--explain offset"), 1};
  if (Parts.size() == 3) Range.Size = ScenarioNumber(json(Parts[2]), "--explain size");
  // The offset is checked first so that the subtraction cannot wrap. In a namespace of 16 bytes
  // 12:4 passes, while 12:5 and 16:1 are turned down.
  if (Range.Size == 0 || Range.Offset >= Info->Size || Range.Size > Info->Size - Range.Offset) {
    throw ScenarioError("--explain: " + Text + " is not inside " + Info->Name + " (" + std::to_string(Info->Size) +
                        " bytes)");
  }
  return Range;
}

// Replays the read on a booted image and leaves the board as it found it. The range must lie
// inside the namespace, as ParseExplainRange makes sure; the offsets are not checked again here.
Explanation ReplayRead(Board &B, Image &I, const ExplainRange &Range) {
  const NamespaceInfo *Info = FindNamespace(Range.Namespace);
  if (Info == nullptr) throw ScenarioError("unknown namespace \"" + Range.Namespace + "\"");
  // The place in the namespace table is also the index into the image's mNamespaceData, so the two
  // must keep the same order.
  size_t Index = static_cast<size_t>(Info - SetupNamespaces().data());
  const uint8_t *Cached = reinterpret_cast<uint8_t *const *>(I.Symbol("mNamespaceData"))[Index];

  Explanation Result;
  Result.Range = Range;
  Result.Before.assign(Cached + Range.Offset, Cached + Range.Offset + Range.Size);

  // Taken before tracing is switched on and before the allocations below, so that the last Restore
  // undoes these as well.
  const BoardSnapshot Initial(B, I);
  // Each step's calls are read from the trace; putting the board back switches it off again.
  B.EnableTrace();
  // The image is handed the addresses of the GUID and of both buffers, so they come from the
  // board's firmware allocators and not from this function's stack.
  auto *Guid = B.FirmwareNew<EFI_GUID>();
  *Guid = Info->Guid;
  auto *Work = static_cast<uint8_t *>(B.FirmwareAllocate(Info->Size));
  auto *Poisoned = static_cast<uint8_t *>(B.FirmwareAllocate(Info->Size));
  // The steps work on a copy that starts as the cached bytes, which leaves the driver's own cache
  // untouched for the real read.
  std::memcpy(Work, Cached, Info->Size);

  struct Call {
    std::string Name;
    const char *Kind;
  };
  // The order matters: each step sees the bytes left by those before it, and the last one to write
  // a byte decides it. The three passes come first, then the handlers in the order of the image's
  // own table.
  std::vector<Call> Calls = {{"ApplyStaticDefaults", "pass"}, {"GetPlatformMap", "pass"}, {"ApplyAttributeMap", "pass"}};
  const auto *Handlers = reinterpret_cast<const OVERLAY_RULE_HANDLER_ENTRY *>(I.Symbol("mOverlayRuleHandlers"));
  for (size_t Handler = 0; Handler < OVERLAY_RULE_HANDLER_COUNT; Handler++) {
    Calls.push_back({Handlers[Handler].Name, "handler"});
  }
  // GetPlatformMap takes this function's address as a third argument; the other steps take just
  // the GUID and the data.
  const uint64_t Callback = I.Symbol("GetPlatformNamespaceMap");
  auto Run = [&](const Call &C, uint8_t *Data) {
    uint64_t GuidArgument = reinterpret_cast<uint64_t>(Guid);
    uint64_t DataArgument = reinterpret_cast<uint64_t>(Data);
    return C.Name == "GetPlatformMap" ? B.CallImage(I, C.Name, {GuidArgument, DataArgument, Callback})
                                      : B.CallImage(I, C.Name, {GuidArgument, DataArgument});
  };

  for (const Call &C : Calls) {
    ExplainStep Step;
    Step.Name = C.Name;
    Step.Kind = C.Kind;
    // The range as the previous step left it, against which this step's writes are judged.
    const std::vector<uint8_t> Before(Work + Range.Offset, Work + Range.Offset + Range.Size);

    // First on bytes that differ from the real ones everywhere in the range, so that a
    // write of the value already there shows; then the real step, whose effects stay
    // for the steps after it.
    const BoardSnapshot BeforeStep(B, I);
    // The whole namespace is copied afresh, so that outside the range the trial run sees the same
    // bytes as the real one.
    std::memcpy(Poisoned, Work, Info->Size);
    for (uint64_t Byte = 0; Byte < Range.Size; Byte++) Poisoned[Range.Offset + Byte] ^= 0xFF;
    Run(C, Poisoned);
    // Puts back the board and the image's globals but not the Poisoned buffer, whose bytes are
    // still needed to work out Step.Wrote.
    BeforeStep.Restore();

    // Read after the trial run is undone; otherwise a change made by that run would hide the one
    // made by the real step.
    const STATIC_DEFAULT RuleRecordBefore = *reinterpret_cast<const STATIC_DEFAULT *>(I.Symbol("mCorrEccSmiDefault"));
    // These lengths mark where the real step's entries begin in each log. They have to be taken
    // after Restore, which brings the logs back to their length before the trial run.
    const size_t TraceStart = B.Events().Entries().size();
    const size_t ConsoleStart = Com1Text(B).size();
    const size_t PcdStart = B.Pcds().Writes().size();
    AttributeStore *Primary = PrimaryAttributes(B);
    const size_t WriteStart = Primary != nullptr ? Primary->Writes.size() : 0;

    // No status means that the image halted inside the step.
    std::optional<uint64_t> Status = Run(C, Work);
    if (Status.has_value()) Step.Status = *Status;

    Step.After.assign(Work + Range.Offset, Work + Range.Offset + Range.Size);
    for (uint64_t Byte = 0; Byte < Range.Size; Byte++) {
      // With 0x01 before, the trial byte is 0xFE. A step that writes 0x01 leaves After unchanged
      // but turns the trial byte into 0x01; one that writes 0xFE leaves the trial byte unchanged
      // but changes After. Either way one of the two tests sees the write, and a byte left alone
      // passes neither.
      Step.Wrote.push_back(Step.After[Byte] != Before[Byte] || Poisoned[Range.Offset + Byte] != (Before[Byte] ^ 0xFF));
    }
    const auto &Entries = B.Events().Entries();
    for (size_t Entry = TraceStart; Entry < Entries.size(); Entry++) {
      if (IsCall(Entries[Entry].Kind)) {
        std::string Call(B.Events().Name(Entries[Entry]));
        if (Entries[Entry].Detail != 0) Call.append(" ").append(B.Events().Detail(Entries[Entry]));
        Step.Calls.push_back(std::move(Call));
      }
    }
    std::string Console = Com1Text(B);
    Step.Messages = ConsoleLines(Console.size() > ConsoleStart ? Console.substr(ConsoleStart) : std::string());
    for (size_t Write = PcdStart; Write < B.Pcds().Writes().size(); Write++) {
      const PcdDatabase::Write &W = B.Pcds().Writes()[Write];
      Step.PcdWrites.push_back(PcdName(W.Key) + " = " + std::to_string(W.Value));
    }
    if (Primary != nullptr) {
      for (size_t Write = WriteStart; Write < Primary->Writes.size(); Write++) {
        Step.AttributeWrites.push_back(Primary->Writes[Write].Name + " = " +
                                       AttributeValueJson(Primary->Writes[Write].Data).dump());
      }
    }
    // The notes come last because they look at the state after the real step, and
    // ExplainAttributeMap also at Step.Wrote. Rule handlers get no notes.
    if (C.Name == "ApplyStaticDefaults") ExplainStaticDefaults(B, I, *Info, Range, RuleRecordBefore, Step);
    if (C.Name == "GetPlatformMap") ExplainPlatformMap(B, *Info, Range, Step);
    if (C.Name == "ApplyAttributeMap") ExplainAttributeMap(B, I, *Info, Range, Step);
    Result.Steps.push_back(std::move(Step));
    // The halted step has already been added, so it ends the list with no status.
    if (!Status.has_value()) break;  // the image halted
  }
  // Copied out before the board is put back, since Work was allocated after Initial was taken.
  Result.Result.assign(Work + Range.Offset, Work + Range.Offset + Range.Size);
  Initial.Restore();
  return Result;
}

// Takes the last read out of the scenario, so that the run stops just where that read would begin,
// and replays the range there. A scenario without reads is replayed right after its last boot.
Explanation ExplainScenarioRead(const Scenario &S, const ExplainRange &Range, const RunOptions &Options) {
  Scenario Replayed = S;
  std::optional<ReadRequest> Last;
  if (!Replayed.Reads.empty()) {
    Last = Replayed.Reads.back();
    Replayed.Reads.pop_back();
  }
  std::optional<Explanation> Result;
  RunOptions Run = Options;
  // Takes the place of an AfterReads hook given in Options. It captures locals by reference, which
  // is sound because RunScenario calls it before returning.
  Run.AfterReads = [&](Board &B, Image &I) {
    // Leaves Result empty, which is how the code after the run knows that the boot halted.
    if (B.Halted()) return;
    // The removed read's attribute changes would have been made before it, so they are made before
    // the replay too.
    if (Last.has_value() && !Last->Attributes.is_null()) ApplyAttributeChanges(B, Last->Attributes);
    Result = ReplayRead(B, I, Range);
    if (Last.has_value()) {
      // The index is that in the scenario as given, not in the shortened copy: with three reads it
      // is reads[2].
      Result->Point = "at the scenario's last read (reads[" + std::to_string(S.Reads.size() - 1) + "], " +
                      Last->NamespaceName + ":" + std::to_string(Last->Offset) + ":" + std::to_string(Last->Size) + ")";
    } else {
      Result->Point = "after the boot (the scenario makes no reads)";
    }
    // Reads the explained range, not the last read's own. It comes after the replay because a read
    // may change state that lasts, such as the CorrEccSmi record. If it halts or fails, ReadData
    // stays empty and no comparison is reported.
    ReadOutcome Real = ReadOption(B, I, FindNamespace(Range.Namespace)->Guid, Range.Offset, Range.Size);
    if (!Real.Halted && Real.Status == EFI_SUCCESS) Result->ReadData = Real.Data;
  };
  RunScenario(Replayed, Run);
  if (!Result.has_value()) {
    Explanation Halted;
    Halted.Range = Range;
    Halted.Point = "the boot halted: there is no read to replay";
    return Halted;
  }
  return *Result;
}

// Steps are taken in the order they ran and a later writer replaces an earlier one, so the last
// writer is named: if ApplyStaticDefaults and then ApplyAttributeMap write a byte, the answer is
// ApplyAttributeMap. An empty string means that no step wrote it.
std::vector<std::string> Explanation::DecidedBy() const {
  std::vector<std::string> Decided(Range.Size);
  for (const ExplainStep &Step : Steps) {
    for (size_t Byte = 0; Byte < Step.Wrote.size() && Byte < Decided.size(); Byte++) {
      if (Step.Wrote[Byte]) Decided[Byte] = Step.Rule.empty() ? Step.Name : Step.Name + " (" + Step.Rule + " rule)";
    }
  }
  return Decided;
}

json Explanation::Json() const {
  json Out = {{"namespace", Range.Namespace}, {"offset", Range.Offset}, {"size", Range.Size}, {"point", Point},
              {"before", HexBytes(Before.data(), Before.size())}, {"result", HexBytes(Result.data(), Result.size())}};
  json StepList = json::array();
  for (const ExplainStep &Step : Steps) {
    json Wrote = json::array();
    for (size_t Byte = 0; Byte < Step.Wrote.size(); Byte++) {
      // Offsets are given from the start of the namespace: index 1 of a range at 4 is offset 5.
      if (Step.Wrote[Byte]) Wrote.push_back({{"offset", Range.Offset + Byte}, {"value", HexBytes(&Step.After[Byte], 1)}});
    }
    json Entry = {{"step", Step.Name},
                  {"kind", Step.Kind},
                  {"status", Step.Status.has_value() ? StatusJson(*Step.Status) : json(nullptr)},
                  {"after", HexBytes(Step.After.data(), Step.After.size())},
                  {"wrote", Wrote},
                  {"notes", Step.Notes},
                  {"calls", Step.Calls},
                  {"messages", Step.Messages},
                  {"attributeWrites", Step.AttributeWrites},
                  {"pcdWrites", Step.PcdWrites}};
    if (!Step.Rule.empty()) Entry["rule"] = Step.Rule;
    StepList.push_back(Entry);
  }
  Out["steps"] = StepList;
  json Decided = json::array();
  std::vector<std::string> By = DecidedBy();
  for (size_t Byte = 0; Byte < By.size(); Byte++) {
    Decided.push_back({{"offset", Range.Offset + Byte}, {"step", By[Byte].empty() ? json(nullptr) : json(By[Byte])}});
  }
  Out["decidedBy"] = Decided;
  // Both fields are left out when the real read gave no data, so a missing matchesRead does not
  // mean a mismatch.
  if (ReadData.has_value()) {
    Out["read"] = HexBytes(ReadData->data(), ReadData->size());
    Out["matchesRead"] = *ReadData == Result;
  }
  return Out;
}

std::string Explanation::Text() const {
  std::ostringstream Out;
  Out << Range.Namespace << ":" << Range.Offset << " (" << Range.Size << (Range.Size == 1 ? " byte" : " bytes")
      << "), replayed " << Point << "\n";
  Out << "  cached bytes before the read: " << HexBytes(Before.data(), Before.size()) << "\n";
  for (const ExplainStep &Step : Steps) {
    std::string Written;
    for (size_t Byte = 0; Byte < Step.Wrote.size(); Byte++) {
      // Keeps each byte in its column: where a step wrote just the middle one of three bytes, its
      // value stands between two pairs of dots.
      Written += Step.Wrote[Byte] ? HexBytes(&Step.After[Byte], 1) : "..";
    }
    bool Wrote = Written.find_first_not_of('.') != std::string::npos;
    // Calls and messages alone do not bring a step into the text; they are reported in the JSON.
    if (!Wrote && Step.Notes.empty() && Step.AttributeWrites.empty() && Step.PcdWrites.empty()) continue;
    Out << "  " << Step.Name;
    if (!Step.Rule.empty()) Out << " (" << Step.Rule << " rule)";
    Out << (Wrote ? ": wrote " + Written : ": wrote nothing here");
    if (Step.Status.has_value() && EFI_ERROR(*Step.Status)) Out << ", returned " << StatusName(*Step.Status);
    if (!Step.Status.has_value()) Out << ", halted";
    Out << "\n";
    for (const std::string &Note : Step.Notes) Out << "      " << Note << "\n";
    for (const std::string &Write : Step.AttributeWrites) Out << "      attribute written: " << Write << "\n";
    for (const std::string &Write : Step.PcdWrites) Out << "      PCD written: " << Write << "\n";
  }
  Out << "  result: " << HexBytes(Result.data(), Result.size()) << "\n";
  std::vector<std::string> By = DecidedBy();
  for (size_t Byte = 0; Byte < By.size(); Byte++) {
    // Each byte gets a line even when no step touched it, with its offset counted from the start
    // of the namespace.
    Out << "  byte " << Range.Offset + Byte << " = " << HexBytes(&Result[Byte], 1) << ": "
        << (By[Byte].empty() ? "no step wrote it; the cached bytes (HOB or an earlier read) stand" : "decided by " + By[Byte])
        << "\n";
  }
  if (ReadData.has_value()) {
    Out << "  the read itself returned " << HexBytes(ReadData->data(), ReadData->size())
        << (*ReadData == Result ? " (the same)" : " (DIFFERENT from the replay)") << "\n";
  }
  return Out.str();
}

}  // namespace reservemem
