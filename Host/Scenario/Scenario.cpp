// Scenario files: the reader that turns their text into JSON, the merge over a base board
// and the decoding of the core keys into a board's configuration.
#include "Scenario/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "Board/Board.h"
#include "Board/Memory.h"
#include "Board/Namespaces.h"
#include "Board/Protocols/AttributeServices.h"
#include "Files/FileReading.h"
#include "Scenario/DefaultBoard.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Keys whose value null means "this service is not there", rather than "take the base's".
const std::set<std::string> kServiceKeys = {"attributes", "secondaryAttributes", "staticOverrides", "platformId"};
// Objects that are records of fields merge like maps too; lists and scalars replace.

// Maps whose entries are whole values: an attribute given as {"string": ...} over one
// the base gives as {"hex": ...} is that string, not both.
const std::set<std::string> kWholeValueMaps = {"attributes", "secondaryAttributes"};

std::string Join(const std::string &Path, const std::string &Key) { return Path.empty() ? Key : Path + "." + Key; }
// Together with Join this gives paths such as "memory[2].base", the same form ScenarioTextReader
// uses.
std::string At(const std::string &Path, size_t Index) { return Path + "[" + std::to_string(Index) + "]"; }

// Map keys that can be spelt more than one way: an offset, an MSR or a CMOS index in
// decimal or hex, a namespace by name or by GUID, a PCD by its token space GUID in either
// case and its token. Two spellings of one key in a file are a duplicate, and an entry laid
// over the base's replaces the base's entry however the base spelt it.
enum class KeyKind { Number, Namespace, Pcd };

struct SpeltMap {
  std::string Path;  // "*" stands for any one key
  KeyKind Kind;
  const char *What;  // what a key names, for the message
};

const std::vector<SpeltMap> &SpeltMaps() {
  static const std::vector<SpeltMap> Maps = [] {
    std::vector<SpeltMap> List = {{"namespaces", KeyKind::Namespace, "namespace"},
                                  {"namespaces.*.bytes", KeyKind::Number, "offset"},
                                  {"pcds", KeyKind::Pcd, "PCD"},
                                  {"cpu.msrs", KeyKind::Number, "MSR"}};
    for (const ScenarioSection &Section : ScenarioSections()) {
      if (Section.Keys == ScenarioMapKeys::Numbers) List.push_back({Section.Path, KeyKind::Number, "number"});
    }
    return List;
  }();
  return Maps;
}

// Decimal or 0x hex, exactly, as ScenarioNumber reads a string.
bool NumberText(const std::string &Text, uint64_t *Value) {
  const bool Hex = Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *First = Text.data() + (Hex ? 2 : 0);
  const char *Last = Text.data() + Text.size();
  auto [End, Error] = std::from_chars(First, Last, *Value, Hex ? 16 : 10);
  return First != Last && Error == std::errc() && End == Last;
}

// One spelling for every way of writing Key; a key that names nothing is its own.
std::string CanonicalKey(const std::string &Key, KeyKind Kind) {
  uint64_t Number;
  EFI_GUID Guid;
  switch (Kind) {
    case KeyKind::Number: return NumberText(Key, &Number) ? std::to_string(Number) : Key;
    case KeyKind::Namespace: {
      const NamespaceInfo *Info = FindNamespace(Key);
      return Info != nullptr ? Info->Name : Key;
    }
    case KeyKind::Pcd: {
      const size_t Colon = Key.find(':');
      if (Colon != std::string::npos && ParseGuid(Key.substr(0, Colon), &Guid) &&
          NumberText(Key.substr(Colon + 1), &Number)) {
        return GuidToString(Guid) + ":" + std::to_string(Number);
      }
      return Key;
    }
  }
  return Key;
}

// The spelt map at Path ("namespaces.Setup.bytes"), if it is one.
const SpeltMap *SpeltMapAt(const std::string &Path) {
  for (const SpeltMap &Map : SpeltMaps()) {
    size_t P = 0, M = 0;
    while (P <= Path.size() && M <= Map.Path.size()) {
      const size_t PathEnd = std::min(Path.find('.', P), Path.size());
      const size_t MapEnd = std::min(Map.Path.find('.', M), Map.Path.size());
      const std::string_view Want(Map.Path.data() + M, MapEnd - M);
      if (Want != "*" && Want != std::string_view(Path.data() + P, PathEnd - P)) break;
      if (PathEnd == Path.size() && MapEnd == Map.Path.size()) return &Map;
      P = PathEnd + 1;
      M = MapEnd + 1;
    }
  }
  return nullptr;
}

