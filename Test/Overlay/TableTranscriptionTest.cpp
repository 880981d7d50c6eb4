// The overlay's two tables against a second transcription of them kept as data
// (Test/Overlay/Data): every attribute value and every static default, applied by the
// image's own passes on the default board, must give the bytes the transcription gives.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Board/Namespaces.h"
#include "Overlay/OverlayFixture.h"
#include "Scenario/Scenario.h"

namespace reservemem::test {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

struct MapRow {
  std::string Namespace, Attribute, Value;
  uint64_t Offset;
  Bytes Data;
};

struct DefaultRow {
  std::string Namespace;
  uint64_t Offset;
  Bytes Data;
};

std::vector<std::vector<std::string>> ReadTsv(const std::string &Name, size_t Columns) {
  const std::string Path = std::string(RESERVEMEM_SOURCE_DIR) + "/Test/Overlay/Data/" + Name;
  std::ifstream In(Path);
  if (!In) throw std::runtime_error("cannot read " + Path);
  std::vector<std::vector<std::string>> Rows;
  std::string Line;
  std::getline(In, Line);  // the column names
  while (std::getline(In, Line)) {
    std::vector<std::string> Fields;
    std::stringstream Text(Line);
    for (std::string Field; std::getline(Text, Field, '\t');) Fields.push_back(Field);
    if (Fields.size() != Columns)
      throw std::runtime_error(Name + ": a row without " + std::to_string(Columns) + " fields: " + Line);
    Rows.push_back(Fields);
  }
  return Rows;
}

// The bytes column, checked against the size column.
Bytes RowBytes(const std::string &Size, const std::string &Hex) {
  Bytes Data;
  std::stringstream Text(Hex);
  for (std::string Byte; Text >> Byte;) Data.push_back(static_cast<uint8_t>(std::stoul(Byte, nullptr, 16)));
  if (Data.size() != std::stoul(Size)) throw std::runtime_error("bytes '" + Hex + "' are not " + Size + " bytes");
  return Data;
}

const std::vector<MapRow> &TranscribedMap() {
  static const std::vector<MapRow> Rows = [] {
    std::vector<MapRow> Result;
    for (const auto &F : ReadTsv("AttributeMap.tsv", 6))
      Result.push_back({F[0], F[1], F[2], std::stoul(F[3]), RowBytes(F[4], F[5])});
    return Result;
  }();
  return Rows;
}

const std::vector<DefaultRow> &TranscribedDefaults() {
  static const std::vector<DefaultRow> Rows = [] {
    std::vector<DefaultRow> Result;
    for (const auto &F : ReadTsv("StaticDefaults.tsv", 4))
      Result.push_back({F[0], std::stoul(F[1]), RowBytes(F[2], F[3])});
    return Result;
  }();
  return Rows;
}

// Every attribute value the transcription lists, once, in table order.
std::vector<const MapRow *> MappedValues() {
  std::vector<const MapRow *> Values;
  std::set<std::tuple<std::string, std::string, std::string>> Seen;
  for (const MapRow &Row : TranscribedMap()) {
    if (Seen.insert({Row.Namespace, Row.Attribute, Row.Value}).second) Values.push_back(&Row);
  }
  return Values;
}

bool Holds(const AttributeStore &Store, const std::string &Name, const std::string &Value) {
  auto It = Store.Values.find(Name);
  return It != Store.Values.end() && !It->second.Status && It->second.Bytes == AttributeString(Value);
}

void Put(Bytes &Data, uint64_t Offset, const Bytes &Value) {
  std::copy(Value.begin(), Value.end(), Data.begin() + Offset);
}

// The transcription's attribute map over Data: its entries in order, the pass ending at
// the first attribute the service does not have, then the DMA-protection rule.
void ApplyTranscribedMap(const std::string &Namespace, const AttributeStore &Store, uint8_t DmaPcd, Bytes &Data) {
  for (const MapRow &Row : TranscribedMap()) {
    if (Row.Namespace != Namespace) continue;
    if (Store.Values.count(Row.Attribute) == 0) return;
    if (Holds(Store, Row.Attribute, Row.Value)) Put(Data, Row.Offset, Row.Data);
  }
  if (Namespace == "SocketIioConfig") {
    Data[8] = 0;
    Data[2] = 0;
    if (Holds(Store, "ProcVirtualization", "Enabled") && Holds(Store, "BootMode", "Uefi") &&
        Holds(Store, "KernelDmaProtection", "Enabled")) {
      Data[2] = 1;
      Data[8] = DmaPcd & 1;
    }
  }
}

// The transcription's static defaults over Data; the board keeps CorrEccSmi "Enabled", so
// the watched record keeps its table value.
void ApplyTranscribedDefaults(const std::string &Namespace, Bytes &Data) {
  for (const DefaultRow &Row : TranscribedDefaults()) {
    if (Row.Namespace == Namespace) Put(Data, Row.Offset, Row.Data);
  }
}

// Bytes of the tables that rule handlers may write over after the passes (the SATA rules,
// the four-socket overrides, SDPM, the workload profile); a read shows the tables only
// elsewhere.
const std::map<std::string, std::set<uint64_t>> &HandlerBytes() {
  // clang-format off
  static const std::map<std::string, std::set<uint64_t>> Bytes = {
      {"PchSetup", {82, 83, 84, 85, 401, 402}},
      {"SocketProcessorCoreConfig", {2, 14}},
      {"SocketIioConfig", {0, 3, 4, 7, 25}},
      {"SocketMpLinkConfig", {24, 51, 52}},
      {"SocketCommonRcConfig", {1, 3}},
      {"SocketMemoryConfig", {19, 384}},
      {"SocketPowerManagementConfig", {55}},
  };
  // clang-format on
  return Bytes;
}

// The bytes either table can write in Namespace.
std::set<uint64_t> TableBytes(const std::string &Namespace) {
  std::set<uint64_t> Offsets;
  for (const MapRow &Row : TranscribedMap()) {
    if (Row.Namespace == Namespace) {
      for (size_t Index = 0; Index < Row.Data.size(); Index++) Offsets.insert(Row.Offset + Index);
    }
  }
  for (const DefaultRow &Row : TranscribedDefaults()) {
    if (Row.Namespace == Namespace) {
      for (size_t Index = 0; Index < Row.Data.size(); Index++) Offsets.insert(Row.Offset + Index);
    }
  }
  return Offsets;
}

// The first few bytes where Actual parts from Expected (all of them, or only Offsets).
std::string Differences(const Bytes &Expected, const uint8_t *Actual, const std::set<uint64_t> *Offsets = nullptr) {
  std::ostringstream Text;
  size_t Shown = 0;
  for (size_t Offset = 0; Offset < Expected.size() && Shown < 8; Offset++) {
    if ((Offsets == nullptr || Offsets->count(Offset) != 0) && Expected[Offset] != Actual[Offset]) {
      char Line[64];
      std::snprintf(Line, sizeof(Line), " [%zu] %02x, image %02x;", Offset, Expected[Offset], Actual[Offset]);
      Text << Line;
      Shown++;
    }
  }
  return Text.str();
}

// Namespace bytes before a pass: a value no table writes, so every write shows.
constexpr uint8_t kFill = 0xA5;

class OverlayTableTranscription : public ::testing::Test {
 protected:
  OverlayTableTranscription() : B(json::object()), Attributes(B.Primary()) {}

