// The scenario files of the source tree, listed once for every suite that runs them all.
#include "Support/ScenarioFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace reservemem::test {

std::string ScenarioDirectory() { return std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/"; }

std::vector<std::string> ScenarioFileNames() {
  std::vector<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(ScenarioDirectory())) {
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path().filename().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

std::string ScenarioTestName(const testing::TestParamInfo<std::string> &Info) {
  std::string Name = std::filesystem::path(Info.param).stem().string();
  for (char &C : Name) C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
  return Name;
}

}  // namespace reservemem::test
