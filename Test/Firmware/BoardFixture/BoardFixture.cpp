// The board fixture: a DXE driver of the test set-up, loaded by the UEFI shell before
// ReserveMem.efi, that makes QEMU's machine under OVMF the scenario's board as far as the
// driver can see it. It reads the board blob from fw_cfg, refuses a damaged one, writes
// the board's CMOS bytes and stored variables, lays the board's GUID HOBs into a copy of
// the firmware's HOB list, installs the board's protocols and then watches the driver.
#include "BoardFixture.h"

#include "FwCfg.h"
#include "Guid/HobList.h"
#include "Library/BaseMemoryLib.h"
#include "Library/IoLib.h"
#include "Library/SiliconKitLib.h"
#include "Pi/PiHob.h"

EFI_SYSTEM_TABLE *mFixtureSystemTable = nullptr;
EFI_BOOT_SERVICES *mFixtureBootServices = nullptr;
EFI_RUNTIME_SERVICES *mFixtureRuntimeServices = nullptr;
CONST BOARD_BLOB_HEADER *mBoardBlob = nullptr;

namespace {

constexpr UINTN kCmosIndexPort = 0x70;
constexpr UINTN kCmosDataPort = 0x71;

// Reports why the board cannot be made and gives the status the entry returns.
EFI_STATUS Refuse(CONST CHAR8 *Why, EFI_STATUS Status) {
  ReportLine("refused").Text(" ").Text(Why).End();
  ConsoleMessage("BoardFixture: refused the board blob: ");
  ConsoleMessage(Why);
  ConsoleMessage("\n");
  return Status;
}

BOOLEAN Aligned8(UINT64 Value) { return (Value & 7) == 0; }

// Every section inside the blob and 8-byte aligned, every record inside its section.
CONST CHAR8 *CheckSections(CONST BOARD_BLOB_HEADER *Blob) {
  for (UINT32 Index = 0; Index < BoardBlobSectionCount; Index++) {
    CONST BOARD_BLOB_SECTION &Section = Blob->Sections[Index];
    if (!Aligned8(Section.Offset) || Section.Offset < sizeof(BOARD_BLOB_HEADER) || Section.Offset > Blob->Size ||
        Section.Size > Blob->Size - Section.Offset) {
      return "a section lies outside the blob";
    }
  }
  UINT32 Size = 0;
  CONST UINT8 *Hobs = BlobSection(BoardBlobGuidHobs, &Size);
  for (UINT32 At = 0; At < Size;) {
    CONST EFI_HOB_GUID_TYPE *Hob = (CONST EFI_HOB_GUID_TYPE *)(Hobs + At);
    if (Size - At < sizeof(EFI_HOB_GUID_TYPE) || Hob->Header.HobType != EFI_HOB_TYPE_GUID_EXTENSION ||
        Hob->Header.HobLength < sizeof(EFI_HOB_GUID_TYPE) || !Aligned8(Hob->Header.HobLength) ||
        Hob->Header.HobLength > Size - At) {
      return "a GUID HOB is malformed";
    }
    At += Hob->Header.HobLength;
  }
  if (Blob->CpuAndRevisionPointerOffset != BOARD_BLOB_NO_OFFSET &&
      (Size < sizeof(UINT64) || Blob->CpuAndRevisionPointerOffset > Size - sizeof(UINT64) ||
       Blob->CpuAndRevisionRecordSize == 0 || Blob->CpuAndRevisionRecordSize > 4096)) {
    return "the CPU-and-revision record lies outside the HOBs";
  }
  // Variable and attribute records: their sizes must add up to their section's.
  static constexpr BOARD_BLOB_SECTION_INDEX kRecords[] = {BoardBlobVariables, BoardBlobPrimaryAttributes,
                                                          BoardBlobSecondaryAttributes};
  for (BOARD_BLOB_SECTION_INDEX Index : kRecords) {
    CONST UINT8 *Records = BlobSection(Index, &Size);
    for (UINT32 At = 0; At < Size;) {
      UINT32 RecordSize = *(CONST UINT32 *)(Records + At);
      UINT64 Needed = 0;
      if (Index == BoardBlobVariables) {
        CONST BOARD_BLOB_VARIABLE *V = (CONST BOARD_BLOB_VARIABLE *)(Records + At);
        Needed = Size - At < sizeof(*V) ? ~0ull : sizeof(*V) + (UINT64)V->NameSize + V->DataSize;
        if (Needed != ~0ull && (V->NameSize < 4 || (V->NameSize & 1) != 0)) {
          return "a variable's name is malformed";
        }
      } else {
        CONST BOARD_BLOB_ATTRIBUTE *A = (CONST BOARD_BLOB_ATTRIBUTE *)(Records + At);
        Needed = Size - At < sizeof(*A) ? ~0ull : sizeof(*A) + (UINT64)A->NameLength + A->ValueSize;
      }
      if (Needed == ~0ull || RecordSize < Needed || !Aligned8(RecordSize) || RecordSize > Size - At) {
        return "a variable or attribute record is malformed";
      }
      At += RecordSize;
    }
  }
  CONST UINT8 *Overrides = BlobSection(BoardBlobStaticOverrides, &Size);
  for (UINT32 At = 0; At < Size;) {
    CONST BOARD_BLOB_OVERRIDE_NAMESPACE *N = (CONST BOARD_BLOB_OVERRIDE_NAMESPACE *)(Overrides + At);
    if (Size - At < sizeof(*N) || N->RecordCount > (Size - At - sizeof(*N)) / sizeof(STATIC_DEFAULT)) {
      return "a static override record is malformed";
    }
    At += sizeof(*N) + N->RecordCount * (UINT32)sizeof(STATIC_DEFAULT);
  }
  if (Blob->SetupCacheSize > 0x100000) {
    return "the SetupCache size is implausible";
  }
  return nullptr;
}

// Reads the blob from fw_cfg and keeps it when it is sound; reports and returns an error
// status otherwise.
EFI_STATUS LoadBoardBlob() {
  UINT16 Key = 0;
  UINT32 FileSize = 0;
  if (!FindFwCfgFile(BOARD_BLOB_FW_CFG_NAME, &Key, &FileSize)) {
    return Refuse("there is no fw_cfg file " BOARD_BLOB_FW_CFG_NAME, EFI_NOT_FOUND);
  }
  if (FileSize < sizeof(BOARD_BLOB_HEADER) || FileSize > BOARD_BLOB_MAX_SIZE) {
    return Refuse("its size is not that of a board blob", EFI_VOLUME_CORRUPTED);
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mFixtureBootServices->AllocatePool(EfiBootServicesData, FileSize, &Buffer))) {
    return Refuse("no pool for it", EFI_OUT_OF_RESOURCES);
  }
  ReadFwCfgFile(Key, Buffer, FileSize);
  BOARD_BLOB_HEADER *Blob = (BOARD_BLOB_HEADER *)Buffer;
  if (Blob->Signature != BOARD_BLOB_SIGNATURE) {
    return Refuse("its signature is wrong", EFI_VOLUME_CORRUPTED);
  }
  if (Blob->Version != BOARD_BLOB_VERSION) {
    return Refuse("its version is not the fixture's", EFI_INCOMPATIBLE_VERSION);
  }
  if (Blob->Size != FileSize) {
    return Refuse("its size field is not the file's size", EFI_VOLUME_CORRUPTED);
  }
  UINT32 Expected = Blob->Crc32;
  UINT32 Crc = 0;
  Blob->Crc32 = 0;
  mFixtureBootServices->CalculateCrc32(Blob, FileSize, &Crc);
  Blob->Crc32 = Expected;
  if (Crc != Expected) {
    return Refuse("its CRC-32 does not match its bytes", EFI_VOLUME_CORRUPTED);
  }
  mBoardBlob = Blob;
  if (CONST CHAR8 *Why = CheckSections(Blob)) {
    mBoardBlob = nullptr;
    return Refuse(Why, EFI_VOLUME_CORRUPTED);
  }
  return EFI_SUCCESS;
}

