// Validation with valijson over the nlohmann adapter. Every report RunScenario makes in a
// test is checked against the report schema, and a fault is that test's failure.
#include "Support/Schemas.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "Run/Runner.h"

namespace reservemem::test {

namespace {

std::unique_ptr<valijson::Schema> LoadSchema(const std::string &Name) {
  std::ifstream File(std::string(RESERVEMEM_SOURCE_DIR) + "/schema/" + Name);
  nlohmann::json Document = nlohmann::json::parse(File);
  auto Schema = std::make_unique<valijson::Schema>();
  valijson::SchemaParser Parser(valijson::SchemaParser::kDraft7);
  valijson::adapters::NlohmannJsonAdapter Adapter(Document);
  Parser.populateSchema(Adapter, *Schema);
  return Schema;
}

const valijson::Schema &SchemaOf(SchemaKind Kind) {
  static const std::unique_ptr<valijson::Schema> Scenario = LoadSchema("scenario.schema.json");
  static const std::unique_ptr<valijson::Schema> Report = LoadSchema("report.schema.json");
  return Kind == SchemaKind::Scenario ? *Scenario : *Report;
}

// valijson's nlohmann adapter reads every integer as int64_t, so an unsigned one above
// INT64_MAX would turn negative: such values are held at INT64_MAX, which no schema
// limit lies above.
nlohmann::json Clamped(const nlohmann::json &Document) {
  if (Document.is_number_unsigned() && Document.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return INT64_MAX;
  }
  if (!Document.is_structured()) return Document;
  nlohmann::json Copy = Document;
  for (auto It = Copy.begin(); It != Copy.end(); ++It) *It = Clamped(*It);
  return Copy;
}

[[maybe_unused]] const bool kReportsChecked = [] {
  ObserveReports([](const nlohmann::json &Report) {
    std::string Errors = SchemaErrors(SchemaKind::Report, Report);
    if (!Errors.empty()) ADD_FAILURE() << "a report that its schema refuses:\n" << Errors;
  });
  return true;
}();

}  // namespace

std::string SchemaErrors(SchemaKind Kind, const nlohmann::json &Document) {
  valijson::Validator Validator;
  valijson::ValidationResults Results;
  const nlohmann::json Held = Clamped(Document);
  valijson::adapters::NlohmannJsonAdapter Target(Held);
  if (Validator.validate(SchemaOf(Kind), Target, &Results)) return "";
  std::string Text;
  valijson::ValidationResults::Error Error;
  while (Results.popError(Error)) {
    std::string Where;
    for (const std::string &Part : Error.context) Where += Part;
    Text += Where + ": " + Error.description + "\n";
  }
  return Text;
}

}  // namespace reservemem::test
