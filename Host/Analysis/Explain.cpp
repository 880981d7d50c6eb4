/*
 * Replays the steps that fill a setup namespace on a live board and tells, byte by byte, which
 * step decided a value and from what it had read. ReplayRead runs the image's three passes and
 * then its rule handlers on scratch memory, one feeding the next, and puts the board back
 * afterwards. Around each step the trace, attribute stores, console and PCD writes are cut at
 * marks taken just before it, and the new entries become conditions and notes. The last step that
 * wrote a byte is its decider. The scenario functions choose the moment of a replay by hooking a
 * run, and Json and Text present the outcome.
 */
#include "Analysis/Explain.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"
#include "Library/CpuPresence/HsioExpanderRegisters.h"
#include "Run/GuardedOptionRead.h"
#include "Scenario/ScenarioValues.h"
#include "Text/FirmwareText.h"
#include "Views/BootReport.h"
#include "Views/ModuleReports.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Everything a replayed step may change that can be put back: what the board saves (its
// books and each module's state) and the image's own pipeline state.
class BoardSnapshot {
 public:
  // The bytes are copied at construction, so a snapshot has to be made before the step it is meant
  // to undo. It keeps raw addresses into the image and is good only while that image stays loaded.
  BoardSnapshot(Board &B, Image &I) : mBoard(B) {
    // The CorrEccSmi default record and the cached platform ID.
    for (const auto &[Name, Size] :
         {std::pair<const char *, size_t>{image::kCorrEccSmiDefault.Name, sizeof(STATIC_DEFAULT)},
          {image::kPlatformId.Name, sizeof(UINT16)}}) {
      auto *Address = reinterpret_cast<uint8_t *>(I.Symbol(Name));
      mGlobals.push_back({Address, std::vector<uint8_t>(Address, Address + Size)});
    }
  }

  // Snapshots nest: ReplayStep uses one to undo only its trial run, while ReplayRead holds an
  // older one that undoes the whole replay.
  void Restore() const {
    mBoard.Restore();
    for (const auto &[Address, Bytes] : mGlobals) std::memcpy(Address, Bytes.data(), Bytes.size());
  }

 private:
  Board::Saved mBoard;
  std::vector<std::pair<uint8_t *, std::vector<uint8_t>>> mGlobals;
};

std::string Quoted(const std::string &Text) { return "\"" + Text + "\""; }

// An attribute's bytes as people read them: a string quoted, anything else in hex.
std::string AttributeShown(const std::vector<uint8_t> &Bytes) {
  // AttributeValueJson gives either a string or an object with a "hex" member; the lookup below
  // depends on there being no third form.
  json Value = AttributeValueJson(Bytes);
  if (Value.is_string()) return Quoted(Value.get<std::string>());
  std::string Hex = Value["hex"].get<std::string>();
  return Hex.empty() ? "(no bytes)" : Hex;
}

// Both ranges are half open, so touching ends do not overlap: a record at 2 of size 2 misses a
// range starting at 4. The last test rejects an empty record, which would otherwise match inside
// the range, and one whose end wraps past 64 bits.
bool Overlaps(uint64_t Offset, uint64_t Size, const ExplainRange &Range) {
  return Offset < Range.Offset + Range.Size && Range.Offset < Offset + Size && Offset + Size > Offset;
}

// Lists the value's bytes in memory order, lowest first: 0x0102 with size 2 gives 02 then 01. It
// stops at eight bytes because a shift by 64 or more is undefined; RecordText still prints the
// record's full size.
std::string ValueText(uint64_t Value, uint64_t Size) {
  std::vector<uint8_t> Bytes;
  for (uint64_t Byte = 0; Byte < Size && Byte < 8; Byte++) Bytes.push_back(static_cast<uint8_t>(Value >> (8 * Byte)));
  return HexBytes(Bytes.data(), Bytes.size());
}

std::string RecordText(uint64_t Offset, uint64_t Size, uint64_t Value) {
  return "[" + std::to_string(Offset) + "] = " + ValueText(Value, Size) +
         (Size == 1 ? "" : " (" + std::to_string(Size) + " bytes)");
}

std::string PcdName(const PcdKey &Key) { return GuidToString(Key.TokenSpace) + ":" + std::to_string(Key.Token); }

// A note about the step as a whole, about no bytes in particular.
ExplainNote GeneralNote(std::string Text) { return {std::move(Text), 0, 0, false, {}}; }

// An empty Wrote list counts as nothing written.
bool WroteAny(const ExplainStep &Step) {
  for (bool Byte : Step.Wrote) {
    if (Byte) return true;
  }
  return false;
}

std::string Joined(const std::vector<ExplainCondition> &Conditions) {
  std::string Text;
  for (const ExplainCondition &C : Conditions) Text += (Text.empty() ? "" : ", ") + C.Text();
  return Text;
}

// Adds C unless the list already says the same; a read that asked for a larger buffer is
// replaced by the read that followed it.
void AddCondition(std::vector<ExplainCondition> &List, ExplainCondition C) {
  for (ExplainCondition &Known : List) {
    if (Known.From != C.From || Known.Name != C.Name) continue;
    // Only an identical outcome is dropped. The same name with another value is not a duplicate:
    // the search goes on and the condition is normally appended, so a value that changed during
    // the step is shown both times.
    if (Known.Value == C.Value && Known.Failed == C.Failed) return;
    if (Known.Failed && Known.Value == "EFI_BUFFER_TOO_SMALL") {
      // The replacement keeps the place of the first attempt, so the order of the list still tells
      // when the step first asked. This works only if conditions arrive in time order, the probe
      // before the read that follows it.
      Known = std::move(C);
      return;
    }
  }
  List.push_back(std::move(C));
}

// Describes every call as a read, so SetAttribute calls have to be filtered out by the caller, as
// RecordStepConditions does. A failed call carries its status name as the value, which
// AddCondition looks at to recognise a probe for the buffer size.
ExplainCondition AttributeCondition(const AttributeCall &Call) {
  ExplainCondition C;
  C.From = Call.Member == "GetAttributeBuffer" ? ExplainCondition::Source::SecondaryAttribute
                                               : ExplainCondition::Source::Attribute;
  C.Name = Call.Name;
  if (EFI_ERROR(Call.Status)) {
    C.Failed = true;
    C.Value = StatusName(Call.Status);
  } else {
    C.Value = AttributeShown(Call.Data);
  }
  return C;
}

// Conditions are gathered source by source, attributes first, then the expander, then PCDs and
// MSRs. The clock is kept beside each one so that RecordStepConditions can sort them back into the
// order in which they happened.
struct TimedCondition {
  uint64_t Clock;
  ExplainCondition Condition;
};

