// The shipping image under emulation and the host build boot every scenario file, and a
// few hundred generated boards, to identical reports (status, allocations, variables and
// their writes, console bytes, log window, assertions, attributes, PCDs and reads) and
// identical traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "../../Library/SetupLib/OverlayTables.h"
#include "Board/Namespaces.h"
#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"
#include "Support/Schemas.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// The first line where two traces part, with its number.
std::string FirstDifference(const std::string &Host, const std::string &Efi) {
  size_t Line = 1, At = 0;
  while (At < Host.size() && At < Efi.size() && Host[At] == Efi[At]) {
    Line += Host[At++] == '\n' ? 1 : 0;
  }
  size_t Start = Host.rfind('\n', At == 0 ? 0 : At - 1);
  Start = Start == std::string::npos ? 0 : Start + 1;
  auto LineAt = [&](const std::string &Text) { return Text.substr(Start, Text.find('\n', Start) - Start); };
  return "line " + std::to_string(Line) + ": host '" + LineAt(Host) + "', efi '" + LineAt(Efi) + "'";
}

// Both backends boot one scenario; an empty string when their reports and their traces
// (every port, configuration and MMIO access and every service call, in order) agree,
// else where they part.
std::string Disagreement(const json &Source) {
  Scenario S = ScenarioFromJson(Source);
  RunOptions Options;
  Options.HostImagePath = test::ImagePath();
  Options.EfiImagePath = DefaultEfiImagePath();
  Options.KeepTrace = true;
  RunResult Host = RunScenario(S, Options);
  Options.Kind = ImageKind::Efi;
  RunResult Efi = RunScenario(S, Options);
  // The reports name their images, which differ by design.
  Host.Report.erase("image");
  Efi.Report.erase("image");
  if (Host.Report != Efi.Report) {
    return "the efi report differs from the host one: " + json::diff(Host.Report, Efi.Report).dump() +
           "\nscenario: " + Source.dump();
  }
  for (size_t Boot = 0; Boot < Host.Traces.size(); Boot++) {
    if (Host.Traces[Boot] != Efi.Traces[Boot]) {
      return "the traces of boot " + std::to_string(Boot + 1) + " part at " +
             FirstDifference(Host.Traces[Boot], Efi.Traces[Boot]) + "\nscenario: " + Source.dump();
    }
  }
  return {};
}

class ScenarioFiles : public testing::TestWithParam<std::string> {};

TEST_P(ScenarioFiles, BootToTheSameReportOnBothBackends) {
  EXPECT_EQ(Disagreement(LoadScenarioFile(GetParam())), "");
}