// Calls Visit with every object at Pattern's path below Value.
template <typename VisitFn>
void ForEachMap(const json &Value, std::string_view Pattern, const std::string &Path, VisitFn &&Visit) {
  if (!Value.is_object()) return;
  if (Pattern.empty()) {
    Visit(Value, Path);
    return;
  }
  const size_t Dot = std::min(Pattern.find('.'), Pattern.size());
  const std::string_view Head = Pattern.substr(0, Dot);
  const std::string_view Rest = Dot < Pattern.size() ? Pattern.substr(Dot + 1) : std::string_view();
  for (const auto &[Key, Item] : Value.items()) {
    if (Head == "*" || Head == Key) {
      ForEachMap(Item, Rest, ScenarioKeyPath(Path, Key), Visit);
    }
  }
}

void RefuseSecondSpellings(const json &Scenario) {
  for (const SpeltMap &Map : SpeltMaps()) {
    ForEachMap(Scenario, Map.Path, "", [&](const json &Object, const std::string &Path) {
      std::map<std::string, std::string> Seen;  // canonical -> as written
      for (const auto &[Key, Value] : Object.items()) {
        auto [It, New] = Seen.emplace(CanonicalKey(Key, Map.Kind), Key);
        if (!New) {
          throw ScenarioError(ScenarioKeyPath(Path, Key) + ": duplicate key (\"" + ShownName(It->second) +
                              "\" is the same " + Map.What + ")");
        }
      }
    });
  }
}

// The most levels a path the merge looks at has (service keys, whole-value maps, spelt
// maps): below them no path is built, so a long key costs its length once, not once for
// every entry under it.
constexpr size_t kMergePathLevels = 3;

// Lays Overlay over Result in place, moving Overlay's values. Path is the key path of
// Result for its first kMergePathLevels levels (Level of them), empty below.
void MergeAt(json &Result, json &&Overlay, const std::string &Path, size_t Level) {
  if (!Result.is_object() || !Overlay.is_object()) {
    Result = std::move(Overlay);
    return;
  }
  // The base's keys by their one spelling, where the map has more than one.
  const SpeltMap *Spelt = SpeltMapAt(Path);
  std::map<std::string, std::string> BaseKeys;
  if (Spelt != nullptr) {
    for (const auto &[Key, Value] : Result.items()) BaseKeys.emplace(CanonicalKey(Key, Spelt->Kind), Key);
  }
  for (auto &[Key, Value] : Overlay.items()) {
    const std::string KeyPath = Level < kMergePathLevels ? Join(Path, Key) : std::string();
    if (Spelt != nullptr) {
      auto Same = BaseKeys.find(CanonicalKey(Key, Spelt->Kind));
      if (Same != BaseKeys.end() && Same->second != Key) {
        json Entry = std::move(Result[Same->second]);
        Result.erase(Same->second);
        Result[Key] = std::move(Entry);
      }
    }
    if (Value.is_null()) {
      if (kServiceKeys.count(KeyPath) != 0) {
        Result[Key] = nullptr;
      } else {
        Result.erase(Key);
      }
    } else if (Result.contains(Key) && Result[Key].is_object() && Value.is_object() &&
               kWholeValueMaps.count(Path) == 0) {
      MergeAt(Result[Key], std::move(Value), KeyPath, Level + 1);
    } else {
      Result[Key] = std::move(Value);
    }
  }
}

// Guid is uninitialised until ParseGuid fills it, so it is returned only after the parse has
// succeeded.
EFI_GUID DecodeGuid(const json &Value, const std::string &Path) {
  EFI_GUID Guid;
  if (!Value.is_string() || !ParseGuid(Value.get<std::string>(), &Guid)) {
    throw ScenarioError(Path + ": expected a GUID such as \"B87AA73F-DCB3-4533-8398-6C1284272840\"");
  }
  return Guid;
}

const NamespaceInfo &DecodeNamespace(const json &Value, const std::string &Path) {
  if (!Value.is_string()) {
    throw ScenarioError(Path + ": expected a namespace name or GUID");
  }
  const NamespaceInfo *Info = FindNamespace(Value.get<std::string>());
  if (Info == nullptr) {
    std::vector<std::string> Names;
    for (const NamespaceInfo &Known : SetupNamespaces()) Names.push_back(Known.Name);
    throw ScenarioError(Path + ": unknown namespace \"" + ShownName(Value.get<std::string>()) + "\"" +
                        DidYouMean(Value.get<std::string>(), Names));
  }
  return *Info;
}

std::u16string Utf16(const std::string &Text, const std::string &Path) {
  std::u16string Result;
  // The loop variable must be unsigned: where plain char is signed, a byte such as 0xC3 would be
  // negative and slip past the test below. With ASCII only, one byte is exactly one UTF-16 unit.
  for (unsigned char C : Text) {
    if (C >= 0x80) {
      throw ScenarioError(Path + ": only ASCII names are supported");
    }
    Result += static_cast<char16_t>(C);
  }
  return Result;
}