// The expander read transactions among the trace's entries from First on, as the CPU
// presence library makes them: each begins with a read of IOXCFG1 and ends with the read
// of the data register, which holds a fresh dword only when the last status read showed
// the data move done.
void ExpanderConditions(const Trace &Events, size_t First, std::vector<TimedCondition> &Out) {
  // Each register stays empty until the trace shows it accessed, so a transaction that broke off
  // early can be told from one that accessed a register holding zero.
  struct Transaction {
    uint64_t Clock = 0;
    std::optional<uint8_t> Low, High, Status;
  };
  std::optional<Transaction> Open;
  // Closes the open transaction and turns it into one condition; Open must hold a value. No Data
  // means that the read never produced a fresh dword.
  auto Finish = [&](std::optional<uint32_t> Data) {
    ExplainCondition C;
    C.From = ExplainCondition::Source::Expander;
    const bool Addressed = Open->Low.has_value() && Open->High.has_value();
    // The low seven bits of the high byte and the whole low byte form the dword's address: high
    // 0x86 and low 0x10 give 0x0610.
    const uint16_t Dword = Addressed ? static_cast<uint16_t>(((*Open->High & 0x7F) << 8) | *Open->Low) : 0;
    // The expander is read a dword at a time, so the port's low two bits pick the byte within it.
    // For lane 2 the shift is 16, and 0x00AB0000 yields 0xAB.
    constexpr uint16_t kPresenceLane = HSIOX_CPU_PRESENCE_PORT & 0x3;
    if (Addressed && Dword == (HSIOX_CPU_PRESENCE_PORT & 0x7FFC)) {
      // GetCpuPresence: the byte's socket bits, or every socket empty when the read failed.
      C.Name = "Is3rd4thCPU";
      // Starting from all mask bits set makes a timeout read as empty sockets. That is a value the
      // firmware goes on to act on, so the condition keeps it as an answer and is not marked as
      // failed.
      uint8_t Presence = CPU_PRESENCE_MASK;
      if (Data.has_value()) {
        const uint8_t Byte = static_cast<uint8_t>(*Data >> (8 * kPresenceLane));
        Presence = Byte & CPU_PRESENCE_MASK;
        C.Detail = "expander presence byte " + HexString(Byte);
      } else {
        C.Detail = "the expander read timed out: every socket reads empty";
      }
      // The presence bits are active low: TRUE needs every bit of CPU_PRESENCE_3RD_4TH to be
      // clear.
      C.Value = (Presence & CPU_PRESENCE_3RD_4TH) == 0 ? "TRUE" : "FALSE";
    } else if (Data.has_value()) {
      C.Name = "HSIO expander dword " + HexString(Dword);
      C.Value = HexString(*Data);
    } else {
      C.Name = "HSIO expander read";
      C.Value = "timed out";
      C.Failed = true;
    }
    // The condition is dated by the transaction's first access, not its last, so it sorts to where
    // the read began.
    Out.push_back({Open->Clock, std::move(C)});
    Open.reset();
  };
  const std::vector<TraceEntry> &Entries = Events.Entries();
  for (size_t Index = First; Index < Entries.size(); Index++) {
    const TraceEntry &E = Entries[Index];
    const bool Read = E.Kind == TraceKind::IoRead, Write = E.Kind == TraceKind::IoWrite;
    if (!Read && !Write) continue;
    if (Read && E.Address == HSIOX_IOXCFG1_PORT) {
      // A new start while a transaction is open means that the earlier one never reached the data
      // register, so it is recorded as timed out before its state is replaced.
      if (Open.has_value()) Finish(std::nullopt);
      Open.emplace();
      Open->Clock = E.Clock;
      continue;
    }
    // Accesses outside a transaction, such as port traffic of other code, are passed over.
    if (!Open.has_value()) continue;
    if (Write && E.Address == HSIOX_ADDRESS_LOW_PORT) Open->Low = static_cast<uint8_t>(E.Value);
    if (Write && E.Address == HSIOX_ADDRESS_HIGH_PORT) Open->High = static_cast<uint8_t>(E.Value);
    if (Read && E.Address == HSIOX_CONTROL_STATUS_PORT) Open->Status = static_cast<uint8_t>(E.Value);
    if (Read && E.Address == HSIOX_DATA_PORT) {
      constexpr uint8_t kDone = 0x10, kBusy = 0x01;
      // Done must be set and busy clear: status 0x10 is fresh, while 0x11, 0x01 and 0x00 are not.
      // Each status read overwrites the one before, so only the last one before the data read
      // counts.
      const bool Fresh = Open->Status.has_value() && (*Open->Status & (kDone | kBusy)) == kDone;
      Finish(Fresh ? std::optional<uint32_t>(static_cast<uint32_t>(E.Value)) : std::nullopt);
    }
  }
  // The trace may end inside a transaction, for instance when the step gave up waiting; it still
  // has to appear among the reasons.
  if (Open.has_value()) Finish(std::nullopt);
}

// The image's symbol at Address, among Names; "" when none.
std::string SymbolNamed(Image &I, uint64_t Address, std::initializer_list<const char *> Names) {
  // A name that the image does not have throws ImageError. That is swallowed here so that the
  // remaining names are still tried.
  for (const char *Name : Names) {
    try {
      if (I.Symbol(Name) == Address) return Name;
    } catch (const ImageError &) {
    }
  }
  return std::string();
}

// The token space a PCD call named: one of the image's own GUIDs, or board memory.
std::string TokenSpaceName(Board &B, Image &I, uint64_t Address) {
  if (!SymbolNamed(I, Address,
                   {"gBoardPcdTokenSpaceGuid", "gBoardIdPcdTokenSpaceGuid", "gDmaProtectionPcdTokenSpaceGuid",
                    "gBiosBootModePcdTokenSpaceGuid"})
           .empty()) {
    return GuidToString(*reinterpret_cast<const EFI_GUID *>(Address));
  }
  // The address came from the firmware's own call, so it is dereferenced only when it is a known
  // image GUID or when a whole GUID lies in board memory. Anything else is printed as a number and
  // never followed.
  if (Address != 0 && B.Memory().Contains(Address, sizeof(EFI_GUID))) {
    return GuidToString(*reinterpret_cast<const EFI_GUID *>(Address));
  }
  return Address == 0 ? "NULL" : HexString(Address);
}

// PCD and MSR reads among the trace's entries from First on, and an attribute service
// that could not be found (a read of it that was never made).
void PcdAndMsrConditions(Board &B, Image &I, size_t First, std::vector<TimedCondition> &Out) {
  const Trace &Events = B.Events();
  const std::vector<TraceEntry> &Entries = Events.Entries();
  for (size_t Index = First; Index < Entries.size(); Index++) {
    const TraceEntry &E = Entries[Index];
    ExplainCondition C;
    if (E.Kind == TraceKind::Msr && E.Address == MsrIa32ApicBase) {
      continue;  // the debug library's processor check before each log window write
    }
    if (E.Kind == TraceKind::Service && Events.Name(E) == "LocateProtocol") {
      const TraceCall *Call = Events.CallOf(E);
      // Only a finished lookup that failed is a reason in itself. One that succeeded shows through
      // the attribute calls made afterwards.
      if (Call == nullptr || !Call->Returned || Call->Arguments.empty() || !EFI_ERROR(Call->Result)) continue;
      std::string Service = SymbolNamed(I, Call->Arguments[0],
                                        {"gAttributeServiceProtocolGuid", "gSecondaryAttributeServiceProtocolGuid"});
      if (Service.empty()) continue;
      C.From = ExplainCondition::Source::Protocol;
      C.Name = Service == "gAttributeServiceProtocolGuid" ? "the attribute service" : "the secondary attribute service";
      C.Value = "not found (" + StatusName(Call->Result) + ")";
      C.Failed = true;
    } else if (E.Kind == TraceKind::Msr) {
      C.From = ExplainCondition::Source::Msr;
      C.Name = "MSR " + HexString(E.Address);
      C.Value = HexString(E.Value);
    } else if (E.Kind == TraceKind::Protocol && Events.Name(E).rfind("PcdProtocol.Get", 0) == 0) {
      const TraceCall *Call = Events.CallOf(E);
      // The token space and the token number are the first two arguments, and both are needed for
      // the name. A call that never returned has no value to report.
      if (Call == nullptr || !Call->Returned || Call->Arguments.size() < 2) continue;
      C.From = ExplainCondition::Source::Pcd;
      C.Name = "PCD " + TokenSpaceName(B, I, Call->Arguments[0]) + ":" + std::to_string(Call->Arguments[1]);
      C.Value = std::to_string(Call->Result);
    } else {
      continue;
    }
    Out.push_back({E.Clock, std::move(C)});
  }
}

// Looks at the primary service only and returns the last call, so that a retry after a failed
// attempt is the one judged. The result is null when the step never asked, and it points into
// Step.AttributeCalls, so it lasts only while that list is unchanged.
const AttributeCall *LastCallFor(const ExplainStep &Step, const std::string &Attribute) {
  const AttributeCall *Last = nullptr;
  for (const AttributeCall &Call : Step.AttributeCalls) {
    if (Call.Member == "GetAttribute" && Call.Name == Attribute) Last = &Call;
  }
  return Last;
}

