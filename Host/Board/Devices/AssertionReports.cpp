/*
 * Pairs each assertion signal with the report text a UART received just before it. The attach step
 * maps the signal ports and sets a listener, so a recorded signal runs Signalled, which searches
 * the bytes that arrived since the previous signal and appends one entry, found or empty. Both
 * UART pointers are copied at attach time, so they must be filled in before it.
 */
#include "Board/Devices/AssertionReports.h"

#include <regex>

#include "Board/Board.h"

namespace reservemem {

std::optional<AssertionReport> ReportEndingAt(std::string_view Text) {
  static const std::regex Report(R"(ASSERT \[([^\]\r\n]*)\] ([^\r\n]*)\((\d{1,9})\): ([^\r\n]*)(\r\n|\r)?)");
  // Starting at the last marker keeps earlier reports and other output out of the whole-string
  // match below.
  size_t Start = Text.rfind("ASSERT [");
  if (Start == std::string_view::npos) {
    return std::nullopt;
  }
  std::match_results<std::string_view::const_iterator> M;
  if (!std::regex_match(Text.begin() + static_cast<std::ptrdiff_t>(Start), Text.end(), M, Report)) {
    return std::nullopt;
  }
  return AssertionReport{M[1].str(), M[2].str(), std::stoull(M[3].str()), M[4].str()};
}

void AssertionReports::Signalled(const DebugSignalPorts::Signal &Signal) {
  std::optional<AssertionReport> Found;
  for (size_t Index = 0; Index < 2; Index++) {
    if (mUarts[Index] == nullptr) {
      continue;
    }
    const std::string &Received = mUarts[Index]->Received();
    if (!Signal.FromDeadLoop() && !Found) {
      Found = ReportEndingAt(std::string_view(Received).substr(mReceivedAtSignal[Index]));
    }
    // The mark moves for the halt's signal too, and for the second UART when the first gave the
    // report, so old text is not matched to a later signal.
    mReceivedAtSignal[Index] = Received.size();
  }
  if (!Signal.FromDeadLoop()) {
    mReports.push_back(Found);
  }
}

namespace {

void AttachAssertionReports(Board &B) {
  DebugOutputDevices &D = B.Machine().DebugOutput;
  D.Signals = B.AddDevice<DebugSignalPorts>();
  B.Io().Attach(DebugSignalPorts::kDelayPort, DebugSignalPorts::kDelayPort, D.Signals);
  B.Io().Attach(DebugSignalPorts::kSignaturePort, DebugSignalPorts::kSignaturePort + 3, D.Signals);
  B.Io().Attach(DebugSignalPorts::kAssertPort, DebugSignalPorts::kAssertPort, D.Signals);
  D.Assertions = B.AddDevice<AssertionReports>(D.Com1, D.Com2);
  D.Signals->OnSignal([Assertions = D.Assertions](const DebugSignalPorts::Signal &S) { Assertions->Signalled(S); });
}

constexpr std::string_view kAssertionReportFields[] = {"assertions", "assertionSignals"};

}  // namespace

const BoardModule kAssertionReportsModule = {.Attach = AttachAssertionReports, .ReportFields = kAssertionReportFields};

}  // namespace reservemem