// Comparing a JSON value of another type with a string yields false, so numbers, null and objects
// reach the throw as well.
EFI_MEMORY_TYPE DecodeMemoryType(const json &Value, const std::string &Path) {
  if (Value == "free") return EfiConventionalMemory;
  if (Value == "used") return EfiBootServicesData;
  if (Value == "reserved") return EfiReservedMemoryType;
  throw ScenarioError(Path + ": expected \"free\", \"used\" or \"reserved\"");
}

// Each field is written only when its key is present; otherwise the value BoardConfig started with
// stays. The same holds for the cpu and silicon decoders.
void DecodeFirmware(const json &Value, BoardConfig &Board) {
  ScenarioExpectObject(Value, "firmware",
                       {"systemTableRevision", "consoleOut", "configurationTable", "dxeServices", "hii", "pcdProtocol",
                        "tpl"});
  auto &F = Board.Firmware;
  if (Value.contains("systemTableRevision"))
    F.SystemTableRevision =
        static_cast<uint32_t>(ScenarioNumber(Value["systemTableRevision"], "firmware.systemTableRevision", UINT32_MAX));
  if (Value.contains("consoleOut")) F.ConsoleOut = ScenarioBool(Value["consoleOut"], "firmware.consoleOut");
  if (Value.contains("configurationTable"))
    F.ConfigurationTable = ScenarioBool(Value["configurationTable"], "firmware.configurationTable");
  if (Value.contains("dxeServices")) F.DxeServices = ScenarioBool(Value["dxeServices"], "firmware.dxeServices");
  if (Value.contains("hii")) F.Hii = ScenarioBool(Value["hii"], "firmware.hii");
  if (Value.contains("pcdProtocol")) F.PcdProtocol = ScenarioBool(Value["pcdProtocol"], "firmware.pcdProtocol");
  if (Value.contains("tpl")) F.Tpl = ScenarioNumber(Value["tpl"], "firmware.tpl", TPL_HIGH_LEVEL);
}

// The windows the board decodes as MMIO below 4 GiB: RAM may not lie there, a reserved
// range may describe them.
struct MmioWindow {
  uint64_t Base;
  uint64_t Size;
  const char *Name;
};
// The end is exclusive: the first window runs from 0x80000000 to 0x8FFFFFFF, the second from
// 0x94000000 to 0x94FFFFFF.
constexpr MmioWindow kMmioWindows[] = {{0x80000000, 0x10000000, "the PCI Express window"},
                                       {0x94000000, 0x01000000, "the log window's bridge window"}};

std::string HexText(uint64_t Value) { return UpperHexString(Value); }

void DecodeMemory(const json &Value, BoardConfig &Board) {
  if (!Value.is_array()) {
    throw ScenarioError("memory: expected a list of {base, pages, type}");
  }
  Board.Memory.clear();
  Board.Memory.reserve(Value.size());
  for (size_t Index = 0; Index < Value.size(); Index++) {
    std::string Path = At("memory", Index);
    const json &Range = Value[Index];
    ScenarioExpectObject(Range, Path, {"base", "pages", "type"});
    for (const char *Key : {"base", "pages", "type"}) {
      if (!Range.contains(Key)) throw ScenarioError(Join(Path, Key) + ": missing");
    }
    MemoryRangeConfig R;
    R.Base = ScenarioNumber(Range["base"], Join(Path, "base"));
    R.Pages = ScenarioNumber(Range["pages"], Join(Path, "pages"), UINT64_MAX >> EFI_PAGE_SHIFT);
    R.Type = DecodeMemoryType(Range["type"], Join(Path, "type"));
    if ((R.Base & EFI_PAGE_MASK) != 0) {
      throw ScenarioError(Join(Path, "base") + ": must be a multiple of 4096");
    }
    if (!EndsBelowTop(R.Base, R.Pages)) {
      throw ScenarioError(Path + ": runs past the top of the 64-bit address space");
    }
    if (R.Type != EfiReservedMemoryType && R.Pages != 0) {
      const uint64_t Last = R.Base + (R.Pages - 1) * EFI_PAGE_SIZE + EFI_PAGE_MASK;
      for (const MmioWindow &W : kMmioWindows) {
        if (R.Base < W.Base + W.Size && W.Base <= Last) {
          throw ScenarioError(Path + ": RAM cannot overlap " + W.Name + " (" + HexText(W.Base) + " to " +
                              HexText(W.Base + W.Size - 1) + "); a reserved range may");
        }
      }
    }
    Board.Memory.push_back(R);
  }
  // Ranges that overlap, and a firmware region without free RAM under it, are found as the
  // map is built (once, in DecodeScenario).
}

