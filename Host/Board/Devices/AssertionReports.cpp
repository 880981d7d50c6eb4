/*
 * Recovers assertion reports from the text the UARTs received. Each signal looks only at what
 * arrived since the previous one, so an old report is not counted twice.
 */
#include "Board/Devices/AssertionReports.h"

#include <regex>

namespace reservemem {

std::optional<AssertionReport> ReportEndingAt(std::string_view Text) {
  static const std::regex Report(R"(ASSERT \[([^\]\r\n]*)\] ([^\r\n]*)\((\d{1,9})\): ([^\r\n]*)(\r\n|\r)?)");
  size_t Start = Text.rfind("ASSERT [");
  if (Start == std::string_view::npos) {
    return std::nullopt;
  }
  std::match_results<std::string_view::const_iterator> M;
  // The whole tail must match, so text after the report rejects it. Nine digits at most keep
  // stoull from overflowing.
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
    // Both marks move at every signal, even once a report is found or for a dead-loop signal.
    mReceivedAtSignal[Index] = Received.size();
  }
  if (!Signal.FromDeadLoop()) {
    mReports.push_back(Found);
  }
}

}  // namespace reservemem
