// The devices the debug output library talks to, as one board extension: both UARTs, the
// Super I/O, CMOS, the host bridge, the log window's bridge path and endpoint, the signal
// ports and the serial I/O handles. Scenario keys: board.cmos, board.superIo,
// board.uarts, board.pci00FC, board.logWindow, board.usbSerial.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
};

// The devices of a board built with the extension (every board is).
DebugOutputDevices &DebugOutputDevicesOf(Board &B);

// Console bytes as a JSON string: ASCII as is, other bytes as the characters U+0080..U+00FF.
std::string ConsoleUtf8(const std::string &Bytes);

}  // namespace reservemem