// The result goes to Scenario::Variables rather than into the board, in the order the scenario
// lists it.
std::vector<Variable> DecodeVariables(const json &Value) {
  if (!Value.is_array()) {
    throw ScenarioError("variables: expected a list of {name, guid, attributes, data}");
  }
  std::vector<Variable> Result;
  for (size_t Index = 0; Index < Value.size(); Index++) {
    std::string Path = At("variables", Index);
    const json &V = Value[Index];
    ScenarioExpectObject(V, Path, {"name", "guid", "attributes", "data"});
    for (const char *Key : {"name", "guid", "data"}) {
      if (!V.contains(Key)) throw ScenarioError(Join(Path, Key) + ": missing");
    }
    // The type test comes first because get<std::string>() on another type would throw the
    // library's own exception, without the key's path.
    if (!V["name"].is_string() || V["name"].get<std::string>().empty()) {
      throw ScenarioError(Join(Path, "name") + ": expected a non-empty string");
    }
    Variable Var;
    Var.Name = Utf16(V["name"].get<std::string>(), Join(Path, "name"));
    Var.Guid = DecodeGuid(V["guid"], Join(Path, "guid"));
    // Without the key the attributes are non-volatile plus boot-services access, 1 | 2 = 3. A
    // given value is checked against a maximum of 7.
    Var.Attributes = V.contains("attributes")
                         ? static_cast<uint32_t>(ScenarioNumber(V["attributes"], Join(Path, "attributes"), 7))
                         : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    Var.Data = ScenarioBytes(V["data"], Join(Path, "data"));
    Result.push_back(std::move(Var));
  }
  return Result;
}

void DecodeNamespaces(const json &Value, BoardConfig &Board) {
  if (!Value.is_object()) {
    throw ScenarioError("namespaces: expected an object keyed by namespace name or GUID");
  }
  for (const auto &[Key, Ns] : Value.items()) {
    std::string Path = ScenarioKeyPath("namespaces", Key);
    const NamespaceInfo &Info = DecodeNamespace(json(Key), Path);
    ScenarioExpectObject(Ns, Path, {"bytes", "missing", "length"});
    NamespaceConfig Config;
    if (Ns.contains("missing")) Config.Missing = ScenarioBool(Ns["missing"], Join(Path, "missing"));
    if (Ns.contains("length")) Config.Length = ScenarioNumber(Ns["length"], Join(Path, "length"), Info.Size);
    if (Ns.contains("bytes")) {
      if (!Ns["bytes"].is_object()) {
        throw ScenarioError(Join(Path, "bytes") + ": expected an object of offset -> hex bytes");
      }
      for (const auto &[OffsetText, Bytes] : Ns["bytes"].items()) {
        std::string BytePath = ScenarioKeyPath(Join(Path, "bytes"), OffsetText);
        uint64_t Offset = ScenarioNumber(json(OffsetText), BytePath, Info.Size - 1);
        std::vector<uint8_t> Data = ScenarioBytes(Bytes, BytePath);
        if (Data.size() > Info.Size - Offset) {
          throw ScenarioError(BytePath + ": runs past the end of " + Info.Name + " (" + std::to_string(Info.Size) +
                              " bytes)");
        }
        Config.Bytes[Offset] = std::move(Data);
      }
    }
    Board.Namespaces[Info.Name] = std::move(Config);
  }
}

void DecodeHobs(const json &Value, BoardConfig &Board) {
  if (!Value.is_array()) {
    throw ScenarioError("hobs: expected a list of {guid, data}");
  }
  for (size_t Index = 0; Index < Value.size(); Index++) {
    std::string Path = At("hobs", Index);
    ScenarioExpectObject(Value[Index], Path, {"guid", "data"});
    if (!Value[Index].contains("guid")) throw ScenarioError(Join(Path, "guid") + ": missing");
    GuidHobConfig Hob;
    Hob.Guid = DecodeGuid(Value[Index]["guid"], Join(Path, "guid"));
    // Data is optional; without it the HOB is just its GUID with an empty payload.
    if (Value[Index].contains("data")) Hob.Data = ScenarioBytes(Value[Index]["data"], Join(Path, "data"));
    // The length field of a HOB has 16 bits, and 0xFFF8 is the largest multiple of 8 it can hold.
    // The limit works out at 65504 bytes: that many pass, 65505 throw.
    if (Hob.Data.size() > 0xFFF8 - 24) {
      throw ScenarioError(Join(Path, "data") + ": too long for a HOB");
    }
    Board.Hobs.push_back(std::move(Hob));
  }
}

void DecodePcds(const json &Value, BoardConfig &Board) {
  if (!Value.is_object()) {
    throw ScenarioError("pcds: expected an object of \"<token-space GUID>:<token>\" -> value");
  }
  for (const auto &[Key, Number] : Value.items()) {
    std::string Path = ScenarioKeyPath("pcds", Key);
    size_t Colon = Key.find(':');
    if (Colon == std::string::npos) {
      throw ScenarioError(Path + ": expected \"<token-space GUID>:<token>\"");
    }
    PcdKey Pcd;
    Pcd.TokenSpace = DecodeGuid(json(Key.substr(0, Colon)), Path);
    Pcd.Token = ScenarioNumber(json(Key.substr(Colon + 1)), Path, UINT32_MAX);
    Board.Pcds[Pcd] = ScenarioNumber(Number, Path);
  }
}

