// The boot report page's own rules: text from the board never becomes markup wherever it
// lands on the page, and the memory map's axis gives every range room in address order.
#include <gtest/gtest.h>

#include <functional>

#include "Views/ReportPage.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

struct EscapeCase {
  const char *Name;
  // A std::string and not a C string, so that it can hold a NUL: NulAndDelete passes the length 4
  // for a, NUL, b and DEL.
  std::string Text;
  // The exact result, byte for byte. Newline and tab stay as they are; other control characters
  // become their visible Unicode pictures, so ESC (0x1b) turns into U+241B and BEL (0x07) into
  // U+2407. DEL (0x7f) has a picture of its own, U+2421.
  std::string Html;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// EscapeCase. Failures then show the case's name instead of a dump of the object's bytes.
void PrintTo(const EscapeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class HtmlEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscaping, GivesTextThatCannotBeMarkup) { EXPECT_EQ(HtmlText(GetParam().Text), GetParam().Html); }

// An ampersand is escaped even where it already starts an entity, so "&lt;" is shown as those four
// characters. Every byte of a malformed UTF-8 sequence becomes one U+FFFD, and decoding resumes at
// the very next byte: after a lone 0xE2 the "<" is still seen and escaped. C0 BC and E0 80 BC are
// overlong spellings of "<" (0x3C) and must not decode to it; ED A0 80 would be the surrogate
// U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlEscaping,
    ::testing::Values(EscapeCase{"Markup", "<script>a && b</script>", "&lt;script&gt;a &amp;&amp; b&lt;/script&gt;"},
                      EscapeCase{"Quotes", "x=\"1\" y='2'", "x=&quot;1&quot; y=&#39;2&#39;"},
                      EscapeCase{"EntityStaysText", "&lt;", "&amp;lt;"}, EscapeCase{"LinesAndTabs", "a\n\tb", "a\n\tb"},
                      EscapeCase{"TerminalEscape", "\x1b[0m\a", "\u241b[0m\u2407"},
                      EscapeCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a\u2400b\u2421"},
                      EscapeCase{"Utf8Kept", "\u00e9 \u20ac \U0001F600", "\u00e9 \u20ac \U0001F600"},
                      EscapeCase{"StrayByte",
                                 "a\xff"
                                 "b",
                                 "a\ufffd"
                                 "b"},
                      EscapeCase{"CutSequence", "\xe2\x82", "\ufffd\ufffd"},
                      EscapeCase{"CutSequenceBeforeMarkup", "\xe2<", "\ufffd&lt;"},
                      EscapeCase{"Overlong", "\xc0\xbc", "\ufffd\ufffd"},
                      EscapeCase{"OverlongLessThan", "\xe0\x80\xbc", "\ufffd\ufffd\ufffd"},
                      EscapeCase{"Surrogate", "\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
                      EscapeCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"}),
    [](const ::testing::TestParamInfo<EscapeCase> &Info) { return std::string(Info.param.Name); });

// A report with every field the page shows, and a timeline and a read's replay to go with it.
struct PageInputs {
  json Report = json::parse(R"({
    "scenario": "board.json",
    "image": {"kind": "host", "path": "ReserveMemHost.so", "sha256": "00"},
    "boots": [{
      "status": null, "halted": true, "haltReason": "dead loop",
      "haltSite": {"function": "CpuDeadLoop", "offset": 56, "address": "0x71006714", "via": "CpuSpinForever"},
      "allocations": [{"base": "0xf000000", "pages": 4096, "type": "EfiReservedMemoryType"}],
      "memoryMap": [{"base": "0x100000", "pages": 3840, "type": "EfiBootServicesData", "image": false},
                    {"base": "0xf000000", "pages": 4096, "type": "EfiReservedMemoryType", "image": true}],
      "console": {"com1": "hello\r\n", "com2": "", "usbSerial": "other\u0000"},
      "logWindow": {"index": 6, "text": "window"},
      "sinks": {"com1": {"bytes": 7, "silentBecause": null}, "com2": {"bytes": 0, "silentBecause": "absent"},
                "usbSerial": {"bytes": 6, "silentBecause": null}, "logWindow": {"bytes": 6, "silentBecause": null}},
      "assertions": [{"file": "A.cpp", "line": 7, "expression": "X != 0"}],
      "breakpoints": 1,
      "breakpointSites": [{"function": "DebugAssert", "offset": 91, "address": "0x710066ac", "via": "CpuBreakpoint",
                           "count": 1}],
      "poolOutstanding": 0,
      "variables": [{"name": "ReserveMemFlag", "guid": "b87aa73f-dcb3-4533-8398-6c1284272840", "attributes": 3,
                     "data": "01"}],
      "variableWrites": 1,
      "attributeWrites": [{"name": "CorErrLogging", "value": "Enabled"}],
      "hsiox": {"ioxcfg1": "0x7", "transactions": 6}
    }],
    "reads": [{"namespace": "Setup", "offset": 0, "size": 1, "status": {"name": "EFI_SUCCESS", "value": "0x0"},
               "data": "01"},
              {"namespace": "Setup", "offset": 1, "size": 1, "status": null, "halted": true,
               "haltSite": {"function": "CpuDeadLoop", "offset": 56, "address": "0x71006714"}}]
  })");
  ReportPageInputs Inputs;
  // One entry for each of the report's reads, matched by index: the first gets a full replay, the
  // second, which halted, only the reason why there is none.
  std::vector<ReadProvenance> Reads = std::vector<ReadProvenance>(2);

  PageInputs() {
    Inputs.Description = "A board.";
    Inputs.TimelineImage = "ReserveMemHostTimeline.so";
    Inputs.Divergence = "it booted otherwise";
    // "Deleted" is not among the report's variables, so this count is the only place that names
    // it.
    Inputs.SetVariableCalls = {{{"ReserveMemFlag", 1}, {"Deleted", 2}}};
    // One timeline, for the one boot. The plants reach its spans as [0], [1] and [2], so the order
    // constructor, read, UART has to stay.
    Inputs.Timelines.emplace_back();
    // One object is reused for all three spans, and whatever is not set again carries over: the
    // read stays on the "driver" track, and the UART span keeps the read's times, 12000 to 15000,
    // and its namespace.
    TimelineSpan Span;
    Span.Kind = SpanKind::Constructor;
    Span.Name = "DebugMaskConstructor";
    Span.Track = "driver";
    Span.End = 12000;
    Inputs.Timelines[0].push_back({Span});
    Span.Kind = SpanKind::Read;
    Span.Name = "ReadSetupOption";
    Span.Begin = 12000;
    Span.End = 15000;
    Span.Namespace = "Setup";
    Inputs.Timelines[0].push_back({Span});
    Span.Kind = SpanKind::UartBusy;
    Span.Name = "characters";
    Span.Track = "com1";
    Inputs.Timelines[0].push_back({Span});

    // The replay agrees with reads[0] of the report: Setup, offset 0, one byte, which ends as 01.
    Explanation E;
    E.Range = {"Setup", 0, 1, false};
    E.Point = "at reads[0]";
    // These vectors hold one element for each byte of the range. The byte starts as 0, the single
    // step below writes it (Wrote is true, After is 1), and so Result is 1.
    E.Before = E.Hob = {0};
    E.Result = {1};
    ExplainStep Step;
    Step.Name = "ApplyAttributeMap";
    Step.Kind = "pass";
    Step.Status = EFI_SUCCESS;
    Step.After = {1};
    Step.Wrote = {true};
    // Notes, Conditions and Messages each need at least one element, because the plants overwrite
    // element 0 of each.
    Step.Notes.push_back({"CpuPaLimit = \"Enabled\" -> [0] = 01", 0, 1, true, {"CpuPaLimit"}});
    Step.Conditions.push_back({ExplainCondition::Source::Attribute, "CpuPaLimit", "\"Enabled\"", false, ""});
    Step.Messages.push_back("ApplyAttributeMap - done");
    E.Steps.push_back(Step);
    Reads[0].Explained = E;
    Reads[1].Missing = "the image halted";
  }
};

// Holds all five characters that HtmlText escapes, both kinds of quote included, so it would break
// out of an attribute as well as out of plain text.
constexpr const char *kMarkup = "<b id=\"x\">'&";
// kMarkup as HtmlText gives it; the two constants must change together.
constexpr const char *kEscaped = "&lt;b id=&quot;x&quot;&gt;&#39;&amp;";

struct PlantCase {
  const char *Name;
  std::function<void(PageInputs &)> Plant;  // puts kMarkup into one thing the page shows
};

void PrintTo(const PlantCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Replaces the value whatever its type was, so a number such as an assertion's line becomes a
// string too. A pointer that names no existing field adds one, which shows up as a failure because
// the page then lacks the text. The lambda runs long after this returns and keeps only the
// pointer, so Pointer has to be a string literal.
PlantCase InReport(const char *Name, const char *Pointer) {
  return {Name, [Pointer](PageInputs &In) { In.Report[json::json_pointer(Pointer)] = kMarkup; }};
}

class ReportPageText : public ::testing::TestWithParam<PlantCase> {};

// Two conditions together: the raw markup must be absent and its escaped form present. The first
// alone would also pass if the page simply left the field out.
TEST_P(ReportPageText, ShowsMarkupFromTheBoardAsText) {
  PageInputs Clean;
  const std::string Before = ReportPageHtml(Clean.Report, Clean.Inputs, Clean.Reads);
  // Makes sure the escaped text isn't on the page to begin with; otherwise finding it later would
  // prove nothing about the planted field.
  ASSERT_EQ(Before.find(kEscaped), std::string::npos);

  // Fresh inputs, so the page differs from the clean one by the single plant.
  PageInputs In;
  GetParam().Plant(In);
  const std::string Page = ReportPageHtml(In.Report, In.Inputs, In.Reads);
  EXPECT_EQ(Page.find(kMarkup), std::string::npos) << "the markup reached the page as markup";
  EXPECT_NE(Page.find(kEscaped), std::string::npos) << "the text is not on the page";
}

// Each row plants the markup in one place, so a field newly shown on the page needs a row of its
// own. Fields that normally hold numbers, such as LogWindowIndex and ReadOffset, are covered too,
// since the page takes them from JSON that could hold a string. CountField plants a key rather
// than a value, because the names of the hsiox counts are shown as well.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportPageText,
    ::testing::Values(
        InReport("ScenarioPath", "/scenario"), InReport("ImagePath", "/image/path"),
        InReport("ImageKind", "/image/kind"), InReport("ImageDigest", "/image/sha256"),
        InReport("Com1", "/boots/0/console/com1"), InReport("UsbSerial", "/boots/0/console/usbSerial"),
        InReport("LogWindowText", "/boots/0/logWindow/text"), InReport("LogWindowIndex", "/boots/0/logWindow/index"),
        InReport("SilentBecause", "/boots/0/sinks/com2/silentBecause"), InReport("HaltReason", "/boots/0/haltReason"),
        InReport("HaltFunction", "/boots/0/haltSite/function"), InReport("HaltVia", "/boots/0/haltSite/via"),
        InReport("HaltAddress", "/boots/0/haltSite/address"),
        InReport("BreakpointFunction", "/boots/0/breakpointSites/0/function"),
        InReport("AssertionFile", "/boots/0/assertions/0/file"),
        InReport("AssertionLine", "/boots/0/assertions/0/line"),
        InReport("AssertionExpression", "/boots/0/assertions/0/expression"),
        InReport("AllocationBase", "/boots/0/allocations/0/base"),
        InReport("AllocationType", "/boots/0/allocations/0/type"), InReport("MemoryType", "/boots/0/memoryMap/1/type"),
        InReport("ReadNamespace", "/reads/0/namespace"), InReport("ReadOffset", "/reads/0/offset"),
        InReport("ReadData", "/reads/0/data"), InReport("ReadStatus", "/reads/0/status/name"),
        InReport("ReadHaltFunction", "/reads/1/haltSite/function"),
        InReport("VariableName", "/boots/0/variables/0/name"), InReport("VariableGuid", "/boots/0/variables/0/guid"),
        InReport("VariableData", "/boots/0/variables/0/data"),
        InReport("AttributeWriteName", "/boots/0/attributeWrites/0/name"),
        InReport("AttributeWriteValue", "/boots/0/attributeWrites/0/value"),
        InReport("CountValue", "/boots/0/hsiox/ioxcfg1"),
        PlantCase{"CountField", [](PageInputs &In) { In.Report["boots"][0]["hsiox"][kMarkup] = 1; }},
        PlantCase{"Description", [](PageInputs &In) { In.Inputs.Description = kMarkup; }},
        PlantCase{"TimelineImage", [](PageInputs &In) { In.Inputs.TimelineImage = kMarkup; }},
        PlantCase{"Divergence", [](PageInputs &In) { In.Inputs.Divergence = kMarkup; }},
        PlantCase{"SetVariableName", [](PageInputs &In) { In.Inputs.SetVariableCalls[0][kMarkup] = 1; }},
        PlantCase{"ConstructorName", [](PageInputs &In) { In.Inputs.Timelines[0][0].Span.Name = kMarkup; }},
        PlantCase{"SpanName", [](PageInputs &In) { In.Inputs.Timelines[0][1].Span.Name = kMarkup; }},
        PlantCase{"SpanNamespace", [](PageInputs &In) { In.Inputs.Timelines[0][1].Span.Namespace = kMarkup; }},
        PlantCase{"TrackName", [](PageInputs &In) { In.Inputs.Timelines[0][2].Span.Track = kMarkup; }},
        PlantCase{"ReplayPoint", [](PageInputs &In) { In.Reads[0].Explained->Point = kMarkup; }},
        PlantCase{"StepName", [](PageInputs &In) { In.Reads[0].Explained->Steps[0].Name = kMarkup; }},
        PlantCase{"StepRule", [](PageInputs &In) { In.Reads[0].Explained->Steps[0].Rule = kMarkup; }},
        PlantCase{"Reason", [](PageInputs &In) { In.Reads[0].Explained->Steps[0].Notes[0].Text = kMarkup; }},
        PlantCase{"ConditionValue",
                  [](PageInputs &In) { In.Reads[0].Explained->Steps[0].Conditions[0].Value = kMarkup; }},
        PlantCase{"StepMessage", [](PageInputs &In) { In.Reads[0].Explained->Steps[0].Messages[0] = kMarkup; }},
        PlantCase{"NoProvenance", [](PageInputs &In) { In.Reads[1].Missing = kMarkup; }}),
    [](const ::testing::TestParamInfo<PlantCase> &Info) { return std::string(Info.param.Name); });

struct AxisCase {
  const char *Name;
  std::vector<std::pair<uint64_t, uint64_t>> Ranges;  // (base, pages), sorted
};

void PrintTo(const AxisCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Single pages that touch but stay separate ranges: PagesAfter(0x200000, 3) gives 0x200000,
// 0x201000 and 0x202000, each of 1 page.
std::vector<std::pair<uint64_t, uint64_t>> PagesAfter(uint64_t Base, size_t Count) {
  std::vector<std::pair<uint64_t, uint64_t>> Ranges;
  for (size_t Index = 0; Index < Count; Index++) Ranges.emplace_back(Base + Index * 0x1000, 1);
  return Ranges;
}

// Appends without sorting or merging, so the caller passes the lower addresses first to keep the
// list sorted, as AxisCase requires.
std::vector<std::pair<uint64_t, uint64_t>> Joined(std::vector<std::pair<uint64_t, uint64_t>> A,
                                                  const std::vector<std::pair<uint64_t, uint64_t>> &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

class AddressAxisLayout : public ::testing::TestWithParam<AxisCase> {};

// Checks the layout's promises and no exact positions: every range gets its minimum width, spans
// don't overlap, addresses fall inside their range's span, and the axis never runs backwards.
TEST_P(AddressAxisLayout, GivesEveryRangeTwoPixelsInAddressOrder) {
  // kSlack only absorbs floating-point rounding; it is far smaller than a visible distance.
  constexpr double kWidth = 1000, kMin = 2, kSlack = 1e-6;
  const std::vector<std::pair<uint64_t, uint64_t>> &Ranges = GetParam().Ranges;
  const AddressAxis Axis = LayOutAddressAxis(Ranges, kWidth, kMin);
  // The loop below indexes both lists together, so a different length has to stop the test.
  ASSERT_EQ(Axis.Ranges.size(), Ranges.size());
  // Right end of the span before. Starting at 0 also keeps the first span from beginning left of
  // the map.
  double Edge = 0;
  for (size_t Index = 0; Index < Ranges.size(); Index++) {
    const AxisSpan &S = Axis.Ranges[Index];
    EXPECT_GE(S.To - S.From, kMin - kSlack) << "range " << Index;
    EXPECT_GE(S.From, Edge - kSlack) << "range " << Index << " overlaps the one before it";
    Edge = S.To;
    // An address inside the range maps inside its span.
    const double At = Axis.At(Ranges[Index].first);
    EXPECT_GE(At, S.From - kSlack) << "range " << Index;
    EXPECT_LE(At, S.To + kSlack) << "range " << Index;
  }
  // The total width is only held to when the minimum widths take up at most half of it. 201 ranges
  // need 402 of 1000 and must fit; 700 ranges need 1400, so that map may grow wider.
  if (static_cast<double>(Ranges.size()) * kMin <= kWidth / 2) {
    EXPECT_LE(Edge, kWidth + kSlack) << "the map does not fit though its ranges could";
  }
  // Starts below any position on the map, so the first address may land at 0.
  double Previous = -1;
  // Powers of two from one page up to 2^63 also fall into gaps, before the first range and past
  // the last one, where At must still not go back. The braces make the shifted value 64 bits wide;
  // shifting a plain int this far would be undefined.
  for (int Exponent = 12; Exponent < 64; Exponent++) {
    const double X = Axis.At(uint64_t{1} << Exponent);
    EXPECT_GE(X, Previous - kSlack) << "the axis goes back at 2^" << Exponent;
    Previous = X;
  }
}

// In proportion to its size, a page next to the 1 TiB range would get about 0.000004 of the 1000
// pixels, so the minimum has to be taken from the huge range, whether the pages come after it or
// before it. In ManyPagesAfterAHugeRange they start exactly where it ends: 0x100000000 +
// 0x10000000 * 0x1000 = 0x10100000000. In UpToTheTopOfTheAddressSpace the end of the last range is
// 2^64, which wraps to 0 in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressAxisLayout,
    ::testing::Values(
        AxisCase{"DefaultBoard",
                 {{0x100000, 0xF00},
                  {0x1000000, 0xE000},
                  {0xF000000, 0x1000},
                  {0x10000000, 0x10000},
                  {0x20000000, 1},
                  {0x20001000, 0x4FFFF},
                  {0x70000000, 0x8000},
                  {0x80000000, 0x80000},
                  {0x100000000, 0xF00000}}},
        AxisCase{"FromAddressZero", {{0, 1}, {0x1000, 0x9F}, {0x100000, 0x100}}},
        AxisCase{"UpToTheTopOfTheAddressSpace", {{0x100000, 0x100}, {0xFFFFFFFFFFFFF000, 1}}},
        AxisCase{"ManyPagesAfterAHugeRange", Joined({{0x100000000, 0x10000000}}, PagesAfter(0x10100000000, 200))},
        AxisCase{"ManyPagesBeforeAHugeRange", Joined(PagesAfter(0x200000, 200), {{0x100000000, 0x10000000}})},
        AxisCase{"MorePagesThanTheWidthHolds", PagesAfter(0x100000, 700)}, AxisCase{"OneRange", {{0x1000000, 0x100}}}),
    [](const ::testing::TestParamInfo<AxisCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace reservemem
