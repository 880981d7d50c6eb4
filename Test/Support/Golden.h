// The golden store: the report and trace digests each scenario and generated board
// produced when they were last reviewed, under Test/Golden/. Tests compare with it;
// scripts/update-golden rewrites it (RESERVEMEM_UPDATE_GOLDEN=1).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace reservemem::test {

// SHA-256 of Text, as lower-case hex.
std::string Sha256Hex(const std::string &Text);

// Whether this run rewrites the store instead of comparing with it.
bool UpdatingGolden();

// Compares Actual with the stored file Test/Golden/<Name> (or rewrites it when updating);
// an empty string when they agree, else what differs.
std::string CheckGoldenFile(const std::string &Name, const nlohmann::json &Actual);

// The same for one entry Key of the stored object Test/Golden/<Name>.
std::string CheckGoldenEntry(const std::string &Name, const std::string &Key, const nlohmann::json &Actual);

// The digest of each boot's printed trace.
nlohmann::json TraceDigests(const std::vector<std::string> &Traces);

}  // namespace reservemem::test
