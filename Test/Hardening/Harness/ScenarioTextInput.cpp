// Arbitrary text as a scenario file: the parser and decoder accept it or refuse it with a
// ScenarioError that says why, and a board is built from whatever they accept (or it is
// refused with a BoardError); no other outcome is allowed.
#include <exception>

#include "Hardening/Harness/FuzzTargets.h"
#include "Scenario/Scenario.h"

namespace reservemem::hardening {

Findings RunScenarioText(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  Scenario S;
  try {
    S = ScenarioFromJson(ParseScenarioText(Text, "the input"));
  } catch (const ScenarioError &Error) {
    if (std::string(Error.what()).empty()) return {"a scenario was refused without a message"};
    return {};
  } catch (const std::exception &Error) {
    return {std::string("the scenario layer threw something other than a ScenarioError: ") + Error.what()};
  }
  try {
    VariableStore Variables;
    for (const Variable &V : S.Board.Variables) Variables.Preload(V);
    Board B(S.Board, Variables);
  } catch (const BoardError &Error) {
    if (std::string(Error.what()).empty()) return {"a board was refused without a message"};
  } catch (const std::exception &Error) {
    return {std::string("building an accepted scenario's board threw: ") + Error.what()};
  }
  return {};
}

}  // namespace reservemem::hardening
