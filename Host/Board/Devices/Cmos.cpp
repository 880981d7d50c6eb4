/*
 * Models a 128-byte CMOS RAM behind an index port and a data port. A write to the index port
 * selects a byte, and data port accesses act on it until the next index write. The decode step
 * fills the board's configuration, and the attach step gives the device its own copy of those
 * bytes.
 */
#include "Board/Devices/Cmos.h"

#include "Board/Board.h"

namespace reservemem {

uint32_t Cmos::IoRead(uint16_t Port, uint32_t Width) {
  (void)Width;
  // The index register cannot be read back.
  return Port == kDataPort ? mBytes[mIndex] : 0xFF;
}

void Cmos::IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  (void)Width;
  if (Port == kIndexPort) {
    // Masking to seven bits keeps mIndex inside the array: writing 0xFA selects byte 0x7A and sets
    // the NMI mask.
    mIndex = static_cast<uint8_t>(Value & 0x7F);
    mNmiMasked = (Value & 0x80) != 0;
  } else if (Port == kDataPort) {
    mBytes[mIndex] = static_cast<uint8_t>(Value);
  }
}

namespace {

void DecodeCmos(const Setting &Value, BoardConfig &Config) {
  if (!Value.IsObject()) Value.Fail("expected an object of CMOS index -> byte");
  for (const Setting &Entry : Value.Entries()) {
    const auto Index = static_cast<uint8_t>(Entry.KeyNumber(0x7F));
    Config.Cmos.Bytes[Index] = static_cast<uint8_t>(Entry.Number(0xFF));
    Config.Cmos.Given.push_back(Index);
  }
}

void AttachCmos(Board &B) {
  DebugOutputDevices &D = B.Machine().DebugOutput;
  D.CmosRam = B.AddDevice<Cmos>(B.Config().Cmos.Bytes);
  B.Io().Attach(Cmos::kIndexPort, Cmos::kDataPort, D.CmosRam);
}

constexpr ScenarioKey kCmosKeys[] = {
    {"board.cmos", KeyType::Map, "index at most 0x7F, byte at most 0xFF", "0x7A: 0x42, 0x7D: 0x80",
     "CMOS index -> byte (0x6F the baud rate, 0x7A..0x7D the error-level mask)", SpeltKeys::Number, "number"},
};

}  // namespace

const BoardModule kCmosModule = {.Key = "board.cmos", .Keys = kCmosKeys, .Decode = DecodeCmos, .Attach = AttachCmos};

}  // namespace reservemem
