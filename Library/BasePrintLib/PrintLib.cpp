// Formatted output into bounded ASCII buffers, with the EDK II PrintLib conventions.
//
// A conversion is '%' [flags, width and precision in any order] type:
//   flags      '-' left-justify, '+' sign, ' ' blank for the sign, ',' thousands commas
//              (decimal only; zero padding is then ignored), '0' zero padding (before the
//              width), 'l' or 'L' a 64-bit integer argument (without it: 32 bits)
//   width      decimal digits, or '*' (taken from the argument list)
//   precision  '.' then digits or '*': the least number of digits of an integer, the most
//              characters of a string
//   types      a  ASCII string          s, S  CHAR16 string (non-ASCII characters print '?')
//              c  character             d     signed decimal        u  unsigned decimal
//              x  hexadecimal           X     hexadecimal, zero-padded to the width
//              p  pointer (as %lX)      g     EFI_GUID pointer      r  EFI_STATUS name
//              %  a percent sign; any other character prints itself (a '%' right
//                 before the end of the format or a line end prints nothing)
// Hexadecimal digits are upper case for both x and X, as in EDK II. NULL strings print
// "<null string>", a NULL GUID pointer "<null guid>". An unknown status prints as
// "Unknown Status 0x<hex value>".
//
// A line feed of the format becomes CR LF (as do "\r\n" and "\n\r"); line feeds inside
// string arguments are copied as they are. Output that does not fit is cut: the buffer
// always ends in a NUL, nothing is written at or past StartOfBuffer + BufferSize, and once
// one character did not fit nothing more is written, so the text is always a prefix of
// the full output (a cut that falls inside a CR LF keeps the CR). The count returned is
// the number of characters written, without the NUL.
#include "Library/PrintLib.h"

#include "PrintLibInternal.h"

