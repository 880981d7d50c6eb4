#include "Support/BootedBoard.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Board/Namespaces.h"
#include "Run/ImagePaths.h"

namespace reservemem::test {

namespace {

// Host build -> PE32+ build with the same settings, as the build made them.
const std::map<std::string, std::string> &Twins() {
  static const std::map<std::string, std::string> Table = {
#include "Support/ImageTwins.inc"
  };
  return Table;
}

}  // namespace

std::string ImagePath() { return RESERVEMEM_HOST_IMAGE; }

ImageKind Backend() {
  const char *Name = std::getenv("RESERVEMEM_TEST_IMAGE");
  // An empty value counts as unset. Other text that does not parse throws instead of falling back,
  // so a typo cannot pass as a host run.
  if (Name == nullptr || *Name == 0) {
    return ImageKind::Host;
  }
  std::optional<ImageKind> Kind = ParseImageKind(Name);
  if (!Kind) {
    throw ImageError(std::string("RESERVEMEM_TEST_IMAGE is '") + Name + "'; it must be host or efi");
  }
  return *Kind;
}

std::string ImageFor(const std::string &HostPath) {
  return Backend() == ImageKind::Host ? HostPath : EfiTwinOf(HostPath);
}

std::string EfiTwinOf(const std::string &HostPath) {
  // The lookup is by exact text, so the path must be spelled as the table spells it.
  auto It = Twins().find(HostPath);
  if (It == Twins().end()) {
    throw ImageError("no PE32+ build was made beside the host image '" + HostPath + "'");
  }
  return It->second;
}

std::unique_ptr<Board> NewBoard(const BoardConfig &Config, VariableStore &Variables) {
  auto B = std::make_unique<Board>(Config, Variables, PublisherFor(Backend()));
  // The suites assert on what the board saw, so their boards keep a trace.
  B->EnableTrace();
  return B;
}

std::unique_ptr<Image> LoadDriver(Board &B, const std::string &HostPath) {
  return LoadImage(Backend(), ImageFor(HostPath), B);
}

RunOptions BackendRunOptions(const std::string &HostPath) {
  RunOptions Options;
  Options.Kind = Backend();
  Options.HostImagePath = HostPath;
  // On the host backend no twin is looked up, so a host image without one can still run.
  Options.EfiImagePath = Backend() == ImageKind::Efi ? ImageFor(HostPath) : DefaultEfiImagePath();
  return Options;
}

BootedBoard::BootedBoard(const nlohmann::json &ScenarioJson, VariableStore *Shared, const std::string &HostImagePath)
    : mScenario(ScenarioFromJson(ScenarioJson)), mVariables(Shared != nullptr ? Shared : &mOwnVariables) {
  if (Shared == nullptr) {
    for (const Variable &V : mScenario.Board.Variables) {
      mOwnVariables.Preload(V);
    }
  }
  mBoard = NewBoard(mScenario.Board, *mVariables);
  mImage = LoadDriver(*mBoard, HostImagePath);
}

BootedBoard::~BootedBoard() {
  // The image was loaded onto the board, so it goes while the board still exists.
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
    // Fails the test without stopping it; the caller gets an empty outcome.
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
