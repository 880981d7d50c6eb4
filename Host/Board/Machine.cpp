// The machine: every board module, in the order a board is built from them, as a machine
// definition wires its devices. A module's keys are decoded in this order too. Adding a
// device or a protocol means adding its module here, where it must be built.
#include "Board/Board.h"
#include "Board/Devices/AssertionReports.h"
#include "Board/FirmwareModules.h"
#include "Board/ImageHandleProtocols.h"
#include "Board/Namespaces.h"
#include "Board/PlatformProtocols.h"

namespace reservemem {

namespace {

const BoardModule *const kMachine[] = {
    // The firmware services: the memory map, the processor, the PCD database, the system
    // table with its services and the HOB list (namespaces, HOBs and the silicon kit's
    // HOBs go into it), then other drivers' protocols.
    &kMemoryModule,
    &kCpuModule,
    &kPcdsModule,
    &kFirmwareModule,
    &kNamespacesModule,
    &kHobsModule,
    &kPlatformIdModule,
    &kStaticOverridesModule,
    &kSiliconModule,
    &kVariablesModule,
    // The devices the debug output reaches: the UARTs first, as the Super I/O (or their
    // fixed ports) and the assertion reports read them.
    &kUartsModule,
    &kSuperIoModule,
    &kCmosModule,
    &kHostBridgeModule,
    &kLogWindowModule,
    &kAssertionReportsModule,
    &kUsbSerialModule,
    &kHsioExpanderModule,
    &kSmiEnableModule,
    &kImageHandleProtocolsModule,
    &kPrimaryAttributesModule,
    &kSecondaryAttributesModule,
};

}  // namespace

std::span<const BoardModule *const> MachineModules() { return kMachine; }

MachineState::Saved::Saved(const MachineState &M) : mMachine(M), mDebugOutput(M.DebugOutput) {
  if (M.Attributes != nullptr && M.Attributes->Primary) mPrimary = M.Attributes->Primary->Save();
  if (M.Attributes != nullptr && M.Attributes->Secondary) mSecondary = M.Attributes->Secondary->Save();
}

void MachineState::Saved::Restore() const {
  if (mPrimary.has_value()) mMachine.Attributes->Primary->Restore(*mPrimary);
  if (mSecondary.has_value()) mMachine.Attributes->Secondary->Restore(*mSecondary);
  mDebugOutput.Restore();
}

}  // namespace reservemem
