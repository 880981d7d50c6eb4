// The trace's writers and filter: each stretch of a boot's typed entries turned into JSON
// Lines or folded text as soon as it is done, never before.
#include "Views/TraceLines.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <unordered_map>

#include "Board/Board.h"
#include "Board/GuidNames.h"
#include "Board/Memory.h"
#include "Image/Image.h"
#include "Run/Runner.h"
#include "Text/FirmwareText.h"
#include "Views/BootReport.h"

namespace reservemem {

namespace {

// Keys in the order written: seq first, a call's arguments in its parameters' order.
using json = nlohmann::ordered_json;

// How an argument reads: the service's own type says what its word means.
enum class Arg { Count, Hex, Pointer, Handle, Guid, Text, MemoryType, AllocateType, SearchType, Bool };
// What a member returns: EFI_STATUS, a value, a pointer, or nothing.
enum class Result { Status, Count, Pointer, Bool, None };

struct Parameter {
  const char *Name;
  Arg Type;
};

struct Signature {
  std::vector<Parameter> Parameters;
  Result Returns = Result::Status;
  // After its parameters, (protocol, interface) pairs: each interface's GUID is noted.
  bool ProtocolPairs = false;
};

// Every service and protocol member the board publishes, by the name its trace gives.
const std::map<std::string, Signature, std::less<>> &Signatures() {
  static const std::map<std::string, Signature, std::less<>> Table = [] {
    std::map<std::string, Signature, std::less<>> T;
    const Parameter PcdKey[] = {{"guid", Arg::Guid}, {"tokenNumber", Arg::Count}};
    T["RaiseTPL"] = {{{"newTpl", Arg::Count}}, Result::Count};
    T["RestoreTPL"] = {{{"oldTpl", Arg::Count}}, Result::None};
    T["AllocatePages"] = {{{"type", Arg::AllocateType},
                           {"memoryType", Arg::MemoryType},
                           {"pages", Arg::Count},
                           {"memory", Arg::Pointer}}};
    T["FreePages"] = {{{"memory", Arg::Hex}, {"pages", Arg::Count}}};
    T["GetMemoryMap"] = {{{"memoryMapSize", Arg::Pointer},
                          {"memoryMap", Arg::Pointer},
                          {"mapKey", Arg::Pointer},
                          {"descriptorSize", Arg::Pointer},
                          {"descriptorVersion", Arg::Pointer}}};
    T["AllocatePool"] = {{{"poolType", Arg::MemoryType}, {"size", Arg::Count}, {"buffer", Arg::Pointer}}};
    T["FreePool"] = {{{"buffer", Arg::Pointer}}};
    T["InstallProtocolInterface"] = {{{"handle", Arg::Pointer},
                                      {"protocol", Arg::Guid},
                                      {"interfaceType", Arg::Count},
                                      {"interface", Arg::Pointer}}};
    T["UninstallProtocolInterface"] = {{{"handle", Arg::Handle}, {"protocol", Arg::Guid}, {"interface", Arg::Pointer}}};
    T["HandleProtocol"] = {{{"handle", Arg::Handle}, {"protocol", Arg::Guid}, {"interface", Arg::Pointer}}};
    T["Stall"] = {{{"microseconds", Arg::Count}}};
    T["LocateHandleBuffer"] = {{{"searchType", Arg::SearchType},
                                {"protocol", Arg::Guid},
                                {"searchKey", Arg::Pointer},
                                {"noHandles", Arg::Pointer},
                                {"buffer", Arg::Pointer}}};
    T["LocateProtocol"] = {{{"protocol", Arg::Guid}, {"registration", Arg::Pointer}, {"interface", Arg::Pointer}}};
    T["InstallMultipleProtocolInterfaces"] = {{{"handle", Arg::Pointer}}, Result::Status, true};
    // Install takes the caller's EFI_HANDLE variable, Uninstall the handle itself.
    T["UninstallMultipleProtocolInterfaces"] = {{{"handle", Arg::Handle}}, Result::Status, true};
    T["CopyMem"] = {{{"destination", Arg::Pointer}, {"source", Arg::Pointer}, {"length", Arg::Count}}, Result::None};
    T["SetMem"] = {{{"buffer", Arg::Pointer}, {"size", Arg::Count}, {"value", Arg::Hex}}, Result::None};
    T["Unsupported"] = {{}};
    T["GetVariable"] = {{{"variableName", Arg::Text},
                         {"vendorGuid", Arg::Guid},
                         {"attributes", Arg::Pointer},
                         {"dataSize", Arg::Pointer},
                         {"data", Arg::Pointer}}};
    T["GetNextVariableName"] = {
        {{"variableNameSize", Arg::Pointer}, {"variableName", Arg::Pointer}, {"vendorGuid", Arg::Pointer}}};
    T["SetVariable"] = {{{"variableName", Arg::Text},
                         {"vendorGuid", Arg::Guid},
                         {"attributes", Arg::Hex},
                         {"dataSize", Arg::Count},
                         {"data", Arg::Pointer}}};
    T["LoadedImage.Unload"] = {{{"imageHandle", Arg::Handle}}};
    T["PcdProtocol.SetSku"] = {{{"skuId", Arg::Count}}, Result::None};
    for (const char *Getter : {"Get8", "Get16", "Get32", "Get64", "GetSize"}) {
      T[std::string("PcdProtocol.") + Getter] = {{PcdKey[0], PcdKey[1]}, Result::Count};
    }
    T["PcdProtocol.GetBool"] = {{PcdKey[0], PcdKey[1]}, Result::Bool};
    T["PcdProtocol.GetPtr"] = {{PcdKey[0], PcdKey[1]}, Result::Pointer};
    for (const char *Setter : {"Set8", "Set16", "Set32", "Set64"}) {
      T[std::string("PcdProtocol.") + Setter] = {{PcdKey[0], PcdKey[1], {"value", Arg::Count}}};
    }
    T["PcdProtocol.SetBool"] = {{PcdKey[0], PcdKey[1], {"value", Arg::Bool}}};
    T["PcdProtocol.SetPtr"] = {{PcdKey[0], PcdKey[1], {"sizeOfValue", Arg::Pointer}, {"buffer", Arg::Pointer}}};
    const Signature GetAttribute = {{{"this", Arg::Pointer},
                                     {"namespace", Arg::Guid},
                                     {"name", Arg::Text},
                                     {"flags", Arg::Hex},
                                     {"size", Arg::Pointer},
                                     {"buffer", Arg::Pointer}}};
    T["AttributeService.GetAttribute"] = GetAttribute;
    T["AttributeService.SetAttribute"] = {{{"this", Arg::Pointer},
                                           {"namespace", Arg::Guid},
                                           {"name", Arg::Text},
                                           {"flags", Arg::Hex},
                                           {"size", Arg::Count},
                                           {"data", Arg::Pointer}}};
    T["SecondaryAttributeService.GetAttributeBuffer"] = {{{"this", Arg::Pointer},
                                                          {"namespace", Arg::Guid},
                                                          {"name", Arg::Text},
                                                          {"size", Arg::Pointer},
                                                          {"buffer", Arg::Pointer}}};
    T["PlatformIdProtocol.GetPlatformInfo"] = {{{"platformInfo", Arg::Pointer}}};
    T["StaticOverrideProtocol.GetNamespaceMap"] = {
        {{"this", Arg::Pointer}, {"platformId", Arg::Hex}, {"map", Arg::Pointer}, {"count", Arg::Pointer}}};
    for (const char *Member : {"SerialIo.Write", "SerialIo.Read"}) {
      T[Member] = {{{"this", Arg::Pointer}, {"bufferSize", Arg::Pointer}, {"buffer", Arg::Pointer}}};
    }
    return T;
  }();
  return Table;
}

std::string Lower(std::string_view Text) {
  std::string Result(Text);
  std::transform(Result.begin(), Result.end(), Result.begin(), [](unsigned char C) { return std::tolower(C); });
  return Result;
}

std::optional<std::string_view> PointeeOf(const Trace &Events, const TraceCall &Call, size_t Index) {
  for (const auto &[Argument, Text] : Call.Pointees) {
    if (Argument == Index) return Events.Text(Text);
  }
  return std::nullopt;
}

json GuidJson(std::string_view RegistryForm) {
  const char *Name = GuidName(RegistryForm);
  return {{"guid", Lower(RegistryForm)}, {"name", Name != nullptr ? json(Name) : json(nullptr)}};
}

json ArgumentJson(Arg Type, uint64_t Word, std::optional<std::string_view> Pointee, TraceNames &Names) {
  static const char *const AllocateTypes[] = {"AllocateAnyPages", "AllocateMaxAddress", "AllocateAddress"};
  static const char *const SearchTypes[] = {"AllHandles", "ByRegisterNotify", "ByProtocol"};
  switch (Type) {
    case Arg::Count: return Word;
    case Arg::Hex: return HexString(Word);
    case Arg::Pointer: return Word == 0 ? json(nullptr) : json(Names.Pointer(Word));
    case Arg::Handle: return Word == 0 ? json(nullptr) : json(Names.Handle(Word));
    case Arg::Guid:
      if (Word == 0) return nullptr;
      return Pointee ? GuidJson(*Pointee) : json(Names.Pointer(Word));
    case Arg::Text:
      if (Word == 0) return nullptr;
      return Pointee ? json(std::string(*Pointee)) : json(Names.Pointer(Word));
    case Arg::MemoryType:
      return Word < EfiMaxMemoryType ? json(MemoryTypeName(static_cast<EFI_MEMORY_TYPE>(Word))) : json(HexString(Word));
    case Arg::AllocateType: return Word < 3 ? json(AllocateTypes[Word]) : json(HexString(Word));
    case Arg::SearchType: return Word < 3 ? json(SearchTypes[Word]) : json(HexString(Word));
    case Arg::Bool: return (Word & 0xFF) != 0;
  }
  return HexString(Word);
}

// A call's arguments by name, and what it returned, into Line.
void AddCall(json &Line, const Trace &Events, const TraceEntry &Entry, TraceNames &Names) {
  const TraceCall *Call = Events.CallOf(Entry);
  const std::string_view Name = Events.Name(Entry);
  auto Known = Signatures().find(Name);
  if (Call == nullptr) return;
  if (Known == Signatures().end()) {
    // A member this table does not know yet: its words as they came.
    json Words = json::array();
    for (uint64_t Word : Call->Arguments) Words.push_back(HexString(Word));
    Line["arguments"] = Words;
    if (Call->Returned) Line["returned"] = HexString(Call->Result);
    return;
  }
  const Signature &S = Known->second;
  json Arguments = json::object();
  for (size_t Index = 0; Index < S.Parameters.size() && Index < Call->Arguments.size(); Index++) {
    Arguments[S.Parameters[Index].Name] =
        ArgumentJson(S.Parameters[Index].Type, Call->Arguments[Index], PointeeOf(Events, *Call, Index), Names);
  }
  if (S.ProtocolPairs) {
    json Pairs = json::array();
    for (size_t Index = S.Parameters.size(); Index < Call->Arguments.size(); Index++) {
      std::optional<std::string_view> Guid = PointeeOf(Events, *Call, Index);
      Pairs.push_back({{"protocol", Guid ? GuidJson(*Guid) : json(nullptr)},
                       {"interface", ArgumentJson(Arg::Pointer, Call->Arguments[Index], std::nullopt, Names)}});
    }
    Arguments["interfaces"] = Pairs;
  }
  Line["arguments"] = Arguments;
  if (!Call->Returned) return;
  switch (S.Returns) {
    case Result::Status: Line["status"] = StatusJson(Call->Result); break;
    case Result::Count: Line["returned"] = Call->Result; break;
    case Result::Pointer: Line["returned"] = ArgumentJson(Arg::Pointer, Call->Result, std::nullopt, Names); break;
    case Result::Bool: Line["returned"] = (Call->Result & 0xFF) != 0; break;
    case Result::None: break;
  }
}

bool IsAccess(TraceKind Kind) { return !IsCall(Kind) && Kind != TraceKind::Breakpoint && Kind != TraceKind::Halt; }

bool IsRead(TraceKind Kind) {
  return Kind == TraceKind::IoRead || Kind == TraceKind::MmioRead || Kind == TraceKind::PciRead ||
         Kind == TraceKind::Msr || Kind == TraceKind::Cpuid;
}

bool IsWrite(TraceKind Kind) {
  return Kind == TraceKind::IoWrite || Kind == TraceKind::MmioWrite || Kind == TraceKind::PciWrite;
}

// The address a filter's range and the JSON line give: the port, the physical address, the
// MSR, the leaf.
uint64_t EventAddress(const TraceEntry &Entry) {
  const bool Pci = Entry.Kind == TraceKind::PciRead || Entry.Kind == TraceKind::PciWrite;
  return Pci ? Board::kPciWindowBase + Entry.Address : Entry.Address;
}

const char *AddressKey(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::IoRead:
    case TraceKind::IoWrite: return "port";
    case TraceKind::Msr: return "msr";
    case TraceKind::Cpuid: return "leaf";
    default: return "address";
  }
}

void AppendEscaped(std::string &Out, std::string_view Text) {
  Out += '"';
  for (char C : Text) {
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (static_cast<unsigned char>(C) < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", static_cast<unsigned char>(C));
      Out += Escape;
    } else {
      Out += C;
    }
  }
  Out += '"';
}

void AppendHex(std::string &Out, uint64_t Value) {
  Out += '"';
  AppendHexString(Out, Value);
  Out += '"';
}

uint64_t ParseHex(const std::string &Text, const std::string &Term) {
  std::string_view Digits = Text;
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) Digits.remove_prefix(2);
  uint64_t Value = 0;
  auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value, 16);
  if (Digits.empty() || Error != std::errc() || End != Digits.data() + Digits.size()) {
    throw TraceFilterError("--trace-filter: '" + Term + "': \"" + Text + "\" is not a hex number");
  }
  return Value;
}

