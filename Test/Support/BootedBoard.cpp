#include "Support/BootedBoard.h"

#include <algorithm>

#include "Board/Namespaces.h"

namespace reservemem::test {

std::string ImagePath() { return RESERVEMEM_HOST_IMAGE; }

BootedBoard::BootedBoard(const nlohmann::json &ScenarioJson, VariableStore *Shared)
    : mScenario(ScenarioFromJson(ScenarioJson)), mVariables(Shared != nullptr ? Shared : &mOwnVariables) {
  if (Shared == nullptr) {
    for (const Variable &V : mScenario.Variables) {
      mOwnVariables.Preload(V);
    }
  }
  mBoard = std::make_unique<Board>(mScenario.Board, *mVariables);
  mImage = LoadHostImage(ImagePath(), Board::HostHardware());
}

BootedBoard::~BootedBoard() {
  mImage.reset();
  mBoard.reset();
}

std::optional<EFI_STATUS> BootedBoard::Start() { return mBoard->StartImage(*mImage); }

std::optional<uint64_t> BootedBoard::Call(const std::string &Name, std::initializer_list<uint64_t> Arguments) {
  return mBoard->CallImage(*mImage, Name, Arguments);
}

ReadOutcome BootedBoard::Read(const std::string &Namespace, uint64_t Offset, uint64_t Size) {
  const NamespaceInfo *Info = FindNamespace(Namespace);
  if (Info == nullptr) {
    ADD_FAILURE() << "unknown namespace " << Namespace;
    return {};
  }
  return ReadOption(*mBoard, *mImage, Info->Guid, Offset, Size);
}

size_t BootedBoard::CountCalls(const std::string &Name) const {
  auto All = Calls();
  return static_cast<size_t>(std::count(All.begin(), All.end(), Name));
}

nlohmann::json BareWith(const nlohmann::json &Overlay) {
  nlohmann::json Scenario = {{"extends", "bare"}};
  return MergeScenario(Scenario, Overlay);
}

}  // namespace reservemem::test
