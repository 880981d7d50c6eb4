// BIOS attribute access over the platform's primary and secondary attribute services.
// The comparisons fold every failure into FALSE; the reads and writes pass statuses on.
#include "Library/AttributeAccessLib.h"

#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/AttributeService.h"
#include "Protocol/SecondaryAttributeService.h"

// AttributeIs compares values up to this long in a stack buffer, without pool.
#define ATTRIBUTE_IS_BUFFER_SIZE 62
// GetAttributeString's first guess at a value's length.
#define ATTRIBUTE_STRING_FIRST_SIZE 32
// Longest string value SetAttributeString writes, NUL included.
#define ATTRIBUTE_STRING_MAX_SIZE 1024

extern "C" {

EFI_GUID gAttributeServiceProtocolGuid = ATTRIBUTE_SERVICE_PROTOCOL_GUID;
EFI_GUID gAttributeNamespaceGuid = ATTRIBUTE_NAMESPACE_GUID;
EFI_GUID gSecondaryAttributeServiceProtocolGuid;

// Found by the comparisons and kept for the image's life.
ATTRIBUTE_SERVICE_PROTOCOL *mAttributeService;
SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *mSecondaryAttributeService;

}  // extern "C"

namespace {

EFI_STATUS LocateAttributeService(ATTRIBUTE_SERVICE_PROTOCOL **Service) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gAttributeServiceProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Service = (ATTRIBUTE_SERVICE_PROTOCOL *)Interface;
  return EFI_SUCCESS;
}

// The equality both comparisons share. A service that reports more bytes than it was
// given room for cannot hold the expected value.
BOOLEAN ValueMatches(CONST CHAR16 *Expected, CONST UINT16 *Length, CONST VOID *Value, UINTN ValueSize, UINTN Capacity) {
  UINTN ExpectedSize = Length != nullptr ? *Length : StrSize(Expected);
  return ValueSize <= Capacity && ValueSize == ExpectedSize && CompareMem(Expected, Value, ExpectedSize) == 0;
}

}  // namespace

extern "C" {

BOOLEAN EFIAPI AttributeIs(CONST CHAR16 *Name, CONST CHAR16 *Expected, CONST UINT16 *Length) {
  UINT8 StackBuffer[ATTRIBUTE_IS_BUFFER_SIZE];
  UINT16 Capacity = ATTRIBUTE_IS_BUFFER_SIZE;

  if (Name == nullptr || Expected == nullptr) {
    return FALSE;
  }
  if (mAttributeService == nullptr && EFI_ERROR(LocateAttributeService(&mAttributeService))) {
    return FALSE;
  }

  ScopedPool<VOID> LargeBuffer;
  VOID *Buffer = StackBuffer;
  if (Length != nullptr && *Length > ATTRIBUTE_IS_BUFFER_SIZE) {
    LargeBuffer.Reset(AllocatePool(*Length));
    if (!LargeBuffer) {
      return FALSE;
    }
    Buffer = LargeBuffer.Get();
    Capacity = *Length;
  }

  UINT16 Size = Capacity;
  EFI_STATUS Status = mAttributeService->GetAttribute(mAttributeService, &gAttributeNamespaceGuid, Name,
                                                      ATTRIBUTE_SERVICE_READ_FLAGS, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  return ValueMatches(Expected, Length, Buffer, Size, Capacity);
}

BOOLEAN EFIAPI AttributeIsSecondary(CONST CHAR16 *Name, CONST CHAR16 *Expected, CONST UINT16 *Length) {
  if (Name == nullptr || Expected == nullptr) {
    return FALSE;
  }
  if (mSecondaryAttributeService == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gSecondaryAttributeServiceProtocolGuid, nullptr, &Interface))) {
      return FALSE;
    }
    mSecondaryAttributeService = (SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *)Interface;
  }

  // The service's buffer is ours to free, also after a failed call.
  ScopedPool<VOID> Value;
  UINT16 Size = 0;
  EFI_STATUS Status =
      mSecondaryAttributeService->GetAttributeBuffer(mSecondaryAttributeService, &gAttributeNamespaceGuid, Name, &Size,
                                                     Value.Out());
  if (EFI_ERROR(Status) || (!Value && Size != 0)) {
    return FALSE;
  }
  // The service sized the buffer to the length it reports.
  return ValueMatches(Expected, Length, Value.Get(), Size, Size);
}

EFI_STATUS EFIAPI GetAttributeData(CONST CHAR16 *Name, VOID *Buffer, UINT16 *Size) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ATTRIBUTE_SERVICE_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = LocateAttributeService(&Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Service->GetAttribute(Service, &gAttributeNamespaceGuid, Name, ATTRIBUTE_SERVICE_READ_FLAGS, Size, Buffer);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAttributeString(CONST CHAR16 *Name, CHAR16 **Value) {
  if (Name == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = nullptr;

  UINT16 Capacity = ATTRIBUTE_STRING_FIRST_SIZE;
  ScopedPool<UINT8> Working((UINT8 *)AllocateZeroPool(Capacity));
  if (!Working) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT16 Size = Capacity;
  EFI_STATUS Status = GetAttributeData(Name, Working.Get(), &Size);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // One retry, with the length the service asked for.
    Working.Reset(nullptr);
    Capacity = Size;
    Working.Reset((UINT8 *)AllocateZeroPool(Capacity));
    if (!Working) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = GetAttributeData(Name, Working.Get(), &Size);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Never copy more than the working buffer holds, whatever the service reports.
  if (Size > Capacity) {
    Size = Capacity;
  }

  // Room for a NUL after the value, which may have been stored without one.
  CHAR16 *String = (CHAR16 *)AllocatePool((UINTN)Size + sizeof(CHAR16));
  if (String == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(String, Working.Get(), Size);
  String[Size / 2] = 0;
  *Value = String;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributeData(CONST CHAR16 *Name, CONST VOID *Data, UINT16 Size) {
  if (Name == nullptr || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ATTRIBUTE_SERVICE_PROTOCOL *Service = nullptr;
  EFI_STATUS Status = LocateAttributeService(&Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Service->SetAttribute(Service, &gAttributeNamespaceGuid, Name, ATTRIBUTE_SERVICE_WRITE_FLAGS, Size, Data);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttributeString(CONST CHAR16 *Name, CONST CHAR16 *Value) {
  if (Name == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = StrSize(Value);
  if (Size > ATTRIBUTE_STRING_MAX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetAttributeData(Name, Value, (UINT16)Size);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

}  // extern "C"
