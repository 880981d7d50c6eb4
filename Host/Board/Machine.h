// What the modules build on a board, typed: the board holds one of these, and each
// module's Attach fills in its part. Saved is what a replay that must leave no trace
// puts back of the modules' state.
#pragma once

#include <optional>

#include "Board/Devices/DebugOutputDevices.h"
#include "Board/Protocols/AttributeServices.h"

namespace reservemem {

class HsioExpander;
class SmiEnableRegister;
struct PlatformIdState;
struct StaticOverrideState;

struct MachineState {
  DebugOutputDevices DebugOutput;
  HsioExpander *Hsiox = nullptr;  // NULL: no expander
  SmiEnableRegister *SmiEnable = nullptr;
  AttributeServices *Attributes = nullptr;
  PlatformIdState *PlatformId = nullptr;          // NULL: no platform-ID protocol
  StaticOverrideState *StaticOverride = nullptr;  // NULL: no static-override protocol

  class Saved;
};

class MachineState::Saved {
 public:
  explicit Saved(const MachineState &M);
  void Restore() const;

 private:
  const MachineState &mMachine;
  DebugOutputDevices::Saved mDebugOutput;
  std::optional<AttributeStore::Saved> mPrimary;
  std::optional<AttributeStore::Saved> mSecondary;
};

}  // namespace reservemem
