// The serial I/O handles other drivers publish: the USB serial adapter's
// EFI_SERIAL_IO_PROTOCOL (device type gUsbSerialDeviceTypeGuid) among other serial I/O
// instances, older revisions among them, each on its own handle, installed in the
// configured order. Every Write is kept, byte for byte.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Board/Devices.h"
#include "Board/Module.h"
#include "Protocol/SerialIo.h"

namespace reservemem {

class Board;

// clang-format off
inline constexpr EFI_GUID kUsbSerialDeviceTypeGuid = {
    0xa8154b55, 0x2021, 0x4d40, {0xae, 0x81, 0x2e, 0x23, 0xa0, 0x2d, 0xcc, 0x46}};
// clang-format on

class SerialIoHandles : public Device {
 public:
  struct Instance {
    // No value: the instance has no device type GUID (DeviceTypeGuid is NULL). Below
    // revision 1.1 the interface ends before DeviceTypeGuid, and this is what lies in the
    // eight bytes just past its end.
    std::optional<EFI_GUID> DeviceType;
    EFI_STATUS WriteStatus = EFI_SUCCESS;
    uint32_t Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1p1;
  };

  // Installs one handle per instance, in order.
  SerialIoHandles(Board &B, const std::vector<Instance> &Instances);
  SerialIoHandles(const SerialIoHandles &) = delete;
  SerialIoHandles &operator=(const SerialIoHandles &) = delete;

  size_t Count() const { return mInstances.size(); }
  EFI_HANDLE Handle(size_t Index) const;
  EFI_SERIAL_IO_PROTOCOL *Interface(size_t Index) const;
  const std::string &Written(size_t Index) const;
  uint64_t Writes(size_t Index) const;
  // The first instance of revision 1.1 or later carrying the USB serial device type, if any.
  std::optional<size_t> Adapter() const;

 private:
  struct Published;
  struct Record {
    Published *Interface;
    EFI_HANDLE Handle;
    std::optional<EFI_GUID> DeviceType;
    EFI_STATUS WriteStatus;
    uint32_t Revision;
    std::string Written;
    uint64_t Writes;
  };
  static EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  std::vector<Record> mInstances;
};

// The board.usbSerial module: the USB serial adapter's handle, and other serial I/O handles
// before and after it; by default the adapter alone.
struct UsbSerialSettings {
  bool Present = true;
  std::vector<SerialIoHandles::Instance> Before;
  std::vector<SerialIoHandles::Instance> After;
  EFI_STATUS WriteStatus = EFI_SUCCESS;
};
extern const BoardModule kUsbSerialModule;

}  // namespace reservemem
