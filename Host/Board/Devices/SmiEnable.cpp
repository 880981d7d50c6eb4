// The SMI enable register at port 0x530, and the board.smiEnable module.
#include "Board/Devices/SmiEnable.h"

#include "Board/Board.h"

namespace reservemem {

uint32_t SmiEnableRegister::IoRead(uint16_t Port, uint32_t Width) {
  (void)Width;
  // The port picks the lowest byte returned: with 0x1234 in the register, a read at 0x531 gives
  // 0x12. Bytes above Width are not masked off.
  return mValue >> (8 * (Port - kPort));
}

void SmiEnableRegister::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  uint32_t Shift = 8 * (Port - kPort);
  // Width 4 is a case of its own because shifting a 32-bit one by 32 is undefined. Writing the
  // byte 0xAB at 0x531 uses mask 0xFF00 and turns 0x03 into 0xAB03.
  uint32_t Mask = (Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1) << Shift;
  const uint32_t Before = mValue;
  mValue = (mValue & ~Mask) | ((Value << Shift) & Mask);
  // Holds the whole merged register, and gets an entry even when the write changed nothing.
  mWrites.push_back(mValue);
  if (mTimeline.Enabled()) mTimeline.SmiEnableWritten(Before, mValue);
}

namespace {

void DecodeSmiEnable(const Setting &Value, BoardConfig &Config) {
  Config.SmiEnable = static_cast<uint32_t>(Value.Number(0xFF));
}

void AttachSmiEnable(Board &B) {
  B.Machine().SmiEnable = B.AddDevice<SmiEnableRegister>(B.Config().SmiEnable, B.BootTimeline());
  // The last port is inclusive, so byte accesses to the upper three bytes arrive here too.
  B.Io().Attach(SmiEnableRegister::kPort, SmiEnableRegister::kPort + 3, B.Machine().SmiEnable);
}

constexpr ScenarioKey kSmiEnableKeys[] = {
    {"board.smiEnable", KeyType::Number, "at most 0xFF", "0x03",
     "the SMI enable register at port 0x530 at power-on (bit 0: the global SMI enable)"},
};

constexpr std::string_view kSmiEnableReportFields[] = {"smiEnable"};

}  // namespace

const BoardModule kSmiEnableModule = {.Key = "board.smiEnable",
                                      .Keys = kSmiEnableKeys,
                                      .Decode = DecodeSmiEnable,
                                      .Attach = AttachSmiEnable,
                                      .ReportFields = kSmiEnableReportFields};

}  // namespace reservemem
