// One row of a table of command lines for reservemem-sim: its arguments, the exit status
// and what each output must hold, run as a process on the backend under test.
#pragma once

#include <ostream>

#include "Support/ToolRun.h"

namespace reservemem::test {

struct CommandCase {
  const char *Name;
  const char *Arguments;  // split at spaces; "@S" is Scenarios/, "@D" the scratch directory
  int Status;
  const char *Out;  // a line standard output holds ("" for none at all; "{" for a JSON object)
  const char *Err;  // what standard error starts with
};

inline void PrintTo(const CommandCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Runs the case's command line, "@D" naming files in Scratch, and checks it.
void ExpectCommandCase(const CommandCase &Case, const ScratchDirectory &Scratch);

}  // namespace reservemem::test
