// How firmware values are written as text in reports, messages, traces and board state:
// numbers and bytes in hex, UCS-2 names as ASCII, GUIDs in registry form, status codes by
// their names. Each form here is one a report, a golden file or a script relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Uefi/UefiBaseType.h"

namespace reservemem {

// "0x1f": lower-case digits, no padding, "0x0" for zero, as reports and traces write
// numbers.
std::string HexString(uint64_t Value);
// The same, appended to Out without a string of its own (for the trace's writers).
void AppendHexString(std::string &Out, uint64_t Value);
// "0x1F": upper-case digits, as messages for people write an address or a size.
std::string UpperHexString(uint64_t Value);
// "01ff10": two lower-case digits a byte, nothing between them; "" for no bytes.
std::string HexBytes(const uint8_t *Data, size_t Size);

// UCS-2 text as ASCII, each character outside ASCII as '?': up to its NUL, and at most
// MaxLength characters (a name read from the image may have no NUL). Nothing for nullptr.
std::string Ucs2ToAscii(const CHAR16 *Text, size_t MaxLength = SIZE_MAX);
std::string Ucs2ToAscii(std::u16string_view Text);
// The same from little-endian bytes, as an attribute's value holds it: up to its NUL or
// its last whole character.
std::string Ucs2BytesToAscii(const uint8_t *Bytes, size_t Size);
// Traces and requests show at most this many characters of a name the image passed.
inline constexpr size_t kShownUcs2Length = 64;

// Registry form, upper case: "B87AA73F-DCB3-4533-8398-6C1284272840".
std::string GuidToString(const EFI_GUID &Guid);
// Registry form, lower case, as reports give GUIDs: "b87aa73f-dcb3-4533-8398-6c1284272840".
std::string GuidToLowerString(const EFI_GUID &Guid);

// "EFI_NOT_FOUND" and the like; "EFI_WARNING_n" and "EFI_ERROR_n" for codes without a name.
std::string StatusName(EFI_STATUS Status);

}  // namespace reservemem
