// Helpers shared by the overlay suites: a board booted from a scenario, with strings and
// buffers placed in board memory and the attribute service's log at hand.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Board/Protocols/AttributeServices.h"
#include "Support/BootedBoard.h"

namespace reservemem::test {

class OverlayBoard {
 public:
  // Builds the board and runs the image's entry point.
  explicit OverlayBoard(const nlohmann::json &Scenario);

  BootedBoard &Booted() { return *mBooted; }
  Board &Model() { return mBooted->Model(); }
  uint64_t Call(const std::string &Name, std::initializer_list<uint64_t> Arguments = {});

  // A NUL-terminated CHAR16 string in board memory.
  uint64_t Text(const std::u16string &Text);
  // Zeroed board memory.
  uint64_t Buffer(size_t Size);
  AttributeStore &Primary();

  // The bytes a read returns; fails the test unless it succeeds.
  std::vector<uint8_t> Read(const std::string &Namespace, uint64_t Offset, uint64_t Size);
  uint8_t ReadByte(const std::string &Namespace, uint64_t Offset) { return Read(Namespace, Offset, 1).at(0); }

  uint64_t PoolOutstanding() { return Model().Pool().Outstanding("image"); }
  uint64_t PoolAllocations() { return Model().Pool().Allocations("image"); }

 private:
  std::unique_ptr<BootedBoard> mBooted;
};

// Scenario JSON for a bare board with these attributes (name -> scenario value).
nlohmann::json BareWithAttributes(const nlohmann::json &Attributes, const nlohmann::json &Extra = nlohmann::json::object());

// "Enabled" as a scenario value stored without its NUL.
nlohmann::json WithoutNul(const std::string &Text);

}  // namespace reservemem::test
