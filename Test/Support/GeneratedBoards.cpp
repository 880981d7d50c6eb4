/*
 * Turns a seed into a scenario document with random but repeatable contents. AttributeVocabulary
 * boots a bare board once to read the names and values in the driver's attribute map, and
 * GeneratedScenario mixes them with namespace bytes, CMOS, CPU and read requests. Every choice
 * comes from one Draw, whose engine advances with each call, so the order of the draws is part of
 * the result. Adding, removing or moving a draw changes everything drawn after it, and with it
 * whatever was stored for that seed.
 */
#include "Support/GeneratedBoards.h"

#include <algorithm>
#include <random>

#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"
#include "Library/SetupLib/OverlayTables.h"
#include "Support/BootedBoard.h"
#include "Text/FirmwareText.h"

namespace reservemem::test {

namespace {

using json = nlohmann::json;

// Draws from a fixed-seed engine by plain arithmetic, so every machine builds the same
// scenarios (the standard distributions differ between libraries).
class Draw {
 public:
  explicit Draw(uint64_t Seed) : mEngine(Seed) {}
  // Gives 0 to Bound - 1, so Bound must not be 0.
  uint64_t Below(uint64_t Bound) { return mEngine() % Bound; }
  bool OneIn(uint64_t Odds) { return Below(Odds) == 0; }
  uint8_t Byte() { return static_cast<uint8_t>(mEngine()); }
  std::string Hex(size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    for (uint8_t &B : Bytes) B = Byte();
    return HexBytes(Bytes.data(), Bytes.size());
  }
  // Returns a reference into From, which must not be empty and must outlive the use of the result.
  template <typename T>
  const T &Pick(const std::vector<T> &From) {
    return From[Below(From.size())];
  }

 private:
  std::mt19937_64 mEngine;
};

}  // namespace

std::map<std::string, std::vector<std::string>> AttributeVocabulary() {
  BootedBoard Booted(json{{"extends", "bare"}});
  std::map<std::string, std::vector<std::string>> Names;
  auto Text = [](const CHAR16 *Wide) {
    std::string Result;
    for (; Wide != nullptr && *Wide != 0; Wide++) Result += static_cast<char>(*Wide);
    return Result;
  };
  const auto *Maps = image::Find(Booted.Driver(), image::kNamespaceAttributeMap);
  for (size_t Map = 0; Map < ATTRIBUTE_MAP_NAMESPACE_COUNT; Map++) {
    // A row without an attribute name continues the attribute named above it: rows (A, x), (none,
    // y) give A the values x and y. The name starts empty for each map, so it does not carry over
    // from the previous one, and rows before the first name are skipped.
    std::string Name;
    for (size_t Index = 0; Index < Maps[Map].Count; Index++) {
      const ATTRIBUTE_MAP_ENTRY &E = Maps[Map].Entries[Index];
      if (E.AttributeName != nullptr) Name = Text(E.AttributeName);
      if (!Name.empty()) Names[Name].push_back(Text(E.ValueName));
    }
  }
  return Names;
}

// Vocabulary must hold at least one name, and each name at least one value, since Pick draws from
// both.
json GeneratedScenario(uint64_t Seed, const std::map<std::string, std::vector<std::string>> &Vocabulary) {
  Draw D(Seed);
  json S = {{"extends", D.OneIn(2) ? "default" : "bare"}};
  std::vector<std::string> Names;
  for (const auto &[Name, Values] : Vocabulary) Names.push_back(Name);

  // Made an object at once, so that drawing no attributes still gives {} and not null.
  json Attributes = json::object();
  for (uint64_t Count = D.Below(16); Count > 0; Count--) {
    const std::string &Name = D.Pick(Names);
    const std::vector<std::string> &Values = Vocabulary.at(Name);
    // Five of the eight outcomes take a value the map knows. The others give an unknown word, 0 to
    // 4 raw bytes, or null. A name drawn twice keeps its later value.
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
      // The size is capped by the namespace and the offset by what is left, so each run fits: with
      // 10 bytes and a run of 8, the offset is 0, 1 or 2. The right side of the assignment is
      // evaluated first, so the bytes are drawn before the offset.
      uint64_t Size = 1 + D.Below(std::min<uint64_t>(8, Space.Size));
      Entry["bytes"][std::to_string(D.Below(Space.Size - Size + 1))] = D.Hex(Size);
    }
  }
  S["namespaces"] = Namespaces;

  json Board = json::object();
  for (uint64_t Count = D.Below(4); Count > 0; Count--) {
    // Addresses run from 0x40 to 0x7F, and a repeated one keeps the later byte.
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
    // Offsets reach Size + 1, so unlike the byte runs above, some reads cross the namespace's end
    // or start beyond it.
    Reads.push_back({{"namespace", Space.Name}, {"offset", D.Below(Space.Size + 2)}, {"size", Size}});
  }
  S["reads"] = Reads;
  return S;
}

}  // namespace reservemem::test