// Whether a kind= value names Kind: its own name, its family, or read or write.
bool KindMatches(std::string_view Value, TraceKind Kind) {
  return Value == TraceKindName(Kind) || Value == TraceFilterKind(Kind) || (Value == "read" && IsRead(Kind)) ||
         (Value == "write" && IsWrite(Kind));
}

// A buffer flushed to its stream once it holds this much, so that writing costs one
// stream call per many lines and holds no more than this.
constexpr size_t kFlushAt = 1 << 16;

}  // namespace

const char *TraceFilterKind(TraceKind Kind) {
  switch (Kind) {
    case TraceKind::IoRead:
    case TraceKind::IoWrite: return "io";
    case TraceKind::MmioRead:
    case TraceKind::MmioWrite: return "mmio";
    case TraceKind::PciRead:
    case TraceKind::PciWrite: return "pci";
    case TraceKind::Msr: return "msr";
    case TraceKind::Cpuid: return "cpuid";
    case TraceKind::Service:
    case TraceKind::Protocol: return "call";
    case TraceKind::Breakpoint: return "breakpoint";
    case TraceKind::Halt: return "halt";
  }
  return "";
}

TraceFilter TraceFilter::Parse(const std::string &Text) {
  TraceFilter Filter;
  size_t At = 0;
  do {
    const size_t Comma = std::min(Text.find(',', At), Text.size());
    const std::string Term = Text.substr(At, Comma - At);
    At = Comma + 1;
    if (Term.empty()) throw TraceFilterError("--trace-filter: an empty term (two commas together, or one at an end)");
    const size_t Equals = Term.find('=');
    if (Equals == std::string::npos || Equals + 1 == Term.size()) {
      throw TraceFilterError("--trace-filter: '" + Term + "' is not kind=..., device=... or range=...");
    }
    const std::string Key = Term.substr(0, Equals), Value = Term.substr(Equals + 1);
    if (Key == "kind") {
      const std::string Kind = Lower(Value);
      bool Known = false;
      for (size_t Index = 0; Index < kTraceKindCount; Index++) {
        if (KindMatches(Kind, static_cast<TraceKind>(Index))) {
          Filter.mKinds.push_back(static_cast<TraceKind>(Index));
          Known = true;
        }
      }
      if (!Known) {
        throw TraceFilterError("--trace-filter: '" + Term +
                               "': the kinds are the trace's own (io.read, io.write, mmio.read, mmio.write, pci.read, "
                               "pci.write, msr, cpuid, service, protocol, breakpoint, halt), io, mmio, pci, call, "
                               "read and write");
      }
    } else if (Key == "device") {
      Filter.mDevices.push_back(Value);
    } else if (Key == "range") {
      Range R;
      if (size_t Dots = Value.find(".."); Dots != std::string::npos) {
        R = {ParseHex(Value.substr(0, Dots), Term), ParseHex(Value.substr(Dots + 2), Term)};
        if (R.Last < R.First) throw TraceFilterError("--trace-filter: '" + Term + "': the range ends before it starts");
      } else if (size_t Plus = Value.find('+'); Plus != std::string::npos) {
        const uint64_t First = ParseHex(Value.substr(0, Plus), Term), Length = ParseHex(Value.substr(Plus + 1), Term);
        if (Length == 0) throw TraceFilterError("--trace-filter: '" + Term + "': the range is empty");
        if (Length - 1 > UINT64_MAX - First) {
          throw TraceFilterError("--trace-filter: '" + Term + "': the range runs past 2^64");
        }
        R = {First, First + (Length - 1)};
      } else {
        throw TraceFilterError("--trace-filter: '" + Term + "': a range is START..END or START+LEN (hex)");
      }
      Filter.mRanges.push_back(R);
    } else {
      throw TraceFilterError("--trace-filter: '" + Term + "' is not kind=..., device=... or range=...");
    }
  } while (At <= Text.size());
  return Filter;
}

