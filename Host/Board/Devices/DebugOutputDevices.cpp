// The debug output devices' saved state, for a replay that must leave no trace.
#include "Board/Devices/DebugOutputDevices.h"

#include "Board/Board.h"

namespace reservemem {

DebugOutputDevices::Saved::Saved(const DebugOutputDevices &D) : mDevices(D) {
  if (D.Com1 != nullptr) mCom1.emplace(D.Com1->Save());
  if (D.Com2 != nullptr) mCom2.emplace(D.Com2->Save());
  if (D.Window != nullptr) mWindow = D.Window->Marked();
}

DebugOutputDevices::Saved::~Saved() {
  if (mWindow.has_value()) mDevices.Window->Release();
}

void DebugOutputDevices::Saved::Restore() const {
  if (mCom1.has_value()) mDevices.Com1->Restore(*mCom1);
  if (mCom2.has_value()) mDevices.Com2->Restore(*mCom2);
  if (mWindow.has_value()) mDevices.Window->RollBack(*mWindow);
}

DebugOutputDevices &DebugOutputDevicesOf(Board &B) { return B.Machine().DebugOutput; }

}  // namespace reservemem
