// The scenario reader's side of the settings view that board modules decode from: each
// Setting is a value of the merged scenario JSON with its key path.
#include "Board/Setting.h"

#include <nlohmann/json.hpp>

#include "Board/Services.h"
#include "Scenario/ScenarioValues.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Gives board modules typed access to the scenario JSON without showing them the JSON library: a
// Setting holds an untyped pointer, which this function turns back into a JSON value. Lookups and
// lists make further Settings that point into the same JSON and carry a longer path, so the JSON
// has to outlive them. The decoding calls pass value and path on to the shared scenario rules,
// whose errors then name the key.
const json &Value(const void *Raw) { return *static_cast<const json *>(Raw); }

}  // namespace

bool Setting::IsNull() const { return Value(mValue).is_null(); }
bool Setting::IsObject() const { return Value(mValue).is_object(); }
bool Setting::IsArray() const { return Value(mValue).is_array(); }
bool Setting::IsString() const { return Value(mValue).is_string(); }
// An exact, case-sensitive match. IsString has to come first, since get_ref throws on a value of
// another type.
bool Setting::Is(std::string_view Text) const {
  return IsString() && Value(mValue).get_ref<const std::string &>() == Text;
}

// A key whose value is null counts as present here, although operator[] gives a null for it just
// as for an absent key.
bool Setting::Has(std::string_view Name) const {
  return IsObject() && Value(mValue).find(std::string(Name)) != Value(mValue).end();
}

Setting Setting::operator[](std::string_view Name) const {
  // An absent key reads as null, so that its path can still be named.
  static const json Absent;
  const json &Object = Value(mValue);
  // A value that is not an object is treated as having no keys, so lookups can be chained: with
  // "a" absent, ["a"]["b"] is a null whose path ends in "a.b".
  auto It = Object.is_object() ? Object.find(std::string(Name)) : Object.end();
  const json *Item = Object.is_object() && It != Object.end() ? &*It : &Absent;
  return Setting(Item, mPath.empty() ? std::string(Name) : mPath + "." + std::string(Name));
}

std::vector<Setting> Setting::Entries() const {
  std::vector<Setting> List;
  // The path gets the shortened key, while the entry keeps the full one for KeyNumber to decode.
  for (const auto &[Key, Item] : Value(mValue).items()) List.emplace_back(&Item, ScenarioKeyPath(mPath, Key), Key);
  return List;
}

std::vector<Setting> Setting::Items() const {
  std::vector<Setting> List;
  const json &Array = Value(mValue);
  // A null has size 0 and gives an empty list. Other values that are not arrays must be ruled out
  // with IsArray first, as indexing them throws.
  for (size_t Index = 0; Index < Array.size(); Index++) {
    List.emplace_back(&Array[Index], mPath + "[" + std::to_string(Index) + "]");
  }
  return List;
}

uint64_t Setting::Number(uint64_t Max) const { return ScenarioNumber(Value(mValue), mPath, Max); }
// Wraps the key as a JSON string so that it follows the rules for numeric strings: the keys "16"
// and "0x10" both give 16.
uint64_t Setting::KeyNumber(uint64_t Max) const { return ScenarioNumber(json(mKey), mPath, Max); }
uint64_t Setting::Status() const { return ScenarioStatus(Value(mValue), mPath); }
bool Setting::Bool() const { return ScenarioBool(Value(mValue), mPath); }
std::vector<uint8_t> Setting::Bytes() const { return ScenarioBytes(Value(mValue), mPath); }
std::string Setting::Text() const { return IsString() ? Value(mValue).get<std::string>() : std::string(); }

// Unlike Status, this returns false for a number or an unknown name instead of throwing, and
// leaves *Status untouched then.
bool Setting::NamedStatus(EFI_STATUS *Status) const {
  if (!IsString()) return false;
  const std::string &Name = Value(mValue).get_ref<const std::string &>();
  if (Name == "EFI_SUCCESS") {
    *Status = EFI_SUCCESS;
    return true;
  }
  for (uint64_t Code = 1; Code < 64; Code++) {
    if (StatusName(ENCODE_ERROR(Code)) == Name) {
      *Status = ENCODE_ERROR(Code);
      return true;
    }
  }
  return false;
}

EFI_GUID Setting::Guid() const {
  EFI_GUID Guid;
  // Fail throws, so the GUID is returned only once ReadGuid has filled it in.
  if (!ReadGuid(&Guid)) Fail("expected a GUID such as \"B87AA73F-DCB3-4533-8398-6C1284272840\"");
  return Guid;
}

bool Setting::ReadGuid(EFI_GUID *Guid) const {
  return IsString() && ParseGuid(Value(mValue).get_ref<const std::string &>(), Guid);
}

void Setting::ExpectObject(std::initializer_list<std::string_view> Allowed) const {
  ScenarioExpectObject(Value(mValue), mPath, std::vector<std::string>(Allowed.begin(), Allowed.end()));
}

void Setting::ExpectObject(const std::vector<std::string> &Allowed) const {
  ScenarioExpectObject(Value(mValue), mPath, Allowed);
}

void Setting::Require(std::initializer_list<std::string_view> Keys) const {
  for (std::string_view Key : Keys) {
    // Going through operator[] puts the missing key's own path in the message, not just its
    // parent's.
    if (!Has(Key)) (*this)[Key].Fail("missing");
  }
}

void Setting::Fail(const std::string &Why) const { throw SettingsError(mPath + ": " + Why); }

std::string SettingKeyPath(const std::string &Path, const std::string &Key) { return ScenarioKeyPath(Path, Key); }

}  // namespace reservemem
