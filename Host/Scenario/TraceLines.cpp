// The trace's writers and filter: each boot's typed entries turned into JSON Lines or folded
// text as they are written, never before.
#include "Scenario/TraceLines.h"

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
#include "Image/Image.h"
#include "Scenario/Runner.h"

namespace reservemem {

namespace {

// Keys in the order written: seq first, a call's arguments in its parameters' order.
using json = nlohmann::ordered_json;

// How an argument reads: the service's own type says what its word means.
enum class Arg { Count, Hex, Pointer, Guid, Text, MemoryType, AllocateType, SearchType, Bool };
// What a member returns: EFI_STATUS, a value, a pointer, or nothing.
enum class Result { Status, Count, Pointer, Bool, None };

// Writes a boot's recorded entries as JSON Lines or as folded text for reading. Both writers walk
// the entries once in order, drop those TraceFilter does not keep, and ask a ReadCursor which read
// an entry belongs to and SymbolNames for the code address behind it. Calls go through AddCall,
// which looks the name up in the Signatures table to label each raw argument word; the folded
// writer renders that same JSON as text, so a new service needs only a table row to appear
// properly in both.
struct Parameter {
  const char *Name;
  Arg Type;
};

// A row of the table that names no result means the member returns a status, the default here.
struct Signature {
  std::vector<Parameter> Parameters;
  Result Returns = Result::Status;
  // After its parameters, (protocol, interface) pairs: each interface's GUID is noted.
  bool ProtocolPairs = false;
};

// Every service and protocol member the board publishes, by the name its trace gives.
const std::map<std::string, Signature, std::less<>> &Signatures() {
  // Built once, on the first call. std::less<> lets AddCall look up a string_view without making a
  // std::string of it.
  static const std::map<std::string, Signature, std::less<>> Table = [] {
    std::map<std::string, Signature, std::less<>> T;
    // The two parameters that the PCD getters and setters below all start with.
    const Parameter PcdKey[] = {{"guid", Arg::Guid}, {"tokenNumber", Arg::Count}};
    T["RaiseTPL"] = {{{"newTpl", Arg::Count}}, Result::Count};
    // With Result::None the line gets neither "status" nor "returned", even once the call has come
    // back.
    T["RestoreTPL"] = {{{"oldTpl", Arg::Count}}, Result::None};
    T["AllocatePages"] = {{{"type", Arg::AllocateType},
                           {"memoryType", Arg::MemoryType},
                           {"pages", Arg::Count},
                           {"memory", Arg::Pointer}}};
    // Here the word is the address itself, hence Hex; AllocatePages takes a pointer to an address,
    // for which zero is written as null.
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
    T["UninstallProtocolInterface"] = {
        {{"handle", Arg::Pointer}, {"protocol", Arg::Guid}, {"interface", Arg::Pointer}}};
    T["HandleProtocol"] = {{{"handle", Arg::Pointer}, {"protocol", Arg::Guid}, {"interface", Arg::Pointer}}};
    T["Stall"] = {{{"microseconds", Arg::Count}}};
    T["LocateHandleBuffer"] = {{{"searchType", Arg::SearchType},
                                {"protocol", Arg::Guid},
                                {"searchKey", Arg::Pointer},
                                {"noHandles", Arg::Pointer},
                                {"buffer", Arg::Pointer}}};
    T["LocateProtocol"] = {{{"protocol", Arg::Guid}, {"registration", Arg::Pointer}, {"interface", Arg::Pointer}}};
    // Only the handle is a named parameter. The words after it are handled by the ProtocolPairs
    // branch of AddCall.
    T["InstallMultipleProtocolInterfaces"] = {{{"handle", Arg::Pointer}}, Result::Status, true};
    T["UninstallMultipleProtocolInterfaces"] = {{{"handle", Arg::Pointer}}, Result::Status, true};
    T["CopyMem"] = {{{"destination", Arg::Pointer}, {"source", Arg::Pointer}, {"length", Arg::Count}}, Result::None};
    T["SetMem"] = {{{"buffer", Arg::Pointer}, {"size", Arg::Count}, {"value", Arg::Hex}}, Result::None};
    T["Unsupported"] = {{}};
    T["GetVariable"] = {{{"variableName", Arg::Text},
                         {"vendorGuid", Arg::Guid},
                         {"attributes", Arg::Pointer},
                         {"dataSize", Arg::Pointer},
                         {"data", Arg::Pointer}}};
    // Name and GUID are buffers the service reads and overwrites, so their addresses are written,
    // not their contents as for GetVariable.
    T["GetNextVariableName"] = {
        {{"variableNameSize", Arg::Pointer}, {"variableName", Arg::Pointer}, {"vendorGuid", Arg::Pointer}}};
    T["SetVariable"] = {{{"variableName", Arg::Text},
                         {"vendorGuid", Arg::Guid},
                         {"attributes", Arg::Hex},
                         {"dataSize", Arg::Count},
                         {"data", Arg::Pointer}}};
    T["LoadedImage.Unload"] = {{{"imageHandle", Arg::Pointer}}};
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
    // The size is passed by pointer here, unlike the plain count that SetVariable takes.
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

// Finds the text noted for what argument Index pointed at. Nothing comes back when none was noted,
// and ArgumentJson then falls back to the bare address.
std::optional<std::string_view> PointeeOf(const Trace &Events, const TraceCall &Call, size_t Index) {
  for (const auto &[Argument, Text] : Call.Pointees) {
    if (Argument == Index) return Events.Text(Text);
  }
  return std::nullopt;
}

json GuidJson(std::string_view RegistryForm) {
  // The name is looked up with the GUID as it was given; only the written form is lowercased. An
  // unknown GUID gets a null name, so the key is there either way.
  const char *Name = GuidName(RegistryForm);
  return {{"guid", Lower(RegistryForm)}, {"name", Name != nullptr ? json(Name) : json(nullptr)}};
}

// Turns one raw argument word into JSON by its declared type. Values outside an enumeration's
// known names are written in hex rather than refused, so an odd argument still shows up in the
// trace.
json ArgumentJson(Arg Type, uint64_t Word, std::optional<std::string_view> Pointee) {
  static const char *const AllocateTypes[] = {"AllocateAnyPages", "AllocateMaxAddress", "AllocateAddress"};
  static const char *const SearchTypes[] = {"AllHandles", "ByRegisterNotify", "ByProtocol"};
  switch (Type) {
    case Arg::Count: return Word;
    case Arg::Hex: return HexString(Word);
    case Arg::Pointer: return Word == 0 ? json(nullptr) : json(HexString(Word));
    case Arg::Guid:
      if (Word == 0) return nullptr;
      // Without noted text only the address is known, so that is written instead of a GUID object.
      return Pointee ? GuidJson(*Pointee) : json(HexString(Word));
    case Arg::Text:
      if (Word == 0) return nullptr;
      return Pointee ? json(std::string(*Pointee)) : json(HexString(Word));
    case Arg::MemoryType:
      // The bound guards the cast: types from EfiMaxMemoryType up, such as those UEFI leaves to
      // firmware and OS vendors, come out in hex.
      return Word < EfiMaxMemoryType ? json(MemoryTypeName(static_cast<EFI_MEMORY_TYPE>(Word))) : json(HexString(Word));
    case Arg::AllocateType: return Word < 3 ? json(AllocateTypes[Word]) : json(HexString(Word));
    case Arg::SearchType: return Word < 3 ? json(SearchTypes[Word]) : json(HexString(Word));
    // A BOOLEAN is one byte, and the rest of the word may hold leftovers: 0x100 is false, 0x101 is
    // true.
    case Arg::Bool: return (Word & 0xFF) != 0;
  }
  return HexString(Word);
}

// A call's arguments by name, and what it returned, into Line.
void AddCall(json &Line, const Trace &Events, const TraceEntry &Entry) {
  const TraceCall *Call = Events.CallOf(Entry);
  const std::string_view Name = Events.Name(Entry);
  auto Known = Signatures().find(Name);
  // An entry without a recorded call leaves Line unchanged, so readers of the result must allow
  // for "arguments" being absent.
  if (Call == nullptr) return;
  if (Known == Signatures().end()) {
    // A member this table does not know yet: its words as they came.
    json Words = json::array();
    // An array here, where known members get an object; FoldedTraceText tells the two apart by
    // that.
    for (uint64_t Word : Call->Arguments) Words.push_back(HexString(Word));
    Line["arguments"] = Words;
    if (Call->Returned) Line["returned"] = HexString(Call->Result);
    return;
  }
  const Signature &S = Known->second;
  json Arguments = json::object();
  // Stops at the shorter of the two lists, so a call recorded with fewer words than the table
  // names leaves out the last ones.
  for (size_t Index = 0; Index < S.Parameters.size() && Index < Call->Arguments.size(); Index++) {
    Arguments[S.Parameters[Index].Name] =
        ArgumentJson(S.Parameters[Index].Type, Call->Arguments[Index], PointeeOf(Events, *Call, Index));
  }
  if (S.ProtocolPairs) {
    json Pairs = json::array();
    // One word per pair: the word is the interface and its noted text the protocol's GUID. A
    // handle followed by two interfaces is three words and gives two pairs.
    for (size_t Index = S.Parameters.size(); Index < Call->Arguments.size(); Index++) {
      std::optional<std::string_view> Guid = PointeeOf(Events, *Call, Index);
      Pairs.push_back({{"protocol", Guid ? GuidJson(*Guid) : json(nullptr)},
                       {"interface", ArgumentJson(Arg::Pointer, Call->Arguments[Index], std::nullopt)}});
    }
    Arguments["interfaces"] = Pairs;
  }
  Line["arguments"] = Arguments;
  // A call that has not returned keeps its arguments and gets no result key.
  if (!Call->Returned) return;
  switch (S.Returns) {
    case Result::Status: Line["status"] = StatusJson(Call->Result); break;
    case Result::Count: Line["returned"] = Call->Result; break;
    case Result::Pointer: Line["returned"] = ArgumentJson(Arg::Pointer, Call->Result, std::nullopt); break;
    case Result::Bool: Line["returned"] = (Call->Result & 0xFF) != 0; break;
    case Result::None: break;
  }
}

// Accesses are what remains after calls, breakpoints and halts. A new TraceKind counts as an
// access unless it is excluded here.
bool IsAccess(TraceKind Kind) { return !IsCall(Kind) && Kind != TraceKind::Breakpoint && Kind != TraceKind::Halt; }

// MSR and CPUID entries count as reads, so the folded text shows their value with the arrow for
// reads.
bool IsRead(TraceKind Kind) {
  return Kind == TraceKind::IoRead || Kind == TraceKind::MmioRead || Kind == TraceKind::PciRead ||
         Kind == TraceKind::Msr || Kind == TraceKind::Cpuid;
}

// The address a filter's range and the JSON line give: the port, the physical address, the
// MSR, the leaf.
uint64_t EventAddress(const TraceEntry &Entry) {
  // PCI entries store an offset into the configuration window. Adding the base gives the physical
  // address, so one range filter can be compared with both MMIO and PCI accesses.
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
  // The longest result is 20 characters, two quotes, "0x" and 16 digits, plus the terminator.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "\"0x%llx\"", static_cast<unsigned long long>(Value));
  Out += Text;
}

// "IoRead8+0x5" for an address in the image, remembered per address.
class SymbolNames {
 public:
  // Keeps a reference to the image, which must outlive this object.
  explicit SymbolNames(const Image &Driver) : mDriver(Driver) {}
  const std::string &At(uint64_t Address) {
    // The empty string is stored before the lookup, so an address without a symbol is remembered
    // as well and not searched for again. The returned reference stays valid as names are added,
    // because an unordered_map does not move its elements.
    auto [It, Added] = mNames.try_emplace(Address);
    if (Added) {
      if (std::optional<Image::SymbolicAddress> S = mDriver.SymbolAt(Address)) {
        char Offset[24];
        std::snprintf(Offset, sizeof(Offset), "+0x%llx", static_cast<unsigned long long>(S->Offset));
        It->second = S->Function + Offset;
      }
    }
    return It->second;
  }

 private:
  const Image &mDriver;
  std::unordered_map<uint64_t, std::string> mNames;
};

// Which read an entry belongs to, walking forward through a boot.
class ReadCursor {
 public:
  // Keeps a reference to the boot. At only moves forward, so it has to be called with indices that
  // do not go down; gaps left by the filter do no harm.
  explicit ReadCursor(const TracedBoot &Boot) : mBoot(Boot) {}
  std::optional<size_t> At(size_t Index) {
    // With BootEvents 10 and ReadStarts 10 and 15, entry 9 belongs to no read, entries 10 to 14 to
    // read 0 and entry 15 to read 1. Of reads that start at the same entry, the last one gets it.
    if (Index < mBoot.BootEvents) return std::nullopt;
    while (mNext < mBoot.ReadStarts.size() && mBoot.ReadStarts[mNext] <= Index) mNext++;
    if (mNext == 0) return std::nullopt;
    return mNext - 1;
  }

 private:
  const TracedBoot &mBoot;
  size_t mNext = 0;
};

uint64_t ParseHex(const std::string &Text, const std::string &Term) {
  std::string_view Digits = Text;
  // The prefix is optional. A bare "0x" is too short to be stripped, so its "x" stops from_chars
  // and the text is refused.
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) Digits.remove_prefix(2);
  uint64_t Value = 0;
  auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value, 16);
  // Trailing characters and values over 64 bits are refused along with text that has no digits.
  if (Digits.empty() || Error != std::errc() || End != Digits.data() + Digits.size()) {
    throw TraceFilterError("--trace-filter: '" + Term + "': \"" + Text + "\" is not a hex number");
  }
  return Value;
}

}  // namespace

// Reads and writes share one word, so kind=io selects both directions. The folded text uses the
// same words for accesses that have no device.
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
  // The body runs at least once, so an empty filter text is refused as an empty term.
  do {
    const size_t Comma = std::min(Text.find(',', At), Text.size());
    const std::string Term = Text.substr(At, Comma - At);
    // Past the end after the last term, but equal to the size after a trailing comma: "kind=io,"
    // has 8 characters, At becomes 8, and the loop runs once more to report the empty term.
    At = Comma + 1;
    if (Term.empty()) throw TraceFilterError("--trace-filter: an empty term (two commas together, or one at an end)");
    // Splits at the first "=", so a value may contain further ones.
    const size_t Equals = Term.find('=');
    if (Equals == std::string::npos || Equals + 1 == Term.size()) {
      throw TraceFilterError("--trace-filter: '" + Term + "' is not kind=..., device=... or range=...");
    }
    const std::string Key = Term.substr(0, Equals), Value = Term.substr(Equals + 1);
    if (Key == "kind") {
      bool Known = false;
      // Does not stop at the first match, because most words stand for two kinds: "io" adds both
      // IoRead and IoWrite.
      for (size_t Kind = 0; Kind < kTraceKindCount; Kind++) {
        if (Value == TraceFilterKind(static_cast<TraceKind>(Kind))) {
          Filter.mKinds.push_back(static_cast<TraceKind>(Kind));
          Known = true;
        }
      }
      if (!Known) {
        throw TraceFilterError("--trace-filter: '" + Term +
                               "': the kinds are io, mmio, pci, msr, cpuid, call, breakpoint and halt");
      }
    } else if (Key == "device") {
      Filter.mDevices.push_back(Value);
    } else if (Key == "range") {
      Range R;
      if (size_t Dots = Value.find(".."); Dots != std::string::npos) {
        R = {ParseHex(Value.substr(0, Dots), Term), ParseHex(Value.substr(Dots + 2), Term)};
        // Both ends are included, so START..START is one address and allowed.
        if (R.Last < R.First) throw TraceFilterError("--trace-filter: '" + Term + "': the range ends before it starts");
      } else if (size_t Plus = Value.find('+'); Plus != std::string::npos) {
        const uint64_t First = ParseHex(Value.substr(0, Plus), Term), Length = ParseHex(Value.substr(Plus + 1), Term);
        if (Length == 0) throw TraceFilterError("--trace-filter: '" + Term + "': the range is empty");
        // Compares by subtraction because First + Length could wrap. From 0xfffffffffffffff0 a
        // length of 0x10 just fits, ending at the highest address; 0x11 is refused.
        if (Length - 1 > UINT64_MAX - First) {
          throw TraceFilterError("--trace-filter: '" + Term + "': the range runs past 2^64");
        }
        // Stored with its last address, not one past it: 3f8+8 becomes 0x3f8 to 0x3ff.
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

// Terms of the same sort are alternatives, while the sorts that are given must all match: two
// kinds and one range keep entries of either kind inside that range. A sort without terms does not
// restrict anything.
bool TraceFilter::Keeps(const Trace &Events, const TraceEntry &Entry) const {
  if (!mKinds.empty() && std::find(mKinds.begin(), mKinds.end(), Entry.Kind) == mKinds.end()) return false;
  if (!mDevices.empty()) {
    // An entry without a device cannot match a device term, not even "*".
    if (Entry.Device == 0) return false;
    const std::string Device(Events.Device(Entry));
    // With no flags a "*" also matches dots, so "com1*" covers com1.lsr.
    if (std::none_of(mDevices.begin(), mDevices.end(),
                     [&](const std::string &Glob) { return fnmatch(Glob.c_str(), Device.c_str(), 0) == 0; })) {
      return false;
    }
  }
  if (!mRanges.empty()) {
    // Calls, breakpoints and halts have no address, so any range term drops them.
    if (!IsAccess(Entry.Kind)) return false;
    const uint64_t First = EventAddress(Entry);
    // An MSR or a leaf is one number, an access covers its width.
    const bool Index = Entry.Kind == TraceKind::Msr || Entry.Kind == TraceKind::Cpuid;
    // A 4-byte access at 0x3f8 covers 0x3f8 to 0x3fb. A width of zero is taken as one address,
    // which also avoids subtracting from zero.
    const uint64_t Last = First + (Index || Entry.Width == 0 ? 0 : Entry.Width - 1);
    if (std::none_of(mRanges.begin(), mRanges.end(),
                     [&](const Range &R) { return First <= R.Last && R.First <= Last; })) {
      return false;
    }
  }
  return true;
}

// Returns the number of lines written, which is the number of entries the filter kept.
uint64_t WriteTraceLines(std::ostream &Out, const TracedBoot &Boot, const TraceFilter &Filter) {
  SymbolNames Symbols(Boot.Driver);
  ReadCursor Reads(Boot);
  const std::vector<TraceEntry> &Entries = Boot.Events.Entries();
  uint64_t Written = 0;
  std::string Line;
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    const TraceEntry &Entry = Entries[Index];
    if (!Filter.Keeps(Boot.Events, Entry)) continue;
    const std::optional<size_t> Read = Reads.At(Index);
    Line.clear();
    if (IsAccess(Entry.Kind)) {
      // Accesses are most of a trace: written out directly.
      char Head[160];
      // seq counts all entries from 1, before filtering, so an entry has the same number whatever
      // the filter. Three 64-bit numbers and the longest key leave about 50 bytes of Head for the
      // kind's name; snprintf would cut off more, so check the size when adding a field.
      std::snprintf(Head, sizeof(Head), "{\"seq\":%zu,\"boot\":%llu,\"clock\":%llu,\"kind\":\"%s\",\"%s\":", Index + 1,
                    static_cast<unsigned long long>(Boot.Boot), static_cast<unsigned long long>(Entry.Clock),
                    TraceKindName(Entry.Kind), AddressKey(Entry.Kind));
      Line += Head;
      AppendHex(Line, EventAddress(Entry));
      Line += ",\"width\":" + std::to_string(Entry.Width) + ",\"value\":";
      AppendHex(Line, Entry.Value);
      Line += ",\"device\":";
      if (Entry.Device != 0) {
        AppendEscaped(Line, Boot.Events.Device(Entry));
      } else {
        Line += "null";
      }
      // The read's index counts from zero here, while the folded text's headings count from one.
      // Entries from before the first read have no such key.
      if (Read) Line += ",\"read\":" + std::to_string(*Read);
      if (Entry.Rip != 0) {
        Line += ",\"rip\":";
        AppendHex(Line, Entry.Rip);
        const std::string &Symbol = Symbols.At(Entry.Rip);
        Line += ",\"symbol\":";
        // An address without a symbol gets an explicit null, while an entry without an address has
        // neither key.
        if (Symbol.empty()) {
          Line += "null";
        } else {
          AppendEscaped(Line, Symbol);
        }
      }
      Line += "}\n";
    } else {
      // Less frequent entries are built as an object. Its keys are added in the order of the
      // directly written lines, with read, rip and symbol last, so a field added to both kinds
      // belongs in both branches.
      json Object = {{"seq", Index + 1},
                     {"boot", Boot.Boot},
                     {"clock", Entry.Clock},
                     {"kind", TraceKindName(Entry.Kind)}};
      if (IsCall(Entry.Kind)) {
        Object["name"] = std::string(Boot.Events.Name(Entry));
        if (Entry.Detail != 0) Object["detail"] = std::string(Boot.Events.Detail(Entry));
        AddCall(Object, Boot.Events, Entry);
      } else if (Entry.Kind == TraceKind::Halt) {
        // For a halt, the entry's name holds the reason.
        Object["reason"] = std::string(Boot.Events.Name(Entry));
      }
      if (Read) Object["read"] = *Read;
      if (Entry.Rip != 0) {
        Object["rip"] = HexString(Entry.Rip);
        const std::string &Symbol = Symbols.At(Entry.Rip);
        Object["symbol"] = Symbol.empty() ? json(nullptr) : json(Symbol);
      }
      Line = Object.dump() + "\n";
    }
    Out.write(Line.data(), static_cast<std::streamsize>(Line.size()));
    Written++;
  }
  return Written;
}

namespace {

// A value in a call's text: a GUID by its name, NULL for a null pointer.
std::string ArgumentText(const json &Value) {
  if (Value.is_null()) return "NULL";
  if (Value.is_string()) return Value.get<std::string>();
  if (Value.is_object() && Value.contains("guid")) {
    // Falls back to the GUID's digits when it has no known name.
    return Value["name"].is_string() ? Value["name"].get<std::string>() : Value["guid"].get<std::string>();
  }
  if (Value.is_array()) {
    std::string Text;
    for (const json &Item : Value) {
      if (!Text.empty()) Text += ", ";
      // A protocol pair reads as protocol=interface; the words of a call missing from the table
      // are simply listed.
      Text += Item.is_object() && Item.contains("protocol")
                  ? ArgumentText(Item["protocol"]) + "=" + ArgumentText(Item["interface"])
                  : ArgumentText(Item);
    }
    return "[" + Text + "]";
  }
  // What is left, numbers and booleans, prints as in JSON.
  return Value.dump();
}

}  // namespace

// Folds only neighbours: equal lines with a different one between them stay apart. Width and clock
// are not part of a line, so accesses that differ only in those still fold together.
std::string FoldedTraceText(const TracedBoot &Boot, const TraceFilter &Filter) {
  SymbolNames Symbols(Boot.Driver);
  ReadCursor Reads(Boot);
  std::string Text;
  // A line is Head, the fold's count, then Tail: "com1.lsr read" "×87" "→ 0x60".
  std::string Head, Tail, LastHead, LastTail;
  uint64_t Run = 0;
  std::optional<size_t> LastRead;
  auto Flush = [&] {
    // Makes flushing harmless when nothing is pending, as before the first entry or twice in a
    // row.
    if (Run == 0) return;
    Text += LastHead;
    if (Run > 1) Text += " ×" + std::to_string(Run);
    if (!LastTail.empty()) Text += " " + LastTail;
    Text += "\n";
    Run = 0;
  };
  const std::vector<TraceEntry> &Entries = Boot.Events.Entries();
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    const TraceEntry &Entry = Entries[Index];
    if (!Filter.Keeps(Boot.Events, Entry)) continue;
    const std::optional<size_t> Read = Reads.At(Index);
    // The pending run is flushed first, so that it lands above the heading and no fold spans two
    // reads. A read whose entries were all filtered out gets no heading.
    if (Read && Read != LastRead) {
      Flush();
      Text += "---- read " + std::to_string(*Read + 1) + " ----\n";
      LastRead = Read;
    }
    char Value[24];
    std::snprintf(Value, sizeof(Value), "0x%llx", static_cast<unsigned long long>(Entry.Value));
    if (IsAccess(Entry.Kind)) {
      // A device's name replaces the address, so the address shows only where no device is known.
      if (Entry.Device != 0) {
        Head = std::string(Boot.Events.Device(Entry));
      } else {
        Head = std::string(TraceFilterKind(Entry.Kind)) + " " + HexString(EventAddress(Entry));
      }
      Head += IsRead(Entry.Kind) ? " read" : " write";
      Tail = std::string(IsRead(Entry.Kind) ? "→ " : "← ") + Value;
    } else if (IsCall(Entry.Kind)) {
      // Starts empty, so it holds just what AddCall adds: arguments and, if the call came back,
      // its result.
      json Object;
      AddCall(Object, Boot.Events, Entry);
      Head = std::string(Boot.Events.Name(Entry)) + "(";
      bool First = true;
      // Named arguments are an object and print as name=value; the raw words of an unknown member
      // are an array and print in brackets.
      if (Object.contains("arguments") && Object["arguments"].is_object()) {
        for (const auto &[Name, Argument] : Object["arguments"].items()) {
          Head += (First ? "" : ", ") + Name + "=" + ArgumentText(Argument);
          First = false;
        }
      } else if (Object.contains("arguments")) {
        Head += ArgumentText(Object["arguments"]);
      }
      Head += ")";
      // A call that returns nothing, or has not returned, has an empty tail, and Flush then leaves
      // out the space as well.
      Tail = Object.contains("status")     ? "→ " + Object["status"]["name"].get<std::string>()
             : Object.contains("returned") ? "→ " + ArgumentText(Object["returned"])
                                           : std::string();
    } else if (Entry.Kind == TraceKind::Halt) {
      Head = "halt: " + std::string(Boot.Events.Name(Entry));
      Tail.clear();
    } else {
      Head = "breakpoint";
      Tail.clear();
    }
    // The symbol is part of the tail that is compared, so the same access from two places in the
    // code gives two lines.
    if (Entry.Rip != 0 && !Symbols.At(Entry.Rip).empty()) {
      Tail += (Tail.empty() ? "@ " : " @ ") + Symbols.At(Entry.Rip);
    }
    // Run has to be checked too: after a heading it is 0 while LastHead and LastTail still hold
    // the line before it, and an equal entry must start a new run.
    if (Run != 0 && Head == LastHead && Tail == LastTail) {
      Run++;
      continue;
    }
    // Before the two assignments, because Flush writes out LastHead and LastTail.
    Flush();
    LastHead = Head;
    LastTail = Tail;
    Run = 1;
  }
  // The last run has no later entry to push it out.
  Flush();
  return Text;
}

}  // namespace reservemem
