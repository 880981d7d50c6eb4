/*
 * Decides whether an input is scenario text or bytes for the board generator, then returns the
 * boot case or runs it. Both entry points try ScenarioCase() first and fall back to
 * BoardFromInput(), so the case returned is the one that would be run.
 */
#include "Board/Namespaces.h"
#include "Hardening/Harness/BoardFromInput.h"
#include "Hardening/Harness/DriverVocabulary.h"
#include "Hardening/Harness/FuzzTargets.h"
#include "Scenario/Scenario.h"

namespace reservemem::hardening {

namespace {

struct DecodedCase {
  BootCase Case;
  Scenario Decoded;
};

// A boot case as the regression files hold it, or a scenario file's text (the seeds from
// Scenarios/), whose reads become probing reads. Decoded here once, for the boot too.
std::optional<DecodedCase> ScenarioCase(const uint8_t *Data, size_t Size) {
  // Only the first byte is tested, so text with leading white space goes to the generator.
  if (Size == 0 || Data[0] != '{') return std::nullopt;
  DecodedCase Result;
  BootCase &Case = Result.Case;
  try {
    nlohmann::json Json = ParseScenarioText(std::string(reinterpret_cast<const char *>(Data), Size), "the input");
    if (Json.contains("scenario")) {
      Case = BootCaseFromJson(Json);
      Result.Decoded = CaseScenario(Case.Scenario);
      return Result;
    }
    Case.Scenario = std::move(Json);
    // The reads below come from the decoded scenario, so decoding has to come first.
    Result.Decoded = CaseScenario(Case.Scenario);
    for (const ReadRequest &Read : Result.Decoded.Reads) {
      Case.Reads.push_back({Read.Namespace, Read.Offset, Read.Size, Read.Attributes});
    }
  } catch (const ScenarioError &) {
    // Text that starts with '{' but is no valid scenario still gives a board, built from the same
    // bytes.
    return std::nullopt;
  }
  return Result;
}

}  // namespace

BootCase BootCaseFromInput(const uint8_t *Data, size_t Size) {
  if (std::optional<DecodedCase> Decoded = ScenarioCase(Data, Size)) return std::move(Decoded->Case);
  return BoardFromInput(Data, Size, DriverVocabulary(FuzzHostImagePath()));
}

Findings RunBootInput(DriverSource &Driver, const uint8_t *Data, size_t Size) {
  if (std::optional<DecodedCase> Decoded = ScenarioCase(Data, Size)) {
    return RunHardenedBoot(Driver, Decoded->Decoded, Decoded->Case.Reads);
  }
  return RunHardenedBoot(Driver, BoardFromInput(Data, Size, DriverVocabulary(FuzzHostImagePath())));
}

}  // namespace reservemem::hardening