std::vector<std::string> ScenarioFileList() {
  std::vector<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios")) {
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

INSTANTIATE_TEST_SUITE_P(Differential, ScenarioFiles, testing::ValuesIn(ScenarioFileList()),
                         [](const testing::TestParamInfo<std::string> &Info) {
                           std::string Name = std::filesystem::path(Info.param).stem().string();
                           for (char &C : Name) C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           return Name;
                         });

// Attribute names and the values the image's map knows for each, read from the image.
std::map<std::string, std::vector<std::string>> AttributeVocabulary() {
  test::BootedBoard Booted(json{{"extends", "bare"}});
  std::map<std::string, std::vector<std::string>> Names;
  auto Text = [](const CHAR16 *Wide) {
    std::string Result;
    for (; Wide != nullptr && *Wide != 0; Wide++) Result += static_cast<char>(*Wide);
    return Result;
  };
  const auto *Maps =
      reinterpret_cast<const NAMESPACE_ATTRIBUTE_MAP_ENTRY *>(Booted.Driver().Symbol("NamespaceAttributeMap"));
  for (size_t Map = 0; Map < ATTRIBUTE_MAP_NAMESPACE_COUNT; Map++) {
    std::string Name;
    for (size_t Index = 0; Index < Maps[Map].Count; Index++) {
      const ATTRIBUTE_MAP_ENTRY &E = Maps[Map].Entries[Index];
      if (E.AttributeName != nullptr) Name = Text(E.AttributeName);
      if (!Name.empty()) Names[Name].push_back(Text(E.ValueName));
    }
  }
  return Names;
}

// Draws from a fixed-seed engine by plain arithmetic, so every machine builds the same
// scenarios (the standard distributions differ between libraries).
class Draw {
 public:
  explicit Draw(uint64_t Seed) : mEngine(Seed) {}
  uint64_t Below(uint64_t Bound) { return mEngine() % Bound; }
  bool OneIn(uint64_t Odds) { return Below(Odds) == 0; }
  uint8_t Byte() { return static_cast<uint8_t>(mEngine()); }
  std::string Hex(size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    for (uint8_t &B : Bytes) B = Byte();
    return HexBytes(Bytes.data(), Bytes.size());
  }
  template <typename T>
  const T &Pick(const std::vector<T> &From) {
    return From[Below(From.size())];
  }

 private:
  std::mt19937_64 mEngine;
};

json GeneratedScenario(uint64_t Seed, const std::map<std::string, std::vector<std::string>> &Vocabulary) {
  Draw D(Seed);
  json S = {{"extends", D.OneIn(2) ? "default" : "bare"}};
  std::vector<std::string> Names;
  for (const auto &[Name, Values] : Vocabulary) Names.push_back(Name);

  json Attributes = json::object();
  for (uint64_t Count = D.Below(16); Count > 0; Count--) {
    const std::string &Name = D.Pick(Names);
    const std::vector<std::string> &Values = Vocabulary.at(Name);
    switch (D.Below(8)) {
      case 0: Attributes[Name] = "Bogus" + std::to_string(D.Below(100)); break;
      case 1: Attributes[Name] = json{{"hex", D.Hex(D.Below(5))}}; break;
      case 2: Attributes[Name] = nullptr; break;
      default: Attributes[Name] = D.Pick(Values); break;
    }
  }
  S["attributes"] = Attributes;
  if (D.OneIn(4)) {
    S["secondaryAttributes"] = {{D.Pick(Names), D.OneIn(2) ? "Enabled" : "Disabled"}};
  }

  const std::vector<NamespaceInfo> &Spaces = SetupNamespaces();
  json Namespaces = json::object();
  for (uint64_t Count = D.Below(5); Count > 0; Count--) {
    const NamespaceInfo &Space = D.Pick(Spaces);
    json &Entry = Namespaces[Space.Name];
    if (D.OneIn(12)) {
      Entry["missing"] = true;
      continue;
    }
    if (D.OneIn(12)) {
      Entry["length"] = D.Below(Space.Size);
    }
    for (uint64_t Runs = 1 + D.Below(4); Runs > 0; Runs--) {
      uint64_t Size = 1 + D.Below(std::min<uint64_t>(8, Space.Size));
      Entry["bytes"][std::to_string(D.Below(Space.Size - Size + 1))] = D.Hex(Size);
    }
  }
  S["namespaces"] = Namespaces;

  json Board = json::object();
  for (uint64_t Count = D.Below(4); Count > 0; Count--) {
    Board["cmos"][HexString(0x40 + D.Below(0x40))] = HexString(D.Byte());
  }
  if (D.OneIn(2)) {
    json Expander = {{"presence", HexString(D.Byte())}};
    if (D.OneIn(3)) Expander["ioxcfg1"] = HexString(D.Byte());
    if (D.OneIn(3)) Expander["ioxcfg2"] = HexString(D.Byte());
    if (D.OneIn(10)) Expander["writePendingStuck"] = true;
    if (D.OneIn(10)) Expander["scanReadyStuck"] = true;
    Board["hsiox"] = Expander;
  }
  S["board"] = Board;

  static const std::vector<std::string> Cpus = {"0x000806F8", "0x000606A6", "0x000A06F0", "0x00050657", "0x000906A3"};
  S["cpu"] = {{"cpuidEax", D.OneIn(6) ? HexString(D.Below(1ull << 32)) : D.Pick(Cpus)}, {"bsp", !D.OneIn(8)}};
  if (D.OneIn(3)) {
    S["cpu"]["msrs"] = {{"0x606", HexString(D.Below(1ull << 20))}, {"0x614", HexString(D.Below(1ull << 32))}};
  }
  if (D.OneIn(4)) S["platformId"] = D.OneIn(4) ? json("noRecord") : json(D.Below(0x10000));
  if (D.OneIn(5)) S["boots"] = 2;

  json Reads = json::array();
  for (uint64_t Count = D.Below(4); Count > 0; Count--) {
    const NamespaceInfo &Space = D.Pick(Spaces);
    uint64_t Size = 1 + D.Below(std::min<uint64_t>(16, Space.Size));
    Reads.push_back({{"namespace", Space.Name}, {"offset", D.Below(Space.Size + 2)}, {"size", Size}});
  }
  S["reads"] = Reads;
  return S;
}

constexpr uint64_t kGeneratedPerShard = 40;
constexpr uint64_t kSeed = 0x5EED0007;

class GeneratedBoards : public testing::TestWithParam<uint64_t> {};

TEST_P(GeneratedBoards, BootToTheSameReportOnBothBackends) {
  const auto Vocabulary = AttributeVocabulary();
  for (uint64_t Index = 0; Index < kGeneratedPerShard; Index++) {
    json Source = GeneratedScenario(kSeed + GetParam() * kGeneratedPerShard + Index, Vocabulary);
    try {
      ScenarioFromJson(Source);
    } catch (const ScenarioError &Error) {
      ADD_FAILURE() << "the generator made an unusable scenario: " << Error.what() << "\n" << Source.dump();
      continue;
    }
    // What the decoder takes, the scenario schema takes too.
    EXPECT_EQ(test::SchemaErrors(test::SchemaKind::Scenario, Source), "") << Source.dump();
    EXPECT_EQ(Disagreement(Source), "") << "generated board " << GetParam() * kGeneratedPerShard + Index;
  }
}

INSTANTIATE_TEST_SUITE_P(Differential, GeneratedBoards, testing::Range<uint64_t>(0, 8));

}  // namespace
}  // namespace reservemem
