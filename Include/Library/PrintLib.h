// Formatted output into bounded ASCII buffers. Every line feed of a format is written as
// CR LF; counts never include the terminating NUL; nothing is written past BufferSize.
#pragma once

#include "Uefi.h"

extern "C" {

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiBSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, BASE_LIST Marker);
UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);

}  // extern "C"
