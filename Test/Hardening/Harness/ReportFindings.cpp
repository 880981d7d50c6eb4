/*
 * Prints a target's findings to stderr, with the input if one is given, then aborts so the run
 * ends as a crash; without findings it just returns.
 */
#include <cstdio>
#include <cstdlib>

#include "Hardening/Harness/FuzzTargets.h"

namespace reservemem::hardening {

void ReportFindings(const char *Target, const Findings &Found, const std::string &What) {
  if (Found.empty()) return;
  std::fprintf(stderr, "\n== %s: %zu invariant(s) broken\n", Target, Found.size());
  for (const std::string &Finding : Found) std::fprintf(stderr, "  - %s\n", Finding.c_str());
  if (!What.empty()) std::fprintf(stderr, "== the input, as a regression case:\n%s\n", What.c_str());
  std::abort();
}

}  // namespace reservemem::hardening