void ExplainStaticDefaults(Image &I, const NamespaceInfo &Info, const ExplainRange &Range,
                           const STATIC_DEFAULT &RuleRecordBefore, ExplainStep &Step) {
  const auto *Tables = image::Find(I, image::kStaticDefaultTable);
  // The table's own record and this live copy are separate. The rule changes the live copy, and
  // the notes below compare the two.
  const STATIC_DEFAULT *Live = image::Find(I, image::kCorrEccSmiDefault);
  for (size_t Table = 0; Table < STATIC_DEFAULT_NAMESPACE_COUNT; Table++) {
    if (!GuidEqual(*Tables[Table].Guid, Info.Guid)) continue;
    for (size_t Index = 0; Index < Tables[Table].Count; Index++) {
      const STATIC_DEFAULT &Record = Tables[Table].Records[Index];
      if (!Overlaps(Record.Offset, Record.Size, Range)) continue;
      // Ordinary records are noted as applied, with their table values. The one at the CorrEccSmi
      // offset also labels the whole step with the rule's name, but only when the explained range
      // touches that record.
      if (Record.Offset != CORR_ECC_SMI_DEFAULT_OFFSET) {
        Step.Notes.push_back({"static default " + RecordText(Record.Offset, Record.Size, Record.Value),
                              Record.Offset,
                              Record.Size,
                              true,
                              {}});
        continue;
      }
      // The record that follows CorrEccSmi: the live copy holds what is written.
      Step.Rule = "CorrEccSmi";
      const AttributeCall *CorrEccSmi = LastCallFor(Step, "CorrEccSmi");
      std::string Read = CorrEccSmi == nullptr           ? "is not read (no attribute service answered)"
                         : EFI_ERROR(CorrEccSmi->Status) ? "cannot be read (" + StatusName(CorrEccSmi->Status) + ")"
                                                         : "reads " + AttributeShown(CorrEccSmi->Data);
      std::string Note =
          "CorrEccSmi rule: CorrEccSmi " + Read + "; the default record holds " + ValueText(Live->Value, Live->Size);
      // RuleRecordBefore is taken after the trial run was undone, so a difference here comes from
      // the real run alone. With a table value of 1, going from 1 to 0 means that this read set
      // it; 0 both before and after means that an earlier read did.
      if (Live->Value != RuleRecordBefore.Value) {
        Note += " (set by this read; it stays for every later read)";
      } else if (Live->Value != Record.Value) {
        Note += " (since an earlier read saw CorrEccSmi \"Disabled\")";
      }
      Step.Notes.push_back({Note, Live->Offset, Live->Size, true, {"CorrEccSmi"}});
    }
  }
}

// Works from the board's configuration and the map's rules, not from what the step was seen to
// write. The notes therefore say what each record should do, while Wrote says which bytes were
// written.
void ExplainPlatformMap(Board &B, const NamespaceInfo &Info, const ExplainRange &Range, ExplainStep &Step) {
  const auto &Overrides = B.Config().Overrides;
  if (!Overrides.has_value()) {
    Step.Notes.push_back(GeneralNote("no static-override protocol: no overrides"));
    return;
  }
  if (EFI_ERROR(Overrides->Status)) {
    Step.Notes.push_back(
        GeneralNote("the static-override protocol answers " + StatusName(Overrides->Status) + ": no overrides"));
    return;
  }
  for (const StaticOverrideEntry &Entry : Overrides->Map) {
    if (!GuidEqual(Entry.Namespace, Info.Guid)) continue;
    for (const STATIC_DEFAULT &Record : Entry.Records) {
      if (!Overlaps(Record.Offset, Record.Size, Range)) continue;
      // The size is compared with the room left instead of adding it to the offset, which could
      // wrap. In a namespace of 100 bytes, a record at 98 of size 4 has room for 2 and is skipped.
      // Fits also becomes the note's Applied flag, so a skipped record is never given as a byte's
      // reason.
      bool Fits = Record.Size <= 8 && Record.Offset <= Info.Size && Record.Size <= Info.Size - Record.Offset;
      Step.Notes.push_back({"platform override " + RecordText(Record.Offset, Record.Size, Record.Value) +
                                (Fits ? "" : ": skipped, outside the namespace"),
                            Record.Offset,
                            Record.Size,
                            Fits,
                            {}});
    }
    return;  // only the first entry for the namespace counts
  }
}

// The attribute map's entries as the pass read their attributes (each named entry's read,
// retried once at most), then the rules after the list from what was read after it.
void ExplainAttributeMap(Image &I, const NamespaceInfo &Info, const ExplainRange &Range, ExplainStep &Step) {
  const auto *Maps = image::Find(I, image::kNamespaceAttributeMap);
  const NAMESPACE_ATTRIBUTE_MAP_ENTRY *Map = nullptr;
  for (size_t Index = 0; Index < ATTRIBUTE_MAP_NAMESPACE_COUNT; Index++) {
    // There is no break, so the last map with the namespace's GUID would win, unlike the platform
    // overrides, where the first entry counts.
    if (GuidEqual(*Maps[Index].Guid, Info.Guid)) Map = &Maps[Index];
  }
  if (Map == nullptr) {
    Step.Notes.push_back(GeneralNote("no attribute map for this namespace"));
    return;
  }
  std::vector<const AttributeCall *> Reads;
  for (const AttributeCall &Call : Step.AttributeCalls) {
    if (Call.Member == "GetAttribute") Reads.push_back(&Call);
  }
  // Next walks the recorded reads in step with the map's entries. Whatever lies beyond it when the
  // list is done was read by the rules that follow.
  size_t Next = 0;
  std::string Attribute;
  const AttributeCall *Current = nullptr;
  for (size_t Index = 0; Index < Map->Count; Index++) {
    const ATTRIBUTE_MAP_ENTRY &Entry = Map->Entries[Index];
    // An entry without a name belongs to the attribute named above it and shares that read. A
    // named entry takes all consecutive reads of its name and keeps the last: for reads A (too
    // small), A (success), B, the cursor moves from 0 to 2 and Current is the second A.
    if (Entry.AttributeName != nullptr) {
      Attribute = Ucs2ToAscii(Entry.AttributeName);
      Current = nullptr;
      while (Next < Reads.size() && Reads[Next]->Name == Attribute) Current = Reads[Next++];
      if (Current == nullptr) {
        Step.Notes.push_back({"attribute " + Attribute +
                                  " is not read (no attribute service answered): the rest of "
                                  "the list and the rules do not run",
                              0,
                              0,
                              false,
                              {Attribute}});
        return;
      }
      if (EFI_ERROR(Current->Status)) {
        Step.Notes.push_back({"attribute " + Attribute + " cannot be read (" + StatusName(Current->Status) +
                                  "): the rest of the list and the rules do not run",
                              0,
                              0,
                              false,
                              {Attribute}});
        return;
      }
    }
    // The range is tested only after the entry's reads have been taken. Skipping entries outside
    // the range any earlier would leave the cursor behind and match later attributes with the
    // wrong calls.
    if (Current == nullptr || !Overlaps(Entry.Offset, Entry.Size, Range)) continue;
    const std::string Value = Ucs2ToAscii(Entry.ValueName);
    // The attribute's bytes are compared as text with the entry's value name. Entries that do not
    // match are still noted, but as not applied, so the output shows the alternatives without
    // crediting a byte to them.
    const bool Applies = Ucs2BytesToAscii(Current->Data.data(), Current->Data.size()) == Value;
    std::string Text =
        Applies ? Attribute + " = " + Quoted(Value) + " -> " + RecordText(Entry.Offset, Entry.Size, Entry.Value)
                : Attribute + " = " + AttributeShown(Current->Data) + ": the entry for " + Quoted(Value) +
                      " does not apply";
    Step.Notes.push_back({Text, Entry.Offset, Entry.Size, Applies, {Attribute}});
  }
  // The DMA-protection rule is the one writer of bytes 2 and 8 of SocketIioConfig here; its
  // reasons are what the pass read after the list.
  if (std::string(Info.Name) != "SocketIioConfig") return;
  // Here the list has run to its end, since both early exits above return. PCD conditions are
  // collected first and then the attribute reads after Next, so this text is grouped by source and
  // not strictly by time.
  std::vector<ExplainCondition> Rule;
  std::vector<std::string> Attributes;
  for (const ExplainCondition &C : Step.Conditions) {
    if (C.From == ExplainCondition::Source::Pcd) AddCondition(Rule, C);
  }
  for (size_t Index = Next; Index < Reads.size(); Index++) {
    AddCondition(Rule, AttributeCondition(*Reads[Index]));
    if (std::find(Attributes.begin(), Attributes.end(), Reads[Index]->Name) == Attributes.end()) {
      Attributes.push_back(Reads[Index]->Name);
    }
  }
  // The step is named after the rule only when it wrote something in the range and nothing other
  // than bytes 2 and 8. If bytes 1 and 2 were both written, the map had a part in it and the label
  // stays off.
  bool RuleBytesOnly = WroteAny(Step);
  for (size_t Byte = 0; Byte < Range.Size; Byte++) {
    uint64_t Offset = Range.Offset + Byte;
    if (Step.Wrote[Byte] && Offset != 2 && Offset != 8) RuleBytesOnly = false;
  }
  if (RuleBytesOnly) Step.Rule = "DMA protection";
  // These notes come after the list's own, so ReasonFor prefers them for the same byte. The
  // overlap test also keeps the subtraction from going below zero: for a range starting at 6,
  // offset 8 is index 2.
  for (uint64_t Offset : {uint64_t{2}, uint64_t{8}}) {
    if (!Overlaps(Offset, 1, Range)) continue;
    const size_t Byte = static_cast<size_t>(Offset - Range.Offset);
    Step.Notes.push_back({"DMA-protection rule (" + Joined(Rule) + ") -> " + RecordText(Offset, 1, Step.After[Byte]),
                          Offset, 1, Step.Wrote[Byte], Attributes});
  }
}

