// One source for each scenario key: the board modules' key tables (and the run's own keys)
// are what the schema, the scenario guide's key table and the boot fuzzer's generator must
// agree with. A key added to a module and left out of any of them fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "Board/Board.h"
#include "Hardening/Harness/BoardFromInput.h"
#include "Run/Runner.h"
#include "Scenario/Scenario.h"
#include "Views/ModuleReports.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

std::string Join(const std::string &Path, const std::string &Key) { return Path.empty() ? Key : Path + "." + Key; }

// Every concrete path of a table's path: "board.uarts.{com1,com2}.divisor" is two.
std::vector<std::string> Expanded(std::string_view Path) {
  const size_t Open = Path.find('{');
  if (Open == std::string_view::npos) return {std::string(Path)};
  const size_t Close = Path.find('}', Open);
  std::vector<std::string> Paths;
  std::string_view Choices = Path.substr(Open + 1, Close - Open - 1);
  for (size_t From = 0; From <= Choices.size();) {
    const size_t Comma = std::min(Choices.find(',', From), Choices.size());
    const std::string Head = std::string(Path.substr(0, Open)) + std::string(Choices.substr(From, Comma - From));
    for (const std::string &Tail : Expanded(Path.substr(Close + 1))) Paths.push_back(Head + Tail);
    From = Comma + 1;
  }
  return Paths;
}

// The table's keys in the guide's order: the run's own, then each module's in build
// order, the "board" key before the first module under it.
std::vector<const ScenarioKey *> TableKeys() {
  std::vector<const ScenarioKey *> Keys;
  const ScenarioKey *BoardKey = nullptr;
  for (const ScenarioKey &Key : ScenarioRunKeys()) {
    if (Key.Path == "board") {
      BoardKey = &Key;
    } else {
      Keys.push_back(&Key);
    }
  }
  for (const BoardModule *Module : MachineModules()) {
    if (BoardKey != nullptr && Module->Key.starts_with("board.")) {
      Keys.push_back(BoardKey);
      BoardKey = nullptr;
    }
    for (const ScenarioKey &Key : Module->Keys) Keys.push_back(&Key);
  }
  return Keys;
}

std::map<std::string, KeyType> ExpandedTable() {
  std::map<std::string, KeyType> Table;
  for (const ScenarioKey *Key : TableKeys()) {
    for (const std::string &Path : Expanded(Key->Path)) Table[Path] = Key->Type;
  }
  return Table;
}

std::set<std::string> TablePaths() {
  std::set<std::string> Paths;
  for (const auto &[Path, Type] : ExpandedTable()) Paths.insert(Path);
  return Paths;
}

std::string Missing(const std::set<std::string> &From, const std::set<std::string> &In) {
  std::string Text;
  for (const std::string &Path : From) {
    if (In.count(Path) == 0) Text += " " + Path;
  }
  return Text;
}

json ReadJson(const std::string &Path) {
  std::ifstream File(Path);
  return json::parse(File);
}

// Every named key the schema describes: "a.b" for an object's property, "a.*" for a map's
// entries, "a[]" for a list's items.
void CollectSchema(const json &Node, const json &Root, const std::string &Path, std::set<std::string> &Into,
                   int Depth = 0) {
  if (!Node.is_object() || Depth > 32) return;
  if (Node.contains("$ref")) {
    const std::string Ref = Node["$ref"].get<std::string>();
    const std::string Prefix = "#/definitions/";
    CollectSchema(Root["definitions"][Ref.substr(Prefix.size())], Root, Path, Into, Depth + 1);
  }
  for (const char *Any : {"anyOf", "oneOf", "allOf"}) {
    if (Node.contains(Any)) {
      for (const json &Choice : Node[Any]) CollectSchema(Choice, Root, Path, Into, Depth + 1);
    }
  }
  if (Node.contains("properties")) {
    for (const auto &[Key, Property] : Node["properties"].items()) {
      Into.insert(Join(Path, Key));
      CollectSchema(Property, Root, Join(Path, Key), Into, Depth + 1);
    }
  }
  if (Node.contains("additionalProperties") && Node["additionalProperties"].is_object()) {
    CollectSchema(Node["additionalProperties"], Root, Path + ".*", Into, Depth + 1);
  }
  if (Node.contains("items")) CollectSchema(Node["items"], Root, Path + "[]", Into, Depth + 1);
}

TEST(ScenarioKeyTable, TheSchemaDescribesEveryKeyOfTheModulesAndNoOther) {
  const json Schema = ReadJson(std::string(RESERVEMEM_SOURCE_DIR) + "/schema/scenario.schema.json");
  std::set<std::string> Described;
  CollectSchema(Schema, Schema, "", Described);
  const std::set<std::string> Table = TablePaths();
  EXPECT_EQ(Missing(Table, Described), "") << "keys of the modules' tables that schema/scenario.schema.json lacks";
  EXPECT_EQ(Missing(Described, Table), "") << "keys of schema/scenario.schema.json that no module's table has";
}

const char *TypeName(KeyType Type) {
  switch (Type) {
    case KeyType::Bool: return "bool";
    case KeyType::Number: return "number";
    case KeyType::Bytes: return "bytes";
    case KeyType::Text: return "string";
    case KeyType::Status: return "status";
    case KeyType::Guid: return "GUID";
    case KeyType::Choice: return "choice";
    case KeyType::Object: return "object";
    case KeyType::Map: return "map";
    case KeyType::List: return "list";
  }
  return "?";
}