void DecodeCpu(const json &Value, BoardConfig &Board) {
  ScenarioExpectObject(Value, "cpu", {"cpuidEax", "bsp", "msrs"});
  if (Value.contains("cpuidEax"))
    Board.Cpu.CpuidEax = static_cast<uint32_t>(ScenarioNumber(Value["cpuidEax"], "cpu.cpuidEax", UINT32_MAX));
  if (Value.contains("bsp")) Board.Cpu.Bsp = ScenarioBool(Value["bsp"], "cpu.bsp");
  if (Value.contains("msrs")) {
    if (!Value["msrs"].is_object()) throw ScenarioError("cpu.msrs: expected an object of MSR -> value");
    for (const auto &[Key, Number] : Value["msrs"].items()) {
      std::string Path = ScenarioKeyPath("cpu.msrs", Key);
      Board.Cpu.Msrs[static_cast<uint32_t>(ScenarioNumber(json(Key), Path, UINT32_MAX))] =
          ScenarioNumber(Number, Path);
    }
  }
}

void DecodeSilicon(const json &Value, BoardConfig &Board) {
  ScenarioExpectObject(Value, "silicon",
                       {"hbm", "hostDataProtocol", "hostDataHob0", "hostDataHob1", "hostDataHob2", "systemInfoProtocol",
                        "pointerTableHob", "acpiTimerFrequency"});
  auto &S = Board.Silicon;
  if (Value.contains("hbm")) S.Hbm = ScenarioBool(Value["hbm"], "silicon.hbm");
  if (Value.contains("hostDataProtocol")) S.HostDataProtocol = ScenarioBool(Value["hostDataProtocol"], "silicon.hostDataProtocol");
  for (int Index = 0; Index < 3; Index++) {
    // The generated names must match the three hostDataHob keys in the list above, or a valid key
    // would never be read.
    std::string Key = "hostDataHob" + std::to_string(Index);
    if (Value.contains(Key)) S.HostDataHobs[Index] = ScenarioBool(Value[Key], "silicon." + Key);
  }
  if (Value.contains("systemInfoProtocol"))
    S.SystemInfoProtocol = ScenarioBool(Value["systemInfoProtocol"], "silicon.systemInfoProtocol");
  if (Value.contains("pointerTableHob")) S.PointerTableHob = ScenarioBool(Value["pointerTableHob"], "silicon.pointerTableHob");
  if (Value.contains("acpiTimerFrequency")) {
    // The presence of the key is what turns the HOB on, so a frequency of 0 still yields a HOB.
    S.AcpiTimerHob = true;
    S.AcpiTimerFrequency = ScenarioNumber(Value["acpiTimerFrequency"], "silicon.acpiTimerFrequency");
  }
}

// Has three outcomes: null, which MergeAt keeps for this key, means absent; the word "noRecord"
// selects that mode; anything else must decode as a 16-bit number. The word is tested first
// because ScenarioNumber would otherwise be handed it.
void DecodePlatformId(const json &Value, BoardConfig &Board) {
  if (Value.is_null()) {
    Board.PlatformId = BoardConfig::PlatformIdMode::Absent;
  } else if (Value == "noRecord") {
    Board.PlatformId = BoardConfig::PlatformIdMode::NoRecord;
  } else {
    Board.PlatformId = BoardConfig::PlatformIdMode::Value;
    Board.PlatformIdValue = static_cast<uint16_t>(ScenarioNumber(Value, "platformId", 0xFFFF));
  }
}

