// The example scenarios under Scenarios/, for suites that run every one of them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reservemem::test {

// The directory, with a trailing slash.
std::string ScenarioDirectory();
// The scenario files' names (two-boots.json, ...), sorted.
std::vector<std::string> ScenarioFileNames();
// A test's name for one of them: its stem with every other character than a letter or a
// digit made '_'.
std::string ScenarioTestName(const testing::TestParamInfo<std::string> &Info);

}  // namespace reservemem::test
