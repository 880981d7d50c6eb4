// Memory, PCH and SATA overrides: fixed memory and PCH bytes, NVDIMM error injection, the
// HBM byte, and the SATA RAID rules that depend on boot mode, a board PCD and the board.
#include "Guid/SetupVariable.h"
#include "Library/AttributeAccessLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/PcdLib.h"
#include "Library/SetupNamespaces.h"
#include "Library/SiliconKitLib.h"
#include "RuleHandlers.h"

// clang-format off
#define BOARD_ID_PCD_TOKEN_SPACE_GUID {0xa1aff049, 0xfdeb, 0x442a, {0xb3, 0x20, 0x13, 0xab, 0x4c, 0xb7, 0x2b, 0xbc}}
// clang-format on
// Bits 0 and 1 of this board PCD allow the UEFI RAID set-up of the embedded SATA.
#define PCD_BOARD_SATA_RAID_TOKEN 0x50000024
#define PCD_BOARD_SATA_RAID_MASK 0x3

#define SETUP_AEP_ERROR_INJ_EN 167
#define SOCKET_MEMORY_HBM_OPTION 166
#define NVDIMM_ERR_INJ_REQUEST_MASK 0x3

extern "C" {

EFI_GUID gBoardIdPcdTokenSpaceGuid = BOARD_ID_PCD_TOKEN_SPACE_GUID;

}  // extern "C"

namespace {

struct FixedOptionByte {
  UINT16 Offset;
  UINT8 Value;
};

// In the order in which they are written.
constexpr FixedOptionByte mFixedMemoryBytes[] = {
    {380, 1}, {662, 0}, {617, 1}, {619, 2}, {272, 0}, {273, 0},
};
constexpr FixedOptionByte mFixedPchBytes[] = {
    {2634, 0}, {2669, 0}, {2636, 1}, {2665, 1}, {2666, 6}, {2667, 1}, {2668, 6},
};
// Rule A applies in UEFI boot mode on boards that allow it; rule B on two boards, in any
// boot mode.
constexpr FixedOptionByte mSataRaidUefiBytes[] = {{82, 1}, {85, 0}, {401, 2}, {402, 2}};
constexpr FixedOptionByte mSataRaidBoardBytes[] = {{82, 1}, {83, 0}, {84, 0}};
constexpr UINT16 mSataRaidBoardIds[] = {183, 184};

template <UINTN Count>
constexpr bool FitsNamespace(const FixedOptionByte (&Bytes)[Count], UINTN NamespaceSize) {
  for (const FixedOptionByte &Byte : Bytes) {
    if (Byte.Offset >= NamespaceSize) {
      return false;
    }
  }
  return true;
}
static_assert(FitsNamespace(mFixedMemoryBytes, SetupNamespaceSize(&gEfiSocketMemoryVariableGuid)),
              "memory bytes inside SocketMemoryConfig");
static_assert(FitsNamespace(mFixedPchBytes, SetupNamespaceSize(&gPchSetupVariableGuid)) &&
                  FitsNamespace(mSataRaidUefiBytes, SetupNamespaceSize(&gPchSetupVariableGuid)) &&
                  FitsNamespace(mSataRaidBoardBytes, SetupNamespaceSize(&gPchSetupVariableGuid)),
              "PCH bytes inside PchSetup");

template <UINTN Count>
void WriteFixedBytes(UINT8 *Data, const FixedOptionByte (&Bytes)[Count]) {
  for (const FixedOptionByte &Byte : Bytes) {
    Data[Byte.Offset] = Byte.Value;
  }
}

BOOLEAN IsSataRaidBoard(UINT16 BoardId) {
  for (UINT16 Candidate : mSataRaidBoardIds) {
    if (BoardId == Candidate) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyFixedMemoryAndPchSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr) {
    return EFI_SUCCESS;
  }
  if (CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    WriteFixedBytes(Data, mFixedMemoryBytes);
  } else if (CompareGuid(Guid, &gPchSetupVariableGuid)) {
    WriteFixedBytes(Data, mFixedPchBytes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyNvdimmErrInjSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  UINT8 Request = 0;
  UINT16 Size = sizeof(Request);
  if (EFI_ERROR(GetAttributeData(u"NvdimmErrInj", &Request, &Size))) {
    // The attribute named by its macro: the console's own words, kept as they are.
    DEBUG((DEBUG_ERROR, "\n NVDIMM_ERR_INJ attribute not found.\n"));
    return EFI_SUCCESS;
  }
  if ((Request & NVDIMM_ERR_INJ_REQUEST_MASK) != 0) {
    DEBUG((DEBUG_INFO, "\ngSetupVariableGuid Found. Apply AEPErrorInjEn\n"));
    Data[SETUP_AEP_ERROR_INJ_EN] = 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyHbmMemorySettings(EFI_GUID *Guid, UINT8 *Data) {
  // Asked on every read, whatever the namespace.
  UINT8 HbmPresent = IsHbmPresent();
  if (HbmPresent != 0 && Guid != nullptr && Data != nullptr && CompareGuid(Guid, &gEfiSocketMemoryVariableGuid)) {
    Data[SOCKET_MEMORY_HBM_OPTION] = 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplySataRaidSettings(EFI_GUID *Guid, UINT8 *Data) {
  if (Guid == nullptr || Data == nullptr || !CompareGuid(Guid, &gPchSetupVariableGuid)) {
    return EFI_SUCCESS;
  }
  if ((PcdGetEx32(&gBoardPcdTokenSpaceGuid, PCD_BOARD_SATA_RAID_TOKEN) & PCD_BOARD_SATA_RAID_MASK) != 0 &&
      AttributeIs(u"BootMode", u"Uefi", nullptr) && AttributeIs(u"EmbSata", u"RaidMode", nullptr)) {
    WriteFixedBytes(Data, mSataRaidUefiBytes);
  }
  if (IsSataRaidBoard(PcdGetEx16(&gBoardIdPcdTokenSpaceGuid, BOARD_ID_PCD_TOKEN)) &&
      AttributeIs(u"EmbSata", u"RaidMode", nullptr)) {
    WriteFixedBytes(Data, mSataRaidBoardBytes);
  }
  return EFI_SUCCESS;
}

}  // extern "C"
