// Which step of the overlay decided an option, and why: a read replayed step by step on
// the running image, each pass and handler called by name in the order of the image's own
// handler table, on a copy of the namespace's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Board/Protocols/AttributeServices.h"
#include "Image/Image.h"
#include "Run/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem {

struct ExplainRange {
  std::string Namespace;  // variable name
  uint64_t Offset = 0;
  uint64_t Size = 1;
  // Asked for as the namespace alone: the whole namespace, shown byte by byte where it
  // differs from its HOB.
  bool Whole = false;
};

// "NAMESPACE[:OFFSET[:SIZE]]" with a namespace name or GUID and decimal or 0x numbers;
// throws ScenarioError when the range is not inside the namespace.
ExplainRange ParseExplainRange(const std::string &Text);
// The whole of one namespace.
ExplainRange WholeNamespace(const std::string &Namespace);

// Something a step was seen to read while it ran: an attribute (either service), the CPU
// presence the HSIO expander gave, a PCD, an MSR, an attribute service it could not find.
struct ExplainCondition {
  enum class Source { Attribute, SecondaryAttribute, Expander, Pcd, Msr, Protocol };
  Source From = Source::Attribute;
  std::string Name;     // "CpuPaLimit", "Is3rd4thCPU", "PCD <GUID>:<token>", "MSR 0x614"
  std::string Value;    // "\"Enabled\"", "TRUE", "01", "EFI_NOT_FOUND"
  bool Failed = false;  // the read failed; Value is its status
  std::string Detail;   // how the value was found ("expander presence byte 0x3f")

  // "CpuPaLimit = \"Enabled\"", "NvdimmErrInj: EFI_NOT_FOUND".
  std::string Text() const;
  nlohmann::json Json() const;
};
const char *ConditionSourceName(ExplainCondition::Source From);

// What a pass made of its table records or attribute map entries, and the bytes it is
// about (Size 0: none in particular).
struct ExplainNote {
  std::string Text;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  bool Applied = false;                 // the record or entry wrote these bytes
  std::vector<std::string> Attributes;  // the attributes it follows
};

struct ExplainStep {
  std::string Name;  // the pass or handler, as the image names it
  std::string Kind;  // "pass" or "handler"
  // The rule inside a pass that made the step's writes ("CorrEccSmi", "DMA protection").
  std::string Rule;
  std::optional<EFI_STATUS> Status;  // none: the step halted
  std::vector<uint8_t> After;        // the range after the step
  std::vector<bool> Wrote;           // bytes the step wrote, also when it wrote what was there
  std::vector<ExplainNote> Notes;    // the table records, entries and rules behind the writes
  // What the step read while it ran, in order, each once.
  std::vector<ExplainCondition> Conditions;
  // Its calls of either attribute service, as the services saw them.
  std::vector<AttributeCall> AttributeCalls;
  std::vector<std::string> Calls;     // service and protocol calls, with their detail
  std::vector<std::string> Messages;  // debug lines on COM1
  std::vector<std::string> AttributeWrites;
  std::vector<std::string> PcdWrites;

  bool AskedFor(const std::string &Attribute) const;  // read or wrote it
  // Why the step wrote byte Offset of the namespace: the note that applies there, or what
  // the step read.
  std::string ReasonFor(uint64_t Offset) const;
};

struct Explanation {
  ExplainRange Range;
  std::string Point;            // where in the scenario the read was replayed
  std::vector<uint8_t> Before;  // the cached bytes the read starts from
  std::vector<uint8_t> Hob;     // the range as its HOB holds it (zero where missing or short)
  std::vector<ExplainStep> Steps;
  std::vector<uint8_t> Result;  // the range after the last step
  // What a real read returned at the same point, when one was made.
  std::optional<std::vector<uint8_t>> ReadData;

  // Per byte of the range: the index of the last step that wrote it (-1 when none did).
  std::vector<int> Deciders() const;
  // Per byte of the range: the last step that wrote it ("" when none did).
  std::vector<std::string> DecidedBy() const;
  // Why byte Byte of the range has its value ("" when no step wrote it).
  std::string ReasonFor(size_t Byte) const;
  nlohmann::json Json() const;
  std::string Text() const;
};

// Replays a read of Range on a board and image in the state before that read. The
// attribute services, PCDs, pool, trace, both UARTs, the memory log window and the
// image's pipeline state are put back as they were; the namespace's cached bytes are
// never touched. Hardware the handlers reach (the HSIO expander, the SMI enable
// register) sees the replay's accesses as it would a read's, and counts them.
//
// A replay works in board memory (the namespace's GUID and two copies of its bytes), which
// the firmware region never gives back: replays one after another on one board share
// Scratch, set up by the first of them.
struct ReplayScratch {
  EFI_GUID *Guid = nullptr;
  uint8_t *Work = nullptr;
  uint8_t *Poisoned = nullptr;
};
Explanation ReplayRead(Board &B, Image &I, const ExplainRange &Range, ReplayScratch *Scratch = nullptr);

// Runs the scenario up to its last read (with that read's attribute changes, after the
// boot when it makes none) and calls Replay there with a sentence naming the point. The
// scenario's own report is not affected: this is a run of its own. False when the boot
// halted, and Replay was not called.
bool ReplayAtLastRead(const Scenario &S, const RunOptions &Options,
                      const std::function<void(Board &, Image &, const std::string &Point)> &Replay);

// ReplayRead at the scenario's last read, then the real read there to compare.
Explanation ExplainScenarioRead(const Scenario &S, const ExplainRange &Range, const RunOptions &Options);

// The provenance of one of the scenario's reads: where it was replayed and what the replay
// found, or why there is none (the read halted or failed, or its range is not inside its
// namespace).
struct ReadProvenance {
  std::optional<Explanation> Explained;
  std::string Missing;
};

// Each of the scenario's reads that returned bytes (Reads: the report's reads) replayed at
// its own point, after the reads before it and with its own attribute changes, in a run of
// its own, so the scenario's report is not affected. One run replays every read: each
// replay puts the board back, and a read that then returns other than the report's (a
// replay before it left a mark) is replayed again in a run that replays none before it.
// Each read's provenance goes to Each in order, as soon as it is known.
void ExplainScenarioReads(const Scenario &S, const nlohmann::json &Reads, const RunOptions &Options,
                          const std::function<void(size_t Read, ReadProvenance &&Provenance)> &Each);
std::vector<ReadProvenance> ExplainScenarioReads(const Scenario &S, const nlohmann::json &Reads,
                                                 const RunOptions &Options);

// One entry of the image's attribute map: Attribute holding ValueName writes the low Size
// bytes of Value at Offset of Namespace.
struct AttributeMapEntry {
  std::string Namespace;
  std::string Attribute;
  std::string ValueName;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint64_t Value = 0;
};
std::vector<AttributeMapEntry> AttributeMapEntries(Image &I);

// A namespace as its HOB hands it over, namespace-sized: zero where the HOB is missing or
// shorter (the first GUID HOB of the namespace decides, as for the image).
std::vector<uint8_t> NamespaceHobBytes(const BoardConfig &Config, const std::string &Namespace);

}  // namespace reservemem
