#include "Board/Namespaces.h"
#include "Hardening/Harness/BoardFromInput.h"
#include "Hardening/Harness/DriverVocabulary.h"
#include "Hardening/Harness/FuzzTargets.h"
#include "Scenario/Scenario.h"

namespace reservemem::hardening {

namespace {

// A boot case as the regression files hold it, or a scenario file's text (the seeds from
// Scenarios/), whose reads become probing reads.
std::optional<BootCase> ScenarioCase(const uint8_t *Data, size_t Size) {
  if (Size == 0 || Data[0] != '{') return std::nullopt;
  BootCase Case;
  try {
    nlohmann::json Json = ParseScenarioText(std::string(reinterpret_cast<const char *>(Data), Size), "the input");
    if (Json.contains("scenario")) {
      Case = BootCaseFromJson(Json);
      ScenarioFromJson(Case.Scenario);
      return Case;
    }
    Case.Scenario = Json;
    for (const ReadRequest &Read : ScenarioFromJson(Case.Scenario).Reads) {
      Case.Reads.push_back({Read.Namespace, Read.Offset, Read.Size, Read.Attributes});
    }
  } catch (const ScenarioError &) {
    return std::nullopt;
  }
  return Case;
}

}  // namespace

BootCase BootCaseFromInput(const uint8_t *Data, size_t Size) {
  if (std::optional<BootCase> Case = ScenarioCase(Data, Size)) return *Case;
  return BoardFromInput(Data, Size, DriverVocabulary(FuzzHostImagePath()));
}

Findings RunBootInput(DriverSource &Driver, const uint8_t *Data, size_t Size) {
  return RunHardenedBoot(Driver, BootCaseFromInput(Data, Size));
}

}  // namespace reservemem::hardening
