// Escaping and shortening of outside text for messages; see MessageText.h.
#include "Text/MessageText.h"

#include <cstdint>
#include <cstdio>

namespace reservemem {

namespace {

// Characters shown of a name that is too long to show whole.
constexpr size_t kShownPrefix = 40;

// The length of the well-formed UTF-8 sequence at Text[At] and its code point, or 0 for a
// byte that starts none (overlong forms and surrogates included).
size_t Utf8Sequence(std::string_view Text, size_t At, uint32_t *CodePoint) {
  const auto Byte = [&](size_t I) { return static_cast<uint8_t>(Text[At + I]); };
  const uint8_t Lead = Byte(0);
  size_t Length;
  uint32_t Value;
  uint32_t Least;
  if (Lead < 0x80) {
    *CodePoint = Lead;
    return 1;
  } else if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2, Value = Lead & 0x1F, Least = 0x80;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3, Value = Lead & 0x0F, Least = 0x800;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4, Value = Lead & 0x07, Least = 0x10000;
  } else {
    return 0;
  }
  if (Text.size() - At < Length) return 0;
  for (size_t I = 1; I < Length; I++) {
    if ((Byte(I) & 0xC0) != 0x80) return 0;
    Value = (Value << 6) | (Byte(I) & 0x3F);
  }
  if (Value < Least || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF)) return 0;
  *CodePoint = Value;
  return Length;
}

bool Unprintable(uint32_t C) {
  return C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F) || C == 0x061C || C == 0x200E || C == 0x200F ||
         (C >= 0x2028 && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069);
}

}  // namespace

std::string EscapedText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  char Escape[12];
  for (size_t At = 0; At < Text.size();) {
    uint32_t C = 0;
    const size_t Length = Utf8Sequence(Text, At, &C);
    if (Length == 0 || (Length == 1 && Unprintable(C))) {
      std::snprintf(Escape, sizeof(Escape), "\\x%02x", static_cast<uint8_t>(Text[At]));
      Out += Escape;
      At++;
    } else if (Unprintable(C)) {
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", static_cast<unsigned>(C));
      Out += Escape;
      At += Length;
    } else {
      Out.append(Text.substr(At, Length));
      At += Length;
    }
  }
  return Out;
}

size_t CharacterCount(std::string_view Text) {
  size_t Count = 0;
  for (size_t At = 0; At < Text.size(); Count++) {
    uint32_t C;
    const size_t Length = Utf8Sequence(Text, At, &C);
    At += Length == 0 ? 1 : Length;
  }
  return Count;
}

std::string ShownStart(std::string_view Text) {
  // Short text (the usual case) is counted only as far as the limit.
  if (Text.size() <= kShownNameLength || CharacterCount(Text) <= kShownNameLength) return std::string(Text);
  size_t At = 0;
  for (size_t Shown = 0; Shown < kShownPrefix; Shown++) {
    uint32_t C;
    const size_t Length = Utf8Sequence(Text, At, &C);
    At += Length == 0 ? 1 : Length;
  }
  return std::string(Text.substr(0, At)) + "\xE2\x80\xA6";
}

std::string ShownName(std::string_view Name) {
  std::string Shown = ShownStart(Name);
  if (Shown.size() != Name.size()) Shown += "(" + std::to_string(CharacterCount(Name)) + " characters)";
  return Shown;
}

}  // namespace reservemem