  // The default board's attributes with one of them changed.
  void SetOnly(const std::string &Name, const std::string &Value) {
    B.Primary().Values = Attributes.Values;
    B.SetAttribute(Name, Value);
  }
  uint8_t DmaPcd() { return static_cast<uint8_t>(B.Pcd(kDmaPcdSpace, kDmaPcdToken)); }

  OverlayBoard B;
  const AttributeStore Attributes;
};

TEST_F(OverlayTableTranscription, TheTranscriptionIsWhole) {
  std::map<std::string, size_t> Entries, Records;
  for (const MapRow &Row : TranscribedMap()) Entries[Row.Namespace]++;
  for (const DefaultRow &Row : TranscribedDefaults()) Records[Row.Namespace]++;
  EXPECT_EQ(Entries, (std::map<std::string, size_t>{{"SocketProcessorCoreConfig", 27},
                                                    {"SocketSecurityConfig", 49},
                                                    {"SocketPowerManagementConfig", 59},
                                                    {"SocketMpLinkConfig", 27},
                                                    {"SocketMemoryConfig", 38},
                                                    {"Setup", 14},
                                                    {"SocketIioConfig", 20},
                                                    {"SocketCommonRcConfig", 5},
                                                    {"PchSetup", 34},
                                                    {"MeRcConfiguration", 6}}));
  EXPECT_EQ(Records, (std::map<std::string, size_t>{{"SocketProcessorCoreConfig", 5},
                                                    {"SocketPowerManagementConfig", 4},
                                                    {"SocketMpLinkConfig", 4},
                                                    {"SocketMemoryConfig", 26},
                                                    {"Setup", 85},
                                                    {"SocketIioConfig", 60},
                                                    {"PchSetup", 39}}));
  for (const MapRow &Row : TranscribedMap()) {
    SCOPED_TRACE(Row.Namespace + " " + Row.Attribute + " " + Row.Value);
    ASSERT_NE(FindNamespace(Row.Namespace), nullptr);
    EXPECT_LE(Row.Offset + Row.Data.size(), FindNamespace(Row.Namespace)->Size);
    EXPECT_EQ(std::count(Row.Data.begin(), Row.Data.end(), kFill), 0);
    // The default board holds every mapped attribute, so each pass runs to its end.
    EXPECT_EQ(Attributes.Values.count(Row.Attribute), 1u);
  }
  for (const DefaultRow &Row : TranscribedDefaults()) {
    ASSERT_NE(FindNamespace(Row.Namespace), nullptr);
    EXPECT_LE(Row.Offset + Row.Data.size(), FindNamespace(Row.Namespace)->Size);
    EXPECT_EQ(std::count(Row.Data.begin(), Row.Data.end(), kFill), 0);
  }
}

TEST_F(OverlayTableTranscription, EachAttributeValueWritesTheTranscribedBytes) {
  for (const MapRow *Value : MappedValues()) {
    const std::string Label = Value->Namespace + ": " + Value->Attribute + " = " + Value->Value;
    SetOnly(Value->Attribute, Value->Value);
    const uint64_t Size = FindNamespace(Value->Namespace)->Size;
    Bytes Expected(Size, kFill);
    ApplyTranscribedMap(Value->Namespace, B.Primary(), DmaPcd(), Expected);
    const uint64_t Copy = B.Buffer(Size);
    std::memset(reinterpret_cast<void *>(Copy), kFill, Size);

    EXPECT_EQ(B.Call("ApplyAttributeMap", {B.NamespaceGuid(Value->Namespace), Copy}), EFI_SUCCESS) << Label;
    EXPECT_EQ(std::memcmp(Expected.data(), reinterpret_cast<void *>(Copy), Size), 0)
        << Label << ": transcription" << Differences(Expected, reinterpret_cast<uint8_t *>(Copy));
  }
}

TEST_F(OverlayTableTranscription, EachNamespaceGetsTheTranscribedStaticDefaults) {
  ASSERT_TRUE(Holds(Attributes, "CorrEccSmi", "Enabled"));
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    Bytes Expected(Info.Size, kFill);
    ApplyTranscribedDefaults(Info.Name, Expected);
    const uint64_t Copy = B.Buffer(Info.Size);
    std::memset(reinterpret_cast<void *>(Copy), kFill, Info.Size);

    EXPECT_EQ(B.Call("ApplyStaticDefaults", {B.NamespaceGuid(Info.Name), Copy}), EFI_SUCCESS) << Info.Name;
    EXPECT_EQ(std::memcmp(Expected.data(), reinterpret_cast<void *>(Copy), Info.Size), 0)
        << Info.Name << ": transcription" << Differences(Expected, reinterpret_cast<uint8_t *>(Copy));
  }
}

