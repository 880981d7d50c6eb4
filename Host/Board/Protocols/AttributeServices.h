// The platform's BIOS attribute services as the board models them: the primary service
// (capacity in, length out, EFI_BUFFER_TOO_SMALL with the needed length) and, when a
// scenario asks for it, the secondary one (a pool buffer handed to the caller).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Board/Devices.h"
#include "Board/Module.h"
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

  // What a replay puts back: the values, and the logs of writes and calls cut back to
  // where they were (a replay only adds to them), so that saving costs what the values
  // do, not what every read before has logged.
  struct Saved {
    std::map<std::string, AttributeValue> Values;
    size_t Writes = 0;
    size_t Calls = 0;
  };
  Saved Save() const { return {Values, Writes.size(), Calls.size()}; }
  void Restore(const Saved &S);
};

// A service's contents as a scenario gives them, by attribute name.
using AttributeValues = std::map<std::string, AttributeValue>;

// The attribute services a board has, as the attributes and secondaryAttributes modules
// built them; the services find them through the running board.
struct AttributeServices : Device {
  std::optional<AttributeStore> Primary;
  std::optional<AttributeStore> Secondary;
};
extern const BoardModule kPrimaryAttributesModule;
extern const BoardModule kSecondaryAttributesModule;

// The services of a board; NULL when the board does not have that service.
AttributeStore *PrimaryAttributes(Board &B);
AttributeStore *SecondaryAttributes(Board &B);
// Publishes the primary service on a board that booted without it, as a driver that
// loads later would; returns its (empty) contents.
AttributeStore &InstallPrimaryAttributeService(Board &B);

// A scenario's attribute value: "text" (stored with its NUL), {"hex": "..."},
// {"string": "text", "nul": false} (stored without it), optionally with "status" (the
// service fails reads of it). Throws SettingsError naming its path.
AttributeValue DecodeAttributeValue(const Setting &Value);
// UCS-2 bytes of Text, with a NUL when asked.
std::vector<uint8_t> AttributeString(const std::string &Text, bool WithNul = true);

// Changes to the primary service's contents between reads (reads[].attributes): by name,
// a new value or none (the attribute is removed), in the scenario's order.
using AttributeChanges = std::vector<std::pair<std::string, std::optional<AttributeValue>>>;
AttributeChanges DecodeAttributeChanges(const Setting &Changes);
void ApplyAttributeChanges(Board &B, const AttributeChanges &Changes);

}  // namespace reservemem