namespace {

constexpr UINT32 kLeftJustify = BIT0;
constexpr UINT32 kPrefixZero = BIT1;
constexpr UINT32 kPadToWidth = BIT2;
constexpr UINT32 kPrecision = BIT3;
constexpr UINT32 kLong = BIT4;
constexpr UINT32 kPrefixSign = BIT5;
constexpr UINT32 kPrefixBlank = BIT6;
constexpr UINT32 kComma = BIT7;

// Widths and precisions are held below this; the buffer bounds the output anyway.
constexpr UINTN kMaximumField = 0x100000;

constexpr CHAR8 mHexDigits[] = "0123456789ABCDEF";

// Where the arguments come from: the VA_LIST of AsciiVSPrint, or the BASE_LIST of
// AsciiBSPrint (one 8-byte slot per argument).
struct ARGUMENTS {
  VA_LIST *VaList;
  BASE_LIST BaseList;
  BOOLEAN UseBaseList;
};

// EFIAPI, so that the ms_abi list is always walked in the convention that built it.
UINT64 EFIAPI NextUint64(ARGUMENTS *Arguments) {
  if (!Arguments->UseBaseList) {
    return VA_ARG(*Arguments->VaList, UINT64);
  }
  if (Arguments->BaseList == nullptr) {
    return 0;
  }
  return BASE_ARG(Arguments->BaseList, UINT64);
}

UINT32 EFIAPI NextUint32(ARGUMENTS *Arguments) {
  if (!Arguments->UseBaseList) {
    return VA_ARG(*Arguments->VaList, UINT32);
  }
  if (Arguments->BaseList == nullptr) {
    return 0;
  }
  return BASE_ARG(Arguments->BaseList, UINT32);
}

struct OUTPUT {
  CHAR8 *Buffer;
  UINTN Limit;   // characters that fit (BufferSize - 1)
  UINTN Count;   // characters written
  BOOLEAN Full;  // something did not fit; nothing more is written
};

VOID Put(OUTPUT *Output, CHAR8 Character) {
  if (Output->Full) {
    return;
  }
  if (Output->Count >= Output->Limit) {
    Output->Full = TRUE;
    return;
  }
  Output->Buffer[Output->Count++] = Character;
}

VOID PutRepeated(OUTPUT *Output, CHAR8 Character, UINTN Times) {
  while (Times > 0 && !Output->Full) {
    Put(Output, Character);
    Times--;
  }
}

// CR LF. Like any other text it is cut where the buffer ends, so a full buffer may end in
// the CR alone.
VOID PutLineEnd(OUTPUT *Output) {
  Put(Output, '\r');
  Put(Output, '\n');
}

CHAR8 AsciiOf(CHAR16 Character) { return Character <= 0x7F ? (CHAR8)Character : '?'; }

// A string field: ASCII (Ascii) or CHAR16 (Wide) text, at most Precision characters when
// kPrecision is set, padded with blanks to Width.
VOID PutText(OUTPUT *Output, CONST CHAR8 *Ascii, CONST CHAR16 *Wide, UINT32 Flags, UINTN Width, UINTN Precision) {
  UINTN Length = 0;
  while ((Ascii != nullptr ? Ascii[Length] != 0 : Wide[Length] != 0) &&
         ((Flags & kPrecision) == 0 || Length < Precision)) {
    Length++;
  }
  UINTN Pad = Width > Length ? Width - Length : 0;
  if ((Flags & kLeftJustify) == 0) {
    PutRepeated(Output, ' ', Pad);
  }
  for (UINTN Index = 0; Index < Length && !Output->Full; Index++) {
    Put(Output, Ascii != nullptr ? Ascii[Index] : AsciiOf(Wide[Index]));
  }
  if ((Flags & kLeftJustify) != 0) {
    PutRepeated(Output, ' ', Pad);
  }
}

// An integer field: Sign (0 for none), then at least the precision's digits of Magnitude
// (or, with zero padding and no precision, as many as fill the width), padded with blanks.
VOID PutNumber(OUTPUT *Output, UINT64 Magnitude, CHAR8 Sign, UINT32 Radix, UINT32 Flags, UINTN Width, UINTN Precision) {
  BOOLEAN Comma = (Flags & kComma) != 0 && Radix == 10;
  // Reversed digits; 20 decimal digits and 6 commas at most.
  CHAR8 Digits[32];
  UINTN Count = 0;
  UINTN DigitCount = 0;
  BOOLEAN NoDigits = (Flags & kPrecision) != 0 && Precision == 0 && Magnitude == 0 && !Comma;
  if (!NoDigits) {
    do {
      if (Comma && DigitCount != 0 && DigitCount % 3 == 0) {
        Digits[Count++] = ',';
      }
      Digits[Count++] = mHexDigits[Magnitude % Radix];
      DigitCount++;
      Magnitude /= Radix;
    } while (Magnitude != 0);
  }

  UINTN SignLength = Sign != 0 ? 1 : 0;
  UINTN MinimumDigits = 1;
  if (Comma) {
    MinimumDigits = 1;
  } else if ((Flags & kPrecision) != 0) {
    MinimumDigits = Precision;
  } else if ((Flags & (kPrefixZero | kLeftJustify | kPadToWidth)) == (kPrefixZero | kPadToWidth) &&
             Width > SignLength) {
    MinimumDigits = Width - SignLength;
  }
  UINTN Zeros = MinimumDigits > Count ? MinimumDigits - Count : 0;
  UINTN Length = SignLength + Zeros + Count;
  UINTN Pad = Width > Length ? Width - Length : 0;

  if ((Flags & kLeftJustify) == 0) {
    PutRepeated(Output, ' ', Pad);
  }
  if (Sign != 0) {
    Put(Output, Sign);
  }
  PutRepeated(Output, '0', Zeros);
  while (Count > 0 && !Output->Full) {
    Put(Output, Digits[--Count]);
  }
  if ((Flags & kLeftJustify) != 0) {
    PutRepeated(Output, ' ', Pad);
  }
}

// Writes Value as Digits upper-case hexadecimal digits at Text; returns the end.
CHAR8 *HexDigits(CHAR8 *Text, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Text[Index - 1] = mHexDigits[Value & 0xF];
    Value >>= 4;
  }
  return Text + Digits;
}