// The whole pipeline, as a read runs it: where no handler writes, the tables' bytes are
// what the read returns (static defaults, then the platform's overrides, then the map).
TEST_F(OverlayTableTranscription, ReadsReturnTheTranscribedBytesWhereNoHandlerWrites) {
  const json Overrides = ResolveScenario(json::object())["staticOverrides"]["map"];
  auto Check = [&](const std::string &Namespace, const std::string &Label) {
    const uint64_t Size = FindNamespace(Namespace)->Size;
    Bytes Expected(B.Cache(Namespace), B.Cache(Namespace) + Size);
    ApplyTranscribedDefaults(Namespace, Expected);
    for (const json &Entry : Overrides) {
      if (Entry["namespace"] != Namespace) continue;
      for (const json &Record : Entry["records"]) {
        const uint64_t Value = Record["value"].get<uint64_t>();
        for (uint64_t Index = 0; Index < Record["size"].get<uint64_t>(); Index++) {
          Expected[Record["offset"].get<uint64_t>() + Index] = static_cast<uint8_t>(Value >> (8 * Index));
        }
      }
      break;  // only the first entry for a namespace counts
    }
    ApplyTranscribedMap(Namespace, B.Primary(), DmaPcd(), Expected);
    std::set<uint64_t> Compared = TableBytes(Namespace);
    auto Skipped = HandlerBytes().find(Namespace);
    if (Skipped != HandlerBytes().end()) {
      for (uint64_t Offset : Skipped->second) Compared.erase(Offset);
    }

    const Bytes Read = B.Read(Namespace, 0, Size);
    EXPECT_EQ(Differences(Expected, Read.data(), &Compared), "") << Label << ": transcription";
  };
  for (const NamespaceInfo &Info : SetupNamespaces()) {
    SetOnly("CorrEccSmi", "Enabled");
    Check(Info.Name, std::string(Info.Name) + " on the default board");
  }
  for (const MapRow *Value : MappedValues()) {
    SetOnly(Value->Attribute, Value->Value);
    Check(Value->Namespace, Value->Namespace + ": " + Value->Attribute + " = " + Value->Value);
  }
}

}  // namespace
}  // namespace reservemem::test
