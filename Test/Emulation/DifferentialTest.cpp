// The shipping image under emulation and the host build boot every scenario file, and a
// few hundred generated boards, to identical reports (status, allocations, variables and
// their writes, console bytes, log window, assertions, attributes, PCDs and reads) and
// identical traces; and to what they produced when the golden store was last written.
// Fields that say how a report was made (image, scenario, stats) are left out of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Board/Namespaces.h"
#include "Run/ImagePaths.h"
#include "Run/Runner.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"
#include "Support/GeneratedBoards.h"
#include "Support/Golden.h"
#include "Support/Schemas.h"

namespace reservemem {
namespace {

using json = nlohmann::json;

// The first line where two traces part, with its number.
std::string FirstDifference(const std::string &Host, const std::string &Efi) {
  size_t Line = 1, At = 0;
  while (At < Host.size() && At < Efi.size() && Host[At] == Efi[At]) {
    Line += Host[At++] == '\n' ? 1 : 0;
  }
  size_t Start = Host.rfind('\n', At == 0 ? 0 : At - 1);
  Start = Start == std::string::npos ? 0 : Start + 1;
  auto LineAt = [&](const std::string &Text) { return Text.substr(Start, Text.find('\n', Start) - Start); };
  return "line " + std::to_string(Line) + ": host '" + LineAt(Host) + "', efi '" + LineAt(Efi) + "'";
}

// A report less what differs between the backends by design: which image booted (its path
// and digest), and where in that image's code a halt or a breakpoint lies (the two builds
// lay out their code differently). The function a site names stays: it must be the same.
void LeaveOutWhatDiffersByDesign(json &Report) {
  Report.erase("image");
  auto Unplaced = [](json &Site) {
    Site.erase("address");
    Site.erase("offset");
  };
  for (json &Boot : Report["boots"]) {
    if (Boot.contains("haltSite")) Unplaced(Boot["haltSite"]);
    for (json &Site : Boot["breakpointSites"]) Unplaced(Site);
  }
  for (json &Read : Report["reads"]) {
    if (Read.contains("haltSite")) Unplaced(Read["haltSite"]);
  }
}

// Both backends boot one scenario; an empty string when their reports and their traces
// (every port, configuration and MMIO access and every service call, in order) agree,
// else where they part. The host backend's run is left in Host.
std::string Disagreement(const json &Source, RunResult &Host) {
  Scenario S = ScenarioFromJson(Source);
  RunOptions Options;
  Options.HostImagePath = test::ImagePath();
  Options.EfiImagePath = DefaultEfiImagePath();
  Options.KeepTrace = true;
  Host = RunScenario(S, Options);
  Options.Kind = ImageKind::Efi;
  RunResult Efi = RunScenario(S, Options);
  // The reports name their images, and where each image's code lies, which differ by design
  // (and between two runs of the host build: its load address); the golden store gets the
  // host report without them too.
  LeaveOutWhatDiffersByDesign(Host.Report);
  LeaveOutWhatDiffersByDesign(Efi.Report);
  const json HostReport = test::ComparableReport(Host.Report), EfiReport = test::ComparableReport(Efi.Report);
  if (HostReport != EfiReport) {
    return "the efi report differs from the host one:\n" + test::UnifiedDiff("host", HostReport, "efi", EfiReport) +
           "scenario: " + Source.dump();
  }
  for (size_t Boot = 0; Boot < Host.Traces.size(); Boot++) {
    if (Host.Traces[Boot] != Efi.Traces[Boot]) {
      return "the traces of boot " + std::to_string(Boot + 1) + " part at " +
             FirstDifference(Host.Traces[Boot], Efi.Traces[Boot]) + "\nscenario: " + Source.dump();
    }
  }
  return {};
}

class ScenarioFiles : public testing::TestWithParam<std::string> {};

// Both backends agree, and with what the scenario produced when its golden report was
// last reviewed: the report whole, the traces by digest.
TEST_P(ScenarioFiles, BootToTheSameReportOnBothBackends) {
  RunResult Host;
  // Mismatches are printed as they are, so a unified diff reads as one.
  const std::string Backends = Disagreement(LoadScenarioFile(GetParam()), Host);
  ASSERT_TRUE(Backends.empty()) << Backends;
  const std::string Stem = std::filesystem::path(GetParam()).stem().string();
  const std::string Report = test::CheckGoldenFile(Stem + ".json", test::ComparableReport(Host.Report));
  EXPECT_TRUE(Report.empty()) << Report;
  const std::string Traces = test::CheckGoldenEntry("traces.json", Stem, test::TraceDigests(Host.Traces));
  EXPECT_TRUE(Traces.empty()) << Traces;
}

std::vector<std::string> ScenarioFileList() {
  std::vector<std::string> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios")) {
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path().string());
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

INSTANTIATE_TEST_SUITE_P(Differential, ScenarioFiles, testing::ValuesIn(ScenarioFileList()),
                         [](const testing::TestParamInfo<std::string> &Info) {
                           std::string Name = std::filesystem::path(Info.param).stem().string();
                           for (char &C : Name) C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           return Name;
                         });

// A stored report or trace digest whose scenario is gone would never be compared again;
// and a scenario says in its own words what it shows.
TEST(ScenarioFilesStore, HoldsExactlyTheScenariosThereAreEachWithADescription) {
  std::set<std::string> Stems;
  for (const std::string &File : ScenarioFileList()) {
    Stems.insert(std::filesystem::path(File).stem().string());
    const json Source = LoadScenarioFile(File);
    EXPECT_TRUE(Source.contains("description") && Source["description"].is_string() &&
                !Source["description"].get<std::string>().empty())
        << File << " has no description";
  }
  const std::string Store = std::string(RESERVEMEM_SOURCE_DIR) + "/Test/Golden";
  const std::set<std::string> Indexes = {"traces", "generated-boards"};
  for (const auto &Entry : std::filesystem::directory_iterator(Store)) {
    const std::string Stem = Entry.path().stem().string();
    if (Indexes.count(Stem) == 0) {
      EXPECT_EQ(Stems.count(Stem), 1u) << Entry.path() << " has no scenario";
    }
  }
  std::ifstream TracesFile(Store + "/traces.json");
  const json Traces = json::parse(TracesFile, nullptr, false);
  ASSERT_TRUE(Traces.is_object());
  for (const auto &[Stem, Digests] : Traces.items()) {
    EXPECT_EQ(Stems.count(Stem), 1u) << "traces.json keeps " << Stem << ", which has no scenario";
  }
}

class GeneratedBoards : public testing::TestWithParam<uint64_t> {};

TEST_P(GeneratedBoards, BootToTheSameReportOnBothBackends) {
  const auto Vocabulary = test::AttributeVocabulary();
  for (uint64_t Index = 0; Index < test::kGeneratedPerShard; Index++) {
    const uint64_t Board = GetParam() * test::kGeneratedPerShard + Index;
    json Source = test::GeneratedScenario(test::kGeneratedSeed + Board, Vocabulary);
    try {
      ScenarioFromJson(Source);
    } catch (const ScenarioError &Error) {
      ADD_FAILURE() << "the generator made an unusable scenario: " << Error.what() << "\n" << Source.dump();
      continue;
    }
    // What the decoder takes, the scenario schema takes too.
    EXPECT_EQ(test::SchemaErrors(test::SchemaKind::Scenario, Source), "") << Source.dump();
    RunResult Host;
    const std::string Backends = Disagreement(Source, Host);
    EXPECT_TRUE(Backends.empty()) << "generated board " << Board << ": " << Backends;
    const json Digests = {{"report", test::Sha256Hex(test::ComparableReport(Host.Report).dump())},
                          {"traces", test::TraceDigests(Host.Traces)}};
    const std::string Stored = test::CheckGoldenEntry("generated-boards.json", std::to_string(Board), Digests);
    EXPECT_TRUE(Stored.empty()) << "generated board " << Board << ": " << Stored << Source.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Differential, GeneratedBoards, testing::Range<uint64_t>(0, test::kGeneratedShards));

}  // namespace
}  // namespace reservemem
