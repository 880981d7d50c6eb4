// The devices the debug output library talks to, as a board holds them: both UARTs, the
// Super I/O, CMOS, the host bridge, the log window's bridge path and endpoint, the signal
// ports and the serial I/O handles. Each is its own module (see Board/Machine.cpp).
#pragma once

#include <optional>
#include <string>

#include "Board/Devices/AssertionReports.h"
#include "Board/Devices/Cmos.h"
#include "Board/Devices/DebugSignalPorts.h"
#include "Board/Devices/HostBridge.h"
#include "Board/Devices/LogWindow.h"
#include "Board/Devices/PciBridge.h"
#include "Board/Devices/SerialIoHandles.h"
#include "Board/Devices/SuperIo.h"
#include "Board/Devices/Uart16550.h"

namespace reservemem {

class Board;

struct DebugOutputDevices {
  Uart16550 *Com1 = nullptr;  // NULL: absent
  Uart16550 *Com2 = nullptr;
  SuperIo *SuperIoChip = nullptr;  // NULL: the UARTs are decoded at their fixed ports
  Cmos *CmosRam = nullptr;
  HostBridge *Host = nullptr;
  PciBridge *RootBridge = nullptr;    // 0:0E.0
  PciBridge *SecondBridge = nullptr;  // 1:0.0
  LogWindow *Window = nullptr;        // 2:0.0; NULL: absent
  DebugSignalPorts *Signals = nullptr;
  SerialIoHandles *SerialIo = nullptr;
  AssertionReports *Assertions = nullptr;

  // What a replay that must leave no trace puts back: both UARTs and the log window (a
  // saved state holds a mark on the window until it goes).
  class Saved;
};

class DebugOutputDevices::Saved {
 public:
  explicit Saved(const DebugOutputDevices &D);
  ~Saved();
  Saved(const Saved &) = delete;
  Saved &operator=(const Saved &) = delete;
  void Restore() const;

 private:
  const DebugOutputDevices &mDevices;
  std::optional<Uart16550::Saved> mCom1;
  std::optional<Uart16550::Saved> mCom2;
  std::optional<LogWindow::Mark> mWindow;
};

// The devices of a board (every board has them).
DebugOutputDevices &DebugOutputDevicesOf(Board &B);

}  // namespace reservemem
