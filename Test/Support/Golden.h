// The golden store: the report and trace digests each scenario and generated board
// produced when they were last reviewed, under Test/Golden/. Tests compare with it;
// scripts/update-golden rewrites it (RESERVEMEM_UPDATE_GOLDEN=1).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Files/FileDigest.h"

namespace reservemem::test {

// The report as the store keeps and compares it: without the fields that name how it
// was made rather than what the board saw (`image`, `scenario`, `stats`, at the top and
// in each boot).
nlohmann::json ComparableReport(const nlohmann::json &Report);

// A unified diff of the two values pretty-printed, labelled with their names; empty when
// they print the same.
std::string UnifiedDiff(const std::string &FromName, const nlohmann::json &From, const std::string &ToName,
                        const nlohmann::json &To);

using reservemem::Sha256Hex;

// Whether this run rewrites the store instead of comparing with it.
bool UpdatingGolden();

// Compares Actual with the stored file Test/Golden/<Name> (or rewrites it when updating);
// an empty string when they agree, else a unified diff from the stored to the produced.
std::string CheckGoldenFile(const std::string &Name, const nlohmann::json &Actual);

// The same for one entry Key of the stored object Test/Golden/<Name>.
std::string CheckGoldenEntry(const std::string &Name, const std::string &Key, const nlohmann::json &Actual);

// The digest of each boot's printed trace.
nlohmann::json TraceDigests(const std::vector<std::string> &Traces);

}  // namespace reservemem::test