bool TraceFilter::Keeps(const Trace &Events, const TraceEntry &Entry) const {
  if (!mKinds.empty() && std::find(mKinds.begin(), mKinds.end(), Entry.Kind) == mKinds.end()) return false;
  if (!mDevices.empty()) {
    if (Entry.Device == 0) return false;
    const std::string Device(Events.Device(Entry));
    // Device names are the board's own lower-case ones; a user may well write COM1.*.
    if (std::none_of(mDevices.begin(), mDevices.end(), [&](const std::string &Glob) {
          return fnmatch(Glob.c_str(), Device.c_str(), FNM_CASEFOLD) == 0;
        })) {
      return false;
    }
  }
  if (!mRanges.empty()) {
    if (!IsAccess(Entry.Kind)) return false;
    const uint64_t First = EventAddress(Entry);
    // An MSR or a leaf is one number, an access covers its width.
    const bool Index = Entry.Kind == TraceKind::Msr || Entry.Kind == TraceKind::Cpuid;
    const uint64_t Last = First + (Index || Entry.Width == 0 ? 0 : Entry.Width - 1);
    if (std::none_of(mRanges.begin(), mRanges.end(),
                     [&](const Range &R) { return First <= R.Last && R.First <= Last; })) {
      return false;
    }
  }
  return true;
}