// Carriage returns and empty lines are dropped, and a last line without a newline is kept:
// "a\r\n\r\nb" gives "a" and "b".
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

// What COM1 carries or will carry from byte Offset on, and how much that is.
std::string Com1Text(Board &B, size_t Offset) {
  Uart16550 *Com1 = DebugOutputDevicesOf(B).Com1;
  return Com1 == nullptr ? std::string() : Com1->Console(Offset);
}

// The size taken before a step serves as the offset for Com1Text after it. A board without COM1
// gives 0 here and no text there, so the pair still agrees.
size_t Com1Size(Board &B) {
  Uart16550 *Com1 = DebugOutputDevicesOf(B).Com1;
  return Com1 == nullptr ? 0 : Com1->ConsoleSize();
}

}  // namespace

// These strings are the "source" values in the JSON output, so changing one changes what readers
// of that output see.
const char *ConditionSourceName(ExplainCondition::Source From) {
  switch (From) {
    case ExplainCondition::Source::Attribute: return "attribute";
    case ExplainCondition::Source::SecondaryAttribute: return "secondaryAttribute";
    case ExplainCondition::Source::Expander: return "expander";
    case ExplainCondition::Source::Pcd: return "pcd";
    case ExplainCondition::Source::Msr: return "msr";
    case ExplainCondition::Source::Protocol: return "protocol";
  }
  return "?";
}

// A success reads as "name = value" and a failure as "name: status". The service is named only for
// the secondary one, because both can hold an attribute of the same name.
std::string ExplainCondition::Text() const {
  std::string Shown = Name;
  if (From == Source::SecondaryAttribute) Shown += " (secondary service)";
  Shown += (Failed ? ": " : " = ") + Value;
  if (!Detail.empty()) Shown += " (" + Detail + ")";
  return Shown;
}

json ExplainCondition::Json() const {
  json Out = {{"source", ConditionSourceName(From)}, {"name", Name}, {"value", Value}, {"failed", Failed}};
  if (!Detail.empty()) Out["detail"] = Detail;
  return Out;
}

// Matches on the name alone, so failed reads, writes and calls to the secondary service count as
// well.
bool ExplainStep::AskedFor(const std::string &Attribute) const {
  for (const AttributeCall &Call : AttributeCalls) {
    if (Call.Name == Attribute) return true;
  }
  return false;
}

// The last applied note that covers the byte wins, as a later record overwrites an earlier one:
// with notes for bytes 4 to 5 and then for byte 5, byte 5 gets the second. General notes have size
// 0 and never match. Handlers get no notes, so their reason is the list of everything they read.
std::string ExplainStep::ReasonFor(uint64_t Offset) const {
  const ExplainNote *Found = nullptr;
  for (const ExplainNote &Note : Notes) {
    if (Note.Applied && Offset >= Note.Offset && Offset - Note.Offset < Note.Size) Found = &Note;
  }
  if (Found != nullptr) return Found->Text;
  std::string Text = Joined(Conditions);
  return Text.empty() ? "it read no attribute, PCD, MSR or expander byte" : Text;
}

// The Whole flag set here changes the form of Text: only bytes that differ from the HOB are
// listed, not each step.
ExplainRange WholeNamespace(const std::string &Namespace) {
  const NamespaceInfo *Info = FindNamespace(Namespace);
  if (Info == nullptr) throw ScenarioError("unknown namespace \"" + Namespace + "\"");
  return {Info->Name, 0, Info->Size, true};
}

ExplainRange ParseExplainRange(const std::string &Text) {
  std::vector<std::string> Parts;
  std::stringstream Stream(Text);
  for (std::string Part; std::getline(Stream, Part, ':');) Parts.push_back(Part);
  // getline yields no empty part after a final colon, so "NAME:" splits into one part just like
  // "NAME". Searching the text for a colon tells them apart and rejects the first.
  if (Parts.empty() || Parts.size() > 3 || (Parts.size() == 1 && Text.find(':') != std::string::npos)) {
    throw ScenarioError("--explain: expected NAMESPACE[:OFFSET[:SIZE]], not \"" + Text + "\"");
  }
  const NamespaceInfo *Info = FindNamespace(Parts[0]);
  if (Info == nullptr) {
    std::vector<std::string> Names;
    for (const NamespaceInfo &Known : SetupNamespaces()) Names.push_back(Known.Name);
    throw ScenarioError("--explain: unknown namespace \"" + Parts[0] + "\"" + DidYouMean(Parts[0], Names));
  }
  if (Parts.size() == 1) return WholeNamespace(Info->Name);
  // An offset without a size means a single byte.
  ExplainRange Range{Info->Name, ScenarioNumber(json(Parts[1]), "--explain offset"), 1};
  if (Parts.size() == 3) Range.Size = ScenarioNumber(json(Parts[2]), "--explain size");
  // Each message blames the number that is wrong.
  const std::string Named = "--explain " + Text + ": ";
  const std::string Bytes = std::string(Info->Name) + " is " + std::to_string(Info->Size) + " bytes";
  // The offset has to be checked first, because the size check subtracts it from the namespace's
  // size. For 64 bytes and offset 60, size 8 is refused because only 4 remain.
  if (Range.Offset >= Info->Size) {
    throw ScenarioError(Named + "offset " + Parts[1] + " is past the end (" + Bytes + ")");
  }
  if (Range.Size == 0) throw ScenarioError(Named + "size 0: a range holds at least one byte");
  if (Range.Size > Info->Size - Range.Offset) {
    throw ScenarioError(Named + "size " + Parts[2] + " runs past the end (" + Bytes + ", " +
                        std::to_string(Info->Size - Range.Offset) + " from offset " + std::to_string(Range.Offset) +
                        ")");
  }
  return Range;
}

