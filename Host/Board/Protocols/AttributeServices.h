// The platform's BIOS attribute services as the board models them: the primary service
// (capacity in, length out, EFI_BUFFER_TOO_SMALL with the needed length) and, when a
// scenario asks for it, the secondary one (a pool buffer handed to the caller).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Uefi.h"

namespace reservemem {

class Board;

struct AttributeValue {
  std::vector<uint8_t> Bytes;
  // The service answers reads of this attribute with this status instead (a failing
  // service); the secondary one still hands over a buffer holding Bytes.
  std::optional<EFI_STATUS> Status;
  // A faulty service: reports this length on a successful read, whatever it copied.
  std::optional<uint16_t> ReportedLength;
};

struct AttributeWrite {
  std::string Name;
  std::vector<uint8_t> Data;
  uint64_t Flags = 0;
};

// One call into a service, as the service saw it.
struct AttributeCall {
  std::string Member;  // "GetAttribute", "SetAttribute", "GetAttributeBuffer"
  std::string Name;
  uint64_t Flags = 0;
  uint16_t SizeIn = 0;   // capacity, or the length written
  uint16_t SizeOut = 0;  // length reported back
  EFI_STATUS Status = EFI_SUCCESS;
  // The bytes a read handed over (the secondary service hands its buffer over also when
  // it reports a failure) or a write stored; empty for reads that copied nothing.
  std::vector<uint8_t> Data;
  // The board's clock once the call was counted: the same as its trace entry's.
  uint64_t Clock = 0;
};

// One service's contents and what the image did with it. Copyable, so that a replay can
// put a service back as it was.
struct AttributeStore {
  std::map<std::string, AttributeValue> Values;  // by attribute name (ASCII)
  std::vector<AttributeWrite> Writes;
  std::vector<AttributeCall> Calls;

  // Names looked up by GetAttribute or GetAttributeBuffer, in call order.
  std::vector<std::string> ReadNames() const;
};

// The services of a board; NULL when the board does not have that service.
AttributeStore *PrimaryAttributes(Board &B);
AttributeStore *SecondaryAttributes(Board &B);
// Publishes the primary service on a board that booted without it, as a driver that
// loads later would; returns its (empty) contents.
AttributeStore &InstallPrimaryAttributeService(Board &B);

// A scenario's attribute value: "text" (stored with its NUL), {"hex": "..."},
// {"string": "text", "nul": false} (stored without it), optionally with "status" (the
// service fails reads of it). Throws ScenarioError naming Path.
AttributeValue DecodeAttributeValue(const nlohmann::json &Value, const std::string &Path);
// The report's form: the string for a NUL-terminated UCS-2 value, else {"hex": "..."}.
nlohmann::json AttributeValueJson(const std::vector<uint8_t> &Bytes);
// UCS-2 bytes of Text, with a NUL when asked.
std::vector<uint8_t> AttributeString(const std::string &Text, bool WithNul = true);

// Checks a read's attribute changes (name -> value, null removes); throws ScenarioError.
void ValidateAttributeChanges(const nlohmann::json &Changes, const std::string &Path);
// Changes the primary service's contents between reads (reads[].attributes).
void ApplyAttributeChanges(Board &B, const nlohmann::json &Changes);

}  // namespace reservemem