void TraceNames::Begin(const TraceStretch &Stretch) {
  if (!Stretch.Read.has_value()) {
    mBuffers.clear();
    mSymbols.clear();
  }
  mDriver = &Stretch.Driver;
  mHandles = Stretch.Handles;
  // Under emulation every address the image can pass is the board's.
  mHostMemory = Stretch.Driver.Kind() == "host";
}

std::string TraceNames::Pointer(uint64_t Word) {
  if (mDriver != nullptr) {
    if (std::optional<uint64_t> Relative = mDriver->ImageRelative(Word)) return "image+" + HexString(*Relative);
  }
  // The board's memory is the arena below the firmware region's end, at the same address
  // in every run; the host image's stack and data are not.
  if (!mHostMemory || Word < kFirmwareRegionBase + kFirmwareRegionSize) return HexString(Word);
  auto [It, Added] = mBuffers.try_emplace(Word, mBuffers.size() + 1);
  return "caller's buffer " + std::to_string(It->second);
}

std::string TraceNames::Handle(uint64_t Word) {
  const size_t Number = mHandles != nullptr ? mHandles->Number(reinterpret_cast<EFI_HANDLE>(Word)) : 0;
  return Number != 0 ? "handle " + std::to_string(Number) : Pointer(Word);
}

const std::string &TraceNames::Symbol(uint64_t Address) {
  auto [It, Added] = mSymbols.try_emplace(Address);
  if (Added && mDriver != nullptr) {
    if (std::optional<Image::SymbolicAddress> S = mDriver->SymbolAt(Address)) {
      It->second = S->Function + "+" + HexString(S->Offset);
    }
  }
  return It->second;
}

