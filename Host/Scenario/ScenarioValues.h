// The rules every scenario decoder shares: how numbers, statuses, switches and byte strings
// are written, how an object's keys are checked, and how a key's path is shown.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board/Setting.h"
#include "Text/MessageText.h"

namespace reservemem {

// An unusable scenario: the message names the key's path ("board.uarts.com1.base: ...").
using ScenarioError = SettingsError;

// Each throws ScenarioError naming Path.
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

}  // namespace reservemem