// Works out from the configuration what the namespace's HOB supplies, always at the namespace's
// full size. Bytes that the HOB does not give are zero, and so is everything when the namespace is
// not configured at all.
std::vector<uint8_t> NamespaceHobBytes(const BoardConfig &Config, const std::string &Namespace) {
  const NamespaceInfo *Info = FindNamespace(Namespace);
  if (Info == nullptr) throw ScenarioError("unknown namespace \"" + Namespace + "\"");
  std::vector<uint8_t> Data(Info->Size, 0);
  auto It = Config.Namespaces.find(Info->Name);
  if (It != Config.Namespaces.end() && It->second.Missing) {
    // The board lays the extra HOBs after its own: the first with the GUID stands in.
    for (const GuidHobConfig &Hob : Config.Hobs) {
      if (!GuidEqual(Hob.Guid, Info->Guid)) continue;
      // Only as much as both sides hold is copied: a longer HOB is cut off and a shorter one
      // leaves zeros behind it.
      std::copy_n(Hob.Data.begin(), std::min<size_t>(Hob.Data.size(), Data.size()), Data.begin());
      break;
    }
    return Data;
  }
  if (It == Config.Namespaces.end()) return Data;
  // Runs are laid down in the container's order, so where two overlap the later one stands. Parts
  // past the end of the namespace are dropped.
  for (const auto &[Offset, Bytes] : It->second.Bytes) {
    for (size_t Index = 0; Index < Bytes.size() && Offset + Index < Data.size(); Index++)
      Data[Offset + Index] = Bytes[Index];
  }
  // A short HOB ends at its Length, so bytes configured beyond it are cleared again: with length 4
  // in a namespace of 10, bytes 4 to 9 are zero. This must come after the runs are laid down.
  if (It->second.Length.has_value() && *It->second.Length < Data.size()) {
    std::fill(Data.begin() + static_cast<std::ptrdiff_t>(*It->second.Length), Data.end(), 0);
  }
  return Data;
}

// Flattens the image's maps into rows that each carry their attribute's name, although the image
// gives it only on the first entry of a group. The name starts empty for each map, so it cannot
// leak into the next one. A map for an unknown namespace is listed by its GUID.
std::vector<AttributeMapEntry> AttributeMapEntries(Image &I) {
  const auto *Maps = image::Find(I, image::kNamespaceAttributeMap);
  std::vector<AttributeMapEntry> Entries;
  for (size_t Index = 0; Index < ATTRIBUTE_MAP_NAMESPACE_COUNT; Index++) {
    const NamespaceInfo *Info = FindNamespace(*Maps[Index].Guid);
    std::string Attribute;
    for (size_t Entry = 0; Entry < Maps[Index].Count; Entry++) {
      const ATTRIBUTE_MAP_ENTRY &E = Maps[Index].Entries[Entry];
      if (E.AttributeName != nullptr) Attribute = Ucs2ToAscii(E.AttributeName);
      Entries.push_back({Info != nullptr ? Info->Name : GuidToString(*Maps[Index].Guid), Attribute,
                         Ucs2ToAscii(E.ValueName), E.Offset, E.Size, E.Value});
    }
  }
  return Entries;
}

namespace {

// One call a replay makes: a pass or a rule handler, by name.
struct ReplayCall {
  std::string Name;
  // "pass" or "handler". Besides going into the JSON, it decides in Text whether the conditions
  // and console lines are printed under the step.
  const char *Kind;
};

// The overlay's steps in the image's own order: the three passes, then the handler table.
std::vector<ReplayCall> ReplayCalls(Image &I) {
  // The order matters to the result: each step works on the bytes the ones before it left, and the
  // last to write a byte is named as its decider.
  std::vector<ReplayCall> Calls = {{image::kApplyStaticDefaults, "pass"},
                                   {image::kGetPlatformMap, "pass"},
                                   {image::kApplyAttributeMap, "pass"}};
  const auto *Handlers = image::Find(I, image::kOverlayRuleHandlers);
  for (size_t Handler = 0; Handler < OVERLAY_RULE_HANDLER_COUNT; Handler++) {
    Calls.push_back({Handlers[Handler].Name, "handler"});
  }
  return Calls;
}

// Board memory for the replay's GUID and two copies of the largest namespace, made once.
void PrepareScratch(Board &B, ReplayScratch &Scratch) {
  // The GUID pointer doubles as the sign that the buffers exist. They are memory of one board, so
  // a scratch must not be carried over to another.
  if (Scratch.Guid != nullptr) return;
  // Sizing for the largest namespace lets one scratch serve replays of different namespaces in
  // turn.
  uint64_t Largest = 0;
  for (const NamespaceInfo &Known : SetupNamespaces()) Largest = std::max(Largest, Known.Size);
  Scratch.Guid = B.FirmwareNew<EFI_GUID>();
  Scratch.Work = static_cast<uint8_t *>(B.FirmwareAllocate(Largest));
  Scratch.Poisoned = static_cast<uint8_t *>(B.FirmwareAllocate(Largest));
}

// The platform map pass takes the image's callback as a third argument; the other steps take only
// the GUID and the data. An empty return means that the image halted during the call.
std::optional<uint64_t> RunReplayCall(Board &B, Image &I, const ReplayCall &C, EFI_GUID *Guid, uint8_t *Data,
                                      uint64_t Callback) {
  uint64_t GuidArgument = reinterpret_cast<uint64_t>(Guid);
  uint64_t DataArgument = reinterpret_cast<uint64_t>(Data);
  return C.Name == image::kGetPlatformMap ? B.CallImage(I, C.Name, {GuidArgument, DataArgument, Callback})
                                          : B.CallImage(I, C.Name, {GuidArgument, DataArgument});
}

// Where the board's records stood before a step, so that what the step added can be told.
struct StepMarks {
  // Has to be made after the trial run is undone and right before the real one. Made earlier, its
  // counts would let in records that do not belong to the step.
  explicit StepMarks(Board &B)
      : Primary(PrimaryAttributes(B)),
        Secondary(SecondaryAttributes(B)),
        Trace(B.Events().Entries().size()),
        Console(Com1Size(B)),
        Pcds(B.Pcds().Writes().size()),
        PrimaryWrites(Primary != nullptr ? Primary->Writes.size() : 0),
        PrimaryCalls(Primary != nullptr ? Primary->Calls.size() : 0),
        SecondaryCalls(Secondary != nullptr ? Secondary->Calls.size() : 0) {}
  // The two stores must stay declared before the counts, because members are initialised in
  // declaration order and the counts are taken through these pointers. A store is null when the
  // board lacks that service, and its counts are then zero.
  AttributeStore *Primary;
  AttributeStore *Secondary;
  size_t Trace;
  size_t Console;
  size_t Pcds;
  size_t PrimaryWrites;
  size_t PrimaryCalls;
  size_t SecondaryCalls;
};

// The service and protocol calls the step made, with their details.
void RecordStepCalls(Board &B, const StepMarks &Marks, ExplainStep &Step) {
  const auto &Entries = B.Events().Entries();
  for (size_t Entry = Marks.Trace; Entry < Entries.size(); Entry++) {
    // Port, MSR and other accesses that are not calls are left out here; those that matter as
    // reasons are picked up by RecordStepConditions.
    if (IsCall(Entries[Entry].Kind)) {
      std::string Call(B.Events().Name(Entries[Entry]));
      if (Entries[Entry].Detail != 0) Call.append(" ").append(B.Events().Detail(Entries[Entry]));
      Step.Calls.push_back(std::move(Call));
    }
  }
}

// What the step read, in the order it read it: both services' calls, the expander, PCDs
// and MSRs, by the board's clock.
void RecordStepConditions(Board &B, Image &I, const StepMarks &Marks, ExplainStep &Step) {
  if (Marks.Primary != nullptr) {
    Step.AttributeCalls.assign(Marks.Primary->Calls.begin() + Marks.PrimaryCalls, Marks.Primary->Calls.end());
  }
  if (Marks.Secondary != nullptr) {
    Step.AttributeCalls.insert(Step.AttributeCalls.end(), Marks.Secondary->Calls.begin() + Marks.SecondaryCalls,
                               Marks.Secondary->Calls.end());
  }
  // Each store's calls are in order already, but the two lists have to be interleaved. A stable
  // sort keeps the primary service's call first when both have the same clock.
  std::stable_sort(Step.AttributeCalls.begin(), Step.AttributeCalls.end(),
                   [](const AttributeCall &Left, const AttributeCall &Right) { return Left.Clock < Right.Clock; });
  std::vector<TimedCondition> Seen;
  for (const AttributeCall &Call : Step.AttributeCalls) {
    // A write is an outcome and not a reason, so it is left out of the conditions. It stays in
    // AttributeCalls, where AskedFor still finds it.
    if (Call.Member != "SetAttribute") Seen.push_back({Call.Clock, AttributeCondition(Call)});
  }
  ExpanderConditions(B.Events(), Marks.Trace, Seen);
  PcdAndMsrConditions(B, I, Marks.Trace, Seen);
  std::stable_sort(Seen.begin(), Seen.end(),
                   [](const TimedCondition &Left, const TimedCondition &Right) { return Left.Clock < Right.Clock; });
  // AddCondition runs only after the sort, since it replaces a too-small attempt by the read that
  // came later.
  for (TimedCondition &T : Seen) AddCondition(Step.Conditions, std::move(T.Condition));
}

// What the step left behind: console lines, PCD writes and attribute writes.
void RecordStepOutputs(Board &B, const StepMarks &Marks, ExplainStep &Step) {
  // Everything from the marked offset on was printed by this step, because the trial run's output
  // was rolled back before the mark was taken.
  Step.Messages = ConsoleLines(Com1Text(B, Marks.Console));
  for (size_t Write = Marks.Pcds; Write < B.Pcds().Writes().size(); Write++) {
    const PcdDatabase::Write &W = B.Pcds().Writes()[Write];
    Step.PcdWrites.push_back(PcdName(W.Key) + " = " + std::to_string(W.Value));
  }
  if (Marks.Primary != nullptr) {
    for (size_t Write = Marks.PrimaryWrites; Write < Marks.Primary->Writes.size(); Write++) {
      Step.AttributeWrites.push_back(Marks.Primary->Writes[Write].Name + " = " +
                                     AttributeValueJson(Marks.Primary->Writes[Write].Data).dump());
    }
  }
}

// One step of the replay over Scratch's work copy of the namespace: first on bytes that
// differ from the real ones everywhere in the range, so that a write of the value already
// there shows; then the real step, whose effects stay for the steps after it. Status is
// empty when the image halted.
ExplainStep ReplayStep(Board &B, Image &I, const NamespaceInfo &Info, const ExplainRange &Range,
                       const ReplayScratch &Scratch, const ReplayCall &C, uint64_t Callback,
                       std::optional<uint64_t> &Status) {
  uint8_t *Work = Scratch.Work;
  uint8_t *Poisoned = Scratch.Poisoned;
  ExplainStep Step;
  Step.Name = C.Name;
  Step.Kind = C.Kind;
  // Copied out because the real run overwrites the work buffer in place, and the comparison
  // afterwards needs the old bytes.
  const std::vector<uint8_t> Before(Work + Range.Offset, Work + Range.Offset + Range.Size);

  // The trial run has the same side effects as the real one, on attributes, PCDs, the console and
  // the image's globals. They have to be undone before the real run, or the step would act twice.
  const BoardSnapshot BeforeStep(B, I);
  std::memcpy(Poisoned, Work, Info.Size);
  // Inverting guarantees a difference in every byte: 0x01 becomes 0xFE. If the step writes 0x01
  // again, the trial buffer shows 0x01 instead of 0xFE, a write that the real buffer alone could
  // not reveal.
  for (uint64_t Byte = 0; Byte < Range.Size; Byte++) Poisoned[Range.Offset + Byte] ^= 0xFF;
  RunReplayCall(B, I, C, Scratch.Guid, Poisoned, Callback);
  BeforeStep.Restore();

  // Read after the restore, so that it is the record as the real run finds it and not as the trial
  // left it.
  const STATIC_DEFAULT RuleRecordBefore = *image::Find(I, image::kCorrEccSmiDefault);
  const StepMarks Marks(B);
  Status = RunReplayCall(B, I, C, Scratch.Guid, Work, Callback);
  if (Status.has_value()) Step.Status = *Status;

  Step.After.assign(Work + Range.Offset, Work + Range.Offset + Range.Size);
  for (uint64_t Byte = 0; Byte < Range.Size; Byte++) {
    // Both tests are needed. Rewriting 0x01 over 0x01 shows only in the trial buffer. Writing 0xFE
    // over 0x01 looks untouched there, because 0xFE is the inverted byte, but shows in the real
    // one.
    Step.Wrote.push_back(Step.After[Byte] != Before[Byte] || Poisoned[Range.Offset + Byte] != (Before[Byte] ^ 0xFF));
  }
  RecordStepCalls(B, Marks, Step);
  // The notes made below draw on the conditions, attribute calls, After and Wrote, so these must
  // be filled in first.
  RecordStepConditions(B, I, Marks, Step);
  RecordStepOutputs(B, Marks, Step);
  if (C.Name == image::kApplyStaticDefaults) ExplainStaticDefaults(I, Info, Range, RuleRecordBefore, Step);
  if (C.Name == image::kGetPlatformMap) ExplainPlatformMap(B, Info, Range, Step);
  if (C.Name == image::kApplyAttributeMap) ExplainAttributeMap(I, Info, Range, Step);
  return Step;
}

}  // namespace

