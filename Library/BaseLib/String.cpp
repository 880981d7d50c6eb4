// NUL-terminated string helpers for CHAR16 and ASCII text.
#include "Library/BaseLib.h"

extern "C" {

// Measures and compares text by walking to its terminator. Pointers are used unchecked, so strings
// must be non-null and terminated.
UINTN EFIAPI StrLen(CONST CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Bytes, terminator included: two characters give (2 + 1) * 2 = 6.
UINTN EFIAPI StrSize(CONST CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

INTN EFIAPI StrCmp(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString) {
  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  return (INTN)*FirstString - (INTN)*SecondString;
}

INTN EFIAPI StrnCmp(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  // Stopping at Length 1 leaves the last permitted character for the subtraction: "ABC" and "ABD"
  // with Length 2 stop at 'B' and give 0.
  while (*FirstString != 0 && *SecondString != 0 && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  return (INTN)*FirstString - (INTN)*SecondString;
}

UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN EFIAPI AsciiStrSize(CONST CHAR8 *String) { return AsciiStrLen(String) + 1; }

INTN EFIAPI AsciiStrCmp(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString) {
  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  // The casts order bytes above 0x7F as unsigned: 0x80 against 0x41 gives 63, not a negative
  // number.
  return (INTN)(UINT8)*FirstString - (INTN)(UINT8)*SecondString;
}

}  // extern "C"
