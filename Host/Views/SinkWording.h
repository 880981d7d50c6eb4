// The four debug sinks as the report's readers see them: each one's key in the report, the
// name a person reads, and why one stayed silent, worded once for every view of a report.
#pragma once

#include <string>
#include <string_view>

namespace reservemem {

struct ReportSink {
  const char *Key;   // in boots[].sinks and boots[].console
  const char *Name;  // as a person reads it
};

inline constexpr ReportSink kReportSinks[] = {{"com1", "COM1"},
                                              {"com2", "COM2"},
                                              {"usbSerial", "USB serial adapter"},
                                              {"logWindow", "memory log window"}};

// Why the sink Key received nothing, from the report's silentBecause; a reason this
// version does not know is given as it stands.
inline std::string SinkSilenceText(std::string_view Key, std::string_view Why) {
  const bool Window = Key == "logWindow";
  if (Why == "absent") return "not present";
  if (Why == "dropped") return Window ? "the window is full" : "dropped after a timeout";
  if (Why == "fifoOff") return "FIFOs off";
  if (Why == "masked")
    return Window ? "no error, warning or info message reached it" : "nothing passed the error-level mask";
  if (Why == "switchOff") return "forwarding switch off";
  if (Why == "notFound") return "adapter not found";
  return std::string(Why);
}

}  // namespace reservemem
