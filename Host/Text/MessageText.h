// How text from outside (a scenario's keys and values, a report's fields, an image's section
// names) appears in a one-line message: nothing in it can move the terminal, reorder what
// follows or run to megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reservemem {

// Names up to this many characters are shown whole and get "did you mean" suggestions;
// every key the tools know is far shorter.
inline constexpr size_t kShownNameLength = 64;

// Text with every control character (C0, DEL, C1), bidirectional control (U+061C,
// U+200E/F, U+202A to U+202E, U+2066 to U+2069), line or paragraph separator and byte that
// is not UTF-8 written as an escape: "\x1b", "\u202e", "\xe9". A backslash stays as it is,
// so text escaped twice reads the same as text escaped once.
std::string EscapedText(std::string_view Text);

// Name as a message shows it: whole up to kShownNameLength characters, else its first
// characters, "…" and its length ("xxxx…(60000 characters)").
std::string ShownName(std::string_view Name);
// The same without the length, for text whose start is what matters (a long key path).
std::string ShownStart(std::string_view Text);

// The number of characters (UTF-8 sequences; any other byte counts as one) in Text.
size_t CharacterCount(std::string_view Text);

}  // namespace reservemem