void DecodeStaticOverrides(const json &Value, BoardConfig &Board) {
  if (Value.is_null()) {
    // An empty optional stands for "no service". An empty object {} is different: it gives an
    // engaged optional with an empty map.
    Board.Overrides.reset();
    return;
  }
  ScenarioExpectObject(Value, "staticOverrides", {"status", "map"});
  BoardConfig::StaticOverrides Overrides;
  if (Value.contains("status")) Overrides.Status = ScenarioStatus(Value["status"], "staticOverrides.status");
  if (Value.contains("map")) {
    if (!Value["map"].is_array()) throw ScenarioError("staticOverrides.map: expected a list");
    for (size_t Index = 0; Index < Value["map"].size(); Index++) {
      std::string Path = At("staticOverrides.map", Index);
      const json &Entry = Value["map"][Index];
      ScenarioExpectObject(Entry, Path, {"namespace", "records"});
      if (!Entry.contains("namespace")) throw ScenarioError(Join(Path, "namespace") + ": missing");
      StaticOverrideEntry E;
      // A map may name any GUID, not only the eleven namespaces: the driver must cope.
      EFI_GUID Guid;
      // The raw GUID is tried before the table lookup, because DecodeNamespace would refuse a GUID
      // that is not in the table. Text that is no GUID falls through to it and gets its "unknown
      // namespace" message.
      if (Entry["namespace"].is_string() && ParseGuid(Entry["namespace"].get<std::string>(), &Guid)) {
        E.Namespace = Guid;
      } else {
        E.Namespace = DecodeNamespace(Entry["namespace"], Join(Path, "namespace")).Guid;
      }
      if (Entry.contains("records")) {
        if (!Entry["records"].is_array()) throw ScenarioError(Join(Path, "records") + ": expected a list");
        for (size_t R = 0; R < Entry["records"].size(); R++) {
          std::string RecordPath = At(Join(Path, "records"), R);
          const json &Record = Entry["records"][R];
          ScenarioExpectObject(Record, RecordPath, {"offset", "size", "value"});
          for (const char *Key : {"offset", "size", "value"}) {
            if (!Record.contains(Key)) throw ScenarioError(Join(RecordPath, Key) + ": missing");
          }
          // No limit is passed for the three numbers, so a record may lie outside its namespace.
          // Braced initialisers are evaluated left to right, so a bad offset is reported before a
          // bad size or value.
          E.Records.push_back({ScenarioNumber(Record["offset"], Join(RecordPath, "offset")),
                               ScenarioNumber(Record["size"], Join(RecordPath, "size")),
                               ScenarioNumber(Record["value"], Join(RecordPath, "value"))});
        }
      }
      Overrides.Map.push_back(std::move(E));
    }
  }
  // Assigned only once everything has decoded, and as a whole, so nothing of an earlier value
  // remains.
  Board.Overrides = std::move(Overrides);
}

std::vector<ReadRequest> DecodeReads(const json &Value) {
  if (!Value.is_array()) {
    throw ScenarioError("reads: expected a list of {namespace, offset, size}");
  }
  std::vector<ReadRequest> Reads;
  for (size_t Index = 0; Index < Value.size(); Index++) {
    std::string Path = At("reads", Index);
    const json &Read = Value[Index];
    ScenarioExpectObject(Read, Path, {"namespace", "offset", "size", "attributes"});
    for (const char *Key : {"namespace", "offset", "size"}) {
      if (!Read.contains(Key)) throw ScenarioError(Join(Path, Key) + ": missing");
    }
    ReadRequest R;
    // Any GUID, so that a read the driver refuses for its namespace can be written down;
    // the eleven keep their names in the report.
    if (Read["namespace"].is_string() && ParseGuid(Read["namespace"].get<std::string>(), &R.Namespace) &&
        FindNamespace(R.Namespace) == nullptr) {
      R.NamespaceName = GuidToLowerString(R.Namespace);
    } else {
      const NamespaceInfo &Info = DecodeNamespace(Read["namespace"], Join(Path, "namespace"));
      R.Namespace = Info.Guid;
      R.NamespaceName = Info.Name;
    }
    // Any 64-bit offset and size: the range check's own edges are worth a scenario. The
    // read's buffer is never larger than the namespace (see ReadOption).
    R.Offset = ScenarioNumber(Read["offset"], Join(Path, "offset"));
    R.Size = ScenarioNumber(Read["size"], Join(Path, "size"));
    if (Read.contains("attributes")) {
      ValidateAttributeChanges(Read["attributes"], Join(Path, "attributes"));
      R.Attributes = Read["attributes"];
    }
    Reads.push_back(std::move(R));
  }
  return Reads;
}

// Builds the JSON value of scenario text as the JSON library would, but refuses what it
// would let through unseen: a key that its object already has (the library keeps the
// last), an integer too long for 64 bits (the library makes it a double), a number with a
// fraction or an exponent (no key takes one, and the library would show 1e0 as 1.0) and
// nesting deeper than kMaxNesting, which no board needs and which every recursive walk of
// the value afterwards (copies, comparisons, dumps) would pay for. Each message names the
// key's path. One path is kept for the innermost open value, so memory grows with the
// file, not with its depth times its length.
class ScenarioTextReader {
 public:
  static constexpr size_t kMaxNesting = 256;

