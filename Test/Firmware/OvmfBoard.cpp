// ovmf-board: the host side of the OVMF check. "blob" writes the board blob that the
// firmware test fixture reads from QEMU's fw_cfg; "predict" boots the same image on the
// model's board and prints what the fixture would report, boot by boot.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Board/Board.h"
#include "BoardBlobWriter.h"
#include "Files/FileReading.h"
#include "Image/Image.h"
#include "ModelBootReport.h"
#include "Scenario/ScenarioValues.h"

using namespace reservemem;

namespace {

// QEMU's qemu64 with an Intel vendor and the family, model and stepping that give this
// CPUID leaf 1 EAX.
std::string QemuCpuModel(uint32_t Eax) {
  const uint32_t Family = (Eax >> 8) & 0xF;
  const uint32_t ExtendedFamily = (Eax >> 20) & 0xFF;
  // The extended model supplies the high four bits, and counts only for families 6 and 15. For
  // 0x906EA the family is 6, the model 0xE | (9 << 4) = 158 and the stepping 10.
  uint32_t Model = (Eax >> 4) & 0xF;
  if (Family == 6 || Family == 0xF) Model |= ((Eax >> 16) & 0xF) << 4;
  // The extended family is added only when the base family is 15: 15 with an extended family of 8
  // gives 23.
  return "qemu64,vendor=GenuineIntel,family=" + std::to_string(Family == 0xF ? Family + ExtendedFamily : Family) +
         ",model=" + std::to_string(Model) + ",stepping=" + std::to_string(Eax & 0xF);
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{
      "The host side of the OVMF check: board blobs for the firmware test fixture, and the model's prediction"};
  // Exactly one subcommand must be given. The code after the "blob" and "machine" branches relies
  // on this: what reaches it is "predict".
  App.require_subcommand(1);
  // The three subcommands can share this variable because only one of them is parsed in a run.
  std::string ScenarioPath;
  std::string MapPath;
  std::string Output;
  std::string ImagePath;
  uint32_t Boot = 0;
  CLI::App *Blob = App.add_subcommand("blob", "write the board blob for one boot of a scenario");
  Blob->add_option("scenario", ScenarioPath, "scenario file")->required();
  Blob->add_option("--boot", Boot, "which boot, from 0 (stored variables are written before boot 0 only)");
  Blob->add_option("--map", MapPath, "the linker map of the driver under test (where its SetupCache is)")->required();
  Blob->add_option("-o,--output", Output, "the blob file")->required();
  CLI::App *Predict = App.add_subcommand("predict", "print what the fixture would report, from the board model");
  Predict->add_option("scenario", ScenarioPath, "scenario file")->required();
  Predict->add_option("--efi-image", ImagePath, "the driver under test, with its .map beside it")->required();
  CLI::App *Machine =
      App.add_subcommand("machine", "print the boots and the QEMU CPU model the scenario's board needs");
  Machine->add_option("scenario", ScenarioPath, "scenario file")->required();
  // On a bad command line or a help request this macro returns from main with CLI11's exit code,
  // so nothing below runs.
  CLI11_PARSE(App, Argc, Argv);
  try {
    Scenario S = LoadScenario(ScenarioPath);
    if (Blob->parsed()) {
      // The blob carries the place of the driver's SetupCache, taken from the linker map, so the
      // map must belong to the very image under test.
      std::vector<uint8_t> Bytes = WriteBoardBlob(S, Boot, FindSetupCache(MapPath));
      std::ofstream File(Output, std::ios::binary);
      File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
      // A file that couldn't be opened leaves the stream failed and makes the write do nothing, so
      // this one test catches that too.
      if (!File) {
        std::cerr << "ovmf-board: cannot write " << Output << "\n";
        return 1;
      }
      return 0;
    }
    if (Machine->parsed()) {
      // One "key value" pair a line, for the caller to pick apart.
      std::cout << "boots " << S.Boots << "\n"
                << "cpu " << QemuCpuModel(S.Board.Cpu.CpuidEax) << "\n";
      return 0;
    }
    // The whole prediction is made before anything is printed, so an exception on the way leaves
    // standard output empty.
    std::vector<std::vector<std::string>> Boots = PredictFixtureReports(S, ImagePath);
    for (size_t Index = 0; Index < Boots.size(); Index++) {
      std::cout << "boot " << Index << "\n";
      for (const std::string &Line : Boots[Index]) std::cout << Line << "\n";
    }
    return 0;
  } catch (const ScenarioError &Error) {
    // Exit code 2 marks a scenario that was refused; other failures give 1. This handler has to
    // stay ahead of the general one to keep them apart.
    std::cerr << "ovmf-board: " << Error.what() << "\n";
    return 2;
  } catch (const std::exception &Error) {
    std::cerr << "ovmf-board: " << Error.what() << "\n";
    return 1;
  }
}
