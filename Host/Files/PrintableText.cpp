// A UTF-8 decoder that keeps what it can show and escapes the rest.
#include "Files/PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace reservemem {

namespace {

// The length of the valid UTF-8 sequence at Text[At] and its code point, or 0 for a byte
// that starts none (overlong forms, surrogates and values past U+10FFFF included).
size_t SequenceAt(std::string_view Text, size_t At, uint32_t *CodePoint) {
  const auto Byte = [&](size_t Index) { return static_cast<uint8_t>(Text[Index]); };
  uint8_t Lead = Byte(At);
  size_t Length = Lead < 0x80             ? 1
                  : (Lead & 0xE0) == 0xC0 ? 2
                  : (Lead & 0xF0) == 0xE0 ? 3
                  : (Lead & 0xF8) == 0xF0 ? 4
                                          : 0;
  if (Length == 0 || At + Length > Text.size()) return 0;
  uint32_t Value = Length == 1 ? Lead : Lead & (0x7F >> Length);
  for (size_t Index = 1; Index < Length; Index++) {
    if ((Byte(At + Index) & 0xC0) != 0x80) return 0;
    Value = (Value << 6) | (Byte(At + Index) & 0x3F);
  }
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Value < kShortest[Length] || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) return 0;
  *CodePoint = Value;
  return Length;
}

// The characters that reorder the text around them when shown.
bool IsBidirectionalControl(uint32_t CodePoint) {
  return CodePoint == 0x061C || CodePoint == 0x200E || CodePoint == 0x200F ||
         (CodePoint >= 0x202A && CodePoint <= 0x202E) || (CodePoint >= 0x2066 && CodePoint <= 0x2069);
}

}  // namespace

std::string PrintableText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  char Escape[16];
  for (size_t At = 0; At < Text.size();) {
    uint32_t CodePoint = 0;
    size_t Length = SequenceAt(Text, At, &CodePoint);
    if (Length == 0 || CodePoint < 0x20 || CodePoint == 0x7F || (CodePoint >= 0x80 && CodePoint < 0xA0)) {
      // A byte that is no character, or a control character (C1 ones are two bytes).
      for (size_t Index = 0; Index < (Length == 0 ? 1 : Length); Index++) {
        std::snprintf(Escape, sizeof(Escape), "\\x%02x", static_cast<uint8_t>(Text[At + Index]));
        Out += Escape;
      }
      At += Length == 0 ? 1 : Length;
    } else if (IsBidirectionalControl(CodePoint)) {
      std::snprintf(Escape, sizeof(Escape), "\\u{%04x}", CodePoint);
      Out += Escape;
      At += Length;
    } else {
      Out.append(Text.substr(At, Length));
      At += Length;
    }
  }
  return Out;
}

}  // namespace reservemem
