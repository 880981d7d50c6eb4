// The boot report page: one self-contained HTML file (inline CSS and SVG, no script, nothing
// fetched) drawn from a run's report, its timelines and its reads' provenance.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "Board/Timeline.h"
#include "Scenario/Explain.h"

namespace reservemem {

// The page: each boot's status, assertions, breakpoints and halt with their sites, its
// memory map on a logarithmic address axis, its timeline and every sink's console; then the
// reads with each byte's deciding step. Timelines and Reads may be empty (none recorded);
// otherwise one entry per boot and per report read.
std::string ReportPageHtml(const nlohmann::json &Report, const std::vector<std::vector<TimelineSpan>> &Timelines,
                           const std::vector<ReadProvenance> &Reads);

// Text as HTML text or attribute value: markup characters escaped, bytes that are not UTF-8
// replaced, control characters (but line feed and tab) shown as their symbols.
std::string HtmlText(std::string_view Text);

// Where each range (Base, Pages) of a memory map sorted by base goes on an axis Width wide,
// by the logarithm of its addresses: every range at least MinWidth wide, in order, none
// overlapping the next.
struct AxisSpan {
  double From = 0;
  double To = 0;
};
struct AddressAxis {
  std::vector<AxisSpan> Ranges;
  // log2 of the addresses at the axis's ends; an address maps through the ranges' spans.
  double Low = 0;
  double High = 0;
  std::vector<std::pair<double, double>> Knots;  // (log2 address, x), increasing in both
  double At(uint64_t Address) const;
};
AddressAxis LayOutAddressAxis(const std::vector<std::pair<uint64_t, uint64_t>> &Ranges, double Width, double MinWidth);

}  // namespace reservemem