void TraceNames::NoteCall(const Trace &Events, const TraceEntry &Entry) {
  // Naming the arguments as the writers do numbers them in the same order.
  if (!mHostMemory) return;
  json Unused;
  AddCall(Unused, Events, Entry, *this);
}

namespace {

// The seq of the stretch's entry Index: from 1 in each boot, on across the stretches.
uint64_t SeqOf(const TraceStretch &Stretch, size_t Index) { return Stretch.Events.Released() + Index + 1; }

}  // namespace

bool TraceWriter::Keep(const TraceStretch &Stretch, const TraceEntry &Entry) {
  if (!mFilter.Keeps(Stretch.Events, Entry)) {
    if (IsCall(Entry.Kind)) mNames.NoteCall(Stretch.Events, Entry);
    return false;
  }
  mKept++;
  return true;
}

void TraceWriter::Emit(std::string &Text) {
  mOut.write(Text.data(), static_cast<std::streamsize>(Text.size()));
  Text.clear();
}

void TraceLineWriter::Write(const TraceStretch &Stretch) {
  mNames.Begin(Stretch);
  const std::vector<TraceEntry> &Entries = Stretch.Events.Entries();
  std::string Buffer, Line;
  for (size_t Index = Stretch.From; Index < Entries.size(); Index++) {
    const TraceEntry &Entry = Entries[Index];
    if (!Keep(Stretch, Entry)) continue;
    Line.clear();
    if (IsAccess(Entry.Kind)) {
      // Accesses are most of a trace: written out directly.
      char Head[160];
      std::snprintf(Head, sizeof(Head), "{\"seq\":%llu,\"boot\":%llu,\"clock\":%llu,\"kind\":\"%s\",\"%s\":",
                    static_cast<unsigned long long>(SeqOf(Stretch, Index)),
                    static_cast<unsigned long long>(Stretch.Boot), static_cast<unsigned long long>(Entry.Clock),
                    TraceKindName(Entry.Kind), AddressKey(Entry.Kind));
      Line += Head;
      AppendHex(Line, EventAddress(Entry));
      Line += ",\"width\":" + std::to_string(Entry.Width) + ",\"value\":";
      AppendHex(Line, Entry.Value);
      Line += ",\"device\":";
      if (Entry.Device != 0) {
        AppendEscaped(Line, Stretch.Events.Device(Entry));
      } else {
        Line += "null";
      }
      if (Stretch.Read) Line += ",\"read\":" + std::to_string(*Stretch.Read);
      if (Entry.Rip != 0) {
        Line += ",\"rip\":";
        AppendHex(Line, Entry.Rip);
        const std::string &Symbol = mNames.Symbol(Entry.Rip);
        Line += ",\"symbol\":";
        if (Symbol.empty()) {
          Line += "null";
        } else {
          AppendEscaped(Line, Symbol);
        }
      }
      Line += "}\n";
    } else {
      json Object = {{"seq", SeqOf(Stretch, Index)},
                     {"boot", Stretch.Boot},
                     {"clock", Entry.Clock},
                     {"kind", TraceKindName(Entry.Kind)}};
      if (IsCall(Entry.Kind)) {
        Object["name"] = std::string(Stretch.Events.Name(Entry));
        if (Entry.Detail != 0) Object["detail"] = std::string(Stretch.Events.Detail(Entry));
        AddCall(Object, Stretch.Events, Entry, mNames);
      } else if (Entry.Kind == TraceKind::Halt) {
        Object["reason"] = std::string(Stretch.Events.Name(Entry));
      }
      if (Stretch.Read) Object["read"] = *Stretch.Read;
      if (Entry.Rip != 0) {
        Object["rip"] = HexString(Entry.Rip);
        const std::string &Symbol = mNames.Symbol(Entry.Rip);
        Object["symbol"] = Symbol.empty() ? json(nullptr) : json(Symbol);
      }
      Line = Object.dump() + "\n";
    }
    Buffer += Line;
    if (Buffer.size() >= kFlushAt) Emit(Buffer);
  }
  Emit(Buffer);
}

