// PrintableText: valid UTF-8 shown as it is; bytes that are no UTF-8, control characters
// bidirectional controls and line separators escaped, so a path or a name is always one line of valid text.
#include <gtest/gtest.h>

#include "Files/PrintableText.h"

namespace reservemem {
namespace {

// Each table row pairs a text with the exact form PrintableText must give it, and one
// parameterized test compares the two. Rows that expect the text unchanged guard against escaping
// too much, the others against letting something through.
struct PrintableCase {
  const char *Name;
  std::string Text;
  std::string Shown;
};

void PrintTo(const PrintableCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ShowsTheTextOrItsBytesEscaped) { EXPECT_EQ(PrintableText(GetParam().Text), GetParam().Shown); }

// Bytes that are not valid UTF-8 come out one by one as \xNN, while a valid but unwanted character
// beyond ASCII comes out as its code point: c2 85 decodes to U+0085 and e2 80 ae to U+202E. The
// overlong c0 af would decode to 2f, a slash, and f4 90 80 80 to 110000, one past the last code
// point. Some literals are split because a hex escape takes in all hex digits that follow: "\x97"
// joined to "87" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    ::testing::Values(PrintableCase{"Ascii", "Scenarios/two-boots.json", "Scenarios/two-boots.json"},
                      PrintableCase{"Utf8",
                                    "caf\xc3\xa9 \xc3\x97"
                                    "87 \xe2\x86\x92 \xf0\x9f\x98\x80",
                                    "caf\xc3\xa9 \xc3\x97"
                                    "87 \xe2\x86\x92 \xf0\x9f\x98\x80"},
                      PrintableCase{"Latin1Byte", "caf\xe9.json", "caf\\xe9.json"},
                      PrintableCase{"TruncatedSequence", "a\xe2\x86", "a\\xe2\\x86"},
                      PrintableCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
                      PrintableCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      PrintableCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      PrintableCase{"LineFeedAndEscape", "a\nb\x1b[31m", "a\\x0ab\\x1b[31m"},
                      PrintableCase{"Delete", "a\x7f", "a\\x7f"}, PrintableCase{"C1Control", "a\xc2\x85", "a\\u0085"},
                      PrintableCase{"RightToLeftOverride",
                                    "txt.\xe2\x80\xae"
                                    "exe",
                                    "txt.\\u202eexe"},
                      PrintableCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<PrintableCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