// "%g": registry form, 8-4-4-4-12 upper-case hexadecimal digits. Read byte by byte, so
// the GUID need not be aligned.
VOID GuidText(CHAR8 *Text, CONST UINT8 *Guid) {
  UINT32 Data1 = (UINT32)Guid[0] | (UINT32)Guid[1] << 8 | (UINT32)Guid[2] << 16 | (UINT32)Guid[3] << 24;
  UINT16 Data2 = (UINT16)(Guid[4] | Guid[5] << 8);
  UINT16 Data3 = (UINT16)(Guid[6] | Guid[7] << 8);
  Text = HexDigits(Text, Data1, 8);
  *Text++ = '-';
  Text = HexDigits(Text, Data2, 4);
  *Text++ = '-';
  Text = HexDigits(Text, Data3, 4);
  *Text++ = '-';
  for (UINTN Index = 8; Index < 16; Index++) {
    if (Index == 10) {
      *Text++ = '-';
    }
    Text = HexDigits(Text, Guid[Index], 2);
  }
  *Text = 0;
}

// "%r" of a status with no standard name.
VOID UnknownStatusText(CHAR8 *Text, RETURN_STATUS Status) {
  constexpr CHAR8 Prefix[] = "Unknown Status 0x";
  for (UINTN Index = 0; Prefix[Index] != 0; Index++) {
    *Text++ = Prefix[Index];
  }
  UINTN Digits = 1;
  while (Digits < 16 && (Status >> (4 * Digits)) != 0) {
    Digits++;
  }
  *HexDigits(Text, Status, Digits) = 0;
}

// Reads decimal digits at Format into *Value (held below kMaximumField); returns the
// first character after them.
CONST CHAR8 *ParseNumber(CONST CHAR8 *Format, UINTN *Value) {
  UINTN Number = 0;
  while (*Format >= '0' && *Format <= '9') {
    Number = Number * 10 + (UINTN)(*Format - '0');
    if (Number > kMaximumField) {
      Number = kMaximumField;
    }
    Format++;
  }
  *Value = Number;
  return Format;
}

