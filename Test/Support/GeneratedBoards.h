// Boards generated from a fixed seed: attributes from the image's own map, namespace
// bytes, CMOS, expander states, CPU, MSRs, platform ID and reads. The differential suite
// boots them on both backends and the golden store keeps what they produced.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace reservemem::test {

constexpr uint64_t kGeneratedShards = 8;
constexpr uint64_t kGeneratedPerShard = 40;
constexpr uint64_t kGeneratedSeed = 0x5EED0007;

// Attribute names and the values the image's map knows for each, read from the image.
std::map<std::string, std::vector<std::string>> AttributeVocabulary();

// The scenario of one generated board; the same seed gives the same board on every machine.
nlohmann::json GeneratedScenario(uint64_t Seed, const std::map<std::string, std::vector<std::string>> &Vocabulary);

}  // namespace reservemem::test
