// A run's timelines as a Chrome trace-event file, which Perfetto (ui.perfetto.dev) and
// chrome://tracing open: one process per boot, one thread per track (the driver, each UART,
// SMIs held off), times in microseconds of the board's clock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Board/Timeline.h"

namespace reservemem {

// {"traceEvents": [...], "displayTimeUnit": ..., "otherData": {...}}. The driver's spans are
// begin and end events in the order they happened, so spans of equal times still nest as
// they did; the UARTs' busy runs and the SMI spans are complete events.
nlohmann::json ChromeTrace(const std::vector<std::vector<TimelineSpan>> &Boots);

// Whether any boot has a span of the driver's own (a host image not built for timelines
// reports none).
bool HasDriverSpans(const std::vector<std::vector<TimelineSpan>> &Boots);

// "DEBUG_ERROR", "DEBUG_INFO|DEBUG_VERBOSE", or the hex value where no name fits.
std::string ErrorLevelName(uint64_t Level);

}  // namespace reservemem