// One conversion; Format points just after its '%'. Returns the character after it.
CONST CHAR8 *Convert(OUTPUT *Output, CONST CHAR8 *Format, ARGUMENTS *Arguments) {
  UINT32 Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 0;

  for (;;) {
    CHAR8 Character = *Format;
    if (Character == '-') {
      Flags |= kLeftJustify;
    } else if (Character == '+') {
      Flags |= kPrefixSign;
    } else if (Character == ' ') {
      Flags |= kPrefixBlank;
    } else if (Character == ',') {
      Flags |= kComma;
    } else if (Character == 'l' || Character == 'L') {
      Flags |= kLong;
    } else if (Character == '.') {
      Flags |= kPrecision;
      Precision = 0;
    } else if (Character == '0' && (Flags & (kPadToWidth | kPrecision)) == 0) {
      Flags |= kPrefixZero;
    } else if (Character >= '0' && Character <= '9') {
      UINTN Value;
      Format = ParseNumber(Format, &Value);
      if ((Flags & kPrecision) != 0) {
        Precision = Value;
      } else {
        Flags |= kPadToWidth;
        Width = Value;
      }
      continue;
    } else if (Character == '*') {
      // An int argument; as in C, a negative width left-justifies and a negative precision
      // counts as none.
      INT32 Value = (INT32)NextUint32(Arguments);
      UINTN Magnitude = Value < 0 ? (UINTN)(-(INT64)Value) : (UINTN)Value;
      if (Magnitude > kMaximumField) {
        Magnitude = kMaximumField;
      }
      if ((Flags & kPrecision) != 0) {
        if (Value < 0) {
          Flags &= ~kPrecision;
        } else {
          Precision = Magnitude;
        }
      } else {
        Flags |= kPadToWidth;
        Width = Magnitude;
        if (Value < 0) {
          Flags |= kLeftJustify;
        }
      }
    } else {
      break;
    }
    Format++;
  }

  CHAR8 Type = *Format;
  if (Type == 0 || Type == '\n' || Type == '\r') {
    // A '%' at the end of the format or of a line prints nothing; the line end is still
    // the format's own and becomes CR LF.
    return Format;
  }
  Format++;

  switch (Type) {
    case 'a': {
      CONST CHAR8 *String = (CONST CHAR8 *)(UINTN)NextUint64(Arguments);
      PutText(Output, String != nullptr ? String : "<null string>", nullptr, Flags, Width, Precision);
      break;
    }
    case 's':
    case 'S': {
      CONST CHAR16 *String = (CONST CHAR16 *)(UINTN)NextUint64(Arguments);
      if (String != nullptr) {
        PutText(Output, nullptr, String, Flags, Width, Precision);
      } else {
        PutText(Output, "<null string>", nullptr, Flags, Width, Precision);
      }
      break;
    }
    case 'c': {
      // A NUL character prints nothing but the padding.
      CHAR8 Text[2] = {AsciiOf((CHAR16)NextUint32(Arguments)), 0};
      PutText(Output, Text, nullptr, Flags & ~kPrecision, Width, 0);
      break;
    }
    case 'g': {
      CONST UINT8 *Guid = (CONST UINT8 *)(UINTN)NextUint64(Arguments);
      CHAR8 Text[40];
      if (Guid != nullptr) {
        GuidText(Text, Guid);
        PutText(Output, Text, nullptr, Flags, Width, Precision);
      } else {
        PutText(Output, "<null guid>", nullptr, Flags, Width, Precision);
      }
      break;
    }
    case 'r': {
      // A status is always a 64-bit argument.
      RETURN_STATUS Status = NextUint64(Arguments);
      CONST CHAR8 *Name = PrintLibStatusName(Status);
      CHAR8 Text[40];
      if (Name == nullptr) {
        UnknownStatusText(Text, Status);
        Name = Text;
      }
      PutText(Output, Name, nullptr, Flags, Width, Precision);
      break;
    }
    case 'd': {
      INT64 Value = (Flags & kLong) != 0 ? (INT64)NextUint64(Arguments) : (INT64)(INT32)NextUint32(Arguments);
      CHAR8 Sign = 0;
      UINT64 Magnitude = (UINT64)Value;
      if (Value < 0) {
        Sign = '-';
        Magnitude = 0 - Magnitude;
      } else if ((Flags & kPrefixSign) != 0) {
        Sign = '+';
      } else if ((Flags & kPrefixBlank) != 0) {
        Sign = ' ';
      }
      PutNumber(Output, Magnitude, Sign, 10, Flags, Width, Precision);
      break;
    }
    case 'u': {
      UINT64 Value = (Flags & kLong) != 0 ? NextUint64(Arguments) : NextUint32(Arguments);
      PutNumber(Output, Value, 0, 10, Flags, Width, Precision);
      break;
    }
    case 'p':
      // A pointer prints as %lX: 64 bits, zero-padded when a width is given.
      Flags |= kLong;
      [[fallthrough]];
    case 'X': Flags |= kPrefixZero; [[fallthrough]];
    case 'x': {
      UINT64 Value = (Flags & kLong) != 0 ? NextUint64(Arguments) : NextUint32(Arguments);
      PutNumber(Output, Value, 0, 16, Flags, Width, Precision);
      break;
    }
    default: {
      // '%' and unknown types print the character itself.
      CHAR8 Text[2] = {Type, 0};
      PutText(Output, Text, nullptr, Flags & ~kPrecision, Width, 0);
      break;
    }
  }
  return Format;
}

UINTN EFIAPI FormatWorker(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ARGUMENTS *Arguments) {
  if (StartOfBuffer == nullptr || BufferSize == 0) {
    return 0;
  }
  OUTPUT Output = {StartOfBuffer, BufferSize - 1, 0, FALSE};
  CONST CHAR8 *Format = FormatString;
  while (Format != nullptr && *Format != 0 && !Output.Full) {
    CHAR8 Character = *Format++;
    if (Character == '\n') {
      PutLineEnd(&Output);
      if (*Format == '\r') {
        Format++;
      }
    } else if (Character == '\r') {
      if (*Format == '\n') {
        Format++;
        PutLineEnd(&Output);
      } else {
        Put(&Output, '\r');
      }
    } else if (Character == '%') {
      Format = Convert(&Output, Format, Arguments);
    } else {
      Put(&Output, Character);
    }
  }
  StartOfBuffer[Output.Count] = 0;
  return Output.Count;
}

}  // namespace

extern "C" {

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker) {
  ARGUMENTS Arguments = {&Marker, nullptr, FALSE};
  return FormatWorker(StartOfBuffer, BufferSize, FormatString, &Arguments);
}

UINTN EFIAPI AsciiBSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, BASE_LIST Marker) {
  ARGUMENTS Arguments = {nullptr, Marker, TRUE};
  return FormatWorker(StartOfBuffer, BufferSize, FormatString, &Arguments);
}

UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

}  // extern "C"