Explanation ReplayRead(Board &B, Image &I, const ExplainRange &Range, ReplayScratch *Scratch) {
  const NamespaceInfo *Info = FindNamespace(Range.Namespace);
  if (Info == nullptr) throw ScenarioError("unknown namespace \"" + Range.Namespace + "\"");
  // Relies on FindNamespace returning a pointer into SetupNamespaces, and on the image keeping its
  // cached namespaces in the same order. A reordering of either would explain the wrong bytes.
  size_t Index = static_cast<size_t>(Info - SetupNamespaces().data());
  const uint8_t *Cached = image::Find(I, image::kNamespaceData)[Index];

  Explanation Result;
  Result.Range = Range;
  Result.Before.assign(Cached + Range.Offset, Cached + Range.Offset + Range.Size);
  const std::vector<uint8_t> Hob = NamespaceHobBytes(B.Config(), Info->Name);
  Result.Hob.assign(Hob.begin() + static_cast<std::ptrdiff_t>(Range.Offset),
                    Hob.begin() + static_cast<std::ptrdiff_t>(Range.Offset + Range.Size));

  // Taken before tracing is switched on and before any step runs, so restoring it at the end
  // leaves the board's saved state as the caller had it.
  const BoardSnapshot Initial(B, I);
  // Each step's calls are read from the trace; putting the board back switches it off again.
  B.EnableTrace();
  ReplayScratch Own;
  if (Scratch == nullptr) Scratch = &Own;
  PrepareScratch(B, *Scratch);
  *Scratch->Guid = Info->Guid;
  // The steps run on a copy, starting from the bytes a real read would start from, and the image's
  // cached namespace is not handed to them.
  std::memcpy(Scratch->Work, Cached, Info->Size);

  const std::vector<ReplayCall> Calls = ReplayCalls(I);
  const uint64_t Callback = I.Symbol(image::kGetPlatformNamespaceMap);
  for (const ReplayCall &C : Calls) {
    std::optional<uint64_t> Status;
    // A step that halts the image is still recorded, with an empty status, and is the last one.
    // Result then holds whatever the work buffer had at that point.
    Result.Steps.push_back(ReplayStep(B, I, *Info, Range, *Scratch, C, Callback, Status));
    if (!Status.has_value()) break;  // the image halted
  }
  Result.Result.assign(Scratch->Work + Range.Offset, Scratch->Work + Range.Offset + Range.Size);
  Initial.Restore();
  return Result;
}

bool ReplayAtLastRead(const Scenario &S, const RunOptions &Options,
                      const std::function<void(Board &, Image &, const std::string &Point)> &Replay) {
  // The last read is removed from a copy of the scenario, so that the AfterReads hook fires just
  // where that read would have been made. The false result means that the board had halted by
  // then, or that the hook was not called.
  Scenario Replayed = S;
  std::optional<ReadRequest> Last;
  if (!Replayed.Reads.empty()) {
    Last = Replayed.Reads.back();
    Replayed.Reads.pop_back();
  }
  bool Done = false;
  RunOptions Run = Options;
  Run.AfterReads = [&](Board &B, Image &I) {
    if (B.Halted()) return;
    // The removed read may bring attribute changes with it. They are applied by hand, or the
    // replay would see the attributes as they were for the read before.
    if (Last.has_value() && !Last->Attributes.is_null()) ApplyAttributeChanges(B, Last->Changes);
    std::string Point = Last.has_value() ? "at the scenario's last read (reads[" + std::to_string(S.Reads.size() - 1) +
                                               "], " + Last->NamespaceName + ":" + std::to_string(Last->Offset) + ":" +
                                               std::to_string(Last->Size) + ")"
                                         : "after the boot (the scenario makes no reads)";
    Replay(B, I, Point);
    Done = true;
  };
  RunScenario(Replayed, Run);
  return Done;
}

