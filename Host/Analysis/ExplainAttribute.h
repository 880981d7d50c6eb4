// Explain by attribute: every option byte a BIOS attribute maps, every step that asked the
// attribute services for it or wrote it in one replayed whole read of each namespace, and
// why those bytes hold what they hold on this board.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Analysis/Explain.h"

namespace reservemem {

// A step of one namespace's replayed read that asked for the attribute or wrote it.
struct AttributeStepUse {
  std::string Namespace;
  std::string Step;                     // as the image names it, with its rule
  std::string Kind;                     // "pass" or "handler"
  std::vector<ExplainCondition> Reads;  // its reads of the attribute, each once
  std::vector<std::string> Writes;      // the values it wrote to the attribute
  // The bytes it wrote because of the attribute: a handler's every write, a pass's writes
  // under the map entries and rules that follow the attribute.
  std::vector<std::pair<uint64_t, uint8_t>> Wrote;
  std::vector<std::string> Notes;            // a pass's entries and rules that follow the attribute
  std::vector<ExplainCondition> Conditions;  // everything the step read
  std::vector<std::string> Messages;
  std::vector<std::string> PcdWrites;
};

// One of the bytes explained: mapped by the attribute, or written by a step that used it.
struct AttributeByte {
  std::string Namespace;
  uint64_t Offset = 0;
  uint8_t Value = 0;
  uint8_t Hob = 0;
  std::string DecidedBy;  // "" when no step wrote it
  std::string Reason;
  bool Mapped = false;  // an entry of the attribute map writes it
};

struct AttributeExplanation {
  std::string Attribute;
  std::string Point;     // where in the scenario the reads were replayed
  bool Service = false;  // the board has the primary attribute service
  // What the primary service holds, in the report's form; null when it holds nothing.
  nlohmann::json Value;
  std::vector<AttributeMapEntry> Entries;
  std::vector<AttributeStepUse> Steps;
  std::vector<AttributeByte> Bytes;
  // " (did you mean ...?)" when nothing maps, asks for or holds the attribute.
  std::string Suggestion;
  // Whether a table or rule of the driver uses the name at all (the image spells every
  // attribute name its map and rules use); when not, nothing was replayed and Suggestion
  // names the closest one that is used.
  bool DriverUses = true;

  nlohmann::json Json() const;
  std::string Text() const;
};

// Replays one whole read of each of the eleven namespaces on a board in the state before a
// read (each put back as ReplayRead puts it back) and gathers what concerns Attribute.
AttributeExplanation ExplainAttribute(Board &B, Image &I, const std::string &Attribute);

// The same at the scenario's last read (as ExplainScenarioRead), in a run of its own; a name
// the driver does not use is answered without a run.
AttributeExplanation ExplainScenarioAttribute(const Scenario &S, const std::string &Attribute,
                                              const RunOptions &Options);

}  // namespace reservemem
