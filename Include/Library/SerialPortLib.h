// The serial port library class: sets up the serial ports that debug text goes to, and
// writes bytes to them. The build picks the instance; this board's lives in
// Library/VornFtdiUsbSerialDebugLib.
#pragma once

#include "Uefi.h"

extern "C" {

// RETURN_SUCCESS once the ports are set up; an error when there is no port to set up.
RETURN_STATUS EFIAPI SerialPortInitialize(VOID);
// Writes NumberOfBytes bytes from Buffer and returns how many were written. With
// NumberOfBytes 0 it waits until the ports have sent what they hold, and returns 0.
UINTN EFIAPI SerialPortWrite(UINT8 *Buffer, UINTN NumberOfBytes);

}  // extern "C"
