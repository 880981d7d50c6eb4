// A boot's report as JSON: the fields every boot has (extensions add theirs), and the
// pieces other reports share (a status, the variable store, the memory map, the counts).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "Board/Board.h"
#include "Image/Image.h"

namespace reservemem {

// A boot's report fields that every boot has (extensions add theirs). With the image that
// booted, the fields that read its own state are there too (RunScenario always gives it).
nlohmann::json BootReport(Board &B, const std::optional<EFI_STATUS> &Status, Image *I = nullptr);
// What a boot did, counted: guest instructions (null for the host image), service and
// protocol calls, port accesses and PCI configuration accesses.
nlohmann::json BootStats(const Board &B, const Image &I);
// The variable store as a report lists it: [{name, guid, attributes, data}].
nlohmann::json VariablesJson(Board &B);
// Every range of the memory map, free ones included: [{base, pages, type, image}].
nlohmann::json MemoryMapJson(const MemoryMap &Map);
// {"name": "EFI_NOT_FOUND", "value": "0x800000000000000e"}.
nlohmann::json StatusJson(EFI_STATUS Status);

}  // namespace reservemem
