/*
 * Turns integers, raw bytes, UCS-2 text, GUIDs and status codes into plain ASCII strings. The
 * prefixed hex forms all come from AppendHexString, the UCS-2 readers share AsciiOf, and the
 * lower-case GUID is made from the upper-case one, so a change to one of these shows in each form
 * built on it.
 */
#include "Text/FirmwareText.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace reservemem {

namespace {

// Works on one 16-bit unit at a time, so a surrogate pair comes out as two question marks.
char AsciiOf(char16_t C) { return C < 0x80 ? static_cast<char>(C) : '?'; }

}  // namespace

void AppendHexString(std::string &Out, uint64_t Value) {
  // Sixteen digits hold any uint64_t, so to_chars cannot run out of room and its error code goes
  // unchecked; no NUL is needed because append stops at the returned pointer.
  char Text[2 + 16] = {'0', 'x'};
  Out.append(Text, std::to_chars(Text + 2, Text + sizeof(Text), Value, 16).ptr);
}

std::string HexString(uint64_t Value) {
  std::string Text;
  AppendHexString(Text, Value);
  return Text;
}

std::string UpperHexString(uint64_t Value) {
  std::string Text = HexString(Value);
  // Starting at 2 keeps the x of the prefix in lower case.
  for (size_t At = 2; At < Text.size(); At++)
    Text[At] = static_cast<char>(std::toupper(static_cast<unsigned char>(Text[At])));
  return Text;
}

std::string HexBytes(const uint8_t *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(2 * Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Text += Digits[Data[Index] >> 4];
    Text += Digits[Data[Index] & 0xF];
  }
  return Text;
}

std::string Ucs2ToAscii(const CHAR16 *Text, size_t MaxLength) {
  std::string Result;
  for (; Text != nullptr && *Text != 0 && Result.size() < MaxLength; Text++) Result += AsciiOf(*Text);
  return Result;
}

std::string Ucs2ToAscii(std::u16string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (char16_t C : Text) Result += AsciiOf(C);
  return Result;
}

std::string Ucs2BytesToAscii(const uint8_t *Bytes, size_t Size) {
  std::string Text;
  // Testing Index + 1 leaves an odd last byte unread and, unlike Size - 1, cannot wrap when Size
  // is 0.
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    // Joining single bytes asks no alignment of Bytes: 41 00 gives 0x0041, an A.
    const char16_t C = static_cast<char16_t>(Bytes[Index] | (Bytes[Index + 1] << 8));
    if (C == 0) break;
    Text += AsciiOf(C);
  }
  return Text;
}

std::string GuidToString(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::string GuidToLowerString(const EFI_GUID &Guid) {
  std::string Text = GuidToString(Guid);
  for (char &C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

std::string StatusName(EFI_STATUS Status) {
  // clang-format off
  static const char *const Errors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",        "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL",  "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES",  "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",     "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",        "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",           "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA"};
  // clang-format on
  uint64_t Code = Status & ~MAX_BIT;
  if (Status == 0) return Errors[0];
  // The code is the index, so the order of Errors must follow the codes: MAX_BIT with 14 gives
  // EFI_NOT_FOUND, while 31 lies past the last entry, 28, and ends as EFI_ERROR_31.
  if ((Status & MAX_BIT) != 0 && Code < sizeof(Errors) / sizeof(Errors[0])) return Errors[Code];
  if ((Status & MAX_BIT) == 0) return "EFI_WARNING_" + std::to_string(Status);
  return "EFI_ERROR_" + std::to_string(Code);
}

}  // namespace reservemem
