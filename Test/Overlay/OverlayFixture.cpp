/*
 * Boots a board from scenario JSON and lets a test drive it: call image functions by name, place
 * data in board memory, change attributes and PCDs, and read namespaces back. The helpers work on
 * the one BootedBoard the fixture owns, so what one call changes is there for the next. Pointers
 * travel as uint64_t because image calls take integer arguments. A failed expectation is recorded
 * in the running test without stopping it, while a missing attribute service or an unknown cache
 * namespace throws.
 */
#include "Overlay/OverlayFixture.h"

#include <cstring>

#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Namespaces.h"
#include "Image/ImageInterface.h"
#include "Library/SetupLib/OverlayTables.h"
#include "Run/GuardedOptionRead.h"

namespace reservemem::test {

// gtest's fatal assertions cannot be used in a constructor, so a halted boot is recorded and the
// test body still runs.
OverlayBoard::OverlayBoard(const nlohmann::json &Scenario) : mBooted(std::make_unique<BootedBoard>(Scenario)) {
  EXPECT_TRUE(mBooted->Start().has_value()) << "the boot halted";
}

// The body runs before mBooted is destroyed, so the pool can still be asked for its count.
OverlayBoard::~OverlayBoard() { EXPECT_EQ(PoolOutstanding(), 0u) << "pool left outstanding by the image"; }

uint64_t OverlayBoard::Call(const std::string &Name, std::initializer_list<uint64_t> Arguments) {
  // A halted call comes back as 0, which also reads as EFI_SUCCESS; only the expectation tells the
  // two apart.
  std::optional<uint64_t> Result = mBooted->Call(Name, Arguments);
  EXPECT_TRUE(Result.has_value()) << Name << " halted";
  return Result.value_or(0);
}

uint64_t OverlayBoard::Text(const std::u16string &Text) {
  // The extra character is the NUL, which c_str() supplies to the copy: u"ab" takes 6 bytes.
  auto *Copy = static_cast<char16_t *>(Model().FirmwareAllocate((Text.size() + 1) * sizeof(char16_t)));
  std::memcpy(Copy, Text.c_str(), (Text.size() + 1) * sizeof(char16_t));
  return reinterpret_cast<uint64_t>(Copy);
}

uint64_t OverlayBoard::Buffer(size_t Size) {
  void *Memory = Model().FirmwareAllocate(Size == 0 ? 1 : Size);
  std::memset(Memory, 0, Size);
  return reinterpret_cast<uint64_t>(Memory);
}

AttributeStore &OverlayBoard::Primary() {
  AttributeStore *Store = PrimaryAttributes(Model());
  if (Store == nullptr) {
    throw std::logic_error("the board has no primary attribute service");
  }
  return *Store;
}

void OverlayBoard::SetEveryMappedAttribute(const std::string &Value) {
  for (const auto &[Namespace, Name] : MappedAttributeRuns(mBooted->Driver())) {
    (void)Namespace;
    // Setting takes a pointer, so the JSON value needs a name that outlives the call. A name with
    // several runs is simply set again.
    const nlohmann::json Text = Value;
    Primary().Values[Name] = DecodeAttributeValue(Setting(&Text, Name));
  }
}

void OverlayBoard::SetAttribute(const std::string &Name, const nlohmann::json &Value) {
  Primary().Values[Name] = DecodeAttributeValue(Setting(&Value, Name));
}

uint8_t *OverlayBoard::Cache(const std::string &Namespace) {
  const auto &All = SetupNamespaces();
  for (size_t Index = 0; Index < All.size(); Index++) {
    if (Namespace == All[Index].Name) {
      // The image's pointer table is indexed by position, so it must keep the order of
      // SetupNamespaces().
      return mBooted->Global(image::kNamespaceData)[Index];
    }
  }
  throw std::logic_error("unknown namespace " + Namespace);
}

uint64_t OverlayBoard::NamespaceGuid(const std::string &Namespace) {
  const NamespaceInfo *Info = FindNamespace(Namespace);
  auto *Guid = Model().FirmwareNew<EFI_GUID>();
  *Guid = Info->Guid;
  return reinterpret_cast<uint64_t>(Guid);
}

namespace {
PcdKey KeyOf(const std::string &TokenSpace, uint64_t Token) {
  PcdKey Key{};
  ParseGuid(TokenSpace, &Key.TokenSpace);
  Key.Token = Token;
  return Key;
}
}  // namespace

uint64_t OverlayBoard::Pcd(const std::string &TokenSpace, uint64_t Token) {
  return Model().Pcds().Get(KeyOf(TokenSpace, Token));
}

void OverlayBoard::SetPcd(const std::string &TokenSpace, uint64_t Token, uint64_t Value) {
  Model().Pcds().Set(KeyOf(TokenSpace, Token), Value, false);
}

std::string OverlayBoard::Console() {
  Uart16550 *Com1 = DebugOutputDevicesOf(Model()).Com1;
  return Com1 == nullptr ? std::string() : Com1->Console();
}

size_t OverlayBoard::Breakpoints() const { return mBooted->Model().Breakpoints(); }

std::vector<uint8_t> OverlayBoard::Read(const std::string &Namespace, uint64_t Offset, uint64_t Size) {
  ReadOutcome Outcome = mBooted->Read(Namespace, Offset, Size);
  EXPECT_FALSE(Outcome.Halted) << "the read of " << Namespace << " halted";
  EXPECT_EQ(Outcome.Status, EFI_SUCCESS) << "the read of " << Namespace << ":" << Offset;
  // A failed read still yields Size bytes, zero-filled where data is short, so callers can index
  // the result.
  Outcome.Data.resize(Size);
  return Outcome.Data;
}

std::vector<std::pair<std::string, std::string>> MappedAttributeRuns(Image &Driver) {
  std::vector<std::pair<std::string, std::string>> Runs;
  const auto *Maps = image::Find(Driver, image::kNamespaceAttributeMap);
  for (size_t Map = 0; Map < ATTRIBUTE_MAP_NAMESPACE_COUNT; Map++) {
    const NamespaceInfo *Info = FindNamespace(*Maps[Map].Guid);
    for (size_t Index = 0; Index < Maps[Map].Count; Index++) {
      const CHAR16 *Name = Maps[Map].Entries[Index].AttributeName;
      // An entry without a name belongs to the run above it and adds nothing to the list.
      if (Name != nullptr) {
        std::string Text;
        for (; *Name != 0; Name++) Text += static_cast<char>(*Name);
        Runs.push_back({Info != nullptr ? Info->Name : "?", Text});
      }
    }
  }
  return Runs;
}

nlohmann::json BareWithAttributes(const nlohmann::json &Attributes, const nlohmann::json &Extra) {
  nlohmann::json Overlay = Extra;
  // Replaces an "attributes" member that Extra may already hold.
  Overlay["attributes"] = Attributes;
  return BareWith(Overlay);
}

nlohmann::json WithoutNul(const std::string &Text) { return {{"string", Text}, {"nul", false}}; }

}  // namespace reservemem::test