  // The JSON library's SAX parser calls the public methods in text order. Scalars go through Put;
  // objects and arrays are opened as frames and closed again. Refusals are thrown, so the
  // callbacks that return do so with true.
  explicit ScenarioTextReader(std::string Origin) : mOrigin(std::move(Origin)) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool Value) { return Put(Value); }
  bool number_integer(json::number_integer_t Value) { return Put(Value); }
  bool number_unsigned(json::number_unsigned_t Value) { return Put(Value); }
  bool number_float(json::number_float_t, const std::string &Text) {
    // A number that is the whole file has no path to name.
    const std::string Where = mFrames.empty() ? std::string() : ChildPath() + ": ";
    if (Text.find_first_of(".eE") == std::string::npos) {
      Refuse(Where + (Text[0] == '-'
                          ? std::string("must not be negative")
                          : ShownName(Text) + " is out of range (at most " + std::to_string(UINT64_MAX) + ")"));
    }
    Refuse(Where + ShownName(Text) + " is not an integer");
  }
  bool string(std::string &Value) { return Put(std::move(Value)); }
  bool binary(json::binary_t &Value) { return Put(json::binary(Value)); }
  bool start_object(size_t) { return Open(json::object()); }
  bool key(std::string &Key) {
    Frame &Top = mFrames.back();
    Top.Key = Key;
    if (Top.Value->contains(Key)) Refuse(ChildPath() + ": duplicate key");
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string &, const json::exception &Error) {
    // The library quotes the token it stopped at, which may be a whole long string or
    // number.
    std::string What = Error.what();
    for (const std::string Marker : {"last read: '", "parsing '"}) {
      size_t From = What.find(Marker);
      if (From == std::string::npos) continue;
      From += Marker.size();
      size_t To = What.rfind("'; expected ");
      if (To == std::string::npos || To < From) To = What.back() == '\'' ? What.size() - 1 : What.size();
      What = What.substr(0, From) + ShownName(What.substr(From, To - From)) + What.substr(To);
      break;
    }
    Refuse("not valid JSON (" + What + ")");
  }

  // Moves the tree out, so it may be called once, after the parse has finished.
  json Take() { return std::move(mRoot); }

 private:
  struct Frame {
    json *Value;
    size_t PathLength;  // mPath's length while this is the innermost open value
    std::string Key;    // an object's latest key
  };

  [[noreturn]] void Refuse(const std::string &Why) const { throw ScenarioError(mOrigin + ": " + Why); }
  // The path of the value about to be placed, in the form the decoder's messages use.
  std::string ChildPath() const {
    if (mFrames.empty()) return "";
    const Frame &Top = mFrames.back();
    return Top.Value->is_object() ? ScenarioKeyPath(mPath, Top.Key) : At(mPath, Top.Value->size());
  }
  json *Place(json Value) {
    if (mFrames.empty()) {
      mRoot = std::move(Value);
      return &mRoot;
    }
    json &Parent = *mFrames.back().Value;
    if (Parent.is_array()) {
      Parent.push_back(std::move(Value));
      return &Parent.back();
    }
    return &(Parent[mFrames.back().Key] = std::move(Value));
  }
  bool Put(json Value) {
    Place(std::move(Value));
    return true;
  }
  bool Open(json Empty) {
    if (!mFrames.empty()) {
      const Frame &Top = mFrames.back();
      if (Top.Value->is_array()) {
        mPath += "[" + std::to_string(Top.Value->size()) + "]";
      } else {
        if (!mPath.empty()) mPath += '.';
        mPath += ShownName(Top.Key);
      }
    }
    if (mFrames.size() == kMaxNesting) {
      // Where it began: the path's first levels, which are enough to find it.
      Refuse(ShownStart(mPath) + ": nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    json *Value = Place(std::move(Empty));
    mFrames.push_back({Value, mPath.size(), {}});
    return true;
  }
  bool Close() {
    mFrames.pop_back();
    mPath.resize(mFrames.empty() ? 0 : mFrames.back().PathLength);
    return true;
  }

  std::string mOrigin;
  json mRoot;
  std::vector<Frame> mFrames;
  std::string mPath;  // of the innermost open value
};

}  // namespace

const nlohmann::json &DefaultBoardJson() {
  // Parsed once, on the first call. The text is returned unresolved, with its own "extends" if it
  // has one.
  static const json Board = ParseScenarioText(kDefaultBoardScenario, "the built-in default board");
  return Board;
}

nlohmann::json ParseScenarioText(const std::string &Text, const std::string &Origin) {
  if (Text.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw ScenarioError(Origin + ": the file is empty");
  }
  // A syntax error, or a number too large even for a double, ends in the reader's
  // parse_error.
  ScenarioTextReader Reader(Origin);
  // The return value is not needed, because a failed parse leaves by exception through
  // parse_error.
  json::sax_parse(Text, &Reader);
  return Reader.Take();
}

nlohmann::json LoadScenarioFile(const std::string &Path) {
  return ParseScenarioText(ReadWholeFile(Path, kScenarioFileLimit), DisplayPath(Path));
}

