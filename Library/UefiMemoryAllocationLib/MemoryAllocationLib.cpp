// Boot-services pool, owned and freed by the caller.
#include "Library/MemoryAllocationLib.h"

#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

VOID *EFIAPI AllocatePool(UINTN AllocationSize) {
  VOID *Buffer = nullptr;
  // Before gBS is set, a request fails like one that ran out of memory: the caller gets null.
  if (gBS == nullptr || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID EFIAPI FreePool(VOID *Buffer) {
  // Null is accepted, so callers can release a buffer without checking whether its allocation
  // succeeded.
  if (Buffer != NULL && gBS != nullptr) {
    gBS->FreePool(Buffer);
  }
}

}  // extern "C"
