// Which step of the overlay decided an option: a read replayed step by step on the host
// image, each pass and handler called by name in the order of the image's own handler
// table, on a copy of the namespace's bytes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Scenario/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem {

struct ExplainRange {
  std::string Namespace;  // variable name
  uint64_t Offset = 0;
  uint64_t Size = 1;
};

// "NAMESPACE:OFFSET[:SIZE]" with a namespace name or GUID and decimal or 0x numbers;
// throws ScenarioError when the range is not inside the namespace.
ExplainRange ParseExplainRange(const std::string &Text);

struct ExplainStep {
  std::string Name;  // the pass or handler, as the image names it
  std::string Kind;  // "pass" or "handler"
  // The rule inside a pass that made the step's writes ("CorrEccSmi", "DMA protection").
  std::string Rule;
  std::optional<EFI_STATUS> Status;  // none: the step halted
  std::vector<uint8_t> After;        // the range after the step
  std::vector<bool> Wrote;           // bytes the step wrote, also when it wrote what was there
  std::vector<std::string> Notes;    // the table records, entries and rules behind the writes
  std::vector<std::string> Calls;    // service and protocol calls, with their detail
  std::vector<std::string> Messages;  // debug lines on COM1
  std::vector<std::string> AttributeWrites;
  std::vector<std::string> PcdWrites;
};

struct Explanation {
  ExplainRange Range;
  std::string Point;            // where in the scenario the read was replayed
  std::vector<uint8_t> Before;  // the cached bytes the read starts from
  std::vector<ExplainStep> Steps;
  std::vector<uint8_t> Result;  // the range after the last step
  // What a real read returned at the same point, when one was made.
  std::optional<std::vector<uint8_t>> ReadData;

  // Per byte of the range: the last step that wrote it ("" when none did).
  std::vector<std::string> DecidedBy() const;
  nlohmann::json Json() const;
  std::string Text() const;
};

// Replays a read of Range on a board and image in the state before that read. The
// attribute services, PCDs, pool, trace, both UARTs, the memory log window and the
// image's pipeline state are put back as they were; the namespace's cached bytes are
// never touched. Hardware the handlers reach (the HSIO expander, the SMI enable
// register) sees the replay's accesses as it would a read's, and counts them.
Explanation ReplayRead(Board &B, Image &I, const ExplainRange &Range);

// Runs the scenario up to its last read (with that read's attribute changes, after the
// boot when it makes none) and replays a read of Range there, then makes the real read
// to compare. The scenario's own report is not affected: this is a run of its own.
Explanation ExplainScenarioRead(const Scenario &S, const ExplainRange &Range, const RunOptions &Options);

}  // namespace reservemem
