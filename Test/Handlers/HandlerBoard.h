// A booted board for the rule handler and CPU presence tests: the bare board with every
// message level on, so what the handlers log reaches the serial console.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Board/Trace.h"
#include "Support/BootedBoard.h"

namespace reservemem::test {

// Token spaces of the board PCDs the handlers read, as scenario "pcds" keys.
std::string BoardIdPcd();
std::string BoardSataRaidPcd();

// The bare board with the error-level mask HOB (ERROR | WARN | INFO | VERBOSE) laid under
// Overlay.
nlohmann::json HandlerScenario(const nlohmann::json &Overlay);

// Hex bytes as a scenario byte string wants them: {0x12, 0x34} -> "1234".
std::string Hex(const std::vector<uint8_t> &Bytes);

class HandlerBoard {
 public:
  explicit HandlerBoard(const nlohmann::json &Overlay);

  BootedBoard &Booted() { return mBoard; }
  Board &Model() { return mBoard.Model(); }

  // One option read; fails the test unless it succeeds.
  std::vector<uint8_t> Read(const std::string &Namespace, uint64_t Offset, uint64_t Size);
  uint8_t Byte(const std::string &Namespace, uint64_t Offset) { return Read(Namespace, Offset, 1)[0]; }
  uint64_t Little(const std::string &Namespace, uint64_t Offset, uint64_t Size);

  // Everything the driver's sinks received so far (serial ports, USB adapter, log window),
  // with CR LF turned into LF.
  std::string Output();
  // COM1, which carries every message that passes the mask, with CR LF turned into LF.
  std::string Console();
  // What COM1 received since the last Mark().
  std::string OutputSinceMark();
  // Trace entries since the last Mark().
  std::vector<TraceEntry> TraceSinceMark() const;
  void Mark();

  // Calls a driver function with a one-byte out buffer in board memory (pre-filled with
  // Fill); returns the status and the byte.
  std::pair<uint64_t, uint8_t> CallWithByteOut(const std::string &Name, std::vector<uint64_t> Arguments,
                                               uint8_t Fill = 0x5A);
  uint64_t Call(const std::string &Name, std::initializer_list<uint64_t> Arguments = {});

  // Attribute names the primary service was asked for since the last Mark().
  std::vector<std::string> AttributeReadsSinceMark() const;

 private:
  BootedBoard mBoard;
  size_t mTraceMark = 0;
  size_t mOutputMark = 0;
  size_t mAttributeCallMark = 0;
};

// Port accesses of a trace in the expander window and the SMI enable register, one token
// each: "r228=80", "w201=08", "r208=0000cf00".
std::string PortAccesses(const std::vector<TraceEntry> &Trace);
// Writes of the read command to the expander: one per transaction.
size_t ExpanderTransactions(const std::vector<TraceEntry> &Trace);
// How often Needle occurs in Text.
size_t Occurrences(const std::string &Text, const std::string &Needle);

}  // namespace reservemem::test