namespace {

// A value in a call's text: a GUID by its name, NULL for a null pointer.
std::string ArgumentText(const json &Value) {
  if (Value.is_null()) return "NULL";
  if (Value.is_string()) return Value.get<std::string>();
  if (Value.is_object() && Value.contains("guid")) {
    return Value["name"].is_string() ? Value["name"].get<std::string>() : Value["guid"].get<std::string>();
  }
  if (Value.is_array()) {
    std::string Text;
    for (const json &Item : Value) {
      if (!Text.empty()) Text += ", ";
      Text += Item.is_object() && Item.contains("protocol")
                  ? ArgumentText(Item["protocol"]) + "=" + ArgumentText(Item["interface"])
                  : ArgumentText(Item);
    }
    return "[" + Text + "]";
  }
  return Value.dump();
}

// "port 0x3fd/1", "address 0x800fa044/1", "msr 0x1b/8": where an access went, and how wide.
std::string AccessPlace(const TraceEntry &Entry) {
  return std::string(AddressKey(Entry.Kind)) + " " + HexString(EventAddress(Entry)) + "/" + std::to_string(Entry.Width);
}

// "#8" or "#8-94": a number, or the first and last of a run.
std::string Span(char Mark, uint64_t First, uint64_t Last) {
  std::string Text = Mark + std::to_string(First);
  if (Last != First) Text += "-" + std::to_string(Last);
  return Text;
}

}  // namespace

