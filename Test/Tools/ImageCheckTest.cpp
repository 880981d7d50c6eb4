// The images and maps the tools take: reservemem-sim and efi-image-check refuse every
// damaged image for the same reason; a map of another build, a map that is no map and a
// host image cut short are refused with status 1 (2 for diff) and a line naming the file;
// efi-image-check runs without a map, reads --max-size exactly and fails when its output
// cannot be written; a relative host image path names the file in the working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Files/FileDigest.h"
#include "Image/Image.h"
#include "Support/DamagedEfiImages.h"
#include "Support/ToolRun.h"

namespace reservemem {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = RESERVEMEM_BUILD_DIR;

size_t Lines(const std::string &Text) { return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')); }

// Each damage the loader refuses, through both tools: the simulator's line and the
// checker's give the same reason, naming the image.
class ToolImageRefusals : public testing::TestWithParam<test::EfiImageDamage> {};

TEST_P(ToolImageRefusals, GiveTheLoadersReasonInBothTools) {
  const test::EfiImageDamage &Damage = GetParam();
  test::ScratchDirectory Scratch;
  const std::string Image = test::WriteDamagedEfiImage(Damage, Scratch.Path());
  test::ToolRun Sim = test::RunTool("reservemem-sim", {"--image", "efi", "--efi-image", Image});
  test::ToolRun Check = test::RunTool("efi-image-check", {Image, MapPathOf(Image)});
  EXPECT_EQ(Sim.Status, 1) << Sim.Err;
  EXPECT_EQ(Check.Status, 1) << Check.Err;
  const std::string SimTool = "reservemem-sim: ", CheckTool = "efi-image-check: ";
  ASSERT_EQ(Sim.Err.substr(0, SimTool.size()), SimTool) << Sim.Err;
  ASSERT_EQ(Check.Err.substr(0, CheckTool.size()), CheckTool) << Check.Err;
  EXPECT_EQ(Check.Err.substr(CheckTool.size()), Sim.Err.substr(SimTool.size()));
  EXPECT_NE(Sim.Err.find(Damage.Message), std::string::npos) << Sim.Err;
  EXPECT_NE(Sim.Err.find(Scratch.Path() + "/ReserveMem."), std::string::npos) << "names no file: " << Sim.Err;
  EXPECT_EQ(Lines(Sim.Err), 1u) << Sim.Err;
  EXPECT_EQ(Sim.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ToolImageRefusals, testing::ValuesIn(test::EfiImageDamages()),
                         [](const testing::TestParamInfo<test::EfiImageDamage> &Info) {
                           return std::string(Info.param.Name);
                         });

struct ImageCase {
  const char *Name;
  const char *Tool;
  const char *Arguments;  // split at spaces; "@D" is the scratch directory, "@B" the build, "@S" Scenarios/
  int Status;
  const char *Err;                  // standard error holds this ("" for nothing at all)
  const char *Out = nullptr;        // standard output holds this ("" for nothing at all; null: not checked)
  const char *Output = nullptr;     // a file standard output goes to
  const char *Directory = nullptr;  // the working directory
  bool OneLine = true;              // CLI11's usage errors add a line of their own
};

void PrintTo(const ImageCase &Case, std::ostream *Out) { *Out << Case.Name; }

std::string Bytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

class ToolImageCases : public testing::TestWithParam<ImageCase> {
 protected:
  static void SetUpTestSuite() {
    Scratch = new test::ScratchDirectory();
    const std::string Efi = Bytes(kBuild + "/ReserveMem.efi");
    // ReserveMem.efi beside the map of another build (their code differs in length).
    Scratch->Write("mismatched.efi", Efi);
    Scratch->Write("mismatched.map", Bytes(kBuild + "/Test/ReserveMemDebugDeadLoop.map"));
    Scratch->Write("empty-map.efi", Efi);
    Scratch->Write("empty-map.map", "");
    Scratch->Write("not-a-map.map", "not a map\n");
    Scratch->Write("garbage.efi", "not an image");
    Scratch->Write("garbage.map", Bytes(kBuild + "/ReserveMem.map"));
    test::WriteDamagedEfiImage(test::EfiImageDamages()[0], Scratch->Path() + "/truncated");
    // Host images: cut short as a build interrupted mid-write leaves it, and ELF objects of
    // other kinds.
    const std::string Host = Bytes(kBuild + "/ReserveMemHost.so");
    Scratch->Write("cut.so", Host.substr(0, 4096));
    Scratch->Write("header-only.so", Host.substr(0, 64));
    std::string Executable = Host;
    Executable[16] = 2;  // e_type: ET_EXEC
    Scratch->Write("executable.so", Executable);
    std::string Arm = Host;
    Arm[18] = static_cast<char>(183);  // e_machine: AArch64
    Scratch->Write("arm.so", Arm);
  }
  static void TearDownTestSuite() {
    delete Scratch;
    Scratch = nullptr;
  }
  static test::ScratchDirectory *Scratch;
};

test::ScratchDirectory *ToolImageCases::Scratch = nullptr;

TEST_P(ToolImageCases, ExitWithTheirStatusAndMessage) {
  const ImageCase &Case = GetParam();
  const std::vector<std::string> Arguments = test::ToolArguments(Case.Arguments, Scratch->Path());
  test::ToolSettings Settings;
  if (Case.Output != nullptr) Settings.Output = Case.Output;
  if (Case.Directory != nullptr) Settings.Directory = test::ExpandPaths(Case.Directory, Scratch->Path());
  test::ToolRun Run = test::RunTool(Case.Tool, Arguments, Settings);
  EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
  const std::string Err = test::ExpandPaths(Case.Err, Scratch->Path());
  if (Err.empty()) {
    EXPECT_EQ(Run.Err, "");
  } else {
    EXPECT_NE(Run.Err.find(Err), std::string::npos) << Run.Err;
    if (Case.OneLine) {
      EXPECT_EQ(Lines(Run.Err), 1u) << Run.Err;
    }
  }
  if (Case.Out != nullptr) {
    const std::string Out = test::ExpandPaths(Case.Out, Scratch->Path());
    if (Out.empty()) {
      EXPECT_EQ(Run.Out, "");
    } else {
      EXPECT_NE(Run.Out.find(Out), std::string::npos) << Run.Out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolImageCases,
    testing::Values(
        // A map of another build, in each tool: status 1 (diff: 2), naming both files.
        ImageCase{"CheckerWithTheMapOfAnotherBuild", "efi-image-check",
                  "@B/ReserveMem.efi @B/Test/ReserveMemDebugDeadLoop.map", 1,
                  "efi-image-check: the linker map '@B/Test/ReserveMemDebugDeadLoop.map' does not belong to "
                  "'@B/ReserveMem.efi': section .text holds ",
                  "FAIL the linker map belongs to the image: sections, entry point, symbols\n"},
        ImageCase{"SimulatorWithTheMapOfAnotherBuild", "reservemem-sim", "--image efi --efi-image @D/mismatched.efi", 1,
                  "reservemem-sim: the linker map '@D/mismatched.map' does not belong to '@D/mismatched.efi': "
                  "section .text holds ",
                  ""},
        ImageCase{"DiffWithTheMapOfAnotherBuild", "reservemem-sim",
                  "diff --image efi --efi-image @D/mismatched.efi @S/two-boots.json @S/two-boots.json", 2,
                  "reservemem-sim diff: the linker map '@D/mismatched.map' does not belong to '@D/mismatched.efi'", ""},
        ImageCase{"DiffWithAnImageThatIsNone", "reservemem-sim",
                  "diff --image efi --efi-image @D/garbage.efi @S/two-boots.json @S/two-boots.json", 2,
                  "reservemem-sim diff: @D/garbage.efi: not a PE image: no MZ signature\n", ""},
        // A map that cannot be read as one is the map's fault.
        ImageCase{"CheckerWithAnEmptyMap", "efi-image-check", "@B/ReserveMem.efi /dev/null", 1,
                  "efi-image-check: the linker map '/dev/null' is empty\n", ""},
        ImageCase{"SimulatorWithAnEmptyMap", "reservemem-sim", "--image efi --efi-image @D/empty-map.efi", 1,
                  "reservemem-sim: the linker map '@D/empty-map.map' is empty\n", ""},
        ImageCase{"CheckerWithAMapThatIsNone", "efi-image-check", "@B/ReserveMem.efi @D/not-a-map.map", 1,
                  "efi-image-check: the linker map '@D/not-a-map.map' is not an lld-link map: it has no \"Preferred "
                  "load address\" line\n",
                  ""},
        // Without a map the checks that need one are skipped, and the others still made.
        ImageCase{"CheckerWithoutAMap", "efi-image-check", "@B/ReserveMem.efi", 0, "",
                  "skip entry point is _ModuleEntryPoint (no linker map given)\n"},
        ImageCase{"CheckerWithoutAMapSaysWhatItSkipped", "efi-image-check", "@B/ReserveMem.efi", 0, "",
                  "skip the linker map belongs to the image: sections, entry point, symbols (no linker map given)\n"},
        ImageCase{"CheckerWithoutAMapStillRefusesADamagedImage", "efi-image-check", "@D/truncated/ReserveMem.efi", 1,
                  "efi-image-check: @D/truncated/ReserveMem.efi: truncated image: ", ""},
        // --max-size as written, within 0 to 2^64 - 1.
        ImageCase{"MaxSizeNegative", "efi-image-check", "@B/ReserveMem.efi @B/ReserveMem.map --max-size -1", 2,
                  "--max-size: '-1' is not a byte count from 0 to 18446744073709551615", "", nullptr, nullptr, false},
        ImageCase{"MaxSizePast64Bits", "efi-image-check",
                  "@B/ReserveMem.efi @B/ReserveMem.map --max-size 18446744073709551616", 2,
                  "--max-size: '18446744073709551616' is not a byte count", "", nullptr, nullptr, false},
        ImageCase{"MaxSizeWithAUnit", "efi-image-check", "@B/ReserveMem.efi @B/ReserveMem.map --max-size 64k", 2,
                  "--max-size: '64k' is not a byte count", "", nullptr, nullptr, false},
        ImageCase{"MaxSizeLargest", "efi-image-check",
                  "@B/ReserveMem.efi @B/ReserveMem.map --max-size 18446744073709551615", 0, "",
                  " bytes, at most 18446744073709551615\n"},
        ImageCase{"MaxSizeInHex", "efi-image-check", "@B/ReserveMem.efi @B/ReserveMem.map --max-size 0x10000", 0, "",
                  " bytes, at most 65536\n"},
        ImageCase{"MaxSizeTooSmall", "efi-image-check", "@B/ReserveMem.efi @B/ReserveMem.map --max-size 0", 1, "",
                  " bytes, at most 0\n"},
        // The lines are the answer: one that cannot be written fails the run.
        ImageCase{"CheckerOutputOnAFullDevice", "efi-image-check", "@B/ReserveMem.efi @B/ReserveMem.map", 1,
                  "efi-image-check: cannot write standard output: no space left on device\n", nullptr, "/dev/full"},
        // Host images the dynamic loader would map past their end, or cannot load here.
        ImageCase{"HostImageCutShort", "reservemem-sim", "--host-image @D/cut.so", 1,
                  "reservemem-sim: cannot load host image '@D/cut.so': segment ", ""},
        ImageCase{"HostImageCutShortSaysSo", "reservemem-sim", "--host-image @D/cut.so", 1,
                  "lies past the end of the file, which is 4096 bytes long: the file is cut short\n", ""},
        ImageCase{"DiffWithAHostImageCutShort", "reservemem-sim",
                  "diff --host-image @D/cut.so @S/two-boots.json @S/two-boots.json", 2,
                  "reservemem-sim diff: cannot load host image '@D/cut.so': segment ", ""},
        ImageCase{"TimelineWithAHostImageCutShort", "reservemem-sim",
                  "--timeline @D/timeline.json --host-image @D/cut.so", 1,
                  "reservemem-sim: cannot load host image '@D/cut.so': segment ", ""},
        ImageCase{"HostImageWithoutItsProgramHeaders", "reservemem-sim", "--host-image @D/header-only.so", 1,
                  "reservemem-sim: cannot load host image '@D/header-only.so': its program header table is malformed "
                  "or lies past the end of the file\n",
                  ""},
        ImageCase{"HostImageThatIsAnExecutable", "reservemem-sim", "--host-image @D/executable.so", 1,
                  "reservemem-sim: cannot load host image '@D/executable.so': not a shared object (ELF type 2)\n", ""},
        ImageCase{"HostImageForAnotherMachine", "reservemem-sim", "--host-image @D/arm.so", 1,
                  "reservemem-sim: cannot load host image '@D/arm.so': not a 64-bit little-endian x86-64 ELF object\n",
                  ""},
        ImageCase{"HostImageThatIsNoElfFile", "reservemem-sim", "--host-image @D/garbage.efi", 1,
                  "reservemem-sim: cannot load host image '@D/garbage.efi': not an ELF file: it is 12 bytes long, "
                  "shorter than an ELF header\n",
                  ""}),
    [](const testing::TestParamInfo<ImageCase> &Info) { return std::string(Info.param.Name); });

// A relative --host-image names the file in the working directory, never one the dynamic
// loader finds on its library path, and the report's digest is the digest of the file
// that booted.
TEST(HostImagePath, ARelativePathNamesTheFileInTheWorkingDirectory) {
  test::ScratchDirectory Scratch;
  fs::create_directories(Scratch.Path() + "/work");
  fs::create_directories(Scratch.Path() + "/library-path");
  const std::string Here = Scratch.Path() + "/work/good.so", There = Scratch.Path() + "/library-path/good.so";
  fs::copy_file(kBuild + "/ReserveMemHost.so", Here);
  fs::copy_file(kBuild + "/Test/ReserveMemDebugDeadLoop.so", There);
  ASSERT_NE(FileSha256(Here), FileSha256(There));
  for (const std::vector<std::string> &Environment :
       {std::vector<std::string>{}, std::vector<std::string>{"LD_LIBRARY_PATH=" + Scratch.Path() + "/library-path"}}) {
    test::ToolSettings Settings;
    Settings.Directory = Scratch.Path() + "/work";
    Settings.Environment = Environment;
    // The build on the library path dead-loops where this board's assertions break.
    test::ToolRun Run = test::RunTool("reservemem-sim",
                                      {std::string(RESERVEMEM_SOURCE_DIR) + "/Scenarios/ovmf-q35.json", "--host-image",
                                       "good.so", "--json"},
                                      Settings);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    const nlohmann::json Report = nlohmann::json::parse(Run.Out);
    EXPECT_EQ(Report["image"]["path"], "good.so");
    EXPECT_EQ(Report["image"]["sha256"], FileSha256(Here));
    EXPECT_FALSE(Report["boots"][0]["halted"].get<bool>()) << "the build on the library path booted";
    EXPECT_GT(Report["boots"][0]["breakpoints"].get<int>(), 0);
  }
}

}  // namespace
}  // namespace reservemem
