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
  // Every test boot must give all its pool back.
  ~OverlayBoard();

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

  // Gives every attribute that the image's attribute map names this value, so that the
  // map pass runs to its end; the value matches no entry unless a test says otherwise.
  void SetEveryMappedAttribute(const std::string &Value);
  void SetAttribute(const std::string &Name, const nlohmann::json &Value);
  void RemoveAttribute(const std::string &Name) { Primary().Values.erase(Name); }

  // The namespace's bytes in the image's setup cache.
  uint8_t *Cache(const std::string &Namespace);
  // The namespace's GUID in board memory, for calls into the passes.
  uint64_t NamespaceGuid(const std::string &Namespace);

  uint64_t Pcd(const std::string &TokenSpace, uint64_t Token);
  void SetPcd(const std::string &TokenSpace, uint64_t Token, uint64_t Value);

  // What COM1 has carried so far.
  std::string Console();
  size_t Breakpoints() const;

  uint64_t PoolOutstanding() { return Model().Pool().Outstanding("image"); }
  uint64_t PoolAllocations() { return Model().Pool().Allocations("image"); }

 private:
  std::unique_ptr<BootedBoard> mBooted;
};

// The names of the image's attribute map, in table order, one per run of entries.
std::vector<std::pair<std::string, std::string>> MappedAttributeRuns(Image &Driver);

// The two PCDs of the attribute-map rules.
inline constexpr const char *kDmaPcdSpace = "A9F8D54E-1107-4F0A-ADD0-4587E7A4A735";
inline constexpr uint64_t kDmaPcdToken = 2;
inline constexpr const char *kBootModePcdSpace = "FCDD2EFC-6CA8-4D0B-9D00-6F9CFA578F98";
inline constexpr uint64_t kBootModePcdToken = 68;

// Scenario JSON for a bare board with these attributes (name -> scenario value).
nlohmann::json BareWithAttributes(const nlohmann::json &Attributes,
                                  const nlohmann::json &Extra = nlohmann::json::object());

// "Enabled" as a scenario value stored without its NUL.
nlohmann::json WithoutNul(const std::string &Text);

}  // namespace reservemem::test