Scenario LoadScenario(const std::string &Path) {
  json Source = LoadScenarioFile(Path);
  try {
    Scenario S = ScenarioFromJson(std::move(Source));
    S.Source = Path;
    return S;
  } catch (const ScenarioError &Error) {
    throw ScenarioError(DisplayPath(Path) + ": " + Error.what());
  }
}

nlohmann::json MergeScenario(nlohmann::json Base, nlohmann::json Overlay) {
  MergeAt(Base, std::move(Overlay), "", 0);
  return Base;
}

nlohmann::json ResolveScenario(nlohmann::json Scenario) {
  if (!Scenario.is_object()) {
    throw ScenarioError("the scenario must be a JSON object");
  }
  std::string Extends = "default";
  if (Scenario.contains("extends")) {
    if (!Scenario["extends"].is_string()) throw ScenarioError("extends: expected \"default\" or \"bare\"");
    Extends = Scenario["extends"].get<std::string>();
    Scenario.erase("extends");
  }
  if (Extends != "bare" && Extends != "default") {
    throw ScenarioError("extends: \"" + ShownName(Extends) + "\" is not a base board (default or bare)");
  }
  RefuseSecondSpellings(Scenario);
  if (Extends == "bare") return MergeScenario(json::object(), std::move(Scenario));
  // The default board is resolved once; each scenario over it starts from a copy.
  static const json Default = ResolveScenario(DefaultBoardJson());
  return MergeScenario(Default, std::move(Scenario));
}

Scenario DecodeScenario(nlohmann::json Merged) {
  // Decoded where it is kept: the board's extensions read the same value.
  Scenario S;
  S.Board.Scenario = std::move(Merged);
  const json &Resolved = S.Board.Scenario;
  static const std::vector<std::string> CoreKeys = {
      "description", "boots",   "firmware", "memory",   "variables",       "namespaces",
      "hobs",        "pcds",    "cpu",      "silicon",  "platformId",      "staticOverrides",
      "reads",       "board"};
  std::vector<std::string> TopKeys = CoreKeys;
  std::vector<std::string> BoardKeys;
  for (const ScenarioSection &Section : ScenarioSections()) {
    if (Section.Path.rfind("board.", 0) == 0) {
      BoardKeys.push_back(Section.Path.substr(6));
    } else {
      TopKeys.push_back(Section.Path);
    }
  }
  ScenarioExpectObject(Resolved, "", TopKeys);
  if (Resolved.contains("board")) {
    ScenarioExpectObject(Resolved["board"], "board", BoardKeys);
  }

  S.Board.Decoded = std::make_shared<DecodedSections>();
  if (Resolved.contains("boots")) S.Boots = ScenarioNumber(Resolved["boots"], "boots", 100);
  if (S.Boots == 0) throw ScenarioError("boots: at least 1");
  if (Resolved.contains("firmware")) DecodeFirmware(Resolved["firmware"], S.Board);
  if (Resolved.contains("memory")) DecodeMemory(Resolved["memory"], S.Board);
  try {
    S.Board.BootMemoryMap = std::make_shared<const MemoryMap>(MemoryMap::AtBoot(S.Board.Memory));
  } catch (const BoardError &Error) {
    throw ScenarioError(Error.what());
  }
  if (Resolved.contains("variables")) S.Variables = DecodeVariables(Resolved["variables"]);
  if (Resolved.contains("namespaces")) DecodeNamespaces(Resolved["namespaces"], S.Board);
  if (Resolved.contains("hobs")) DecodeHobs(Resolved["hobs"], S.Board);
  if (Resolved.contains("pcds")) DecodePcds(Resolved["pcds"], S.Board);
  if (Resolved.contains("cpu")) DecodeCpu(Resolved["cpu"], S.Board);
  if (Resolved.contains("silicon")) DecodeSilicon(Resolved["silicon"], S.Board);
  if (Resolved.contains("platformId")) DecodePlatformId(Resolved["platformId"], S.Board);
  if (Resolved.contains("staticOverrides")) DecodeStaticOverrides(Resolved["staticOverrides"], S.Board);
  if (Resolved.contains("reads")) S.Reads = DecodeReads(Resolved["reads"]);

  for (const ScenarioSection &Section : ScenarioSections()) {
    bool UnderBoard = Section.Path.rfind("board.", 0) == 0;
    const json *Value = nullptr;
    if (UnderBoard) {
      std::string Key = Section.Path.substr(6);
      if (Resolved.contains("board") && Resolved["board"].contains(Key)) Value = &Resolved["board"][Key];
    } else if (Resolved.contains(Section.Path)) {
      Value = &Resolved[Section.Path];
    }
    if (Value != nullptr && Section.Validate) {
      Section.Validate(*Value, Section.Path);
    }
  }
  return S;
}

Scenario ScenarioFromJson(nlohmann::json Scenario) { return DecodeScenario(ResolveScenario(std::move(Scenario))); }

}  // namespace reservemem