Explanation ExplainScenarioRead(const Scenario &S, const ExplainRange &Range, const RunOptions &Options) {
  std::optional<Explanation> Result;
  bool Replayed = ReplayAtLastRead(S, Options, [&](Board &B, Image &I, const std::string &Point) {
    Result = ReplayRead(B, I, Range);
    Result->Point = Point;
    // The replay has put the board back, so the real read starts from the same state and can be
    // compared with it. A failed or halted read leaves ReadData empty, and the output then makes
    // no comparison. The lookup cannot be null here because ReplayRead throws for an unknown
    // namespace.
    ReadOutcome Real = ReadOption(B, I, FindNamespace(Range.Namespace)->Guid, Range.Offset, Range.Size);
    if (!Real.Halted && Real.Status == EFI_SUCCESS) Result->ReadData = Real.Data;
  });
  if (!Replayed) {
    Explanation Halted;
    Halted.Range = Range;
    Halted.Point = "the boot halted: there is no read to replay";
    return Halted;
  }
  return *Result;
}

namespace {

// Why read Index of the scenario has no provenance, judged from the report's entry for it;
// "" when it can be replayed.
std::string NoProvenanceBecause(const ReadRequest &Read, const json *Reported) {
  const NamespaceInfo *Info = FindNamespace(Read.Namespace);
  // A status that is not an object marks a read that never came back. This is tested first because
  // the tests after it look inside the status.
  if (Reported == nullptr || !(*Reported)["status"].is_object()) return "the image halted: the read returned nothing";
  if ((*Reported)["status"]["name"] != "EFI_SUCCESS") {
    return "the read returned " + (*Reported)["status"]["name"].get<std::string>() + ": no bytes to explain";
  }
  // ReplayRead indexes the namespace without checking the range, so everything it takes for
  // granted is checked here.
  if (Info == nullptr || Read.Size == 0 || Read.Offset >= Info->Size || Read.Size > Info->Size - Read.Offset) {
    return "the range is not inside a namespace: nothing to replay";
  }
  return {};
}

}  // namespace

void ExplainScenarioReads(const Scenario &S, const json &Reads, const RunOptions &Options,
                          const std::function<void(size_t Read, ReadProvenance &&Provenance)> &Each) {
  // The replays' runs keep nothing of their own and call none of the caller's hooks.
  RunOptions Run;
  Run.Kind = Options.Kind;
  Run.HostImagePath = Options.HostImagePath;
  Run.EfiImagePath = Options.EfiImagePath;
  Run.Emulation = Options.Emulation;
  // Each turn of the loop is one full run of the scenario. Usually one is enough; another follows
  // when replaying has made a later read come out differently from the report.
  size_t Next = 0;  // the first read whose provenance is not given yet
  while (Next < S.Reads.size()) {
    const size_t First = Next;
    bool Parted = false;  // a read returned other than the report's: the rest in a new run
    std::optional<ReadProvenance> Pending;
    ReplayScratch Scratch;  // on the board of this run's last boot
    // The hooks are set anew on each turn because they capture that turn's local variables.
    // BeforeRead fills Pending, and AfterRead for the same index completes it and hands it over.
    Run.BeforeRead = [&](Board &B, Image &I, size_t Index) {
      // Reads already explained in an earlier run are still made, since later ones depend on them,
      // but they are not replayed again.
      if (Index < First || Parted) return;
      const ReadRequest &Read = S.Reads[Index];
      Pending.emplace();
      Pending->Missing = NoProvenanceBecause(Read, Index < Reads.size() ? &Reads[Index] : nullptr);
      if (!Pending->Missing.empty()) return;
      const NamespaceInfo *Info = FindNamespace(Read.Namespace);
      Pending->Explained = ReplayRead(B, I, ExplainRange{Info->Name, Read.Offset, Read.Size, false}, &Scratch);
      Pending->Explained->Point = "at reads[" + std::to_string(Index) + "], after the reads before it";
    };
    Run.AfterRead = [&](Board &, Image &, size_t Index, const json &Entry) {
      if (Index < First || Parted) return;
      // The first replay of a run starts from the report's own state: what its read returns
      // is the replay's effect, shown against it, and no reason to run again.
      if (Index > First && (Index >= Reads.size() || Entry != Reads[Index])) {
        // If reads[3] differs in a run begun at 0, the results for 0 to 2 stand, the pending one
        // is dropped and the next run starts replaying at 3. A run's first replayed read is never
        // compared, so each run that gets that far settles at least one read and the loop ends.
        Parted = true;
        Next = Index;
        return;
      }
      if (Pending->Explained.has_value() && Entry["status"].is_object() && Entry["status"]["name"] == "EFI_SUCCESS") {
        Pending->Explained->ReadData = ScenarioBytes(Entry["data"], "data");
      }
      Each(Index, std::move(*Pending));
      Pending.reset();
      Next = Index + 1;
    };
    RunScenario(S, Run);
    // Without this branch a run that settled no read would be repeated forever. The remaining
    // reads are given a reason in place of provenance, preferably the one the report itself
    // supports.
    if (Next == First) {
      // The run made no reads: its boot halted.
      for (; Next < S.Reads.size(); Next++) {
        ReadProvenance Out;
        Out.Missing = NoProvenanceBecause(S.Reads[Next], Next < Reads.size() ? &Reads[Next] : nullptr);
        if (Out.Missing.empty()) Out.Missing = "the boot halted before this read in the replay's run";
        Each(Next, std::move(Out));
      }
    }
  }
}

// Collects what the callback form delivers. That form hands reads over in index order, so entry N
// of the result belongs to reads[N].
std::vector<ReadProvenance> ExplainScenarioReads(const Scenario &S, const json &Reads, const RunOptions &Options) {
  std::vector<ReadProvenance> Result;
  ExplainScenarioReads(S, Reads, Options, [&](size_t, ReadProvenance &&P) { Result.push_back(std::move(P)); });
  return Result;
}

// Later steps overwrite earlier ones, so if steps 0 and 4 both wrote a byte its decider is 4. A
// byte that no step wrote keeps -1, which callers must test before using it as an index.
std::vector<int> Explanation::Deciders() const {
  std::vector<int> Decided(Range.Size, -1);
  for (size_t Index = 0; Index < Steps.size(); Index++) {
    const ExplainStep &Step = Steps[Index];
    for (size_t Byte = 0; Byte < Step.Wrote.size() && Byte < Decided.size(); Byte++) {
      if (Step.Wrote[Byte]) Decided[Byte] = static_cast<int>(Index);
    }
  }
  return Decided;
}

namespace {

std::string StepLabel(const ExplainStep &Step) {
  return Step.Rule.empty() ? Step.Name : Step.Name + " (" + Step.Rule + " rule)";
}

}  // namespace

// One label for each byte of the range, empty where no step wrote it.
std::vector<std::string> Explanation::DecidedBy() const {
  std::vector<std::string> Decided;
  for (int Step : Deciders()) Decided.push_back(Step < 0 ? std::string() : StepLabel(Steps[static_cast<size_t>(Step)]));
  return Decided;
}

// Searches from the last step backwards and stops at the first that wrote the byte, so it names
// the same step as Deciders. The loop tests before it decrements, which lets an unsigned index
// reach 0 without wrapping.
std::string Explanation::ReasonFor(size_t Byte) const {
  for (size_t Index = Steps.size(); Index-- > 0;) {
    if (Byte < Steps[Index].Wrote.size() && Steps[Index].Wrote[Byte])
      return Steps[Index].ReasonFor(Range.Offset + Byte);
  }
  return std::string();
}

