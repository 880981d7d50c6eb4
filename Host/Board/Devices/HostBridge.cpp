// The board.pci00FC module: the host bridge at 0:0.0, with the scenario's byte at 0xFC.
#include "Board/Devices/HostBridge.h"

#include "Board/Board.h"

namespace reservemem {

namespace {

void DecodePci00FC(const Setting &Value, BoardConfig &Config) {
  // The decode limit of 0xFF matches the key's stated range, so the cast to one byte loses
  // nothing.
  Config.Pci00FC = static_cast<uint8_t>(Value.Number(0xFF));
}

// One object serves both paths: the guest reads it at 0:0.0 and the machine's debug output devices
// query it, so Strict() turns true exactly when the byte set here, or written later, is 4.
void AttachHostBridge(Board &B) {
  DebugOutputDevices &D = B.Machine().DebugOutput;
  D.Host = B.AddDevice<HostBridge>(B.Config().Pci00FC);
  B.Pci().Attach(0, 0, 0, D.Host);
}

constexpr ScenarioKey kHostBridgeKeys[] = {
    {"board.pci00FC", KeyType::Number, "at most 0xFF", "0",
     "the byte at bus 0 device 0 function 0, offset 0xFC (4: the UARTs' strict mode)"},
};

}  // namespace

const BoardModule kHostBridgeModule = {.Key = "board.pci00FC",
                                       .Keys = kHostBridgeKeys,
                                       .Decode = DecodePci00FC,
                                       .Attach = AttachHostBridge};

}  // namespace reservemem
