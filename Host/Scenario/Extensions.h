// How device and protocol models that live outside the board core take part in a
// scenario: the keys they own, and the fields they add to each boot's report.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Text/MessageText.h"

namespace reservemem {

class Board;
class Image;

// An unusable scenario: the message names the key's path ("board.uarts.com1.base: ...").
// The message is one printable line whatever the file held: control and bidirectional
// characters in it are escaped.
class ScenarioError : public std::runtime_error {
 public:
  explicit ScenarioError(const std::string &Message) : std::runtime_error(EscapedText(Message)) {}
};

// How a map's keys are written: as names, or as numbers that "16" and "0x10" both name
// (two such spellings in one file are a duplicate; over the base, one entry).
enum class ScenarioMapKeys { Names, Numbers };

struct ScenarioSection {
  // The key this model owns: a top-level key ("attributes") or one under "board"
  // ("board.uarts").
  std::string Path;
  // Maps ("attributes", "board.cmos") merge entry by entry over the base scenario and an
  // entry set to null removes it; anything else replaces the base's value whole.
  bool MergeAsMap = false;
  // Checks the merged value; throws ScenarioError naming the path of a bad key.
  std::function<void(const nlohmann::json &Value, const std::string &Path)> Validate;
  ScenarioMapKeys Keys = ScenarioMapKeys::Names;
};

// Registered from static initialisers in the model's own source files.
void RegisterScenarioSection(ScenarioSection Section);
const std::vector<ScenarioSection> &ScenarioSections();

// Adds fields to a boot's report once the boot has ended.
using ReportField = std::function<void(Board &Board, nlohmann::json &BootReport)>;
void RegisterReportField(const std::string &Name, ReportField Field);
const std::vector<std::pair<std::string, ReportField>> &ReportFields();
// A field that also reads the image's own state (a module global, by symbol); a report made
// without the image leaves it out.
using ImageReportField = std::function<void(Board &Board, Image &Image, nlohmann::json &BootReport)>;
void RegisterImageReportField(const std::string &Name, ImageReportField Field);
const std::vector<std::pair<std::string, ImageReportField>> &ImageReportFields();

// Helpers for Validate functions; each throws ScenarioError naming Path.
// An integer, exactly: a JSON integer, or a decimal or 0x-hex string; at most Max.
uint64_t ScenarioNumber(const nlohmann::json &Value, const std::string &Path, uint64_t Max = UINT64_MAX);
// A status: its name ("EFI_NOT_FOUND") or its value as ScenarioNumber reads it.
uint64_t ScenarioStatus(const nlohmann::json &Value, const std::string &Path);
bool ScenarioBool(const nlohmann::json &Value, const std::string &Path);
std::vector<uint8_t> ScenarioBytes(const nlohmann::json &Value, const std::string &Path);
// An object whose keys are all among AllowedKeys; an unknown key's message suggests the
// closest allowed one.
void ScenarioExpectObject(const nlohmann::json &Value, const std::string &Path,
                          const std::vector<std::string> &AllowedKeys);
// A key's path: Path, a dot and Key (shortened as ShownName shortens it).
std::string ScenarioKeyPath(const std::string &Path, const std::string &Key);
// The known name closest to Name when it is a near miss (a case or a letter or two off);
// nothing for a name longer than kShownNameLength.
std::optional<std::string> ClosestName(const std::string &Name, const std::vector<std::string> &Known);
// " (did you mean \"X\"?)" for the closest known name, or nothing.
std::string DidYouMean(const std::string &Name, const std::vector<std::string> &Known);

}  // namespace reservemem
