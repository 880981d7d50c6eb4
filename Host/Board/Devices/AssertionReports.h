// The driver's assertion reports as the board saw them: one for every signal DebugAssert
// writes to port 0xCB0, with the report text either UART received just before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Board/Devices.h"
#include "Board/Devices/DebugSignalPorts.h"
#include "Board/Devices/Uart16550.h"
#include "Board/Module.h"

namespace reservemem {

// One report's text: "ASSERT [module] file(line): expression".
struct AssertionReport {
  std::string Module;
  std::string File;
  uint64_t Line = 0;
  std::string Expression;
};

// The report Text ends with (its line end, or a CR where the 255-character cut fell, may
// follow); nothing when Text does not end with one.
std::optional<AssertionReport> ReportEndingAt(std::string_view Text);

class AssertionReports : public Device {
 public:
  // Either UART may be absent (NULL).
  AssertionReports(const Uart16550 *Com1, const Uart16550 *Com2) : mUarts{Com1, Com2} {}

  // Feeds one signal in; the halt's own signal, after its delay, is no report.
  void Signalled(const DebugSignalPorts::Signal &Signal);

  // One entry per report in order; empty where neither UART received its text.
  const std::vector<std::optional<AssertionReport>> &Reports() const { return mReports; }

 private:
  const Uart16550 *mUarts[2];
  // What each UART had received at the previous signal.
  size_t mReceivedAtSignal[2] = {0, 0};
  std::vector<std::optional<AssertionReport>> mReports;
};

// The signal ports and the assertion reports read from them: a module with no scenario key.
extern const BoardModule kAssertionReportsModule;

}  // namespace reservemem
