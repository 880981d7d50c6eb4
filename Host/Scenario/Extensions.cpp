/*
 * Holds three process-wide lists that outside models add to, and the checks their Validate
 * functions call on scenario values. The register functions append in call order, without looking
 * for duplicates, and the matching list functions hand back the same lists for reading. The checks
 * work on one JSON value at a time: they return it converted, or throw ScenarioError with the path
 * the caller gave.
 */
#include "Scenario/Extensions.h"

#include <cctype>

namespace reservemem {

namespace {

// A static inside a function is built on the first call, so a static initialiser in another source
// file can register here whatever order the files are initialised in.
std::vector<ScenarioSection> &Sections() {
  static std::vector<ScenarioSection> List;
  return List;
}

std::vector<std::pair<std::string, ReportField>> &Fields() {
  static std::vector<std::pair<std::string, ReportField>> List;
  return List;
}

std::vector<std::pair<std::string, ImageReportField>> &ImageFields() {
  static std::vector<std::pair<std::string, ImageReportField>> List;
  return List;
}

}  // namespace

void RegisterScenarioSection(ScenarioSection Section) { Sections().push_back(std::move(Section)); }
// This is the live list, not a copy: a later registration may move its elements, so don't register
// while looping over it.
const std::vector<ScenarioSection> &ScenarioSections() { return Sections(); }

void RegisterReportField(const std::string &Name, ReportField Field) { Fields().push_back({Name, std::move(Field)}); }
const std::vector<std::pair<std::string, ReportField>> &ReportFields() { return Fields(); }

void RegisterImageReportField(const std::string &Name, ImageReportField Field) {
  ImageFields().push_back({Name, std::move(Field)});
}
const std::vector<std::pair<std::string, ImageReportField>> &ImageReportFields() { return ImageFields(); }

uint64_t ScenarioNumber(const nlohmann::json &Value, const std::string &Path, uint64_t Max) {
  uint64_t Number = 0;
  // Unsigned is tested first because is_number_integer also holds for unsigned values, and one
  // above INT64_MAX can't go through int64_t.
  if (Value.is_number_unsigned()) {
    Number = Value.get<uint64_t>();
  } else if (Value.is_number_integer()) {
    if (Value.get<int64_t>() < 0) {
      throw ScenarioError(Path + ": must not be negative");
    }
    Number = static_cast<uint64_t>(Value.get<int64_t>());
  } else if (Value.is_string()) {
    const std::string Text = Value.get<std::string>();
    bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    std::string Digits = Hex ? Text.substr(2) : Text;
    // 16 hex digits fill 64 bits, and 20 is the length of the largest decimal value. A bare "0x"
    // isn't taken as hex, and fails at its 'x' below.
    if (Digits.empty() || Digits.size() > (Hex ? 16u : 20u)) {
      throw ScenarioError(Path + ": \"" + Text + "\" is not a number");
    }
    // stoull alone would accept leading spaces or a sign and stop quietly at the first bad
    // character.
    for (char C : Digits) {
      if (!(Hex ? std::isxdigit(static_cast<unsigned char>(C)) : std::isdigit(static_cast<unsigned char>(C)))) {
        throw ScenarioError(Path + ": \"" + Text + "\" is not a number");
      }
    }
    // Twenty digits can still overflow: 18446744073709551616 is one too many.
    try {
      Number = std::stoull(Digits, nullptr, Hex ? 16 : 10);
    } catch (const std::exception &) {
      throw ScenarioError(Path + ": \"" + Text + "\" is out of range");
    }
  } else {
    throw ScenarioError(Path + ": expected a number or a numeric string");
  }
  if (Number > Max) {
    throw ScenarioError(Path + ": " + std::to_string(Number) + " is out of range (at most " + std::to_string(Max) +
                        ")");
  }
  return Number;
}

bool ScenarioBool(const nlohmann::json &Value, const std::string &Path) {
  if (!Value.is_boolean()) {
    throw ScenarioError(Path + ": expected true or false");
  }
  return Value.get<bool>();
}

std::vector<uint8_t> ScenarioBytes(const nlohmann::json &Value, const std::string &Path) {
  if (!Value.is_string()) {
    throw ScenarioError(Path + ": expected a hex byte string such as \"01 00 ff\"");
  }
  std::string Digits;
  // Spaces are dropped wherever they stand, so "01 0 0ff" gives the three bytes 01 00 ff. An empty
  // string gives no bytes.
  for (char C : Value.get<std::string>()) {
    if (C == ' ') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(C))) {
      throw ScenarioError(Path + ": '" + std::string(1, C) + "' is not a hex digit");
    }
    Digits += C;
  }
  if (Digits.size() % 2 != 0) {
    throw ScenarioError(Path + ": odd number of hex digits");
  }
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index < Digits.size(); Index += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(Index, 2), nullptr, 16)));
  }
  return Bytes;
}

void ScenarioExpectObject(const nlohmann::json &Value, const std::string &Path,
                          const std::vector<std::string> &AllowedKeys) {
  if (!Value.is_object()) {
    throw ScenarioError(Path + ": expected an object");
  }
  for (const auto &[Key, Item] : Value.items()) {
    (void)Item;
    bool Known = false;
    for (const std::string &Allowed : AllowedKeys) {
      Known = Known || Allowed == Key;
    }
    if (!Known) {
      // At the top level Path is empty, and the key is named without a leading dot.
      throw ScenarioError((Path.empty() ? Key : Path + "." + Key) + ": unknown key");
    }
  }
}

}  // namespace reservemem
