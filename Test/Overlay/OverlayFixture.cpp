#include "Overlay/OverlayFixture.h"

#include <cstring>

namespace reservemem::test {

OverlayBoard::OverlayBoard(const nlohmann::json &Scenario) : mBooted(std::make_unique<BootedBoard>(Scenario)) {
  EXPECT_TRUE(mBooted->Start().has_value()) << "the boot halted";
}

uint64_t OverlayBoard::Call(const std::string &Name, std::initializer_list<uint64_t> Arguments) {
  std::optional<uint64_t> Result = mBooted->Call(Name, Arguments);
  EXPECT_TRUE(Result.has_value()) << Name << " halted";
  return Result.value_or(0);
}

uint64_t OverlayBoard::Text(const std::u16string &Text) {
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

std::vector<uint8_t> OverlayBoard::Read(const std::string &Namespace, uint64_t Offset, uint64_t Size) {
  ReadOutcome Outcome = mBooted->Read(Namespace, Offset, Size);
  EXPECT_FALSE(Outcome.Halted) << "the read of " << Namespace << " halted";
  EXPECT_EQ(Outcome.Status, EFI_SUCCESS) << "the read of " << Namespace << ":" << Offset;
  Outcome.Data.resize(Size);
  return Outcome.Data;
}

nlohmann::json BareWithAttributes(const nlohmann::json &Attributes, const nlohmann::json &Extra) {
  nlohmann::json Overlay = Extra;
  Overlay["attributes"] = Attributes;
  return BareWith(Overlay);
}

nlohmann::json WithoutNul(const std::string &Text) { return {{"string", Text}, {"nul", false}}; }

}  // namespace reservemem::test
