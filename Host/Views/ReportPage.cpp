/*
 * Turns a report's JSON, with optional timelines, SetVariable counts and read provenance, into one
 * self-contained HTML page. ReportPageWriter's constructor writes the heading, the summary table
 * and a section a boot, then leaves the reads section open; Read adds reads in index order, and
 * Finish adds those left over and closes the page. The section helpers append to a string that the
 * writer streams out, passing report text through HtmlText on the way. LayOutAddressAxis and
 * AddressAxis::At place the memory map, while PageTimeline gathers spans boot by boot and folds
 * those past a call limit into one span a track.
 */
#include "Views/ReportPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "Run/Runner.h"
#include "Text/FirmwareText.h"
#include "Views/SinkWording.h"
#include "Views/TimelineWriter.h"

namespace reservemem {

namespace {

using json = nlohmann::json;

// Encodes one code point as one to four UTF-8 bytes, by range. HtmlText uses it for its
// replacement characters: U+FFFD takes the three-byte branch and becomes EF BF BD. C is not
// checked for surrogates or for values past U+10FFFF, so the caller must pass a valid code point.
void AppendCodePoint(std::string &Out, uint32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// The length of the UTF-8 sequence at Text[At], or 0 where it is not one (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t Utf8Length(std::string_view Text, size_t At) {
  // At must lie inside Text, as the lead byte is read before any length check; HtmlText calls this
  // from within its loop bound.
  const auto Byte = [&](size_t Index) { return static_cast<unsigned char>(Text[Index]); };
  const unsigned char Lead = Byte(At);
  // Leads C0 and C1 get 0 because they could only start overlong forms, and 80 to BF because they
  // are continuation bytes. F5 and above fall through to the three-byte case here, which is why
  // the next line tests for them by themselves.
  size_t Length = Lead >= 0xF0 && Lead <= 0xF4 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC2 && Lead < 0xE0 ? 2 : 0;
  if (Lead > 0xF4 || Length == 0 || At + Length > Text.size()) return 0;
  // Keeps the payload bits of the lead: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  uint32_t Code = Lead & (0x7F >> Length);
  for (size_t Index = 1; Index < Length; Index++) {
    if ((Byte(At + Index) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (Byte(At + Index) & 0x3F);
  }
  // The least code point that needs each length, indexed by length. E0 80 80 has the right shape
  // but decodes to 0, below 0x800, so it is refused as overlong.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Code < kLeast[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return Length;
}

// A sink's text: its CR LF line ends and the adapter's NUL after each message shown as
// plain lines.
std::string ConsoleHtml(const std::string &Text) {
  std::string Plain;
  for (char C : Text) {
    if (C != '\r' && C != '\0') Plain += C;
  }
  return HtmlText(Plain);
}

// Coordinates and times with at most two decimals and no trailing zeros, to keep the markup short:
// 300 becomes "300", 0.6 becomes "0.6" and 1.25 stays. The trimming loop needs no check for an
// empty string, since the format puts a point before the decimals and the loop stops there at the
// latest.
std::string Number(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%.2f", Value);
  std::string Out = Text;
  while (Out.back() == '0') Out.pop_back();
  if (Out.back() == '.') Out.pop_back();
  return Out;
}

// "224 MiB", "1.5 GiB", "4 KiB".
std::string SizeText(long double Bytes) {
  static const char *const Units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t Unit = 0;
  // Stops at the last unit, so a larger value grows its number instead of running off the table:
  // 2^70 bytes would read "1024 EiB".
  while (Bytes >= 1024 && Unit + 1 < sizeof(Units) / sizeof(Units[0])) {
    Bytes /= 1024;
    Unit++;
  }
  char Text[48];
  // Dividing by 1024 only changes a binary exponent, so a whole number stays exactly whole and
  // this comparison is reliable. 6144 bytes become 1.5 and print as "1.5 KiB", while 4096 become 1
  // and print as "1 KiB".
  if (Bytes == std::floor(Bytes)) {
    std::snprintf(Text, sizeof(Text), "%.0Lf %s", Bytes, Units[Unit]);
  } else {
    std::snprintf(Text, sizeof(Text), "%.1Lf %s", Bytes, Units[Unit]);
  }
  return Text;
}

// Any JSON value as escaped HTML: a string without its quotes, null as nothing, and the rest as
// its JSON text. An attribute value that is an object with a "hex" key therefore shows as that
// object, quotes escaped.
std::string Text(const json &Value) {
  if (Value.is_string()) return HtmlText(Value.get<std::string>());
  if (Value.is_null()) return "";
  return HtmlText(Value.dump());
}

// Accepts a number as it is or a hexadecimal string with or without its 0x. Anything else gives 0,
// including text that is not a number or is too large for 64 bits, so a damaged field does not
// stop the page.
uint64_t HexValue(const json &Value) {
  if (Value.is_number_unsigned()) return Value.get<uint64_t>();
  if (!Value.is_string()) return 0;
  try {
    return std::stoull(Value.get<std::string>(), nullptr, 16);
  } catch (const std::exception &) {
    return 0;
  }
}

// Looks a key up without throwing: a missing key, or an Object that is not one, gives a shared
// null, so lookups can be nested without a check at each level. The result otherwise refers into
// Object, which must outlive it.
const json &Field(const json &Object, const std::string &Key) {
  static const json Null;
  if (!Object.is_object()) return Null;
  auto It = Object.find(Key);
  return It == Object.end() ? Null : *It;
}

// A missing field, a string, a fraction or a number stored as signed all count as 0; the check is
// on the JSON type, not just on the value.
uint64_t Count(const json &Value) { return Value.is_number_unsigned() ? Value.get<uint64_t>() : 0; }

// The class names here are shared with the code: Category returns free, used, reserved or image,
// and SpanRect puts k- before SpanKindName's result. A new kind needs a rule here and a legend
// entry, or its rectangles take SVG's default black. Colours are given twice because an SVG shape
// is painted by fill and a legend swatch by background.
constexpr const char *kStyle = R"(
:root{--ink:#1d232b;--muted:#5c6672;--rule:#d7dce2;--panel:#f5f7f9}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);background:#fff}
main{max-width:1040px;margin:0 auto;padding:18px 20px 40px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:18px;margin:28px 0 8px;padding-top:10px;border-top:2px solid var(--rule)}
h3{font-size:15px;margin:18px 0 6px}h4{font-size:14px;margin:12px 0 4px}
.meta{color:var(--muted);margin:0 0 10px;word-break:break-all}
code,pre,.mono{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12.5px}
table{border-collapse:collapse;margin:4px 0 10px}th,td{text-align:left;padding:3px 10px 3px 0;border-bottom:1px solid var(--rule);vertical-align:top}
th{font-weight:600;color:var(--muted)}
td.num{text-align:right;font-variant-numeric:tabular-nums}
pre.console{background:#10151b;color:#e6edf3;padding:10px 12px;border-radius:6px;overflow:auto;max-height:420px;white-space:pre-wrap;word-break:break-all;margin:4px 0}
.silent{color:var(--muted);margin:4px 0}
.bad{color:#b42318;font-weight:600}.good{color:#1a7f37;font-weight:600}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:4px 0;color:var(--muted);font-size:13px}
.legend span{display:inline-flex;align-items:center;gap:5px}
.swatch{display:inline-block;width:14px;height:12px;border:1px solid #0003;border-radius:2px}
svg{display:block;width:100%;height:auto;overflow:visible}
svg text{font:11px system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;fill:var(--ink)}
svg .axis{stroke:#8a949e;stroke-width:1}svg .tick{fill:var(--muted)}
.free{fill:#8fd19e;background:#8fd19e}.used{fill:#aab4c3;background:#aab4c3}
.reserved{fill:#59636e;background:#59636e}.image{fill:#f76707;background:#f76707}
rect.range{stroke:#fff;stroke-width:.5}path.marker{fill:#f76707}
.k-constructor{fill:#748ffc;background:#748ffc}.k-entryPoint{fill:#4263eb;background:#4263eb}
.k-read{fill:#fab005;background:#fab005}.k-pass{fill:#51cf66;background:#51cf66}
.k-handler{fill:#20c997;background:#20c997}.k-message{fill:#be4bdb;background:#be4bdb}
.k-uart{fill:#868e96;background:#868e96}.k-smi{fill:#fa5252;background:#fa5252}
rect.span{stroke:#fff;stroke-width:.4}rect.unfinished{stroke:#b42318;stroke-width:1.2;stroke-dasharray:3 2}
svg text.label{font-size:10px;fill:#fff;pointer-events:none}svg text.track{fill:var(--muted)}
.wide{overflow-x:auto}details{margin:4px 0 8px}summary{cursor:pointer;color:var(--muted)}
nav a{margin-right:12px}a{color:#1f5fbf}
.counts{columns:3 250px;column-gap:24px;margin:4px 0 10px}.count{break-inside:avoid;padding:2px 0;border-bottom:1px solid var(--rule)}
.count b{font-weight:600;font-family:ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12.5px;float:right}
)";

// Each distinct entry of a list once, in the order each first came, with how often it came.
std::vector<std::pair<const json *, uint64_t>> DistinctEntries(const json &List) {
  // Holds pointers into List, so List must outlive the result and stay unchanged; the callers keep
  // it in a local of their own. Entries are compared as whole JSON values, so two writes of one
  // attribute with different data stay apart. The list A, B, A gives A twice and then B once.
  std::vector<std::pair<const json *, uint64_t>> Distinct;
  for (const json &Entry : List) {
    auto It = std::find_if(Distinct.begin(), Distinct.end(), [&](const auto &D) { return *D.first == Entry; });
    if (It == Distinct.end()) {
      Distinct.emplace_back(&Entry, 1);
    } else {
      It->second++;
    }
  }
  return Distinct;
}

// A site as the report names it: "DebugAssert+0x5b via CpuBreakpoint (0x710066ac)".
std::string SiteHtml(const json &Site) {
  if (!Site.is_object()) return "";
  std::string Out = "<code>";
  // A site without a function name is described as outside the image, and the offset, via and
  // address parts are added only where the report has them.
  Out +=
      Field(Site, "function").is_string() ? HtmlText(Field(Site, "function").get<std::string>()) : "outside the image";
  if (Field(Site, "offset").is_number_unsigned()) Out += "+" + HexString(Field(Site, "offset").get<uint64_t>());
  Out += "</code>";
  if (Site.contains("via")) Out += " via <code>" + Text(Field(Site, "via")) + "</code>";
  if (Site.contains("address")) Out += " <span class=\"meta\">(" + Text(Field(Site, "address")) + ")</span>";
  return Out;
}

// ---- the memory map ----

struct MapRange {
  uint64_t Base = 0;
  // In units of 4096 bytes.
  uint64_t Pages = 0;
  std::string Type;
  // Whether the image made this allocation; Category lets it override the type.
  bool Image = false;
};

// The image test comes first, so reserved memory that the image allocated shows as the image's own
// and not among the firmware's reserved ranges. The returned word is used as a CSS class as well
// as a key for CategoryText.
const char *Category(const MapRange &R) {
  if (R.Image) return "image";
  if (R.Type == "EfiConventionalMemory") return "free";
  if (R.Type == "EfiReservedMemoryType" || R.Type == "EfiUnusableMemory" || R.Type == "EfiMemoryMappedIO" ||
      R.Type == "EfiMemoryMappedIOPortSpace")
    return "reserved";
  return "used";
}

const char *CategoryText(const std::string &Category) {
  if (Category == "image") return "allocated by the image";
  if (Category == "free") return "free";
  if (Category == "reserved") return "reserved";
  return "used (firmware)";
}

// "4 KiB" for 2^12 and so on; 2^64 and above as powers.
std::string PowerText(int Exponent) {
  // A 64-bit address cannot hold 2^64, so from there on the exponent itself is shown. Below that,
  // 12 gives 4096 bytes and so "4 KiB".
  if (Exponent >= 64) return "2^" + std::to_string(Exponent);
  return SizeText(std::ldexp(1.0L, Exponent));
}

std::string LastByteText(const MapRange &R) {
  // The 1 is taken off the size before the base is added, so a range that ends exactly at 2^64
  // gives the highest address. A base of 0x1000 with 2 pages gives 0x1000 + 0x1fff = 0x2fff; an
  // empty range gives its own base.
  return HexString(R.Base + (R.Pages == 0 ? 0 : R.Pages * EFI_PAGE_SIZE - 1));
}

// The bar's ranges, with a marker and the base above the bar for each of the image's
// allocations (one page is 2 px), the bases in two rows where they would overlap.
void AppendMapRanges(std::string &Out, const std::vector<MapRange> &Ranges, const AddressAxis &Axis, double Width,
                     double BarTop, double BarHeight) {
  // The right edge of the last label in each of the two rows; the large negative start means that
  // a row is still empty.
  std::vector<double> RowEnd = {-1e9, -1e9};
  for (size_t Index = 0; Index < Ranges.size(); Index++) {
    const MapRange &R = Ranges[Index];
    // Ranges and Axis.Ranges are matched by index, so the axis must have been laid out from this
    // same list in this same order.
    const AxisSpan &S = Axis.Ranges[Index];
    const std::string Title = HexString(R.Base) + " to " + LastByteText(R) + ": " + std::to_string(R.Pages) +
                              " pages (" + SizeText(R.Pages * 4096.0L) + "), " + R.Type + ", " +
                              CategoryText(Category(R));
    Out += "<rect class=\"range " + std::string(Category(R)) + "\" x=\"" + Number(S.From) + "\" y=\"" + Number(BarTop) +
           "\" width=\"" + Number(S.To - S.From) + "\" height=\"" + Number(BarHeight) + "\" data-base=\"" +
           HexString(R.Base) + "\" data-pages=\"" + std::to_string(R.Pages) + "\" data-type=\"" + HtmlText(R.Type) +
           "\"><title>" + HtmlText(Title) + "</title></rect>\n";
    if (!R.Image) continue;
    const double Middle = (S.From + S.To) / 2;
    Out += "<path class=\"marker\" d=\"M" + Number(Middle - 4) + " " + Number(BarTop - 7) + "h8l-4 6z\"/>\n";
    const std::string Label = HexString(R.Base);
    // Half the label's width, reckoned at 7.4 px a character: a label of 10 characters takes 74
    // px, 37 to either side of the marker.
    const double Half = static_cast<double>(Label.size()) * 3.7;
    for (size_t Row = 0; Row < RowEnd.size(); Row++) {
      // Needs 6 px clear of the row's last label, else tries the next row. If neither row has room
      // the label is left out, and the address can still be read from the marker's range, in its
      // tooltip and in the table.
      if (Middle - Half < RowEnd[Row] + 6) continue;
      // The clamp keeps labels at the edges inside the drawing. Row 0 is the lower one, nearest
      // the bar, and is tried first.
      Out += "<text class=\"tick\" x=\"" + Number(std::clamp(Middle, Half, Width - Half)) + "\" y=\"" +
             Number(Row == 0 ? 22 : 10) + "\" text-anchor=\"middle\">" + Label + "</text>\n";
      RowEnd[Row] = Middle + Half;
      break;
    }
  }
}

// The axis under the bar, with ticks at powers of two, as many as fit.
void AppendMapAxis(std::string &Out, const AddressAxis &Axis, double Width, double AxisY) {
  Out += "<line class=\"axis\" x1=\"0\" y1=\"" + Number(AxisY) + "\" x2=\"" + Number(Width) + "\" y2=\"" +
         Number(AxisY) + "\"/>\n";
  double LastTick = -1e9;
  for (int Exponent = static_cast<int>(std::ceil(Axis.Low)); Exponent <= static_cast<int>(std::floor(Axis.High));
       Exponent++) {
    // Shifting a 64-bit one by 64 is undefined, so the highest address stands in for 2^64.
    // AddressAxis::At converts it to a double, which rounds it up to exactly 2^64.
    const double X = Axis.At(Exponent >= 64 ? UINT64_MAX : uint64_t{1} << Exponent);
    const std::string Label = PowerText(Exponent);
    // Drops the tick together with its label when the label would crowd the one before. "16 MiB"
    // has 6 characters and needs 6 x 6.5 + 8 = 47 px from the last tick drawn.
    if (X - LastTick < static_cast<double>(Label.size()) * 6.5 + 8) continue;
    // A label at either end stays inside the drawing.
    const double Half = static_cast<double>(Label.size()) * 3.4;
    LastTick = X;
    Out += "<line class=\"axis\" x1=\"" + Number(X) + "\" y1=\"" + Number(AxisY) + "\" x2=\"" + Number(X) + "\" y2=\"" +
           Number(AxisY + 5) + "\"/><text class=\"tick\" x=\"" + Number(X) + "\" y=\"" + Number(AxisY + 17) +
           "\" text-anchor=\"" +
           (X < Half           ? "start"
            : X > Width - Half ? "end"
                               : "middle") +
           "\">" + HtmlText(Label) + "</text>\n";
  }
}

// Every range as a row, under a summary that folds them away.
void AppendMapTable(std::string &Out, const std::vector<MapRange> &Ranges) {
  Out += "<details><summary>The " + std::to_string(Ranges.size()) + " ranges</summary>\n";
  Out +=
      "<table class=\"ranges\"><tr><th>base</th><th>last byte</th><th>size</th><th>pages</th><th>type</th>"
      "<th></th></tr>\n";
  for (const MapRange &R : Ranges) {
    Out += "<tr><td class=\"mono\">" + HexString(R.Base) + "</td><td class=\"mono\">" + LastByteText(R) +
           "</td><td class=\"num\">" + SizeText(R.Pages * 4096.0L) + "</td><td class=\"num\">" +
           std::to_string(R.Pages) + "</td><td>" + HtmlText(R.Type) + "</td><td><i class=\"swatch " + Category(R) +
           "\"></i> " + CategoryText(Category(R)) + "</td></tr>\n";
  }
  Out += "</table></details>\n";
}

// Draws one boot's map as a legend, a bar with its axis, and a folded table. The bar and the table
// use the same sorted list, and a report without a map gets a sentence instead.
void AppendMemoryMap(std::string &Out, const json &Boot, size_t BootIndex) {
  Out += "<h3>Memory map after the boot</h3>\n";
  if (!Boot.contains("memoryMap") || !Field(Boot, "memoryMap").is_array()) {
    Out += "<p class=\"silent\">The report holds no memory map.</p>\n";
    return;
  }
  std::vector<MapRange> Ranges;
  for (const json &Entry : Field(Boot, "memoryMap")) {
    Ranges.push_back({HexValue(Field(Entry, "base")), Count(Field(Entry, "pages")), Entry.value("type", std::string()),
                      Entry.value("image", false)});
  }
  // LayOutAddressAxis takes the low end from the first range and the high end from the last, and
  // pushes each range right of the one before, so the list must be in address order.
  std::sort(Ranges.begin(), Ranges.end(), [](const MapRange &A, const MapRange &B) { return A.Base < B.Base; });
  Out += "<div class=\"legend\">";
  for (const char *Kind : {"free", "used", "reserved", "image"}) {
    Out += std::string("<span><i class=\"swatch ") + Kind + "\"></i>" + CategoryText(Kind) + "</span>";
  }
  Out += "<span>addresses on a logarithmic axis; every range at least 2 px wide</span></div>\n";

  // The 34 units above the bar hold the markers and two rows of labels. The axis comes 4 below the
  // bar at 72, and its labels at 89 still fit the drawing's height of 96.
  constexpr double kWidth = 1000, kBarTop = 34, kBarHeight = 34;
  std::vector<std::pair<uint64_t, uint64_t>> Spans;
  for (const MapRange &R : Ranges) Spans.emplace_back(R.Base, R.Pages);
  const AddressAxis Axis = LayOutAddressAxis(Spans, kWidth, 2);
  // More ranges than the width holds at 2 px each widen the drawing instead.
  const double Width = std::max(kWidth, Axis.Ranges.empty() ? 0 : Axis.Ranges.back().To);
  // Drawn at its own size, so that a unit is a CSS pixel: a narrow window scrolls it.
  Out += "<div class=\"wide\"><svg class=\"memory-map\" data-boot=\"" + std::to_string(BootIndex + 1) +
         "\" style=\"width:" + Number(Width) + "px;height:96px\" viewBox=\"0 0 " + Number(Width) +
         " 96\" role=\"img\" aria-label=\"memory map of boot " + std::to_string(BootIndex + 1) + "\">\n";
  AppendMapRanges(Out, Ranges, Axis, Width, kBarTop, kBarHeight);
  AppendMapAxis(Out, Axis, Width, kBarTop + kBarHeight + 4);
  Out += "</svg></div>\n";
  AppendMapTable(Out, Ranges);
}

// ---- the timeline ----

std::string MicrosecondsText(uint64_t Nanoseconds) { return Number(static_cast<double>(Nanoseconds) / 1000.0); }

// The tooltip of a single span: name, kind and times, then whichever details it carries.
// Namespace, offset and size are joined by colons, so a read appears in the form the reads section
// uses, namespace:offset:size. Times are stored in nanoseconds, so 1500 shows as 1.5.
std::string SpanTitle(const TimelineSpan &S) {
  std::string Title = S.Name + " (" + SpanKindName(S.Kind) + "): " + MicrosecondsText(S.Begin) + " to " +
                      MicrosecondsText(S.End) + " \u00b5s";
  if (!S.Namespace.empty()) Title += ", " + S.Namespace;
  if (S.Offset) Title += ":" + std::to_string(*S.Offset);
  if (S.Size) Title += ":" + std::to_string(*S.Size);
  if (S.Level) Title += ", " + ErrorLevelName(*S.Level);
  if (S.Characters) Title += ", " + std::to_string(*S.Characters) + " characters";
  if (S.SmiEnable) Title += ", SMI enable " + HexString(*S.SmiEnable);
  if (S.Unfinished) Title += ", unfinished (the image halted)";
  return Title;
}

// A step of 1, 2 or 5 times a power of ten that gives about Count ticks.
double TickStep(double Span, double Count) {
  // Span must be above 0 for the logarithm; RowsOf ensures it by starting End at 1. For 300 and 8
  // ticks, Raw is 37.5 and Power 10; 10 and 20 are too small, so the step is 50 and the axis gets
  // ticks from 0 to 300.
  double Raw = Span / Count;
  double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  for (double Factor : {1.0, 2.0, 5.0, 10.0}) {
    if (Factor * Power >= Raw) return Factor * Power;
  }
  // Reached only when rounding in the logarithm leaves ten times Power just short of Raw.
  return 10 * Power;
}

std::string PageSpanTitle(const PageSpan &P) {
  // A span that stands for several has a summarising name from PageTimeline::BootEnded, so only
  // its times and a note on halts are added; a kind or an offset would describe just one of its
  // members.
  if (P.Folded <= 1) return SpanTitle(P.Span);
  return P.Span.Name + ": " + MicrosecondsText(P.Span.Begin) + " to " + MicrosecondsText(P.Span.End) + " \u00b5s" +
         (P.Span.Unfinished ? ", some unfinished (the image halted)" : "");
}

// A drawn span's own attributes: its kind, whether a halt cut it short, how many it holds.
std::string SpanRect(const PageSpan &P, double X, double Y, double W, double H) {
  const TimelineSpan &S = P.Span;
  std::string Rect = "<rect class=\"span k-" + std::string(SpanKindName(S.Kind)) + (S.Unfinished ? " unfinished" : "") +
                     (P.Folded > 1 ? " folded" : "") + "\" x=\"" + Number(X) + "\" y=\"" + Number(Y) + "\" width=\"" +
                     Number(W) + "\" height=\"" + Number(H) + "\"";
  if (P.Folded > 1) Rect += " data-spans=\"" + std::to_string(P.Folded) + "\"";
  return Rect + "><title>" + HtmlText(PageSpanTitle(P)) + "</title></rect>\n";
}

// The library constructors, zoomed: each on a row of its own at its place in the start-up,
// at least 2 px wide, so that those that touched no device (and last no time on the
// board's clock) show too.
void AppendStartUp(std::string &Out, const std::vector<PageSpan> &Spans, size_t BootIndex) {
  // Points into Spans, which is not changed while the rows are drawn.
  std::vector<const PageSpan *> Constructors;
  // Starts at 1, not 0, so that constructors which all end at time 0 do not make the scale divide
  // by zero.
  uint64_t End = 1;
  for (const PageSpan &P : Spans) {
    // Depth 0 only: what a constructor calls in turn does not get a row here.
    if (P.Span.Track != "driver" || P.Span.Depth != 0 || P.Span.Kind != SpanKind::Constructor) continue;
    Constructors.push_back(&P);
    End = std::max(End, P.Span.End);
  }
  if (Constructors.empty()) return;
  Out += "<h4>Start-up: the " + std::to_string(Constructors.size()) +
         " library constructors in the order they ran, 0 to " + MicrosecondsText(End) + " \u00b5s</h4>\n";
  // The names have the left 300 units and the duration after each bar the right 70, leaving 630
  // for time. With End at 10000 ns, a constructor of 1000 ns is 63 wide.
  constexpr double kWidth = 1000, kLeft = 300, kRight = 70, kRow = 17;
  const double Height = static_cast<double>(Constructors.size()) * kRow + 4;
  const double Scale = (kWidth - kLeft - kRight) / static_cast<double>(End);
  Out += "<svg class=\"startup\" data-boot=\"" + std::to_string(BootIndex + 1) + "\" viewBox=\"0 0 " + Number(kWidth) +
         " " + Number(Height) + "\" role=\"img\" aria-label=\"the library constructors of boot " +
         std::to_string(BootIndex + 1) + "\">\n";
  for (size_t Row = 0; Row < Constructors.size(); Row++) {
    const TimelineSpan &S = Constructors[Row]->Span;
    const double Y = 2 + static_cast<double>(Row) * kRow;
    const double X = kLeft + static_cast<double>(S.Begin) * Scale;
    // The minimum is applied to the drawn width alone; the duration printed beside the bar is the
    // true one, even when it is 0.
    const double W = std::max(2.0, static_cast<double>(S.End - S.Begin) * Scale);
    Out += "<text class=\"track\" x=\"0\" y=\"" + Number(Y + 11.5) + "\">" + HtmlText(S.Name) + "</text>\n";
    Out += SpanRect(*Constructors[Row], X, Y, W, kRow - 3);
    Out += "<text class=\"tick\" x=\"" + Number(X + W + 4) + "\" y=\"" + Number(Y + 11.5) + "\">" +
           MicrosecondsText(S.End - S.Begin) + " \u00b5s</text>\n";
  }
  Out += "</svg>\n";
}

// The timeline's drawing: the driver's rows (one a call depth) above the board's tracks.
constexpr double kTimelineWidth = 1000, kTimelineLeft = 62, kTimelineRow = 17, kTimelineTop = 4;

// How spans map to rows: the driver's call depths come first, then one row a board track. With a
// greatest depth of 2 the driver takes rows 0 to 2 and the first track is row 3.
struct TimelineRows {
  // The latest end in nanoseconds; at least 1 because the drawing's scale divides by it.
  uint64_t End = 1;
  // The deepest call level seen on the driver's track, counted from 0.
  uint32_t Depth = 0;
  bool Driver = false;              // the image reported its own functions
  std::vector<std::string> Tracks;  // the board's, in the order they first appear

  size_t DriverRows() const { return Driver ? Depth + 1 : 0; }
  size_t Count() const { return DriverRows() + Tracks.size(); }
  // S must come from the list that RowsOf scanned. A track not in Tracks would land one row below
  // the last, outside the rows the drawing allows for.
  size_t RowOf(const TimelineSpan &S) const {
    if (S.Track == "driver") return S.Depth;
    return DriverRows() + static_cast<size_t>(std::find(Tracks.begin(), Tracks.end(), S.Track) - Tracks.begin());
  }
};

// One pass over all spans, folded ones included, since the drawing must have a row for each before
// its height and scale can be set.
TimelineRows RowsOf(const std::vector<PageSpan> &Spans) {
  TimelineRows Rows;
  for (const PageSpan &P : Spans) {
    const TimelineSpan &S = P.Span;
    Rows.End = std::max(Rows.End, S.End);
    if (S.Track == "driver") {
      Rows.Driver = true;
      Rows.Depth = std::max(Rows.Depth, S.Depth);
    } else if (std::find(Rows.Tracks.begin(), Rows.Tracks.end(), S.Track) == Rows.Tracks.end()) {
      Rows.Tracks.push_back(S.Track);
    }
  }
  return Rows;
}

// Each row's name, then every span on its row, labelled where the label fits.
void AppendTimelineSpans(std::string &Out, const std::vector<PageSpan> &Spans, const TimelineRows &Rows, double Scale) {
  if (Rows.Driver) {
    // One name for all the driver's rows, placed at the top one; the depth shows from the nesting.
    Out += "<text class=\"track\" x=\"0\" y=\"" + Number(kTimelineTop + 12) + "\">driver</text>\n";
  }
  for (size_t Index = 0; Index < Rows.Tracks.size(); Index++) {
    const double Y = kTimelineTop + static_cast<double>(Rows.DriverRows() + Index) * kTimelineRow + 12;
    Out += "<text class=\"track\" x=\"0\" y=\"" + Number(Y) + "\">" + HtmlText(Rows.Tracks[Index]) + "</text>\n";
  }
  for (const PageSpan &P : Spans) {
    const TimelineSpan &S = P.Span;
    const double X = kTimelineLeft + static_cast<double>(S.Begin) * Scale;
    // Even an instant gets 0.6 units, so it leaves a visible line; spans this thin may overlap
    // their neighbours.
    const double W = std::max(0.6, static_cast<double>(S.End - S.Begin) * Scale);
    const double Y = kTimelineTop + static_cast<double>(Rows.RowOf(S)) * kTimelineRow;
    Out += SpanRect(P, X, Y, W, kTimelineRow - 2);
    // How many characters fit at 5.6 units each with 4 units of margin: a width of 60 holds 10. At
    // the least width of 0.6 the quotient is about -0.6, which truncates to 0 in the conversion.
    const size_t Fits = static_cast<size_t>((W - 4) / 5.6);
    // Messages and UART runs are left to their colour and tooltip. Under four characters a cut
    // name would say too little, so none is drawn.
    if (S.Kind != SpanKind::Message && S.Kind != SpanKind::UartBusy && Fits >= 4) {
      // A name that is too long gives up one more character to make room for the ellipsis: with
      // room for 10, the first 9 are kept.
      std::string Label = S.Name.size() <= Fits ? S.Name : S.Name.substr(0, Fits - 1) + "\u2026";
      Out += "<text class=\"label\" x=\"" + Number(X + 2) + "\" y=\"" + Number(Y + 11.5) + "\">" + HtmlText(Label) +
             "</text>\n";
    }
  }
}

// The time axis under the rows, about eight ticks in microseconds (milliseconds from 1000).
void AppendTimelineAxis(std::string &Out, uint64_t End, double Scale, double AxisY) {
  Out += "<line class=\"axis\" x1=\"" + Number(kTimelineLeft) + "\" y1=\"" + Number(AxisY) + "\" x2=\"" +
         Number(kTimelineWidth) + "\" y2=\"" + Number(AxisY) + "\"/>\n";
  const double Microseconds = static_cast<double>(End) / 1000.0;
  const double Step = TickStep(Microseconds, 8);
  // The small allowance keeps the last tick when repeated adding of Step ends a hair past the
  // limit.
  for (double At = 0; At <= Microseconds + 1e-9; At += Step) {
    // At is in microseconds but Scale is in units a nanosecond, hence the 1000.
    const double X = kTimelineLeft + At * 1000.0 * Scale;
    // The unit is chosen for each label on its own, so one axis can run from "500 µs" to "1 ms".
    std::string Label = At >= 1000 ? Number(At / 1000.0) + " ms" : Number(At) + " \u00b5s";
    Out += "<line class=\"axis\" x1=\"" + Number(X) + "\" y1=\"" + Number(AxisY) + "\" x2=\"" + Number(X) + "\" y2=\"" +
           Number(AxisY + 4) + "\"/><text class=\"tick\" x=\"" + Number(X) + "\" y=\"" + Number(AxisY + 16) +
           "\" text-anchor=\"" + (X > kTimelineWidth - 30 ? "end" : "middle") + "\">" + HtmlText(Label) + "</text>\n";
  }
}

// The driver's spans as text, for what is too short to see: the constructors, the passes.
void AppendSpanTable(std::string &Out, const std::vector<PageSpan> &Spans) {
  size_t Shown = 0;
  // Rows are gathered apart from Out because the summary line above them needs their number, and
  // because nothing at all is written when there are none.
  std::string Table;
  for (const PageSpan &P : Spans) {
    const TimelineSpan &S = P.Span;
    // Single messages are left out as the console shows their text, but a fold of several spans is
    // kept, whatever its kind, so that the table accounts for the calls it stands for.
    if (S.Track != "driver" || (S.Kind == SpanKind::Message && P.Folded <= 1)) continue;
    Shown++;
    // Call depth shows as indentation, 16 px a level.
    Table += "<tr><td style=\"padding-left:" + std::to_string(S.Depth * 16) + "px\"><code>" + HtmlText(S.Name) +
             "</code>" + (S.Unfinished ? " <span class=\"bad\">unfinished</span>" : "") + "</td><td>" +
             (P.Folded > 1 ? std::string("folded") : std::string(SpanKindName(S.Kind))) + "</td><td class=\"num\">" +
             MicrosecondsText(S.Begin) + "</td><td class=\"num\">" + MicrosecondsText(S.End - S.Begin) + "</td></tr>\n";
  }
  if (Shown == 0) return;
  Out += "<details><summary>The driver's " + std::to_string(Shown) + " function spans, in order</summary>\n";
  Out +=
      "<table class=\"spans\"><tr><th>function</th><th>kind</th><th>from (\u00b5s)</th><th>lasting (\u00b5s)</th>"
      "</tr>\n" +
      Table + "</table></details>\n";
}

void AppendTimeline(std::string &Out, const std::vector<PageSpan> *Spans, size_t BootIndex) {
  Out += "<h3>Timeline</h3>\n";
  // Spans is null when fewer timelines than boots were supplied; that and an empty timeline get
  // the same sentence.
  if (Spans == nullptr || Spans->empty()) {
    Out += "<p class=\"silent\">No timeline was recorded for this boot.</p>\n";
    return;
  }
  const TimelineRows Rows = RowsOf(*Spans);
  Out += "<div class=\"legend\">";
  for (const char *Kind : {"constructor", "entryPoint", "read", "pass", "handler", "message", "uart", "smi"}) {
    Out += std::string("<span><i class=\"swatch k-") + Kind + "\"></i>" + Kind + "</span>";
  }
  Out += "<span>on the board's clock: one microsecond per modelled access or call</span></div>\n";
  if (!Rows.Driver) {
    Out += "<p class=\"silent\">The image reports no entry of its own functions: only the board's tracks.</p>\n";
  }
  // The last 24 units are for the time axis, whose line is 2 below the rows and whose labels are
  // 16 below the line.
  const double Height = kTimelineTop + static_cast<double>(Rows.Count()) * kTimelineRow + 24;
  // Drawing units a nanosecond. The spans and the axis must share this one value, or the ticks
  // would not line up with what is drawn.
  const double Scale = (kTimelineWidth - kTimelineLeft) / static_cast<double>(Rows.End);
  Out += "<svg class=\"timeline\" data-boot=\"" + std::to_string(BootIndex + 1) + "\" viewBox=\"0 0 " +
         Number(kTimelineWidth) + " " + Number(Height) + "\" role=\"img\" aria-label=\"timeline of boot " +
         std::to_string(BootIndex + 1) + "\">\n";
  AppendTimelineSpans(Out, *Spans, Rows, Scale);
  AppendTimelineAxis(Out, Rows.End, Scale, kTimelineTop + static_cast<double>(Rows.Count()) * kTimelineRow + 2);
  Out += "</svg>\n";
  AppendStartUp(Out, *Spans, BootIndex);
  AppendSpanTable(Out, *Spans);
}

// ---- assertions, breakpoints, halts ----

void AppendFaults(std::string &Out, const json &Boot) {
  // Copies with an empty list as default, so a report without these fields is handled like one
  // where nothing happened.
  const json Assertions = Boot.value("assertions", json::array());
  const json Sites = Boot.value("breakpointSites", json::array());
  Out += "<h3>Assertions, breakpoints and halts</h3>\n";
  // Stands before the early return below, so a halt is reported even in a boot with no assertion
  // and no breakpoint.
  if (Boot.value("halted", false)) {
    Out += "<p class=\"halt\"><span class=\"bad\">Halted:</span> " + Text(Boot.value("haltReason", json("dead loop")));
    if (Boot.contains("haltSite")) Out += " at " + SiteHtml(Field(Boot, "haltSite"));
    Out += "</p>\n";
  }
  // The breakpoint count is tested as well as the list of sites, since a report may give a count
  // with no sites; the last branch then prints the bare number.
  if (Assertions.empty() && Sites.empty() && Count(Field(Boot, "breakpoints")) == 0) {
    Out += "<p class=\"silent\">No assertion report and no breakpoint.</p>\n";
    return;
  }
  if (!Assertions.empty()) {
    // One row per distinct report, in the order each first came.
    const std::vector<std::pair<const json *, uint64_t>> Distinct = DistinctEntries(Assertions);
    Out += "<table class=\"assertions\"><tr><th>file(line)</th><th>expression</th><th>times</th></tr>\n";
    for (const auto &[A, Times] : Distinct) {
      if (Field((*A), "file").is_null()) {
        // Without the text there is neither a file nor an expression, so one cell spans both
        // columns. All such signals are equal JSON and share a single row.
        Out += "<tr><td colspan=\"2\">signalled, but neither UART received the report</td>";
      } else {
        Out += "<tr><td class=\"mono\">" + Text(Field((*A), "file")) + "(" + Text(Field((*A), "line")) +
               ")</td><td class=\"mono\">" + Text(Field((*A), "expression")) + "</td>";
      }
      Out += "<td class=\"num\">" + std::to_string(Times) + "</td></tr>\n";
    }
    Out += "</table>\n";
  }
  if (!Sites.empty()) {
    Out += "<table class=\"breakpoints\"><tr><th>breakpoint at</th><th>times</th></tr>\n";
    for (const json &Site : Sites) {
      Out += "<tr><td>" + SiteHtml(Site) + "</td><td class=\"num\">" + std::to_string(Count(Field(Site, "count"))) +
             "</td></tr>\n";
    }
    Out += "</table>\n";
  } else if (Count(Field(Boot, "breakpoints")) != 0) {
    Out += "<p>" + std::to_string(Count(Field(Boot, "breakpoints"))) + " breakpoints.</p>\n";
  }
}

// ---- the console ----

void AppendConsole(std::string &Out, const json &Boot) {
  Out += "<h3>Console</h3>\n";
  // The sinks already shown in full, by name and raw text, for spotting repeats.
  std::vector<std::pair<const char *, std::string>> Shown;
  for (const ReportSink &S : kReportSinks) {
    std::string Raw;
    if (std::string(S.Key) == "logWindow") {
      if (Field(Boot, "logWindow").is_object()) Raw = Field(Boot, "logWindow").value("text", std::string());
    } else if (Boot.contains("console") && Field(Field(Boot, "console"), S.Key).is_string()) {
      Raw = Field(Field(Boot, "console"), S.Key).get<std::string>();
    }
    const json Sinks = Boot.value("sinks", json::object());
    const bool Known = Sinks.contains(S.Key);
    // The sink's own byte count is preferred. Without a "sinks" entry the length of the JSON
    // string serves, in which a console byte of 0x80 or above takes two bytes.
    const uint64_t Bytes = Known ? Count(Field(Field(Sinks, S.Key), "bytes")) : Raw.size();
    // Both must be empty for a sink to count as silent: the log window can have received nothing
    // this boot and still hold text from earlier, which is then shown.
    if (Bytes == 0 && Raw.empty()) {
      std::string Why = Known && Field(Field(Sinks, S.Key), "silentBecause").is_string()
                            ? SinkSilenceText(S.Key, Field(Field(Sinks, S.Key), "silentBecause").get<std::string>())
                            : "nothing received";
      Out += "<p class=\"silent\" data-sink=\"" + std::string(S.Key) + "\"><b>" + S.Name + "</b>: silent, " +
             HtmlText(Why) + "</p>\n";
      continue;
    }
    std::string Heading = std::string("<b>") + S.Name + "</b>: " + std::to_string(Bytes) + " bytes";
    if (std::string(S.Key) == "logWindow") {
      Heading +=
          " this boot, write index " + Text(Field(Field(Boot, "logWindow"), "index")) + " (the window's whole text)";
    }
    // Compares the raw text, CR and NUL included, so sinks that differ only in those are both
    // shown in full.
    auto Same = std::find_if(Shown.begin(), Shown.end(), [&](const auto &Earlier) { return Earlier.second == Raw; });
    // A line feed right after <pre> is dropped by every HTML parser: this one, not the text's.
    const std::string Block =
        "<pre class=\"console\" data-sink=\"" + std::string(S.Key) + "\">\n" + ConsoleHtml(Raw) + "</pre>\n";
    if (Same != Shown.end()) {
      // A repeat keeps its text, but folded away. It is not added to Shown, so later repeats all
      // name the first sink that had the text.
      Out += "<details><summary>" + Heading + ": the same text as " + Same->first + "</summary>\n" + Block +
             "</details>\n";
      continue;
    }
    Out += "<h4>" + Heading + "</h4>\n" + Block;
    Shown.emplace_back(S.Name, Raw);
  }
}

// ---- variables, attribute writes and the counts ----

// "NON_VOLATILE, BOOTSERVICE_ACCESS (0x3)".
std::string VariableAttributesText(uint64_t Attributes) {
  static const FlagName kBits[] = {{EFI_VARIABLE_NON_VOLATILE, "NON_VOLATILE"},
                                   {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BOOTSERVICE_ACCESS"},
                                   {EFI_VARIABLE_RUNTIME_ACCESS, "RUNTIME_ACCESS"},
                                   {0x08, "HARDWARE_ERROR_RECORD"},
                                   {0x10, "AUTHENTICATED_WRITE_ACCESS"},
                                   {0x20, "TIME_BASED_AUTHENTICATED_WRITE_ACCESS"},
                                   {0x40, "APPEND_WRITE"}};
  // An attribute value of 0 has no flag to name and reads "none (0x0)".
  return (Attributes == 0 ? "none" : FlagNames(Attributes, kBits, ", ")) + " (" + HexString(Attributes) + ")";
}

// Lists what the store holds after the boot, beside how often the image called SetVariable for
// each name. A null SetCalls means that the calls were not counted: the column is then left out,
// which differs from a count of 0.
void AppendVariables(std::string &Out, const json &Boot, const std::map<std::string, uint64_t> *SetCalls) {
  Out += "<h3>Variables after the boot</h3>\n";
  const json Variables = Boot.value("variables", json::array());
  const uint64_t Writes = Count(Field(Boot, "variableWrites"));
  Out += "<p class=\"variable-writes\" data-writes=\"" + std::to_string(Writes) + "\">" + std::to_string(Writes) +
         (Writes == 1 ? " write" : " writes") + " to the variable store this boot (<code>variableWrites</code>).</p>\n";
  // A working copy: names found in the store are erased from it as their rows are written, so what
  // remains at the end are the names that were set but are not stored.
  std::map<std::string, uint64_t> Calls = SetCalls != nullptr ? *SetCalls : std::map<std::string, uint64_t>();
  // An empty store alone is not enough to stop here, as calls that left nothing behind still need
  // their rows.
  if (Variables.empty() && Calls.empty()) {
    Out += "<p class=\"silent\">The variable store is empty.</p>\n";
    return;
  }
  Out += "<table class=\"variables\"><tr><th>name</th><th>GUID</th><th>attributes</th><th>data</th>";
  if (SetCalls != nullptr) Out += "<th>SetVariable calls this boot</th>";
  Out += "</tr>\n";
  for (const json &V : Variables) {
    const std::string Name = V.value("name", std::string());
    Out += "<tr class=\"variable\" data-name=\"" + HtmlText(Name) + "\"><td><code>" + HtmlText(Name) +
           "</code></td><td class=\"mono\">" + Text(Field(V, "guid")) + "</td><td>" +
           VariableAttributesText(Count(Field(V, "attributes"))) + "</td><td class=\"mono\">" + Text(Field(V, "data")) +
           "</td>";
    if (SetCalls != nullptr) {
      auto It = Calls.find(Name);
      Out += "<td class=\"num\">" + std::to_string(It == Calls.end() ? 0 : It->second) + "</td>";
      if (It != Calls.end()) Calls.erase(It);
    }
    Out += "</tr>\n";
  }
  // Names the image set that the store does not hold after the boot (deleted, or refused).
  for (const auto &[Name, Times] : Calls) {
    // The wide cell covers the GUID, attributes and data columns. This loop has entries only when
    // SetCalls was given, so the count column exists.
    Out += "<tr class=\"variable\" data-name=\"" + HtmlText(Name) + "\"><td><code>" + HtmlText(Name) +
           "</code></td><td colspan=\"3\" class=\"meta\">not in the store after the boot</td><td class=\"num\">" +
           std::to_string(Times) + "</td></tr>\n";
  }
  Out += "</table>\n";
}

void AppendAttributeWrites(std::string &Out, const json &Boot) {
  Out += "<h3>Attribute writes</h3>\n";
  const json Writes = Boot.value("attributeWrites", json::array());
  if (Writes.empty()) {
    Out += "<p class=\"silent\">The image wrote no attribute this boot.</p>\n";
    return;
  }
  // Each attribute and value once, in the order each was first written, with how often.
  const std::vector<std::pair<const json *, uint64_t>> Distinct = DistinctEntries(Writes);
  // The total counts repeats, while the table has a row for each distinct pair: three writes of
  // which two are equal give "3 writes" and two rows.
  Out += "<p>" + std::to_string(Writes.size()) + (Writes.size() == 1 ? " write" : " writes") +
         " to the attribute service this boot (<code>attributeWrites</code>).</p>\n";
  Out += "<table class=\"attribute-writes\"><tr><th>attribute</th><th>value written</th><th>times</th></tr>\n";
  for (const auto &[W, Times] : Distinct) {
    Out += "<tr class=\"attribute-write\" data-times=\"" + std::to_string(Times) + "\"><td><code>" +
           Text(Field(*W, "name")) + "</code></td><td class=\"mono\">" + Text(Field(*W, "value")) +
           "</td><td class=\"num\">" + std::to_string(Times) + "</td></tr>\n";
  }
  Out += "</table>\n";
}

// Every field of the boot's report that the sections above do not draw in full, as a row:
// nested objects by their dotted names, lists by how many entries they have.
void CountRows(std::string &Rows, const json &Value, const std::string &Name) {
  // Full dotted names. "console" removes everything under it, while "logWindow.text" removes that
  // one field and leaves the likes of logWindow.index.
  static const char *const kDrawn[] = {"status",    "console",  "attributes",    "pcds",
                                       "memoryMap", "haltSite", "logWindow.text"};
  // Must come before the descent into objects, so that a drawn object is skipped with all its
  // fields. The boot itself has an empty name and matches nothing here.
  if (std::find(std::begin(kDrawn), std::end(kDrawn), Name) != std::end(kDrawn)) return;
  if (Value.is_object()) {
    for (auto It = Value.begin(); It != Value.end(); ++It) {
      // Builds the dotted name on the way down: an object smiEnable with a field writes gives the
      // row smiEnable.writes. An empty object gives no row.
      CountRows(Rows, *It, Name.empty() ? It.key() : Name + "." + It.key());
    }
    return;
  }
  // A list shows its length and a null the word "null", where Text would give an empty cell.
  const std::string Shown = Value.is_array()
                                ? std::to_string(Value.size()) + (Value.size() == 1 ? " entry" : " entries")
                            : Value.is_null() ? std::string("null")
                                              : Text(Value);
  Rows += "<div class=\"count\" data-field=\"" + HtmlText(Name) + "\"><code>" + HtmlText(Name) + "</code> <b>" + Shown +
          "</b></div>\n";
}

void AppendCounts(std::string &Out, const json &Boot) {
  std::string Rows;
  CountRows(Rows, Boot, std::string());
  Out +=
      "<h3>Counts and device state</h3>\n<p class=\"meta\">Every other field of the boot's report, lists by "
      "their length.</p>\n<div class=\"counts\">\n" +
      Rows + "</div>\n";
}

// ---- the reads ----

// Every step of a replayed read, in order: what it wrote in the range, what it read and
// what it printed.
void AppendSteps(std::string &Out, const Explanation &E) {
  Out += "<details><summary>The " + std::to_string(E.Steps.size()) + " steps of the replay, in order</summary>\n";
  Out += "<ol class=\"steps\">\n";
  for (const ExplainStep &Step : E.Steps) {
    Out += "<li><code>" + HtmlText(Step.Name) + "</code>";
    if (!Step.Rule.empty()) Out += " (" + HtmlText(Step.Rule) + " rule)";
    Out += " <span class=\"meta\">" + HtmlText(Step.Kind) + ", " +
           (Step.Status.has_value() ? HtmlText(StatusName(*Step.Status)) : std::string("halted")) + "</span>";
    std::string Wrote;
    // Wrote and After run in parallel, one element a byte of the range, and the loop ends with the
    // shorter. Adding the range's offset gives the position in the namespace: byte 2 of a range at
    // offset 16 appears as [18].
    for (size_t Byte = 0; Byte < Step.Wrote.size() && Byte < Step.After.size(); Byte++) {
      if (!Step.Wrote[Byte]) continue;
      Wrote += (Wrote.empty() ? "" : ", ") + std::string("[") + std::to_string(E.Range.Offset + Byte) +
               "] = " + HexBytes(&Step.After[Byte], 1);
    }
    // A step that left the range alone is still listed, so the order of the replay stays complete.
    Out += Wrote.empty() ? "; wrote nothing here" : "; wrote <code>" + HtmlText(Wrote) + "</code>";
    std::string Read;
    for (const ExplainCondition &Condition : Step.Conditions) Read += (Read.empty() ? "" : ", ") + Condition.Text();
    if (!Read.empty()) Out += "<br>read: " + HtmlText(Read);
    for (const std::string &Message : Step.Messages) Out += "<br>printed: <code>" + HtmlText(Message) + "</code>";
    Out += "</li>\n";
  }
  Out += "</ol></details>\n";
}

// One of the reads after the last boot: what it returned, and with its provenance each
// byte's deciding step (and, WithSteps, every step of the replay).
void AppendRead(std::string &Out, size_t Index, const json &Read, const ReadProvenance *Provenance, bool WithSteps) {
  // The id gives each read an anchor of its own, read-0 for the first. Each return below has to
  // close the article opened here.
  Out += "<article class=\"read\" id=\"read-" + std::to_string(Index) + "\"><h3>reads[" + std::to_string(Index) +
         "]: <code>" + Text(Field(Read, "namespace")) + ":" + Text(Field(Read, "offset")) + ":" +
         Text(Field(Read, "size")) + "</code> \u2192 ";
  if (Field(Read, "status").is_object()) {
    const bool Ok = Field(Field(Read, "status"), "name") == "EFI_SUCCESS";
    Out += std::string("<span class=\"") + (Ok ? "good" : "bad") + "\">" + Text(Field(Field(Read, "status"), "name")) +
           "</span>";
    if (!Read.value("data", std::string()).empty()) Out += " <code>" + Text(Field(Read, "data")) + "</code>";
  } else {
    Out += "<span class=\"bad\">halted</span>";
  }
  Out += "</h3>\n";
  if (Read.contains("haltSite")) Out += "<p>Halted at " + SiteHtml(Field(Read, "haltSite")) + "</p>\n";
  // A null Provenance means that none was supplied, and the read's result stands alone. Provenance
  // without an explanation is the case after it, where the reason is printed.
  if (Provenance == nullptr) {
    Out += "</article>\n";
    return;
  }
  if (!Provenance->Explained.has_value()) {
    Out += "<p class=\"silent\">No provenance: " + HtmlText(Provenance->Missing) + ".</p>\n</article>\n";
    return;
  }
  const Explanation &E = *Provenance->Explained;
  Out += "<p class=\"meta\">Each byte's deciding step, replayed " + HtmlText(E.Point) + ".";
  // The table explains the replay's bytes, so the page says so when the read in the report
  // returned different ones.
  if (E.ReadData.has_value() && *E.ReadData != E.Result) {
    Out += " <span class=\"bad\">The read itself returned other bytes than the replay.</span>";
  }
  Out +=
      "</p>\n<table class=\"provenance\"><tr><th>byte</th><th>value</th><th>HOB</th><th>decided by</th>"
      "<th>because</th></tr>\n";
  // Neighbouring bytes decided by the same step for the same reason share a row.
  const std::vector<std::string> Deciders = E.DecidedBy();
  // Byte has no step of its own in the loop header; it moves on past each finished group at the
  // end of the body. DecidedBy must give an entry for each byte of Result, as both are indexed
  // alike.
  for (size_t Byte = 0; Byte < E.Result.size();) {
    const std::string Reason = E.ReasonFor(Byte);
    size_t Last = Byte;
    // Extends the row while both step and reason match. For a read at offset 8 with deciders A, A,
    // B, B and equal reasons within each pair, the rows are 8–9 and 10–11.
    while (Last + 1 < E.Result.size() && Deciders[Last + 1] == Deciders[Byte] && E.ReasonFor(Last + 1) == Reason) {
      Last++;
    }
    const uint64_t First = E.Range.Offset + Byte;
    // The HOB may be shorter than the result, so its part of the row is cut to what exists: with 3
    // HOB bytes, a row for bytes 2 to 3 shows min(4, 3) - 2 = 1 of them, and a row past its end an
    // empty cell.
    Out += "<tr class=\"byte\" data-offset=\"" + std::to_string(First) + "\" data-count=\"" +
           std::to_string(Last - Byte + 1) + "\"><td class=\"num\">" + std::to_string(First) +
           (Last != Byte ? "\u2013" + std::to_string(E.Range.Offset + Last) : "") + "</td><td class=\"mono\">" +
           HexBytes(E.Result.data() + Byte, Last - Byte + 1) + "</td><td class=\"mono\">" +
           (Byte < E.Hob.size() ? HexBytes(E.Hob.data() + Byte, std::min(Last + 1, E.Hob.size()) - Byte) : "") +
           "</td><td>" +
           (Deciders[Byte].empty() ? "<span class=\"meta\">no step: the cached HOB byte</span>"
                                   : "<code>" + HtmlText(Deciders[Byte]) + "</code>") +
           "</td><td>" + HtmlText(Reason) + "</td></tr>\n";
    Byte = Last + 1;
  }
  Out += "</table>\n";
  // The steps cost far more space than the table, so the caller asks for them for the first reads
  // only.
  if (WithSteps) AppendSteps(Out, E);
  Out += "</article>\n";
}

// Which scenario, which image, and whose boots the timelines show.
void AppendHeading(std::string &Out, const json &Report, const ReportPageInputs &Inputs) {
  const std::string Scenario = Report.contains("scenario") && Field(Report, "scenario").is_string()
                                   ? Field(Report, "scenario").get<std::string>()
                                   : "the built-in default board";
  Out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing on the page may fetch or run anything, whatever the board printed.
  Out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  Out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  Out += "<title>ReserveMem boot report: " + HtmlText(Scenario) + "</title>\n<style>" + kStyle + "</style>\n";
  Out += "</head>\n<body>\n<main>\n<h1>ReserveMem boot report</h1>\n";
  Out += "<p class=\"meta\">Scenario: <b>" + HtmlText(Scenario) + "</b>";
  std::string ReportImage;
  if (Report.contains("image") && Field(Report, "image").is_object()) {
    const json &Image = Field(Report, "image");
    // Kept for the comparison below; it stays empty when the report names no image.
    ReportImage = Image.value("path", std::string());
    Out += " \u00b7 image: " + Text(Image.value("kind", json(""))) + " <code>" + Text(Image.value("path", json(""))) +
           "</code> \u00b7 sha256 <code>" + Text(Image.value("sha256", json(""))) + "</code>";
  }
  Out += "</p>\n";
  if (!Inputs.Description.empty()) {
    Out += "<p class=\"description\">" + HtmlText(Inputs.Description);
    // Says whose words these are when the scenario took over the description of the board it
    // extends.
    if (!Inputs.DescriptionInherited.empty()) {
      Out += " <span class=\"meta\">(the description of " + HtmlText(Inputs.DescriptionInherited) +
             ", which the scenario extends without one of its own)</span>";
    }
    Out += "</p>\n";
  }
  // Needed only when the timelines come from another image than the report: the reader then has to
  // know that two runs are shown side by side, and whether they agreed.
  if (!Inputs.TimelineImage.empty() && Inputs.TimelineImage != ReportImage) {
    Out += "<p class=\"timeline-image\">The timelines are of <code>" + HtmlText(Inputs.TimelineImage) +
           "</code>, the host build that reports its functions' entries and returns, booted in a run of its own; "
           "everything else is the report's, of the image above. ";
    Out += Inputs.Divergence.empty() ? "It booted as the report's image did."
                                     : "<span class=\"bad\">" + HtmlText(Inputs.Divergence) + ".</span>";
    Out += "</p>\n";
  }
}

}  // namespace

// Makes any bytes fit for HTML text and for quoted attribute values, hence both kinds of quote are
// escaped. The output is valid UTF-8 whatever the input: whole sequences are copied, and each byte
// that belongs to none becomes U+FFFD.
std::string HtmlText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t At = 0; At < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[At]);
    if (C >= 0x80) {
      const size_t Length = Utf8Length(Text, At);
      if (Length == 0) {
        AppendCodePoint(Out, 0xFFFD);
        // Moves on by one byte, not by the length that the lead promised, so a good character
        // right after a broken one is still found.
        At++;
      } else {
        Out.append(Text.substr(At, Length));
        At += Length;
      }
      continue;
    }
    At++;
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      case '\n':
      case '\t': Out += static_cast<char>(C); break;
      default:
        if (C < 0x20) {
          // Makes control characters visible: ESC, 0x1B, becomes U+241B. A CR would show as a
          // picture too, which is why ConsoleHtml removes those first.
          AppendCodePoint(Out, 0x2400 + C);  // the control pictures block
        } else if (C == 0x7F) {
          AppendCodePoint(Out, 0x2421);
        } else {
          Out += static_cast<char>(C);
        }
    }
  }
  return Out;
}

// Maps an address to its x by straight lines between knots, on the base-2 logarithm. With knots
// (12, 0) and (13, 100), 0x1800 has the logarithm 12.585 and lands at 58.5.
double AddressAxis::At(uint64_t Address) const {
  // Addresses below the axis are raised to its low end, which also keeps 0 away from the
  // logarithm.
  const double Log = std::log2(std::max(static_cast<double>(Address), std::exp2(Low)));
  if (Knots.empty()) return 0;
  // Where knots share an address (a range's end and the next one's base) the address is
  // the later range's: the last of them.
  size_t Last = 0;
  while (Last + 1 < Knots.size() && Knots[Last + 1].first <= Log) Last++;
  const auto &[L0, X0] = Knots[Last];
  // Left of the first knot or beyond the last there is nothing to interpolate between, so that
  // knot's own x is the answer.
  if (Log <= L0 || Last + 1 == Knots.size()) return X0;
  const auto &[L1, X1] = Knots[Last + 1];
  // The divisor is above 0: Last is the final knot at or below Log, so L1 is greater than Log, and
  // Log is greater than L0.
  return X0 + (X1 - X0) * (Log - L0) / (L1 - L0);
}

// Gives each range a drawn span at least MinWidth wide, in order and without overlap, and the
// knots by which At follows the same stretching. Ranges must be sorted by base. With so many
// ranges that their least widths exceed Width, the result is wider than Width and the caller has
// to allow for it.
AddressAxis LayOutAddressAxis(const std::vector<std::pair<uint64_t, uint64_t>> &Ranges, double Width, double MinWidth) {
  AddressAxis Axis;
  if (Ranges.empty()) return Axis;
  // An axis from the first range's base (a page, for a map that starts at 0) to the last
  // range's end, in whole powers of two.
  std::vector<std::pair<double, double>> Logs;
  const double Floor = 12;
  for (const auto &[Base, Pages] : Ranges) {
    // A range may end at 2^64, which 64-bit arithmetic would wrap to 0.
    const long double End = static_cast<long double>(Base) + static_cast<long double>(Pages) * EFI_PAGE_SIZE;
    // The inner maximum avoids the logarithm of 0, and the outer one lifts anything in the first
    // page to the axis's floor.
    Logs.emplace_back(std::max(Floor, static_cast<double>(std::log2(std::max<long double>(Base, 1)))),
                      std::max(Floor, static_cast<double>(std::log2(std::max<long double>(End, 1)))));
  }
  Axis.Low = std::floor(Logs.front().first);
  // At least one power of two wide, so the scale does not divide by zero. A lone page at address 0
  // has both ends at 12 and gives an axis from 12 to 13.
  Axis.High = std::max(Axis.Low + 1, std::ceil(Logs.back().second));
  // Ranges too small to show push what follows them to the right; the scale shrinks until
  // all of it fits.
  double Scale = Width / (Axis.High - Axis.Low);
  // One pass may not be enough: a smaller scale brings more ranges down to MinWidth, which pushes
  // the rest further right again. The bound ends the search when no scale can fit.
  for (int Round = 0; Round < 50; Round++) {
    // Each round lays out anew, so the last round's spans are the ones kept, one for each input
    // range.
    Axis.Ranges.clear();
    double Previous = 0;
    for (const auto &[From, To] : Logs) {
      AxisSpan S;
      // Starts at its true place or where the range before ended, whichever is further right.
      S.From = std::max((From - Axis.Low) * Scale, Previous);
      S.To = std::max((To - Axis.Low) * Scale, S.From + MinWidth);
      Axis.Ranges.push_back(S);
      Previous = S.To;
    }
    const double Used = std::max(Previous, (Axis.High - Axis.Low) * Scale);
    if (Used <= Width + 1e-6) break;
    // Shrinks by the overshoot and a little more, so that it converges: 1250 used of 1000
    // multiplies the scale by 0.7992.
    Scale *= Width / Used * 0.999;
    if (Scale <= 0) break;
  }
  Axis.Knots.emplace_back(Axis.Low, 0);
  for (size_t Index = 0; Index < Logs.size(); Index++) {
    // A knot for the range's start is needed only after a gap; for a range that begins where the
    // last one ended, the previous knot already marks the spot.
    if (Logs[Index].first > Axis.Knots.back().first || Axis.Ranges[Index].From > Axis.Knots.back().second) {
      Axis.Knots.emplace_back(std::max(Logs[Index].first, Axis.Knots.back().first),
                              std::max(Axis.Ranges[Index].From, Axis.Knots.back().second));
    }
    // The maxima keep both coordinates from ever falling from one knot to the next, which the
    // search and the interpolation in At rely on.
    Axis.Knots.emplace_back(std::max(Logs[Index].second, Axis.Knots.back().first),
                            std::max(Axis.Ranges[Index].To, Axis.Knots.back().second));
  }
  // Carries the axis on from the last range's end to the next whole power of two.
  if (Axis.High > Axis.Knots.back().first) {
    Axis.Knots.emplace_back(Axis.High, std::max(Axis.Knots.back().second, (Axis.High - Axis.Low) * Scale));
  }
  return Axis;
}

// Writes everything but the reads: heading, summary table, links, then a section a boot. The reads
// section is left open on purpose, so Finish must be called for the page to be complete.
ReportPageWriter::ReportPageWriter(std::ostream &Out, const json &Report, const ReportPageInputs &Inputs)
    : mOut(Out), mReads(Field(Report, "reads")) {
  const json Boots = Report.value("boots", json::array());
  std::string Page;
  AppendHeading(Page, Report, Inputs);
  Page +=
      "<table class=\"summary\"><tr><th>boot</th><th>status</th><th>allocated by the image</th>"
      "<th>assertions</th><th>breakpoints</th><th>variable writes</th><th>attribute writes</th><th>pool "
      "left</th></tr>\n";
  for (size_t Index = 0; Index < Boots.size(); Index++) {
    const json &Boot = Boots[Index];
    Page += "<tr><td><a href=\"#boot-" + std::to_string(Index + 1) + "\">boot " + std::to_string(Index + 1) +
            "</a></td><td>";
    if (Field(Boot, "status").is_object()) {
      const bool Ok = Field(Field(Boot, "status"), "name") == "EFI_SUCCESS";
      Page += std::string("<span class=\"") + (Ok ? "good" : "bad") + "\">" +
              Text(Field(Field(Boot, "status"), "name")) + "</span>";
    } else {
      Page += "<span class=\"bad\">halted</span> (" + Text(Boot.value("haltReason", json("dead loop"))) + ")";
    }
    Page += "</td><td>";
    const json Allocations = Boot.value("allocations", json::array());
    for (size_t A = 0; A < Allocations.size(); A++) {
      // The comparison with 0 puts the line break between allocations and not before the first.
      Page += (A == 0 ? "" : "<br>") + std::string("<code>") + Text(Field(Allocations[A], "base")) + "</code> " +
              SizeText(Count(Field(Allocations[A], "pages")) * 4096.0L) + " " + Text(Field(Allocations[A], "type"));
    }
    if (Allocations.empty()) Page += "none";
    Page += "</td><td class=\"num\">" + std::to_string(Boot.value("assertions", json::array()).size()) +
            "</td><td class=\"num\">" + std::to_string(Count(Field(Boot, "breakpoints"))) + "</td><td class=\"num\">" +
            std::to_string(Count(Field(Boot, "variableWrites"))) + "</td><td class=\"num\">" +
            std::to_string(Boot.value("attributeWrites", json::array()).size()) + "</td><td class=\"num\">" +
            std::to_string(Count(Field(Boot, "poolOutstanding"))) + "</td></tr>\n";
  }
  Page += "</table>\n<nav>";
  for (size_t Index = 0; Index < Boots.size(); Index++) {
    Page += "<a href=\"#boot-" + std::to_string(Index + 1) + "\">boot " + std::to_string(Index + 1) + "</a>";
  }
  Page += "<a href=\"#reads\">reads</a></nav>\n";
  // Page is sent out and then reused for each boot, so no more than one section is held in memory
  // at a time.
  mOut << Page;

  for (size_t Index = 0; Index < Boots.size(); Index++) {
    const json &Boot = Boots[Index];
    Page = "<section class=\"boot\" id=\"boot-" + std::to_string(Index + 1) + "\"><h2>Boot " +
           std::to_string(Index + 1) + "</h2>\n";
    AppendMemoryMap(Page, Boot, Index);
    // Timelines and SetVariableCalls are matched to boots by position, and a boot beyond the end
    // of either list gets null, which its section takes to mean not recorded.
    AppendTimeline(Page, Index < Inputs.Timelines.size() ? &Inputs.Timelines[Index] : nullptr, Index);
    AppendFaults(Page, Boot);
    AppendVariables(Page, Boot, Index < Inputs.SetVariableCalls.size() ? &Inputs.SetVariableCalls[Index] : nullptr);
    AppendAttributeWrites(Page, Boot);
    AppendCounts(Page, Boot);
    AppendConsole(Page, Boot);
    Page += "</section>\n";
    mOut << Page;
  }
  Page = "<section id=\"reads\"><h2>Reads after the last boot</h2>\n";
  if (!mReads.is_array() || mReads.empty()) {
    Page += "<p class=\"silent\">The scenario makes no reads.</p>\n";
  } else if (mReads.size() > kPageCallsInFull) {
    // Only the first kPageCallsInFull reads get their replay steps, and this note says so; Read
    // applies the same limit.
    Page += "<p class=\"meta\">" + std::to_string(mReads.size()) + " reads: each with its bytes' deciding steps; the " +
            "first " + std::to_string(kPageCallsInFull) +
            " also with every step of the replay (<code>--explain</code> " + "gives them for the last read).</p>\n";
  }
  mOut << Page;
}

// Writes the reads from mNext up to End without provenance, so that none is lost when provenance
// is skipped for some. It does nothing when End is already behind mNext.
void ReportPageWriter::ReadsUpTo(size_t End) {
  std::string Out;
  for (; mNext < End && mReads.is_array() && mNext < mReads.size(); mNext++) {
    Out.clear();
    AppendRead(Out, mNext, mReads[mNext], nullptr, false);
    mOut << Out;
  }
}

void ReportPageWriter::Read(size_t Index, const ReadProvenance &Provenance) {
  // Fills any gap first: after a fresh start, Read with index 2 writes reads 0 and 1 plain, then 2
  // with its provenance, and leaves mNext at 3.
  ReadsUpTo(Index);
  // Output cannot be taken back, so provenance that arrives for a read already written, or for an
  // index that the report lacks, is dropped.
  if (!mReads.is_array() || Index >= mReads.size() || Index != mNext) return;
  std::string Out;
  AppendRead(Out, Index, mReads[Index], &Provenance, Index < kPageCallsInFull);
  mOut << Out;
  mNext = Index + 1;
}

// To be called once, after the last Read: it writes the reads that got no provenance and closes
// the section and the document.
void ReportPageWriter::Finish() {
  ReadsUpTo(mReads.is_array() ? mReads.size() : 0);
  mOut << "</section>\n</main>\n</body>\n</html>\n";
}

// The whole page as a string, for provenance that is already at hand; Reads may be shorter than
// the report's reads.
std::string ReportPageHtml(const json &Report, const ReportPageInputs &Inputs,
                           const std::vector<ReadProvenance> &Reads) {
  std::ostringstream Out;
  ReportPageWriter Writer(Out, Report, Inputs);
  for (size_t Index = 0; Index < Reads.size(); Index++) Writer.Read(Index, Reads[Index]);
  Writer.Finish();
  return Out.str();
}

void WriteReportPage(std::ostream &Out, const Scenario &S, const json &Report, const ReportPageInputs &Inputs,
                     const RunOptions &Options) {
  ReportPageWriter Writer(Out, Report, Inputs);
  // Each read's provenance is written from the callback as it arrives and not collected, so the
  // explanations need not all be held at once.
  ExplainScenarioReads(S, Field(Report, "reads"), Options,
                       [&](size_t Index, ReadProvenance &&Provenance) { Writer.Read(Index, Provenance); });
  Writer.Finish();
}

// Opens a new boot and clears the call count and the folds, so each boot gets its full share of
// unfolded calls. The argument is not used, as boots are numbered by their arrival.
void PageTimeline::BootBegan(uint64_t) {
  mBoots.emplace_back();
  mCalls = 0;
  mFoldFrom.reset();
  mFolded.clear();
}

void PageTimeline::Finished(const std::vector<TimelineSpan> &Spans) {
  // Spans that come before any BootBegan still get a boot to belong to.
  if (mBoots.empty()) mBoots.emplace_back();
  std::vector<PageSpan> &Boot = mBoots.back();
  for (const TimelineSpan &S : Spans) {
    const bool Driver = S.Track == "driver";
    // A call from the board: what the scenario's reads are on the driver's track.
    const bool Call = Driver && S.Depth == 0 && S.Kind != SpanKind::Constructor && S.Kind != SpanKind::EntryPoint;
    // The first test counts every call, even once folding has begun. With mCallsInFull at 2, the
    // third call sets mFoldFrom to its begin, and later calls leave that alone.
    if (Call && ++mCalls > mCallsInFull && !mFoldFrom) mFoldFrom = S.Begin;
    // Driver spans fold by the number of calls so far. Board tracks know nothing of calls, so
    // theirs fold by time, from the start of the first folded call.
    const bool Fold = mFoldFrom.has_value() && (Driver ? mCalls > mCallsInFull : S.Begin >= *mFoldFrom);
    if (!Fold) {
      // A span kept whole stands for itself: one span, no folded calls.
      Boot.push_back({S, 1, 0});
      continue;
    }
    // One fold a track. The list holds no more than the few tracks there are, so a linear search
    // will do.
    auto Folded =
        std::find_if(mFolded.begin(), mFolded.end(), [&](const PageSpan &P) { return P.Span.Track == S.Track; });
    if (Folded == mFolded.end()) {
      PageSpan First;
      // On the driver's track a fold may open with a span nested in a call; it is then drawn as a
      // read and not in that span's own kind.
      First.Span.Kind = Call ? S.Kind : Driver ? SpanKind::Read : S.Kind;
      First.Span.Track = S.Track;
      First.Span.Begin = S.Begin;
      First.Span.End = S.End;
      // Starts at 0 because the shared code below counts this first span as well.
      First.Folded = 0;
      mFolded.push_back(std::move(First));
      // Adding an element may have moved the vector's storage, so the iterator is taken again.
      Folded = mFolded.end() - 1;
    }
    TimelineSpan &Into = Folded->Span;
    Into.Begin = std::min(Into.Begin, S.Begin);
    Into.End = std::max(Into.End, S.End);
    Into.Unfinished = Into.Unfinished || S.Unfinished;
    // Stays unset while no span had a character count, so that absent is not mistaken for 0.
    if (S.Characters) Into.Characters = Into.Characters.value_or(0) + *S.Characters;
    Folded->Folded++;
    if (Call) Folded->Calls++;
  }
}

// Names the folds and adds them after the boot's whole spans. Names have to wait until now because
// they quote totals that grow with each span, such as "40 further calls from the board, folded (95
// spans)".
void PageTimeline::BootEnded() {
  if (mBoots.empty()) return;
  for (PageSpan &P : mFolded) {
    TimelineSpan &S = P.Span;
    const std::string Spans = std::to_string(P.Folded) + (P.Folded == 1 ? " span" : " spans");
    if (S.Track == "driver") {
      S.Name = std::to_string(P.Calls) + " further calls from the board, folded (" + Spans + ")";
    } else if (S.Kind == SpanKind::UartBusy) {
      S.Name = S.Track + " transmitting " + std::to_string(S.Characters.value_or(0)) + " characters in " +
               std::to_string(P.Folded) + " busy runs, folded";
    } else if (S.Kind == SpanKind::SmiHeldOff) {
      S.Name = std::to_string(P.Folded) + " expander transactions with SMIs held off, folded";
    } else {
      S.Name = S.Track + ": " + Spans + ", folded";
    }
    // S refers into P, so the name must be set before P is moved away.
    mBoots.back().push_back(std::move(P));
  }
  // Leaves nothing to add a second time should this be called again before the next BootBegan.
  mFolded.clear();
}

// Wraps recorded timelines with no folding at all, giving each span a count of 1.
std::vector<std::vector<PageSpan>> PageTimeline::Whole(const std::vector<std::vector<TimelineSpan>> &Boots) {
  std::vector<std::vector<PageSpan>> Out;
  for (const std::vector<TimelineSpan> &Spans : Boots) {
    Out.emplace_back();
    for (const TimelineSpan &S : Spans) Out.back().push_back({S, 1, 0});
  }
  return Out;
}

void DescribeScenario(const Scenario &S, ReportPageInputs &Inputs) {
  Inputs.Description = S.Description.value_or(std::string());
  Inputs.DescriptionInherited.clear();
  // A scenario that extends the default board without a description of its own carries
  // that board's.
  const json &Default = Field(DefaultBoardJson(), "description");
  const bool DefaultFile = S.Source.has_value() && std::filesystem::path(*S.Source).filename() == "default-board.json";
  // A missing description becomes null, so that it can be compared with the default board's, which
  // is JSON too.
  const json Description = S.Description ? json(*S.Description) : json();
  // Inheritance is told by equal text. The default board's own file is left out, since its
  // description is its own.
  if (S.Source.has_value() && !DefaultFile && Description == Default) Inputs.DescriptionInherited = "the default board";
}

// Adds the counting to whatever AfterBoot the options already had, which then still runs. Inputs
// is captured by reference and must outlive every run made with the returned options.
RunOptions CountingVariableCalls(RunOptions Options, ReportPageInputs &Inputs) {
  auto AfterBoot = Options.AfterBoot;
  Options.AfterBoot = [AfterBoot, &Inputs](Board &B, Image &I, uint64_t Boot) {
    std::map<std::string, uint64_t> Calls;
    for (const auto &[Name, Times] : B.Variables().AllSetCalls()) {
      Calls[Ucs2ToAscii(Name)] += Times;  // as the report spells a variable's name
    }
    // One map a boot, pushed even when it is empty, so that the position in the vector remains the
    // boot's index, as ReportPageWriter expects.
    Inputs.SetVariableCalls.push_back(std::move(Calls));
    if (AfterBoot) AfterBoot(B, I, Boot);
  };
  return Options;
}

}  // namespace reservemem
