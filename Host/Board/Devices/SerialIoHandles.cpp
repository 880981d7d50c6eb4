/*
 * Publishes a configured list of serial I/O protocol instances in board memory and keeps what the
 * image writes through them. The decoders turn the setting into lists of instances,
 * AttachUsbSerial joins these around the adapter, and the constructor gives each instance a block
 * of board memory, a handle and a record. A call from the image brings only an interface pointer,
 * so Write goes from that pointer to its block, and from the block's Owner and Index to the
 * record, which holds both the status to return and the bytes kept. The accessors read the same
 * records by index, in order of installation.
 */
#include "Board/Devices/SerialIoHandles.h"

#include <cstring>

#include "Board/Board.h"
#include "Board/FirmwareServices.h"

namespace reservemem {

// What the image sees (in board memory), and the way back to the model; This points at
// the first member.
struct SerialIoHandles::Published {
  EFI_SERIAL_IO_PROTOCOL Io;
  EFI_SERIAL_IO_MODE Mode;
  // Storage for the GUID that Io.DeviceTypeGuid points at, so that the pointer leads into board
  // memory and not into the host's configuration.
  EFI_GUID DeviceType;
  SerialIoHandles *Owner;
  // An index and not a pointer to the record, since mInstances may move its records as it grows.
  size_t Index;
};

namespace {

EFI_STATUS EFIAPI SerialIoRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  (void)This;
  (void)Buffer;
  Board::Current().NoteCall(TraceKind::Protocol, "SerialIo.Read");
  // Buffer is never touched, so only the size, which is written below, has to be there.
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing is ever received.
  *BufferSize = 0;
  return EFI_TIMEOUT;
}

}  // namespace

SerialIoHandles::SerialIoHandles(Board &B, const std::vector<Instance> &Instances) {
  if (Instances.empty()) {
    return;
  }
  // Filled once and copied into each block. All instances share these entry points, so Write can
  // tell them apart only by its This.
  EFI_SERIAL_IO_PROTOCOL Members{};
  Members.Reset = PublishUnsupported(B, "SerialIo.Reset");
  Members.SetAttributes = PublishUnsupported(B, "SerialIo.SetAttributes");
  Members.SetControl = PublishUnsupported(B, "SerialIo.SetControl");
  Members.GetControl = PublishUnsupported(B, "SerialIo.GetControl");
  Members.Write = PublishService<Write>(B.Registry(), "SerialIo.Write");
  Members.Read = PublishService<SerialIoRead>(B.Registry(), "SerialIo.Read");
  for (const Instance &Wanted : Instances) {
    // No constructor runs on this memory, so each member has to be assigned before the handle is
    // installed.
    auto *P = static_cast<Published *>(B.FirmwareAllocate(sizeof(Published), 16));
    P->Io = Members;
    P->Io.Revision = Wanted.Revision;
    P->Mode = {0, 1000000, 115200, 16, 8, 1 /* no parity */, 1 /* one stop bit */};
    P->Io.Mode = &P->Mode;
    P->DeviceType = Wanted.DeviceType.value_or(EFI_GUID{});
    // Past the end of an older interface: what a reader that goes too far would find.
    P->Io.DeviceTypeGuid = Wanted.DeviceType.has_value() ? &P->DeviceType : nullptr;
    P->Owner = this;
    // Taken before the record is pushed, so it is the position that record will get: 0 for the
    // first instance, 1 for the second.
    P->Index = mInstances.size();
    EFI_HANDLE Handle = nullptr;
    B.Handles().Install(&Handle, EFI_GUID(EFI_SERIAL_IO_PROTOCOL_GUID), &P->Io);
    mInstances.push_back({P, Handle, Wanted.DeviceType, Wanted.WriteStatus, Wanted.Revision, {}, 0});
  }
}

EFI_STATUS EFIAPI SerialIoHandles::Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  Board::Current().NoteCall(TraceKind::Protocol, "SerialIo.Write");
  // A null Buffer passes only with a size of zero. A refused call returns before the counter, so
  // Writes() leaves it out.
  if (This == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *P = reinterpret_cast<Published *>(This);
  Record &R = P->Owner->mInstances[P->Index];
  R.Writes++;
  // A configured error still counts as a write but keeps no bytes: three failing calls leave
  // Writes() at 3 and Written() empty.
  if (EFI_ERROR(R.WriteStatus)) {
    *BufferSize = 0;
    return R.WriteStatus;
  }
  // The explicit length keeps embedded zero bytes. *BufferSize stays as it was, which tells the
  // caller that all of it was taken.
  R.Written.append(static_cast<const char *>(Buffer), *BufferSize);
  return EFI_SUCCESS;
}

// These accessors use at(), so an index of Count() or more throws std::out_of_range.
EFI_HANDLE SerialIoHandles::Handle(size_t Index) const { return mInstances.at(Index).Handle; }
EFI_SERIAL_IO_PROTOCOL *SerialIoHandles::Interface(size_t Index) const { return &mInstances.at(Index).Interface->Io; }
const std::string &SerialIoHandles::Written(size_t Index) const { return mInstances.at(Index).Written; }
uint64_t SerialIoHandles::Writes(size_t Index) const { return mInstances.at(Index).Writes; }

