// How firmware values are written as text in reports, messages and board state: numbers
// and bytes in hex, status codes by their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Uefi/UefiBaseType.h"

namespace reservemem {

// "EFI_NOT_FOUND" and the like.
std::string StatusName(EFI_STATUS Status);
std::string HexString(uint64_t Value);
std::string HexBytes(const uint8_t *Data, size_t Size);

}  // namespace reservemem
