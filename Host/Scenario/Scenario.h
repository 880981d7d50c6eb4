// Scenario files: JSON that describes a board by what differs from a base board.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Module.h"
#include "Board/Variables.h"
#include "Scenario/ScenarioValues.h"

namespace reservemem {

struct ReadRequest {
  EFI_GUID Namespace{};
  std::string NamespaceName;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  // Attributes changed just before this read (null when none), as written and decoded.
  nlohmann::json Attributes;
  AttributeChanges Changes;
};

struct Scenario {
  // The file it came from ("-" for standard input); nothing for the built-in board or
  // a scenario made in code.
  std::optional<std::string> Source;
  BoardConfig Board;
  uint64_t Boots = 1;
  std::vector<ReadRequest> Reads;
  // What the scenario says it is for, when it says so in a string.
  std::optional<std::string> Description;
};

// The built-in boards.
const nlohmann::json &DefaultBoardJson();
// Parses text as a scenario file (comments and duplicate keys not allowed, integers only,
// nesting at most 256 levels deep); throws ScenarioError naming Origin.
nlohmann::json ParseScenarioText(const std::string &Text, const std::string &Origin);
// Reads a scenario file ("-": standard input); throws FileError when it cannot be read
// and ScenarioError naming the file when it is not JSON.
nlohmann::json LoadScenarioFile(const std::string &Path);
// Reads and decodes a scenario file; every ScenarioError names the file first.
Scenario LoadScenario(const std::string &Path);
// Lays Overlay over Base: maps merge entry by entry (null removes an entry), a null
// service key removes the service, lists and other values replace the base's.
// Keys of a map that one number, namespace or PCD can be written as ("16" and "0x10") are
// one entry: the overlay's replaces the base's. (Values are taken by value: move them in.)
nlohmann::json MergeScenario(nlohmann::json Base, nlohmann::json Overlay);
// Resolves "extends" (default, bare) and merges. The result has no "extends". Two
// spellings of one key in a map of Scenario are a duplicate, refused.
nlohmann::json ResolveScenario(nlohmann::json Scenario);
// Checks every key and decodes the board; throws ScenarioError naming the key's path.
Scenario DecodeScenario(nlohmann::json Resolved);

// The keys of a scenario that are not a board module's: what the run does (boots, reads)
// and the file's own (description, extends).
std::span<const ScenarioKey> ScenarioRunKeys();

// Convenience: text or file straight to a decoded scenario.
Scenario ScenarioFromJson(nlohmann::json Scenario);

}  // namespace reservemem