VOID WriteCmosBytes() {
  UINT32 Size = 0;
  CONST BOARD_BLOB_CMOS_BYTE *Bytes = (CONST BOARD_BLOB_CMOS_BYTE *)BlobSection(BoardBlobCmos, &Size);
  for (UINT32 Index = 0; Index < Size / sizeof(BOARD_BLOB_CMOS_BYTE); Index++) {
    IoWrite8(kCmosIndexPort, Bytes[Index].Index & 0x7F);
    IoWrite8(kCmosDataPort, Bytes[Index].Value);
  }
}

// The board's used and reserved ranges: where the firmware has one free, the fixture
// takes it, so the driver finds it in use as on the board; where the firmware uses it
// already the allocation fails, and that is as good.
VOID TakeUsedRanges() {
  UINT32 Size = 0;
  CONST BOARD_BLOB_RANGE *Ranges = (CONST BOARD_BLOB_RANGE *)BlobSection(BoardBlobTakenRanges, &Size);
  for (UINT32 Index = 0; Index < Size / sizeof(BOARD_BLOB_RANGE); Index++) {
    EFI_PHYSICAL_ADDRESS Base = Ranges[Index].Base;
    EFI_STATUS Status = mFixtureBootServices->AllocatePages(AllocateAddress, (EFI_MEMORY_TYPE)Ranges[Index].MemoryType,
                                                            Ranges[Index].Pages, &Base);
    ReportLine("taken")
        .Word("base", Ranges[Index].Base)
        .Word("pages", Ranges[Index].Pages)
        .Word("status", Status)
        .End();
  }
}

