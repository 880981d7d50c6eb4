#include "Text/FirmwareText.h"

#include <cstdio>

namespace reservemem {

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
  if ((Status & MAX_BIT) != 0 && Code < sizeof(Errors) / sizeof(Errors[0])) return Errors[Code];
  if ((Status & MAX_BIT) == 0) return "EFI_WARNING_" + std::to_string(Status);
  return "EFI_ERROR_" + std::to_string(Code);
}

std::string HexString(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::string HexBytes(const uint8_t *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (size_t Index = 0; Index < Size; Index++) {
    Text += Digits[Data[Index] >> 4];
    Text += Digits[Data[Index] & 0xF];
  }
  return Text;
}

}  // namespace reservemem