json Explanation::Json() const {
  json Out = {{"namespace", Range.Namespace},
              {"offset", Range.Offset},
              {"size", Range.Size},
              {"whole", Range.Whole},
              {"point", Point},
              {"before", HexBytes(Before.data(), Before.size())},
              {"hob", HexBytes(Hob.data(), Hob.size())},
              {"result", HexBytes(Result.data(), Result.size())}};
  json StepList = json::array();
  for (const ExplainStep &Step : Steps) {
    json Wrote = json::array();
    for (size_t Byte = 0; Byte < Step.Wrote.size(); Byte++) {
      if (Step.Wrote[Byte])
        Wrote.push_back({{"offset", Range.Offset + Byte}, {"value", HexBytes(&Step.After[Byte], 1)}});
    }
    json Notes = json::array(), Conditions = json::array();
    for (const ExplainNote &Note : Step.Notes) Notes.push_back(Note.Text);
    for (const ExplainCondition &C : Step.Conditions) Conditions.push_back(C.Json());
    // The status is null for a step in which the image halted, which sets it apart from a step
    // that returned an error.
    json Entry = {{"step", Step.Name},
                  {"kind", Step.Kind},
                  {"status", Step.Status.has_value() ? StatusJson(*Step.Status) : json(nullptr)},
                  {"after", HexBytes(Step.After.data(), Step.After.size())},
                  {"wrote", Wrote},
                  {"notes", Notes},
                  {"conditions", Conditions},
                  {"calls", Step.Calls},
                  {"messages", Step.Messages},
                  {"attributeWrites", Step.AttributeWrites},
                  {"pcdWrites", Step.PcdWrites}};
    if (!Step.Rule.empty()) Entry["rule"] = Step.Rule;
    StepList.push_back(Entry);
  }
  Out["steps"] = StepList;
  json Decided = json::array(), Changed = json::array();
  const std::vector<int> By = Deciders();
  for (size_t Byte = 0; Byte < By.size(); Byte++) {
    // Every byte of the range gets an entry in "decidedBy"; the step stays null, and no reason is
    // given, when nothing wrote it.
    json Entry = {{"offset", Range.Offset + Byte}, {"step", nullptr}};
    if (By[Byte] >= 0) {
      const ExplainStep &Step = Steps[static_cast<size_t>(By[Byte])];
      Entry["step"] = StepLabel(Step);
      Entry["reason"] = Step.ReasonFor(Range.Offset + Byte);
    }
    // "changed" holds the bytes whose final value is not the HOB's, whether or not a step is known
    // for them. Result and Hob are empty when the boot halted, so their sizes are tested before
    // they are indexed.
    if (Byte < Result.size() && Byte < Hob.size() && Result[Byte] != Hob[Byte]) {
      json Change = Entry;
      Change["value"] = HexBytes(&Result[Byte], 1);
      Change["hob"] = HexBytes(&Hob[Byte], 1);
      Changed.push_back(Change);
    }
    Decided.push_back(std::move(Entry));
  }
  Out["decidedBy"] = Decided;
  Out["changed"] = Changed;
  // Both members appear only when a real read succeeded, so their absence does not mean a
  // mismatch.
  if (ReadData.has_value()) {
    Out["read"] = HexBytes(ReadData->data(), ReadData->size());
    Out["matchesRead"] = *ReadData == Result;
  }
  return Out;
}

std::string Explanation::Text() const {
  std::ostringstream Out;
  const std::vector<int> By = Deciders();
  auto Decision = [&](size_t Byte) {
    // A byte can differ from its HOB and still have no decider, because the cached bytes may
    // already have been changed by an earlier read.
    if (By[Byte] < 0) return std::string("no step wrote it; the cached bytes (HOB or an earlier read) stand");
    const ExplainStep &Step = Steps[static_cast<size_t>(By[Byte])];
    return "decided by " + StepLabel(Step) + ", because " + Step.ReasonFor(Range.Offset + Byte);
  };
  auto ReadLine = [&]() {
    if (!ReadData.has_value()) return;
    if (*ReadData == Result) {
      Out << "  the read itself returned "
          << (Range.Whole ? "the same bytes" : HexBytes(ReadData->data(), ReadData->size()) + " (the same)") << "\n";
      return;
    }
    Out << "  the read itself returned " << HexBytes(ReadData->data(), ReadData->size())
        << " (DIFFERENT from the replay)\n";
  };
  if (Range.Whole) {
    // A namespace is thousands of bytes: one line for each that the read changes from its HOB.
    Out << Range.Namespace << " (the whole namespace, " << Range.Size << " bytes), replayed " << Point << "\n";
    size_t Differ = 0;
    // The count comes before the list because the heading needs it, both for its wording and for
    // the colon that announces the lines.
    for (size_t Byte = 0; Byte < Result.size() && Byte < Hob.size(); Byte++) Differ += Result[Byte] != Hob[Byte];
    Out << "  " << Differ << (Differ == 1 ? " byte differs" : " bytes differ")
        << " from the namespace's HOB (zero where the HOB is missing or short)" << (Differ == 0 ? "" : ":") << "\n";
    for (size_t Byte = 0; Byte < Result.size() && Byte < Hob.size(); Byte++) {
      if (Result[Byte] == Hob[Byte]) continue;
      Out << "  byte " << Range.Offset + Byte << " = " << HexBytes(&Result[Byte], 1) << " (HOB "
          << HexBytes(&Hob[Byte], 1) << "): " << Decision(Byte) << "\n";
    }
    ReadLine();
    return Out.str();
  }
  Out << Range.Namespace << ":" << Range.Offset << " (" << Range.Size << (Range.Size == 1 ? " byte" : " bytes")
      << "), replayed " << Point << "\n";
  Out << "  cached bytes before the read: " << HexBytes(Before.data(), Before.size()) << "\n";
  for (const ExplainStep &Step : Steps) {
    std::string Written;
    for (size_t Byte = 0; Byte < Step.Wrote.size(); Byte++) {
      // Unwritten bytes are held open with dots so that written ones keep their position. Hex
      // digits never contain a dot, so any other character below means that something was written.
      Written += Step.Wrote[Byte] ? HexBytes(&Step.After[Byte], 1) : "..";
    }
    bool Wrote = Written.find_first_not_of('.') != std::string::npos;
    // A step that left no trace in the range and wrote no attribute or PCD is omitted from the
    // text; the JSON still lists it.
    if (!Wrote && Step.Notes.empty() && Step.AttributeWrites.empty() && Step.PcdWrites.empty()) continue;
    Out << "  " << Step.Name;
    if (!Step.Rule.empty()) Out << " (" << Step.Rule << " rule)";
    Out << (Wrote ? ": wrote " + Written : ": wrote nothing here");
    if (Step.Status.has_value() && EFI_ERROR(*Step.Status)) Out << ", returned " << StatusName(*Step.Status);
    if (!Step.Status.has_value()) Out << ", halted";
    Out << "\n";
    for (const ExplainNote &Note : Step.Notes) Out << "      " << Note.Text << "\n";
    // The passes explain themselves through notes. A handler has none, so what it read and printed
    // is shown, and only when it wrote something in the range.
    if (Step.Kind == "handler" && Wrote) {
      Out << "      read: " << (Step.Conditions.empty() ? "nothing the board sees" : Joined(Step.Conditions)) << "\n";
      for (const std::string &Message : Step.Messages) Out << "      printed: " << Message << "\n";
    }
    for (const std::string &Write : Step.AttributeWrites) Out << "      attribute written: " << Write << "\n";
    for (const std::string &Write : Step.PcdWrites) Out << "      PCD written: " << Write << "\n";
  }
  Out << "  result: " << HexBytes(Result.data(), Result.size()) << "\n";
  for (size_t Byte = 0; Byte < By.size(); Byte++) {
    Out << "  byte " << Range.Offset + Byte << " = " << HexBytes(&Result[Byte], 1) << ": " << Decision(Byte) << "\n";
  }
  ReadLine();
  return Out.str();
}

}  // namespace reservemem
