// The chipset's SMI enable register at the ACPI PM base + 0x30 (port 0x530 on this board):
// a 32-bit register whose bit 0 is the global SMI enable. Every write is recorded, so a
// report can show that SMIs were held off and given back, and a timeline when.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Scenario/Extensions.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

using nlohmann::json;

constexpr uint16_t kSmiEnablePort = 0x530;
// Global SMI enable and end of SMI, as firmware leaves them for the OS hand-off.
constexpr uint32_t kDefaultSmiEnable = 0x03;

class SmiEnableRegister : public IoDevice {
 public:
  SmiEnableRegister(uint32_t Value, Timeline &Record) : mValue(Value), mTimeline(Record) {}

  uint32_t IoRead(uint16_t Port, uint32_t Width) override {
    (void)Width;
    return mValue >> (8 * (Port - kSmiEnablePort));
  }

  void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) override {
    uint32_t Shift = 8 * (Port - kSmiEnablePort);
    uint32_t Mask = (Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1) << Shift;
    const uint32_t Before = mValue;
    mValue = (mValue & ~Mask) | ((Value << Shift) & Mask);
    mWrites.push_back(mValue);
    if (mTimeline.Enabled()) mTimeline.SmiEnableWritten(Before, mValue);
  }

  std::string AccessName(uint64_t, bool) const override { return "smi.enable"; }

  uint32_t Value() const { return mValue; }
  // The register's value after each write, in order.
  const std::vector<uint32_t> &Writes() const { return mWrites; }

 private:
  uint32_t mValue;
  Timeline &mTimeline;
  std::vector<uint32_t> mWrites;
};

uint32_t DecodeSmiEnable(const json &Value, const std::string &Path) {
  return static_cast<uint32_t>(ScenarioNumber(Value, Path, 0xFF));
}

SmiEnableRegister *Find(Board &B) { return dynamic_cast<SmiEnableRegister *>(B.Io().Find(kSmiEnablePort)); }

[[maybe_unused]] const bool kRegistered = [] {
  RegisterScenarioSection({"board.smiEnable", false, [](const json &Value, const std::string &Path) {
                             DecodeSmiEnable(Value, Path);
                           }});
  Board::RegisterExtension("SmiEnable", [](Board &B) {
    const json &Scenario = B.Config().Scenario;
    uint32_t Value = kDefaultSmiEnable;
    if (Scenario.contains("board") && Scenario["board"].contains("smiEnable")) {
      Value = DecodeSmiEnable(Scenario["board"]["smiEnable"], "board.smiEnable");
    }
    B.Io().Attach(kSmiEnablePort, kSmiEnablePort + 3, B.AddDevice<SmiEnableRegister>(Value, B.BootTimeline()));
  });
  RegisterReportField("smiEnable", [](Board &B, json &Report) {
    if (SmiEnableRegister *Register = Find(B)) {
      // Writes that left the global enable off: one per expander transaction.
      uint64_t Cleared = 0;
      for (uint32_t Written : Register->Writes()) {
        Cleared += (Written & 1) == 0 ? 1 : 0;
      }
      Report["smiEnable"] = {{"value", HexString(Register->Value())},
                             {"writes", Register->Writes().size()},
                             {"globalEnableCleared", Cleared}};
    }
  });
  return true;
}();

}  // namespace

}  // namespace reservemem
