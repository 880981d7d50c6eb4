// reservemem-sim diff: what differs between two boards. Scenarios are booted here, boot by
// boot, and every namespace is read whole after each boot, so each option byte comes with
// the step that decided it; saved reports are compared on what they hold.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Run/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem {

// One option byte whose value or deciding step differs between the two boards.
struct ByteDifference {
  std::string Namespace;
  uint64_t Offset = 0;
  std::vector<std::string> Attributes;  // the attributes the map has for this byte
  struct Side {
    uint8_t Value = 0;
    std::string Step;  // "" when no step wrote it
    std::string Reason;
  };
  Side A, B;
  bool SameValue() const { return A.Value == B.Value; }
};

// A report field that differs: a value on each side (null where a side has none), or for
// a list the entries only one side has.
struct FieldDifference {
  std::string Field;  // "attributes.CpuPaLimit", "reads[0].data"
  bool List = false;
  nlohmann::json A, B;  // the values; for a list, the entries only that side has
};

// One sink's console lines as a unified diff.
struct ConsoleDifference {
  std::string Sink;     // "com1", "com2", "usbSerial", "logWindow"
  std::string Unified;  // "--- A\n+++ B\n@@ ... @@\n..."
};

struct BootDifference {
  uint64_t Boot = 1;   // counted from 1
  std::string OnlyIn;  // "A" or "B" when the other side has no such boot
  // Why there is no provenance for this boot ("" when both sides have it).
  std::string NoProvenance;
  std::vector<ByteDifference> Bytes;
  std::vector<ConsoleDifference> Console;
  std::vector<FieldDifference> Fields;
  bool Empty() const { return OnlyIn.empty() && Bytes.empty() && Console.empty() && Fields.empty(); }
};

struct BoardDiff {
  std::string PathA, PathB;
  std::string InputA, InputB;         // "scenario" or "report"
  bool Provenance = false;            // both were scenarios: the bytes come with their steps
  std::vector<BootDifference> Boots;  // only boots that differ
  // The reads after the last boot, and any other field of the report ("report.NAME").
  std::vector<FieldDifference> Reads;

  bool Equal() const { return Boots.empty() && Reads.empty(); }
  nlohmann::json Json() const;
  // Nothing at all when the two boards are equal, however they were given.
  std::string Text() const;
};

// Compares two scenarios: boots each, compares their reports and, after each boot, every
// namespace read whole (replayed, so the boards are left as they were).
BoardDiff DiffScenarios(const Scenario &A, const Scenario &B, const RunOptions &Options);
// Compares two saved reports (reservemem-sim --json), or reports made otherwise.
BoardDiff DiffReports(const nlohmann::json &A, const nlohmann::json &B);
// Either of the above for two files ("-": standard input for one of them): a JSON object
// with "schemaVersion" is a saved report, anything else a scenario. A scenario compared
// with a report is booted for its report. Throws FileError, ScenarioError (naming the
// file), ImageError and BoardError.
BoardDiff DiffFiles(const std::string &PathA, const std::string &PathB, const RunOptions &Options);

}  // namespace reservemem