std::optional<size_t> SerialIoHandles::Adapter() const {
  for (size_t Index = 0; Index < mInstances.size(); Index++) {
    const std::optional<EFI_GUID> &Type = mInstances[Index].DeviceType;
    // An older instance is passed over even when it holds the adapter's GUID, because that value
    // lies outside its interface. The first match wins, so a revision 1.1 entry with this GUID in
    // the "before" list is found ahead of the adapter.
    if (mInstances[Index].Revision >= EFI_SERIAL_IO_PROTOCOL_REVISION1p1 && Type.has_value() &&
        std::memcmp(&*Type, &kUsbSerialDeviceTypeGuid, sizeof(EFI_GUID)) == 0) {
      return Index;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<EFI_GUID> DecodeDeviceType(const Setting &Value) {
  EFI_GUID Guid;
  if (Value.Is("none")) return std::nullopt;
  if (Value.ReadGuid(&Guid)) return Guid;
  Value.Fail("expected \"none\" (no device type GUID) or a GUID");
}

// A handle is its device type, or {deviceType, revision}.
SerialIoHandles::Instance DecodeSerialIoHandle(const Setting &Value) {
  // The short form keeps the defaults, revision 1.1 and EFI_SUCCESS. The object form has no key
  // for the write status, so these handles accept every valid write.
  SerialIoHandles::Instance I;
  if (!Value.IsObject()) {
    I.DeviceType = DecodeDeviceType(Value);
    return I;
  }
  Value.ExpectObject({"deviceType", "revision"});
  if (Value.Has("deviceType")) I.DeviceType = DecodeDeviceType(Value["deviceType"]);
  if (Value.Has("revision")) I.Revision = static_cast<uint32_t>(Value["revision"].Number(0xFFFFFFFF));
  return I;
}

std::vector<SerialIoHandles::Instance> DecodeSerialIoList(const Setting &Value) {
  if (!Value.IsArray()) {
    Value.Fail("expected a list of device types (\"none\" or a GUID) or {deviceType, revision}");
  }
  std::vector<SerialIoHandles::Instance> List;
  for (const Setting &Item : Value.Items()) List.push_back(DecodeSerialIoHandle(Item));
  return List;
}

void DecodeUsbSerial(const Setting &Value, BoardConfig &Config) {
  Value.ExpectObject({"present", "before", "after", "writeStatus"});
  UsbSerialSettings &U = Config.UsbSerial;
  if (Value.Has("present")) U.Present = Value["present"].Bool();
  if (Value.Has("before")) U.Before = DecodeSerialIoList(Value["before"]);
  if (Value.Has("after")) U.After = DecodeSerialIoList(Value["after"]);
  if (Value.Has("writeStatus")) U.WriteStatus = Value["writeStatus"].Status();
}

void AttachUsbSerial(Board &B) {
  const UsbSerialSettings &U = B.Config().UsbSerial;
  std::vector<SerialIoHandles::Instance> Handles = U.Before;
  if (U.Present) {
    Handles.push_back({kUsbSerialDeviceTypeGuid, U.WriteStatus});
  }
  // With two handles before and one after, the adapter gets index 2 and the last handle 3; without
  // the adapter the last handle gets 2.
  Handles.insert(Handles.end(), U.After.begin(), U.After.end());
  B.Machine().DebugOutput.SerialIo = B.AddDevice<SerialIoHandles>(B, Handles);
}

constexpr ScenarioKey kUsbSerialKeys[] = {
    {"board.usbSerial", KeyType::Object, "", "",
     "the USB serial adapter's serial I/O handle, and in which order it comes among other serial I/O handles"},
    {"board.usbSerial.present", KeyType::Bool, "", "true", "whether the adapter's protocol exists"},
    {"board.usbSerial.{before,after}", KeyType::List, "", "none",
     "other serial I/O handles before and after the adapter's, each a device type (`\"none\"` or a GUID) or "
     "`{deviceType, revision}`"},
    {"board.usbSerial.{before,after}[].deviceType", KeyType::Guid, "`\"none\"` or a GUID", "none",
     "the handle's device type GUID (`\"none\"`: NULL)"},
    {"board.usbSerial.{before,after}[].revision", KeyType::Number, "32 bits", "0x00010001",
     "the interface's revision: below 0x00010001 it ends before `DeviceTypeGuid`, and `deviceType` is what lies "
     "just past its end"},
    {"board.usbSerial.writeStatus", KeyType::Status, "", "`EFI_SUCCESS`", "the status the adapter's `Write` returns"},
};

// What each sink received, and for a silent one why (the UARTs', the adapter's, the window's).
constexpr std::string_view kUsbSerialReportFields[] = {"sinks"};

}  // namespace

const BoardModule kUsbSerialModule = {.Key = "board.usbSerial",
                                      .Keys = kUsbSerialKeys,
                                      .Decode = DecodeUsbSerial,
                                      .Attach = AttachUsbSerial,
                                      .ReportFields = kUsbSerialReportFields};

}  // namespace reservemem
