// Scenario files: the reader that turns their text into JSON, the merge over a base board
// and the decoding of every key, by the board module that owns it, into a board's
// configuration.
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
#include "Files/FileReading.h"
#include "Scenario/DefaultBoard.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Keys whose value null means "this service is not there", rather than "take the base's".
// Objects that are records of fields merge like maps too; lists and scalars replace.
const std::set<std::string, std::less<>> &ServiceKeys() {
  static const std::set<std::string, std::less<>> Keys = [] {
    std::set<std::string, std::less<>> List;
    for (const BoardModule *Module : MachineModules()) {
      if (Module->NullRemoves) List.emplace(Module->Key);
    }
    return List;
  }();
  return Keys;
}

// Maps whose entries are whole values: an attribute given as {"string": ...} over one
// the base gives as {"hex": ...} is that string, not both.
const std::set<std::string, std::less<>> &WholeValueMaps() {
  static const std::set<std::string, std::less<>> Keys = [] {
    std::set<std::string, std::less<>> List;
    for (const BoardModule *Module : MachineModules()) {
      if (Module->WholeEntries) List.emplace(Module->Key);
    }
    return List;
  }();
  return Keys;
}

std::string Join(const std::string &Path, const std::string &Key) { return Path.empty() ? Key : Path + "." + Key; }
std::string At(const std::string &Path, size_t Index) { return Path + "[" + std::to_string(Index) + "]"; }

// Map keys that can be spelt more than one way: an offset, an MSR or a CMOS index in
// decimal or hex, a namespace by name or by GUID, a PCD by its token space GUID in either
// case and its token. Two spellings of one key in a file are a duplicate, and an entry laid
// over the base's replaces the base's entry however the base spelt it.
using KeyKind = SpeltKeys;

struct SpeltMap {
  std::string Path;  // "*" stands for any one key
  KeyKind Kind;
  std::string What;  // what a key names, for the message
};

// Every map of the modules' key tables whose keys have more than one spelling.
const std::vector<SpeltMap> &SpeltMaps() {
  static const std::vector<SpeltMap> Maps = [] {
    std::vector<SpeltMap> List;
    for (const BoardModule *Module : MachineModules()) {
      for (const ScenarioKey &Key : Module->Keys) {
        if (Key.Spelt != SpeltKeys::AsWritten) {
          List.push_back({std::string(Key.Path), Key.Spelt, std::string(Key.EntryName)});
        }
      }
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
    case KeyKind::AsWritten: return Key;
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
      if (ServiceKeys().count(KeyPath) != 0) {
        Result[Key] = nullptr;
      } else {
        Result.erase(Key);
      }
    } else if (Result.contains(Key) && Result[Key].is_object() && Value.is_object() &&
               WholeValueMaps().count(Path) == 0) {
      MergeAt(Result[Key], std::move(Value), KeyPath, Level + 1);
    } else {
      Result[Key] = std::move(Value);
    }
  }
}

ReadRequest DecodeRead(const Setting &Read) {
  Read.ExpectObject({"namespace", "offset", "size", "attributes"});
  Read.Require({"namespace", "offset", "size"});
  ReadRequest R;
  // Any GUID, so that a read the driver refuses for its namespace can be written down;
  // the eleven keep their names in the report.
  if (Read["namespace"].ReadGuid(&R.Namespace) && FindNamespace(R.Namespace) == nullptr) {
    R.NamespaceName = GuidToLowerString(R.Namespace);
  } else {
    const NamespaceInfo &Info = DecodeNamespace(Read["namespace"]);
    R.Namespace = Info.Guid;
    R.NamespaceName = Info.Name;
  }
  // Any 64-bit offset and size: the range check's own edges are worth a scenario. The
  // read's buffer is never larger than the namespace (see ReadOption).
  R.Offset = Read["offset"].Number();
  R.Size = Read["size"].Number();
  if (Read.Has("attributes")) {
    R.Changes = DecodeAttributeChanges(Read["attributes"]);
    R.Attributes = *static_cast<const json *>(Read["attributes"].Raw());
  }
  return R;
}