void TraceTextWriter::Write(const TraceStretch &Stretch) {
  mNames.Begin(Stretch);
  std::string Text;
  if (!Stretch.Read) Text = "==== trace of boot " + std::to_string(Stretch.Boot) + " ====\n";
  bool ReadHeader = !Stretch.Read.has_value();
  // A line is its numbers, Head, the fold's count, then Tail:
  // "#8-94 @8-94" "port 0x3fd/1 com1.lsr read" "×87" "→ 0x60".
  std::string Head, Tail, LastHead, LastTail;
  uint64_t Run = 0, FirstSeq = 0, LastSeq = 0, FirstClock = 0, LastClock = 0;
  auto Flush = [&] {
    if (Run == 0) return;
    Text += Span('#', FirstSeq, LastSeq) + " " + Span('@', FirstClock, LastClock) + " " + LastHead;
    if (Run > 1) Text += " ×" + std::to_string(Run);
    if (!LastTail.empty()) Text += " " + LastTail;
    Text += "\n";
    Run = 0;
  };
  const std::vector<TraceEntry> &Entries = Stretch.Events.Entries();
  for (size_t Index = Stretch.From; Index < Entries.size(); Index++) {
    const TraceEntry &Entry = Entries[Index];
    if (!Keep(Stretch, Entry)) continue;
    if (!ReadHeader) {
      // A read is headed only when something of it is kept.
      Text += "---- read " + std::to_string(*Stretch.Read + 1) + " ----\n";
      ReadHeader = true;
    }
    if (IsAccess(Entry.Kind)) {
      Head = AccessPlace(Entry);
      if (Entry.Device != 0) Head += " " + std::string(Stretch.Events.Device(Entry));
      Head += IsRead(Entry.Kind) ? " read" : " write";
      Tail = std::string(IsRead(Entry.Kind) ? "→ " : "← ") + HexString(Entry.Value);
    } else if (IsCall(Entry.Kind)) {
      json Object;
      AddCall(Object, Stretch.Events, Entry, mNames);
      Head = std::string(Stretch.Events.Name(Entry)) + "(";
      bool First = true;
      if (Object.contains("arguments") && Object["arguments"].is_object()) {
        for (const auto &[Name, Argument] : Object["arguments"].items()) {
          Head += (First ? "" : ", ") + Name + "=" + ArgumentText(Argument);
          First = false;
        }
      } else if (Object.contains("arguments")) {
        Head += ArgumentText(Object["arguments"]);
      }
      Head += ")";
      Tail = Object.contains("status")     ? "→ " + Object["status"]["name"].get<std::string>()
             : Object.contains("returned") ? "→ " + ArgumentText(Object["returned"])
                                           : std::string();
    } else if (Entry.Kind == TraceKind::Halt) {
      Head = "halt: " + std::string(Stretch.Events.Name(Entry));
      Tail.clear();
    } else {
      Head = "breakpoint";
      Tail.clear();
    }
    if (Entry.Rip != 0 && !mNames.Symbol(Entry.Rip).empty()) {
      Tail += (Tail.empty() ? "in " : " in ") + mNames.Symbol(Entry.Rip);
    }
    const uint64_t Seq = SeqOf(Stretch, Index);
    if (Run != 0 && Head == LastHead && Tail == LastTail) {
      Run++;
      LastSeq = Seq;
      LastClock = Entry.Clock;
      continue;
    }
    Flush();
    if (Text.size() >= kFlushAt) Emit(Text);
    LastHead = Head;
    LastTail = Tail;
    Run = 1;
    FirstSeq = LastSeq = Seq;
    FirstClock = LastClock = Entry.Clock;
  }
  Flush();
  Emit(Text);
}

}  // namespace reservemem
