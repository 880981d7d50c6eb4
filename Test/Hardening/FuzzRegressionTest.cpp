// Every input that ever broke a fuzz target, replayed through the same target body: the
// files under Test/Fuzz/regressions/<target>/. Boot cases are JSON (the form the boot
// fuzzer prints); the other targets' inputs are their raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Hardening/Harness/FuzzTargets.h"
#include "Image/PeImage.h"
#include "Scenario/Scenario.h"
#include "Support/BootedBoard.h"

namespace reservemem {
namespace {

using namespace hardening;

// Turns each saved input file into a test of its own. The name of the directory a file lies in
// selects the target body, the file's bytes are its input, and each finding that body returns
// becomes a test failure. The list is built once, when the suite is instantiated, so a file added
// to a known target's directory needs no code change.
struct Regression {
  std::string Target;
  std::filesystem::path File;
};

// A missing root directory sets Error and gives an empty list instead of throwing. Files lying
// directly under the root are skipped, since no directory names their target.
std::vector<Regression> Regressions() {
  std::vector<Regression> Found;
  std::filesystem::path Root = std::filesystem::path(RESERVEMEM_SOURCE_DIR) / "Test/Fuzz/regressions";
  std::error_code Error;
  for (const auto &Target : std::filesystem::directory_iterator(Root, Error)) {
    if (!Target.is_directory()) continue;
    for (const auto &File : std::filesystem::directory_iterator(Target.path())) {
      if (File.is_regular_file()) Found.push_back({Target.path().filename().string(), File.path()});
    }
  }
  // Directory iteration has no fixed order; sorting by path keeps the order of the tests the same
  // from run to run.
  std::sort(Found.begin(), Found.end(), [](const Regression &A, const Regression &B) { return A.File < B.File; });
  return Found;
}

// The backend in use: the host image loaded afresh, or ReserveMem.efi under emulation.
std::unique_ptr<DriverSource> Driver() {
  if (test::Backend() == ImageKind::Host) return FreshHostDriver(test::ImagePath());
  return EmulatedDriver(test::ImageFor(test::ImagePath()));
}

void PrintTo(const Regression &R, std::ostream *Out) { *Out << R.File.string(); }

class FuzzRegressions : public ::testing::TestWithParam<Regression> {};

TEST_P(FuzzRegressions, HoldEveryInvariant) {
  const Regression &R = GetParam();
  std::vector<uint8_t> Bytes = ReadFileBytes(R.File.string());
  const uint8_t *Data = Bytes.data();
  Findings Found;
  if (R.Target == "boot") {
    std::unique_ptr<DriverSource> D = Driver();
    Found = RunHardenedBoot(*D, BootCaseFromJson(ParseScenarioText(std::string(Bytes.begin(), Bytes.end()), R.File)));
  } else if (R.Target == "hob-list") {
    Found = RunHobListInput(*Driver(), Data, Bytes.size());
  } else if (R.Target == "attribute-service") {
    Found = RunAttributeServiceInput(*Driver(), Data, Bytes.size());
  } else if (R.Target == "scenario-file") {
    Found = RunScenarioText(Data, Bytes.size());
  } else if (R.Target == "pe-image") {
    Found = RunPeImageInput(Data, Bytes.size());
  } else {
    // A misspelt or new directory fails here, so its inputs cannot pass without having been run.
    FAIL() << "no fuzz target is named " << R.Target;
  }
  // ADD_FAILURE does not end the test, so one input shows all its findings.
  for (const std::string &Finding : Found) ADD_FAILURE() << Finding;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegressions, ::testing::ValuesIn(Regressions()),
                         [](const ::testing::TestParamInfo<Regression> &Info) {
                           // Test names may hold only letters, digits and underscores: "boot" with
                           // a file "a-b.json" becomes "boot_a_b". Two files of one target must
                           // still differ after this, as the names have to be unique.
                           std::string Name = Info.param.Target + "_" + Info.param.File.stem().string();
                           for (char &C : Name) {
                             // The cast matters because std::isalnum is undefined for a negative
                             // char.
                             if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                           }
                           return Name;
                         });

}  // namespace
}  // namespace reservemem
