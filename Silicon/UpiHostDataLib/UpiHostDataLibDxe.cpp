// KTI host data: the protocol another driver installed, or built here from the three
// GUID HOBs of the earlier boot phase and installed as that protocol.
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/SiliconKitLib.h"
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

// Finds or builds the KTI host data and keeps a pointer to it for IsHbmPresent. The constructor
// prefers a protocol that is already installed; failing that, it lays the payloads of three HOBs
// back to back in new pages, installs them and looks the protocol up again. It must run first:
// while mKtiHostData is null, as after any failure, IsHbmPresent answers 0.
EFI_GUID gKtiHostDataProtocolGuid = KTI_HOST_DATA_PROTOCOL_GUID;

}  // extern "C"

namespace {

EFI_GUID mHostDataHobGuids[3] = {KTI_HOST_DATA_HOB0_GUID, KTI_HOST_DATA_HOB1_GUID, KTI_HOST_DATA_HOB2_GUID};
constexpr UINTN mHostDataBlockSizes[3] = {KTI_HOST_DATA_BLOCK0_SIZE, KTI_HOST_DATA_BLOCK1_SIZE,
                                          KTI_HOST_DATA_BLOCK2_SIZE};
constexpr UINTN mHostDataBlockOffsets[3] = {0, KTI_HOST_DATA_BLOCK1_OFFSET, KTI_HOST_DATA_BLOCK2_OFFSET};
static_assert(KTI_HOST_DATA_BLOCK1_OFFSET == KTI_HOST_DATA_BLOCK0_SIZE, "blocks lie back to back");
static_assert(KTI_HOST_DATA_BLOCK2_OFFSET == KTI_HOST_DATA_BLOCK1_OFFSET + KTI_HOST_DATA_BLOCK1_SIZE,
              "blocks lie back to back");
static_assert(KTI_HOST_DATA_BLOCK2_OFFSET + KTI_HOST_DATA_BLOCK2_SIZE <= KTI_HOST_DATA_PAGES * EFI_PAGE_SIZE,
              "host data fits its pages");
// The HBM offset counts from the start of block 1, not of the host data, so IsHbmPresent adds the
// block's own offset to it.
static_assert(KTI_HOST_DATA_HBM_PRESENT_OFFSET < KTI_HOST_DATA_BLOCK1_SIZE, "HBM byte lies in block 1");

UINT8 *mKtiHostData = nullptr;

}  // namespace

extern "C" {

EFI_STATUS EFIAPI UpiHostDataLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gKtiHostDataProtocolGuid, nullptr, &Interface)) && Interface != nullptr) {
    mKtiHostData = (UINT8 *)Interface;
    return EFI_SUCCESS;
  }

  VOID *Hobs[3];
  BOOLEAN AllPresent = TRUE;
  for (UINTN Index = 0; Index < 3; Index++) {
    VOID *GuidHob = GetFirstGuidHob(&mHostDataHobGuids[Index]);
    ASSERT(GuidHob != NULL);
    Hobs[Index] = GuidHob;
    if (GuidHob == nullptr) {
      // The loop goes on after a missing HOB, so that each of the three reaches its own assert.
      AllPresent = FALSE;
    }
  }
  // Host data with a block missing would be wrong data: better none at all.
  if (!AllPresent) {
    return EFI_NOT_FOUND;
  }

  // For AllocateMaxAddress this is the highest address the pages may touch, here the last byte
  // below 4 GiB. On success the call replaces it with the base it chose.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  EFI_STATUS Status = gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, KTI_HOST_DATA_PAGES, &Address);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  UINT8 *Block = (UINT8 *)(UINTN)Address;
  // AllocatePages does not clear memory. Zeroing gives a block whose HOB is short a tail of zeros
  // instead of leftovers.
  ZeroMem(Block, KTI_HOST_DATA_PAGES * EFI_PAGE_SIZE);
  for (UINTN Index = 0; Index < 3; Index++) {
    UINTN Available = GetGuidHobDataSize(Hobs[Index]);
    // The smaller size wins: a longer payload would run into the next block, and a shorter one has
    // no more bytes to read.
    UINTN Size = Available < mHostDataBlockSizes[Index] ? Available : mHostDataBlockSizes[Index];
    CopyMem(Block + mHostDataBlockOffsets[Index], GET_GUID_HOB_DATA(Hobs[Index]), Size);
  }

  // A null handle makes the install call create a new one.
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallProtocolInterface(&Handle, &gKtiHostDataProtocolGuid, EFI_NATIVE_INTERFACE, Block);
  if (EFI_ERROR(Status)) {
    // The install failed, so no other driver can have found these pages through the protocol and
    // they can go back.
    gBS->FreePages(Address, KTI_HOST_DATA_PAGES);
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  Status = gBS->LocateProtocol(&gKtiHostDataProtocolGuid, nullptr, &Interface);
  mKtiHostData = EFI_ERROR(Status) ? nullptr : (UINT8 *)Interface;
  return Status;
}

UINT8 EFIAPI IsHbmPresent(VOID) {
  if (mKtiHostData == nullptr) {
    return 0;
  }
  return mKtiHostData[KTI_HOST_DATA_BLOCK1_OFFSET + KTI_HOST_DATA_HBM_PRESENT_OFFSET];
}

}  // extern "C"