// The guide's key table, as the key tables give it.
std::string KeyTableMarkdown() {
  std::ostringstream Text;
  Text << "| key | type | range | default | meaning |\n|---|---|---|---|---|\n";
  for (const ScenarioKey *Key : TableKeys()) {
    Text << "| `" << Key->Path << "` | " << TypeName(Key->Type) << " | " << Key->Range << " | " << Key->Default << " | "
         << Key->Description << " |\n";
  }
  return Text.str();
}

TEST(ScenarioKeyTable, TheScenarioGuidesTableIsMadeFromTheKeyTables) {
  const std::string Guide = std::string(RESERVEMEM_SOURCE_DIR) + "/docs/scenario-format.md";
  std::ifstream File(Guide);
  std::stringstream Contents;
  Contents << File.rdbuf();
  std::string Text = Contents.str();
  const std::string Begin = "<!-- The table below is made from the modules' key tables";
  const std::string End = "<!-- end of the key table -->";
  const size_t From = Text.find('\n', Text.find(Begin));
  const size_t To = Text.find(End);
  ASSERT_TRUE(Text.find(Begin) != std::string::npos && To != std::string::npos && From < To)
      << Guide << " has no key table between its markers";
  const std::string Expected = KeyTableMarkdown();
  if (Text.substr(From + 1, To - From - 1) != Expected && std::getenv("RESERVEMEM_UPDATE_KEY_TABLE") != nullptr) {
    Text.replace(From + 1, To - From - 1, Expected);
    std::ofstream(Guide) << Text;
    return;
  }
  EXPECT_EQ(Text.substr(From + 1, To - From - 1), Expected)
      << "run the test with RESERVEMEM_UPDATE_KEY_TABLE=1 to write the table into " << Guide;
}

// Every key a generated scenario holds, named as the table names it.
void CollectScenario(const json &Value, const std::string &Path, const std::map<std::string, KeyType> &Table,
                     std::set<std::string> &Into) {
  if (!Value.is_object()) return;
  for (const auto &[Key, Item] : Value.items()) {
    const std::string KeyPath = Join(Path, Key);
    Into.insert(KeyPath);
    auto Type = Table.find(KeyPath);
    if (Type == Table.end()) continue;
    if (Type->second == KeyType::Object) CollectScenario(Item, KeyPath, Table, Into);
    if (Type->second == KeyType::Map && Item.is_object()) {
      for (const auto &[Name, Entry] : Item.items()) CollectScenario(Entry, KeyPath + ".*", Table, Into);
    }
    if (Type->second == KeyType::List && Item.is_array()) {
      for (const json &Entry : Item) CollectScenario(Entry, KeyPath + "[]", Table, Into);
    }
  }
}

// Keys the generator leaves alone on purpose.
const std::set<std::string> kNotGenerated = {
    "description",  // says what a scenario is for; no boot reads it
};

TEST(ScenarioKeyTable, TheBootFuzzersGeneratorWritesEveryKey) {
  const std::map<std::string, KeyType> Table = ExpandedTable();
  const std::vector<std::string> Words = {"LogicalProc", "Enabled", "SgxEpoch0"};
  std::mt19937 Random(25);
  std::set<std::string> Written;
  for (int Input = 0; Input < 20000; Input++) {
    std::vector<uint8_t> Bytes(1 + Random() % 300);
    for (uint8_t &Byte : Bytes) Byte = static_cast<uint8_t>(Random());
    if (Input % 2 == 1) {
      // Keys drawn after the marker (added after the committed corpus was recorded).
      for (char C : std::string("LATE")) Bytes.push_back(static_cast<uint8_t>(C));
      for (size_t Later = Random() % 60; Later > 0; Later--) Bytes.push_back(static_cast<uint8_t>(Random()));
    }
    const hardening::BootCase Case = hardening::BoardFromInput(Bytes.data(), Bytes.size(), Words);
    CollectScenario(Case.Scenario, "", Table, Written);
    for (const hardening::ProbeRead &Read : Case.Reads) {
      Written.insert({"reads", "reads[].namespace", "reads[].offset", "reads[].size"});
      if (Read.Attributes.is_object() && !Read.Attributes.empty()) {
        CollectScenario(json{{"attributes", Read.Attributes}}, "reads[]", Table, Written);
      }
    }
  }
  std::set<std::string> Expected = TablePaths();
  for (const std::string &Path : kNotGenerated) Expected.erase(Path);
  EXPECT_EQ(Missing(Expected, Written), "")
      << "keys of the modules' tables that Test/Hardening/Harness/BoardFromInput.cpp never writes";
  EXPECT_EQ(Missing(Written, TablePaths()), "") << "keys the generator writes that no module's table has";
}

// Each module forms the report fields it declares, on a board that has all of them.
TEST(ScenarioKeyTable, EachModuleFormsTheReportFieldsItDeclares) {
  Scenario S = ScenarioFromJson({{"extends", "default"}});
  VariableStore Variables;
  Board B(S.Board, Variables);
  for (const BoardModule *Module : MachineModules()) {
    std::vector<std::string> Declared(Module->ReportFields.begin(), Module->ReportFields.end());
    std::vector<std::string> Formed = ModuleReportFieldsFormed(B, nullptr, std::string(Module->Key));
    std::sort(Declared.begin(), Declared.end());
    std::sort(Formed.begin(), Formed.end());
    // The sinks' reasons read the image, which this board has not loaded.
    if (Module->Key == "board.usbSerial") Formed.push_back("sinks");
    EXPECT_EQ(Formed, Declared) << "module " << (Module->Key.empty() ? "(no key)" : std::string(Module->Key));
  }
}

}  // namespace
}  // namespace reservemem