std::vector<ReadRequest> DecodeReads(const Setting &Value) {
  if (!Value.IsArray()) Value.Fail("expected a list of {namespace, offset, size}");
  std::vector<ReadRequest> Reads;
  for (const Setting &Read : Value.Items()) Reads.push_back(DecodeRead(Read));
  return Reads;
}

constexpr ScenarioKey kRunKeys[] = {
    {"description", KeyType::Text, "", "", "what the scenario is for"},
    {"extends", KeyType::Choice, "`\"default\"` or `\"bare\"`", "`\"default\"`", "the base board"},
    {"boots", KeyType::Number, "1 to 100", "1", "consecutive boots; the variable store carries over between them"},
    {"reads", KeyType::List, "", "none", "`ReadSetupOption` calls made after the last boot's entry point returned"},
    {"reads[].namespace", KeyType::Guid, "a name or any GUID", "",
     "one of the eleven names, or any GUID (registry form, either case): a namespace the driver does not hold is "
     "refused (`EFI_NOT_FOUND`) and reported by its GUID in lower case"},
    {"reads[].offset", KeyType::Number, "64 bits", "", "the option's offset"},
    {"reads[].size", KeyType::Number, "64 bits", "", "its size"},
    {"reads[].attributes", KeyType::Map, "", "none",
     "attributes of the primary service changed just before the read, as `attributes` (null removes one)"},
    {"reads[].attributes.*.{hex,string,nul,status}", KeyType::Choice, "", "", "as `attributes`"},
    {"board", KeyType::Object, "", "", "the devices, by the keys below"},
};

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

std::span<const ScenarioKey> ScenarioRunKeys() { return kRunKeys; }

Scenario DecodeScenario(nlohmann::json Merged) {
  Scenario S;
  const Setting Resolved(&Merged, "");
  std::vector<std::string> TopKeys = {"description", "boots", "reads", "board"};
  std::vector<std::string> BoardKeys;
  for (const BoardModule *Module : MachineModules()) {
    if (Module->Key.empty()) continue;
    if (Module->Key.starts_with("board.")) {
      BoardKeys.emplace_back(Module->Key.substr(6));
    } else {
      TopKeys.emplace_back(Module->Key);
    }
  }
  Resolved.ExpectObject(TopKeys);
  if (Resolved.Has("board")) Resolved["board"].ExpectObject(BoardKeys);

  if (Resolved.Has("description") && Resolved["description"].IsString()) S.Description = Resolved["description"].Text();
  if (Resolved.Has("boots")) S.Boots = Resolved["boots"].Number(100);
  if (S.Boots == 0) throw ScenarioError("boots: at least 1");
  for (const BoardModule *Module : MachineModules()) {
    if (Module->Decode == nullptr) continue;
    const bool UnderBoard = Module->Key.starts_with("board.");
    const Setting Section = UnderBoard ? Resolved["board"] : Resolved;
    const std::string_view Key = UnderBoard ? Module->Key.substr(6) : Module->Key;
    if (Section.Has(Key)) Module->Decode(Section[Key], S.Board);
  }
  if (S.Board.BootMemoryMap == nullptr) {
    // The base board's map (a scenario that gives one has it built as it is decoded).
    try {
      S.Board.BootMemoryMap = std::make_shared<const MemoryMap>(MemoryMap::AtBoot(S.Board.Memory));
    } catch (const BoardError &Error) {
      throw ScenarioError(Error.what());
    }
  }
  if (Resolved.Has("reads")) S.Reads = DecodeReads(Resolved["reads"]);
  return S;
}

Scenario ScenarioFromJson(nlohmann::json Scenario) { return DecodeScenario(ResolveScenario(std::move(Scenario))); }

}  // namespace reservemem
