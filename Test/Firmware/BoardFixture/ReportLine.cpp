// The fixture's output: report lines on QEMU's debug console (port 0x402, where the
// firmware itself writes nothing) and plain messages on COM1 for a person watching.
#include "BoardFixture.h"
#include "Library/IoLib.h"

namespace {

constexpr UINTN kDebugConsolePort = 0x402;
constexpr UINTN kCom1 = 0x3F8;
constexpr UINTN kCom1LineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;
constexpr CHAR8 kDigits[] = "0123456789abcdef";

}  // namespace

// The key opens the line with no space before it; the field methods put their own separator first.
ReportLine::ReportLine(CONST CHAR8 *Key) { Text(Key); }

// A full buffer is sent before the new character is stored, so a line may be longer than mBuffer.
// The early flush adds no newline and doesn't show in the output.
VOID ReportLine::Put(CHAR8 Character) {
  if (mUsed == sizeof(mBuffer)) {
    Flush();
  }
  mBuffer[mUsed++] = Character;
}

VOID ReportLine::Flush() {
  for (UINTN Index = 0; Index < mUsed; Index++) {
    IoWrite8(kDebugConsolePort, (UINT8)mBuffer[Index]);
  }
  mUsed = 0;
}

ReportLine &ReportLine::Text(CONST CHAR8 *Text) {
  while (*Text != 0) {
    Put(*Text++);
  }
  return *this;
}

ReportLine &ReportLine::Hex(UINT64 Value) {
  CHAR8 Digits[17];
  UINTN Count = 0;
  // Digits come out lowest first and are printed backwards: 0x1F stores 'f', '1' and prints "
  // 0x1f". Testing at the end gives zero its one digit.
  do {
    Digits[Count++] = kDigits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Text(" 0x");
  while (Count > 0) {
    Put(Digits[--Count]);
  }
  return *this;
}

ReportLine &ReportLine::Word(CONST CHAR8 *Key, UINT64 Value) {
  Put(' ');
  Text(Key);
  return Hex(Value);
}

ReportLine &ReportLine::Bytes(CONST CHAR8 *Key, CONST VOID *Data, UINTN Size) {
  Put(' ');
  Text(Key);
  Put(' ');
  // The dash keeps an empty value visible as a field of its own.
  if (Size == 0) {
    Put('-');
  }
  CONST UINT8 *Byte = (CONST UINT8 *)Data;
  for (UINTN Index = 0; Index < Size; Index++) {
    Put(kDigits[Byte[Index] >> 4]);
    Put(kDigits[Byte[Index] & 0xF]);
  }
  return *this;
}

ReportLine &ReportLine::Guid(CONST CHAR8 *Key, CONST EFI_GUID &Value) {
  Put(' ');
  Text(Key);
  Put(' ');
  // Registry form, upper case, as the model's reports write it.
  CONST UINT8 *Byte = (CONST UINT8 *)&Value;
  // The first three GUID fields are little-endian in memory, so their bytes are swapped back: a
  // first field of 0x12345678 is stored 78 56 34 12 and printed 12345678. The last eight bytes
  // keep their order.
  static constexpr UINT8 kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr CHAR8 kUpper[] = "0123456789ABCDEF";
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Put('-');
    }
    Put(kUpper[Byte[kOrder[Index]] >> 4]);
    Put(kUpper[Byte[kOrder[Index]] & 0xF]);
  }
  return *this;
}

ReportLine &ReportLine::Name(CONST CHAR8 *Key, CONST CHAR16 *Value) {
  Put(' ');
  Text(Key);
  Put(' ');
  // A null Value prints as an empty one. A space becomes '?' too, so the name stays one word of
  // the line.
  for (UINTN Index = 0; Value != nullptr && Value[Index] != 0 && Index < 1024; Index++) {
    Put(Value[Index] > 0x20 && Value[Index] < 0x7F ? (CHAR8)Value[Index] : '?');
  }
  return *this;
}

VOID ReportLine::End() {
  Put('\n');
  Flush();
}

VOID ConsoleMessage(CONST CHAR8 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text == '\n') {
      // The carriage return goes out ahead of the newline; "\r" holds no newline, so the recursion
      // is one level deep.
      ConsoleMessage("\r");
    }
    // A bounded wait: a UART that never drains must not hang the boot.
    for (UINTN Poll = 0; Poll < 100000 && (IoRead8(kCom1LineStatus) & kTransmitterEmpty) == 0; Poll++) {
    }
    // Sent even when the wait ran out.
    IoWrite8(kCom1, (UINT8)*Text);
  }
}
