// A board booted from a scenario, kept alive so a test can look at it and call into the
// image afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Board/Board.h"
#include "Image/Image.h"
#include "Image/ImageInterface.h"
#include "Run/GuardedOptionRead.h"
#include "Run/Runner.h"
#include "Scenario/Scenario.h"

namespace reservemem::test {

// The host build of the shipping image; every behaviour test names images by their host
// build, and the backend in use picks the build it runs.
std::string ImagePath();

// The backend the suites run against: RESERVEMEM_TEST_IMAGE=host (the default) or efi,
// ReserveMem.efi under CPU emulation. CTest runs every suite both ways.
ImageKind Backend();
// The build the backend runs for the host build at HostPath: that file itself, or the
// PE32+ image built with the same settings.
std::string ImageFor(const std::string &HostPath);
// The PE32+ image built with the same settings as the host build at HostPath.
std::string EfiTwinOf(const std::string &HostPath);
// A board ready for the backend in use, with its trace on, and the driver loaded onto it.
std::unique_ptr<Board> NewBoard(const BoardConfig &Config, VariableStore &Variables);
std::unique_ptr<Image> LoadDriver(Board &B, const std::string &HostPath = ImagePath());
// Options that make RunScenario boot the backend in use.
RunOptions BackendRunOptions(const std::string &HostPath = ImagePath());

class BootedBoard {
 public:
  // Builds the board of the scenario and loads the image (by its host build's path);
  // Start() runs its entry point.
  explicit BootedBoard(const nlohmann::json &ScenarioJson, VariableStore *Shared = nullptr,
                       const std::string &HostImagePath = ImagePath());
  ~BootedBoard();

  std::optional<EFI_STATUS> Start();
  Board &Model() { return *mBoard; }
  const Board &Model() const { return *mBoard; }
  Image &Driver() { return *mImage; }
  const Scenario &Decoded() const { return mScenario; }
  VariableStore &Variables() { return *mVariables; }

  // Calls a function of the image by name with the board current.
  std::optional<uint64_t> Call(const std::string &Name, std::initializer_list<uint64_t> Arguments = {});
  ReadOutcome Read(const std::string &Namespace, uint64_t Offset, uint64_t Size);
  // A global of the image, as the image interface names it.
  template <typename T, size_t N>
  T *Global(image::Global<T, N> Global) {
    return image::Find(*mImage, Global);
  }
  // The names of the service and protocol calls made so far.
  std::vector<std::string> Calls() const { return mBoard->Events().Calls(); }
  size_t CountCalls(const std::string &Name) const;

 private:
  Scenario mScenario;
  VariableStore mOwnVariables;
  VariableStore *mVariables;
  std::unique_ptr<Board> mBoard;
  std::unique_ptr<Image> mImage;
};

// The scenario JSON of a bare board with Setup bytes placed at the given offsets.
nlohmann::json BareWith(const nlohmann::json &Overlay);

}  // namespace reservemem::test