// The variables the scenario has in the store before its first boot, through the
// firmware's own SetVariable into its real non-volatile store.
BOOLEAN StoreVariables() {
  UINT32 Size = 0;
  CONST UINT8 *Records = BlobSection(BoardBlobVariables, &Size);
  BOOLEAN Stored = TRUE;
  for (UINT32 At = 0; At < Size;) {
    CONST BOARD_BLOB_VARIABLE *V = (CONST BOARD_BLOB_VARIABLE *)(Records + At);
    CHAR16 *Name = (CHAR16 *)(V + 1);
    UINT8 *Data = (UINT8 *)Name + V->NameSize;
    EFI_GUID Guid = V->Guid;
    EFI_STATUS Status = mFixtureRuntimeServices->SetVariable(Name, &Guid, V->Attributes, V->DataSize, Data);
    ReportLine("stored-variable").Name("name", Name).Word("status", Status).End();
    Stored = Stored && !EFI_ERROR(Status);
    At += V->RecordSize;
  }
  return Stored;
}

// A copy of the firmware's HOB list with the board's GUID HOBs before its end HOB,
// installed in its place.
EFI_STATUS InstallBoardHobList() {
  EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;
  UINT8 *Firmware = nullptr;
  for (UINTN Index = 0; Index < mFixtureSystemTable->NumberOfTableEntries; Index++) {
    if (SameGuid(mFixtureSystemTable->ConfigurationTable[Index].VendorGuid, HobListGuid)) {
      Firmware = (UINT8 *)mFixtureSystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  if (Firmware == nullptr || ((EFI_HOB_GENERIC_HEADER *)Firmware)->HobType != EFI_HOB_TYPE_HANDOFF) {
    ReportLine("failed").Text(" the firmware has no HOB list that starts with its handoff HOB").End();
    return EFI_NOT_FOUND;
  }
  UINTN Kept = 0;
  while (((EFI_HOB_GENERIC_HEADER *)(Firmware + Kept))->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    Kept += ((EFI_HOB_GENERIC_HEADER *)(Firmware + Kept))->HobLength;
  }
  UINT32 Added = 0;
  CONST UINT8 *Board = BlobSection(BoardBlobGuidHobs, &Added);
  UINT8 *List = nullptr;
  EFI_STATUS Status = mFixtureBootServices->AllocatePool(EfiBootServicesData,
                                                         Kept + Added + sizeof(EFI_HOB_GENERIC_HEADER), (VOID **)&List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(List, Firmware, Kept);
  CopyMem(List + Kept, Board, Added);
  EFI_HOB_GENERIC_HEADER *End = (EFI_HOB_GENERIC_HEADER *)(List + Kept + Added);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  // The driver's HOB library bounds its walk by the handoff HOB's end address.
  ((EFI_HOB_HANDOFF_INFO_TABLE *)List)->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS)(UINTN)End;
  if (mBoardBlob->CpuAndRevisionPointerOffset != BOARD_BLOB_NO_OFFSET) {
    VOID *Record = nullptr;
    Status = mFixtureBootServices->AllocatePool(EfiBootServicesData, mBoardBlob->CpuAndRevisionRecordSize, &Record);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ZeroMem(Record, mBoardBlob->CpuAndRevisionRecordSize);
    UINT64 Address = (UINT64)(UINTN)Record;
    CopyMem(List + Kept + mBoardBlob->CpuAndRevisionPointerOffset, &Address, sizeof(Address));
  }
  Status = mFixtureBootServices->InstallConfigurationTable(&HobListGuid, List);
  ReportLine("hob-list").Word("added", Added).Word("status", Status).End();
  return Status;
}

}  // namespace

CONST UINT8 *BlobSection(BOARD_BLOB_SECTION_INDEX Index, UINT32 *Size) {
  *Size = mBoardBlob->Sections[Index].Size;
  return *Size == 0 ? nullptr : (CONST UINT8 *)mBoardBlob + mBoardBlob->Sections[Index].Offset;
}

BOOLEAN SameGuid(CONST EFI_GUID &Left, CONST EFI_GUID &Right) {
  return CompareMem(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

BOOLEAN NameIs(CONST CHAR16 *Name, CONST CHAR8 *Ascii, UINTN AsciiLength) {
  for (UINTN Index = 0; Index < AsciiLength; Index++) {
    // The board's names are ASCII; a character beyond it stands as '?', as the model reads it.
    CHAR16 Character = Name[Index] < 0x80 ? Name[Index] : u'?';
    if (Character == 0 || Character != (CHAR16)(UINT8)Ascii[Index]) {
      return FALSE;
    }
  }
  return Name[AsciiLength] == 0;
}

VOID FixTableCrc(EFI_TABLE_HEADER *Header) {
  UINT32 Crc = 0;
  Header->CRC32 = 0;
  mFixtureBootServices->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
}

extern "C" EFI_STATUS EFIAPI BoardFixtureEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  mFixtureSystemTable = SystemTable;
  mFixtureBootServices = SystemTable->BootServices;
  mFixtureRuntimeServices = SystemTable->RuntimeServices;
  EFI_STATUS Status = LoadBoardBlob();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ReportLine("accepted").Word("boot", mBoardBlob->Boot).Word("size", mBoardBlob->Size).End();
  WriteCmosBytes();
  TakeUsedRanges();
  // Variables the scenario stores before its first boot; later boots find what the
  // earlier ones left in the firmware's store.
  if (mBoardBlob->Boot == 0 && !StoreVariables()) {
    ConsoleMessage("BoardFixture: the firmware refused a stored variable of the board\n");
  }
  Status = InstallBoardHobList();
  if (EFI_ERROR(Status) || !InstallBoardProtocols() || !TakeOverPcdProtocol()) {
    ConsoleMessage("BoardFixture: the board could not be made\n");
    return EFI_ERROR(Status) ? Status : EFI_ABORTED;
  }
  WatchTheDriver();
  ReportLine("ready").End();
  return EFI_SUCCESS;
}
