// A scenario's value at one key path, as a board module's Decode reads it: the module
// sees numbers, switches, bytes and nested keys with the path every error names, never the
// scenario file's syntax (the scenario reader backs this view; see Scenario/Setting.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Text/MessageText.h"
#include "Uefi.h"

namespace reservemem {

// An unusable setting: the message names the key's path ("board.uarts.com1.base: ...") and
// is one printable line whatever the file held (control and bidirectional characters are
// escaped). The scenario layer calls it ScenarioError.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const std::string &Message) : std::runtime_error(EscapedText(Message)) {}
};

class Setting {
 public:
  // Path is the key path of Value; Key the entry's own key where it is a map's entry.
  Setting(const void *Value, std::string Path, std::string Key = {})
      : mValue(Value), mPath(std::move(Path)), mKey(std::move(Key)) {}

  const std::string &Path() const { return mPath; }
  // A map entry's key as written ("0x7A"), empty for other values.
  const std::string &Key() const { return mKey; }

  bool IsNull() const;
  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  // A string equal to Text.
  bool Is(std::string_view Text) const;

  // A named key of an object (its path is Path.Key), and whether the object has it.
  bool Has(std::string_view Name) const;
  Setting operator[](std::string_view Name) const;
  // An object's entries as a map's (their paths shorten long keys as messages do).
  std::vector<Setting> Entries() const;
  // A list's items (their paths are Path[N]).
  std::vector<Setting> Items() const;

  // An integer, exactly: a JSON integer, or a decimal or 0x-hex string; at most Max.
  uint64_t Number(uint64_t Max = UINT64_MAX) const;
  // This entry's key read as such a number (a CMOS index, an MSR), with its path.
  uint64_t KeyNumber(uint64_t Max = UINT64_MAX) const;
  // A status: its name ("EFI_NOT_FOUND") or its value as Number reads it.
  uint64_t Status() const;
  // A string that names a status exactly ("EFI_DEVICE_ERROR"), and which.
  bool NamedStatus(EFI_STATUS *Status) const;
  bool Bool() const;
  // Hex bytes, spaces allowed ("01 00 ff").
  std::vector<uint8_t> Bytes() const;
  // The string (empty unless IsString).
  std::string Text() const;
  // A GUID in registry form ("B87AA73F-DCB3-4533-8398-6C1284272840").
  EFI_GUID Guid() const;
  // A GUID in registry form, if this is one.
  bool ReadGuid(EFI_GUID *Guid) const;
  // An object whose keys are all among Allowed; an unknown key's message suggests the
  // closest allowed one.
  void ExpectObject(std::initializer_list<std::string_view> Allowed) const;
  void ExpectObject(const std::vector<std::string> &Allowed) const;
  // Refuses an object without each of Keys ("memory[0].base: missing").
  void Require(std::initializer_list<std::string_view> Keys) const;
  // Throws SettingsError with this value's path and Why.
  [[noreturn]] void Fail(const std::string &Why) const;

  // The scenario reader's own value, for the layer that made this view.
  const void *Raw() const { return mValue; }

 private:
  const void *mValue;
  std::string mPath;
  std::string mKey;
};

// Path, a dot and Key (shortened as messages shorten a long key).
std::string SettingKeyPath(const std::string &Path, const std::string &Key);
// " (did you mean \"X\"?)" for the known name closest to Name, or nothing.
std::string DidYouMean(const std::string &Name, const std::vector<std::string> &Known);

}  // namespace reservemem
