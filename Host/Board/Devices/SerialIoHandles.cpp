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
  EFI_GUID DeviceType;
  SerialIoHandles *Owner;
  size_t Index;
};

namespace {

EFI_STATUS EFIAPI SerialIoRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  (void)This;
  (void)Buffer;
  Board::Current().NoteCall(TraceKind::Protocol, "SerialIo.Read");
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
  EFI_SERIAL_IO_PROTOCOL Members{};
  Members.Reset = PublishUnsupported(B, "SerialIo.Reset");
  Members.SetAttributes = PublishUnsupported(B, "SerialIo.SetAttributes");
  Members.SetControl = PublishUnsupported(B, "SerialIo.SetControl");
  Members.GetControl = PublishUnsupported(B, "SerialIo.GetControl");
  Members.Write = PublishService<Write>(B.Registry(), "SerialIo.Write");
  Members.Read = PublishService<SerialIoRead>(B.Registry(), "SerialIo.Read");
  for (const Instance &Wanted : Instances) {
    auto *P = static_cast<Published *>(B.FirmwareAllocate(sizeof(Published), 16));
    P->Io = Members;
    P->Io.Revision = Wanted.Revision;
    P->Mode = {0, 1000000, 115200, 16, 8, 1 /* no parity */, 1 /* one stop bit */};
    P->Io.Mode = &P->Mode;
    P->DeviceType = Wanted.DeviceType.value_or(EFI_GUID{});
    // Past the end of an older interface: what a reader that goes too far would find.
    P->Io.DeviceTypeGuid = Wanted.DeviceType.has_value() ? &P->DeviceType : nullptr;
    P->Owner = this;
    P->Index = mInstances.size();
    EFI_HANDLE Handle = nullptr;
    B.Handles().Install(&Handle, EFI_GUID(EFI_SERIAL_IO_PROTOCOL_GUID), &P->Io);
    mInstances.push_back({P, Handle, Wanted.DeviceType, Wanted.WriteStatus, Wanted.Revision, {}, 0});
  }
}

EFI_STATUS EFIAPI SerialIoHandles::Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  Board::Current().NoteCall(TraceKind::Protocol, "SerialIo.Write");
  if (This == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *P = reinterpret_cast<Published *>(This);
  Record &R = P->Owner->mInstances[P->Index];
  R.Writes++;
  if (EFI_ERROR(R.WriteStatus)) {
    *BufferSize = 0;
    return R.WriteStatus;
  }
  R.Written.append(static_cast<const char *>(Buffer), *BufferSize);
  return EFI_SUCCESS;
}

EFI_HANDLE SerialIoHandles::Handle(size_t Index) const { return mInstances.at(Index).Handle; }
EFI_SERIAL_IO_PROTOCOL *SerialIoHandles::Interface(size_t Index) const { return &mInstances.at(Index).Interface->Io; }
const std::string &SerialIoHandles::Written(size_t Index) const { return mInstances.at(Index).Written; }
uint64_t SerialIoHandles::Writes(size_t Index) const { return mInstances.at(Index).Writes; }

std::optional<size_t> SerialIoHandles::Adapter() const {
  for (size_t Index = 0; Index < mInstances.size(); Index++) {
    const std::optional<EFI_GUID> &Type = mInstances[Index].DeviceType;
    if (mInstances[Index].Revision >= EFI_SERIAL_IO_PROTOCOL_REVISION1p1 && Type.has_value() &&
        std::memcmp(&*Type, &kUsbSerialDeviceTypeGuid, sizeof(EFI_GUID)) == 0) {
      return Index;
    }
  }
  return std::nullopt;
}

}  // namespace reservemem
