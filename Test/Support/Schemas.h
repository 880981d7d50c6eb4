// The JSON Schemas of schema/ (scenario files and reports), as the tests check documents
// against them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace reservemem::test {

enum class SchemaKind { Scenario, Report };

// Empty when Document is valid; else one line per fault, naming where it lies.
std::string SchemaErrors(SchemaKind Kind, const nlohmann::json &Document);

}  // namespace reservemem::test
