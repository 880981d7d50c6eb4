// The board's other drivers as the fixture stands in for them: the attribute services,
// the platform-ID and static-override protocols, the silicon kit's protocols, and the
// board's PCD token spaces answered through the firmware's own PCD protocol instance.
// Each follows the call contract the board model's follows, so the two boards agree.
#include "BoardFixture.h"
#include "Library/BaseMemoryLib.h"
#include "Library/SiliconKitLib.h"
#include "Protocol/AttributeService.h"
#include "Protocol/Pcd.h"
#include "Protocol/PlatformId.h"
#include "Protocol/SecondaryAttributeService.h"
#include "Protocol/StaticOverride.h"

namespace {

// Longest name the services read out of the caller's memory.
constexpr UINTN kMaxNameLength = 1024;
// Room for attributes and PCDs the driver writes that the board did not have.
constexpr UINTN kSpareEntries = 64;

// Name has no terminator and ends by NameLength, because in a blob record the value's bytes follow
// the name directly. For entries loaded from the blob, Name and Value point into the blob itself,
// so they stay valid as long as mBoardBlob's memory does.
struct AttributeEntry {
  CONST CHAR8 *Name;
  UINT16 NameLength;
  UINT16 Size;
  CONST UINT8 *Value;
  // Decides whether ReportedLength and Status below count at all. Without the matching bit a read
  // ignores them and answers with Size and success.
  UINT8 Flags;
  UINT16 ReportedLength;
  EFI_STATUS Status;
};

// Entries is allocated once at full Capacity and never moved, so a pointer from FindAttribute
// stays usable after later additions. Slots from Count up to Capacity are free.
struct AttributeStore {
  AttributeEntry *Entries = nullptr;
  UINTN Count = 0;
  UINTN Capacity = 0;
};

// Reads through GetAttribute and writes through SetAttribute share this store, so the driver reads
// back what it wrote. The secondary store has no writer and keeps the blob's contents.
AttributeStore mPrimary;
AttributeStore mSecondary;

// Value holds any width in 64 bits; the getters narrow it to the width that was asked for.
struct PcdEntry {
  EFI_GUID TokenSpace;
  UINTN Token;
  UINT64 Value;
};
// A writable copy of the blob's PCDs with kSpareEntries free slots behind them.
// TakeOverPcdProtocol fills it before the firmware's members are replaced, so the first redirected
// call already finds the values.
PcdEntry *mPcds = nullptr;
UINTN mPcdCount = 0;
UINTN mPcdCapacity = 0;
EFI_PCD_PROTOCOL mFirmwarePcd;  // the firmware's members, called for every other token space

PLATFORM_NAMESPACE_MAP *mOverrideMap = nullptr;
UINT32 mOverrideCount = 0;
// Stays null unless the blob asks for a platform record, and GetPlatformInfo then leaves the
// caller's pointer alone.
VOID *mPlatformRecord = nullptr;

// Zeroed boot services pool. A request for 0 bytes is raised to 1, so a null result means that the
// allocation failed and callers need no special case for empty data.
VOID *Allocate(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(mFixtureBootServices->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Buffer))) {
    return nullptr;
  }
  ZeroMem(Buffer, Size == 0 ? 1 : Size);
  return Buffer;
}

// The terminator must turn up within the first kMaxNameLength characters: a name of 1023
// characters passes, one of 1024 does not. This bounds the scan, and the later walks over the name
// rely on it.
BOOLEAN Readable(CONST CHAR16 *Name) {
  if (Name == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < kMaxNameLength; Index++) {
    if (Name[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The GUID macro is a brace initializer, so it needs a variable before it can be compared. A null
// namespace counts as a foreign one, which callers answer with EFI_NOT_FOUND, not
// EFI_INVALID_PARAMETER.
BOOLEAN IsAttributeNamespace(CONST EFI_GUID *Namespace) {
  EFI_GUID Expected = ATTRIBUTE_NAMESPACE_GUID;
  return Namespace != nullptr && SameGuid(*Namespace, Expected);
}

// Linear search in blob order, with driver-added entries last. If a name occurs twice, the first
// entry wins.
AttributeEntry *FindAttribute(AttributeStore &Store, CONST CHAR16 *Name) {
  for (UINTN Index = 0; Index < Store.Count; Index++) {
    if (NameIs(Name, Store.Entries[Index].Name, Store.Entries[Index].NameLength)) {
      return &Store.Entries[Index];
    }
  }
  return nullptr;
}

// What both services' reads check first: a readable name and the caller's other pointers,
// the driver's attribute namespace, an attribute of that name.
EFI_STATUS FindForRead(AttributeStore &Store, CONST EFI_GUID *Namespace, CONST CHAR16 *Name, BOOLEAN PointersGiven,
                       AttributeEntry **Entry) {
  // Pointer errors come before the namespace check, so a call with both a bad name and a foreign
  // namespace gets EFI_INVALID_PARAMETER.
  if (!Readable(Name) || !PointersGiven) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsAttributeNamespace(Namespace)) {
    return EFI_NOT_FOUND;
  }
  *Entry = FindAttribute(Store, Name);
  return *Entry == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Walks the section twice, first to size the table and then to fill it. Each record starts with
// its own total size as a UINT32, which is the step to the next one; a size must not be 0, or the
// walk would not advance.
BOOLEAN LoadAttributes(BOARD_BLOB_SECTION_INDEX Index, AttributeStore &Store) {
  UINT32 Size = 0;
  CONST UINT8 *Records = BlobSection(Index, &Size);
  UINTN Count = 0;
  for (UINT32 At = 0; At < Size; At += *(CONST UINT32 *)(Records + At)) {
    Count++;
  }
  Store.Capacity = Count + kSpareEntries;
  Store.Entries = (AttributeEntry *)Allocate(Store.Capacity * sizeof(AttributeEntry));
  if (Store.Entries == nullptr) {
    return FALSE;
  }
  for (UINT32 At = 0; At < Size; At += *(CONST UINT32 *)(Records + At)) {
    // The fixed part of the record is followed by NameLength characters of name and then ValueSize
    // bytes of value, so the name starts at A + 1 and the value at Name + NameLength.
    CONST BOARD_BLOB_ATTRIBUTE *A = (CONST BOARD_BLOB_ATTRIBUTE *)(Records + At);
    CONST CHAR8 *Name = (CONST CHAR8 *)(A + 1);
    Store.Entries[Store.Count++] = {Name,     A->NameLength,     A->ValueSize, (CONST UINT8 *)Name + A->NameLength,
                                    A->Flags, A->ReportedLength, A->Status};
  }
  return TRUE;
}

// Copies the value into the caller's buffer. *Size is the buffer's room on entry and the
// attribute's length on return.
EFI_STATUS EFIAPI GetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace, CONST CHAR16 *Name,
                               UINTN Flags, UINT16 *Size, VOID *Buffer) {
  (VOID) This;
  (VOID) Flags;
  AttributeEntry *Entry = nullptr;
  EFI_STATUS Found = FindForRead(mPrimary, Namespace, Name, Size != nullptr, &Entry);
  if (EFI_ERROR(Found)) {
    return Found;
  }
  // A recorded status replaces the whole answer: Size and Buffer stay as the caller left them.
  if ((Entry->Flags & BOARD_BLOB_ATTRIBUTE_HAS_STATUS) != 0) {
    return Entry->Status;
  }
  // The size comes before the buffer check, so a caller may probe with *Size = 0 and a null
  // Buffer. For a 4-byte attribute that gives EFI_BUFFER_TOO_SMALL and *Size = 4; a null Buffer
  // with *Size = 4 gives EFI_INVALID_PARAMETER.
  if (*Size < Entry->Size) {
    *Size = Entry->Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr && Entry->Size != 0) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Buffer, Entry->Value, Entry->Size);
  *Size = (Entry->Flags & BOARD_BLOB_ATTRIBUTE_HAS_REPORTED_LENGTH) != 0 ? Entry->ReportedLength : Entry->Size;
  return EFI_SUCCESS;
}

// Replaces the value of an existing attribute or appends a new one to the primary store, then
// reports the write. The driver's Flags go into the report line and are not stored.
EFI_STATUS EFIAPI SetAttribute(ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace, CONST CHAR16 *Name,
                               UINTN Flags, UINT16 Size, CONST VOID *Data) {
  (VOID) This;
  if (!Readable(Name) || (Data == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsAttributeNamespace(Namespace)) {
    return EFI_NOT_FOUND;
  }
  AttributeEntry *Entry = FindAttribute(mPrimary, Name);
  if (Entry == nullptr) {
    // The table does not grow, so a new name needs one of the spare slots. Overwriting a known
    // name still works when the table is full.
    if (mPrimary.Count == mPrimary.Capacity) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Length = 0;
    while (Name[Length] != 0) {
      Length++;
    }
    // The name is copied because the caller's string may not outlive the call. It is kept without
    // a terminator, like the blob's names, with Length as its end.
    CHAR8 *Copy = (CHAR8 *)Allocate(Length);
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      Copy[Index] = Name[Index] < 0x80 ? (CHAR8)Name[Index] : '?';
    }
    Entry = &mPrimary.Entries[mPrimary.Count++];
    *Entry = {Copy, (UINT16)Length, 0, nullptr, 0, 0, EFI_SUCCESS};
  }
  // The value gets its own copy too, since the caller may reuse Data afterwards. A write of size 0
  // still receives a real one-byte buffer, so null here means out of memory.
  UINT8 *Value = (UINT8 *)Allocate(Size);
  if (Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Value, Data, Size);
  Entry->Value = Value;
  Entry->Size = Size;
  // Dropping the flags ends any recorded status or reported length from the blob. From here on a
  // read returns the written bytes with their true size.
  Entry->Flags = 0;
  ReportLine("attribute-write").Name("name", Name).Word("flags", Flags).Bytes("data", Value, Size).End();
  return EFI_SUCCESS;
}

// Unlike GetAttribute, this allocates the buffer itself and hands it over, so *Size is output
// only.
EFI_STATUS EFIAPI GetAttributeBuffer(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *This, CONST EFI_GUID *Namespace,
                                     CONST CHAR16 *Name, UINT16 *Size, VOID **Buffer) {
  (VOID) This;
  AttributeEntry *Entry = nullptr;
  EFI_STATUS Found = FindForRead(mSecondary, Namespace, Name, Size != nullptr && Buffer != nullptr, &Entry);
  if (EFI_ERROR(Found)) {
    return Found;
  }
  // The buffer is the caller's to free, even when the service reports a failure with it.
  VOID *Copy = nullptr;
  if (EFI_ERROR(mFixtureBootServices->AllocatePool(EfiBootServicesData, Entry->Size, &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The copied bytes are Entry->Size long, whatever length is reported. A 4-byte value with a
  // recorded length of 6 comes back as a 4-byte buffer with *Size = 6.
  CopyMem(Copy, Entry->Value, Entry->Size);
  *Buffer = Copy;
  *Size = (Entry->Flags & BOARD_BLOB_ATTRIBUTE_HAS_REPORTED_LENGTH) != 0 ? Entry->ReportedLength : Entry->Size;
  return (Entry->Flags & BOARD_BLOB_ATTRIBUTE_HAS_STATUS) != 0 ? Entry->Status : EFI_SUCCESS;
}

// Without a record this still succeeds but does not touch *PlatformInfo, so the caller sees
// whatever it had put there.
EFI_STATUS EFIAPI GetPlatformInfo(VOID **PlatformInfo) {
  if (PlatformInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPlatformRecord != nullptr) {
    *PlatformInfo = mPlatformRecord;
  }
  return EFI_SUCCESS;
}

// Hands out the shared map itself, not a copy, and the caller gets the same map for every
// PlatformId. When the blob records an error status, both outputs keep their old contents.
EFI_STATUS EFIAPI GetNamespaceMap(STATIC_OVERRIDE_PROTOCOL *This, UINT16 PlatformId, PLATFORM_NAMESPACE_MAP **Map,
                                  UINT32 *Count) {
  (VOID) This;
  (VOID) PlatformId;
  if (Map == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = mBoardBlob->StaticOverrideStatus;
  if (!EFI_ERROR(Status)) {
    *Map = mOverrideMap;
    *Count = mOverrideCount;
  }
  return Status;
}

// Turns the packed section into the array that the protocol returns. Each namespace header is
// followed directly by its RecordCount defaults, so the next header lies sizeof(header) +
// RecordCount * sizeof(STATIC_DEFAULT) further on. The map's pointers lead into the blob; nothing
// is copied.
BOOLEAN BuildOverrideMap() {
  UINT32 Size = 0;
  CONST UINT8 *Records = BlobSection(BoardBlobStaticOverrides, &Size);
  UINT32 Count = 0;
  for (UINT32 At = 0; At < Size; Count++) {
    At += sizeof(BOARD_BLOB_OVERRIDE_NAMESPACE) +
          ((CONST BOARD_BLOB_OVERRIDE_NAMESPACE *)(Records + At))->RecordCount * (UINT32)sizeof(STATIC_DEFAULT);
  }
  // An empty section gives a map with Count 0 and a valid pointer.
  mOverrideMap = (PLATFORM_NAMESPACE_MAP *)Allocate(sizeof(PLATFORM_NAMESPACE_MAP) * (Count == 0 ? 1 : Count));
  if (mOverrideMap == nullptr) {
    return FALSE;
  }
  UINT32 At = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    BOARD_BLOB_OVERRIDE_NAMESPACE *Namespace = (BOARD_BLOB_OVERRIDE_NAMESPACE *)(Records + At);
    mOverrideMap[Index] = {&Namespace->Namespace, (STATIC_DEFAULT *)(Namespace + 1), Namespace->RecordCount};
    At += sizeof(*Namespace) + Namespace->RecordCount * (UINT32)sizeof(STATIC_DEFAULT);
  }
  mOverrideCount = Count;
  return TRUE;
}

BOOLEAN Install(EFI_GUID Guid, VOID *Interface, CONST CHAR8 *What) {
  // A null handle makes the firmware create a new one, so each protocol gets a handle of its own.
  // The interface must stay allocated after the call, because the firmware keeps the pointer.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = mFixtureBootServices->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
  ReportLine("installed").Text(" ").Text(What).Word("status", Status).End();
  return !EFI_ERROR(Status);
}

// The PCD protocol's members for the board's token spaces; every other one goes on to
// the firmware's own.
PcdEntry *FindPcd(CONST EFI_GUID *TokenSpace, UINTN Token) {
  // TokenSpace is dereferenced unchecked. The getters and setters call IsBoardTokenSpace first,
  // which turns null away.
  for (UINTN Index = 0; Index < mPcdCount; Index++) {
    if (mPcds[Index].Token == Token && SameGuid(mPcds[Index].TokenSpace, *TokenSpace)) {
      return &mPcds[Index];
    }
  }
  return nullptr;
}

// Chooses between the board's table and the firmware for every PCD call. A space listed in the
// blob belongs to the board entirely: a token missing from the table is not looked up in the
// firmware.
BOOLEAN IsBoardTokenSpace(CONST EFI_GUID *TokenSpace) {
  if (TokenSpace == nullptr) {
    return FALSE;
  }
  UINT32 Size = 0;
  CONST EFI_GUID *Spaces = (CONST EFI_GUID *)BlobSection(BoardBlobPcdTokenSpaces, &Size);
  for (UINT32 Index = 0; Index < Size / sizeof(EFI_GUID); Index++) {
    if (SameGuid(Spaces[Index], *TokenSpace)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Tokens never set read 0, as on the model's board.
UINT64 BoardPcd(CONST EFI_GUID *TokenSpace, UINTN Token) {
  PcdEntry *Entry = FindPcd(TokenSpace, Token);
  return Entry == nullptr ? 0 : Entry->Value;
}

// Stores the value, adding an entry for a token not seen before, and reports the write. Width is
// the setter's size in bytes, with 0 for a boolean, and serves the report alone.
EFI_STATUS SetBoardPcd(CONST EFI_GUID *TokenSpace, UINTN Token, UINT64 Value, UINTN Width) {
  PcdEntry *Entry = FindPcd(TokenSpace, Token);
  if (Entry == nullptr) {
    if (mPcdCount == mPcdCapacity) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entry = &mPcds[mPcdCount++];
    *Entry = {*TokenSpace, Token, 0};
  }
  Entry->Value = Value;
  ReportLine("pcd-write")
      .Guid("space", *TokenSpace)
      .Word("token", Token)
      .Word("value", Value)
      .Word("width", Width)
      .End();
  return EFI_SUCCESS;
}

// The cast keeps the low bits: a stored 0x1ff reads as 0xff here and as 0x1ff through PcdGet16.
UINT8 EFIAPI PcdGet8(CONST EFI_GUID *Guid, UINTN Token) {
  return IsBoardTokenSpace(Guid) ? (UINT8)BoardPcd(Guid, Token) : mFirmwarePcd.Get8(Guid, Token);
}
UINT16 EFIAPI PcdGet16(CONST EFI_GUID *Guid, UINTN Token) {
  return IsBoardTokenSpace(Guid) ? (UINT16)BoardPcd(Guid, Token) : mFirmwarePcd.Get16(Guid, Token);
}
UINT32 EFIAPI PcdGet32(CONST EFI_GUID *Guid, UINTN Token) {
  return IsBoardTokenSpace(Guid) ? (UINT32)BoardPcd(Guid, Token) : mFirmwarePcd.Get32(Guid, Token);
}
UINT64 EFIAPI PcdGet64(CONST EFI_GUID *Guid, UINTN Token) {
  return IsBoardTokenSpace(Guid) ? BoardPcd(Guid, Token) : mFirmwarePcd.Get64(Guid, Token);
}
// Compared with 0 before narrowing. Casting a stored 0x100 straight to BOOLEAN would lose the set
// bit and read as FALSE.
BOOLEAN EFIAPI PcdGetBool(CONST EFI_GUID *Guid, UINTN Token) {
  return IsBoardTokenSpace(Guid) ? (BOOLEAN)(BoardPcd(Guid, Token) != 0) : mFirmwarePcd.GetBool(Guid, Token);
}
EFI_STATUS EFIAPI PcdSet8(CONST EFI_GUID *Guid, UINTN Token, UINT8 Value) {
  return IsBoardTokenSpace(Guid) ? SetBoardPcd(Guid, Token, Value, 1) : mFirmwarePcd.Set8(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet16(CONST EFI_GUID *Guid, UINTN Token, UINT16 Value) {
  return IsBoardTokenSpace(Guid) ? SetBoardPcd(Guid, Token, Value, 2) : mFirmwarePcd.Set16(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet32(CONST EFI_GUID *Guid, UINTN Token, UINT32 Value) {
  return IsBoardTokenSpace(Guid) ? SetBoardPcd(Guid, Token, Value, 4) : mFirmwarePcd.Set32(Guid, Token, Value);
}
EFI_STATUS EFIAPI PcdSet64(CONST EFI_GUID *Guid, UINTN Token, UINT64 Value) {
  return IsBoardTokenSpace(Guid) ? SetBoardPcd(Guid, Token, Value, 8) : mFirmwarePcd.Set64(Guid, Token, Value);
}
// Any nonzero Value is stored as 1. Width 0 tells this write apart from a PcdSet8 of the same
// value in the report.
EFI_STATUS EFIAPI PcdSetBool(CONST EFI_GUID *Guid, UINTN Token, BOOLEAN Value) {
  return IsBoardTokenSpace(Guid) ? SetBoardPcd(Guid, Token, Value != 0 ? 1 : 0, 0)
                                 : mFirmwarePcd.SetBool(Guid, Token, Value);
}

}  // namespace

// Installs the protocols whose bits are set in the blob's Services. Each one's data is loaded
// before its Install call, since a protocol may be used as soon as it is installed. The first
// failure ends the function, and protocols installed before it remain.
BOOLEAN InstallBoardProtocols() {
  UINT32 Services = mBoardBlob->Services;
  if ((Services & BOARD_BLOB_PRIMARY_ATTRIBUTES) != 0) {
    auto *Protocol = (ATTRIBUTE_SERVICE_PROTOCOL *)Allocate(sizeof(ATTRIBUTE_SERVICE_PROTOCOL));
    if (Protocol == nullptr || !LoadAttributes(BoardBlobPrimaryAttributes, mPrimary)) {
      return FALSE;
    }
    Protocol->GetAttribute = GetAttribute;
    Protocol->SetAttribute = SetAttribute;
    if (!Install(ATTRIBUTE_SERVICE_PROTOCOL_GUID, Protocol, "primary-attribute-service")) {
      return FALSE;
    }
  }
  if ((Services & BOARD_BLOB_SECONDARY_ATTRIBUTES) != 0) {
    auto *Protocol = (SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL *)Allocate(sizeof(SECONDARY_ATTRIBUTE_SERVICE_PROTOCOL));
    if (Protocol == nullptr || !LoadAttributes(BoardBlobSecondaryAttributes, mSecondary)) {
      return FALSE;
    }
    Protocol->GetAttributeBuffer = GetAttributeBuffer;
    // The driver looks the secondary service up by a GUID that is all zero in its image.
    if (!Install(EFI_GUID{}, Protocol, "secondary-attribute-service")) {
      return FALSE;
    }
  }
  if ((Services & BOARD_BLOB_PLATFORM_ID) != 0) {
    // The record is separate from the protocol: with the platform-ID bit alone, the protocol is
    // installed but its call returns no record.
    if ((Services & BOARD_BLOB_PLATFORM_ID_RECORD) != 0) {
      mPlatformRecord = Allocate(64);
      if (mPlatformRecord == nullptr) {
        return FALSE;
      }
      // The rest of the 64-byte record stays zero; the ID is the one field the fixture fills in.
      CopyMem((UINT8 *)mPlatformRecord + PLATFORM_INFO_PLATFORM_ID_OFFSET, &mBoardBlob->PlatformId, sizeof(UINT16));
    }
    auto *Protocol = (PLATFORM_ID_PROTOCOL *)Allocate(sizeof(PLATFORM_ID_PROTOCOL));
    if (Protocol == nullptr) {
      return FALSE;
    }
    Protocol->GetPlatformInfo = GetPlatformInfo;
    if (!Install(PLATFORM_ID_PROTOCOL_GUID, Protocol, "platform-id")) {
      return FALSE;
    }
  }
  if ((Services & BOARD_BLOB_STATIC_OVERRIDES) != 0) {
    auto *Protocol = (STATIC_OVERRIDE_PROTOCOL *)Allocate(sizeof(STATIC_OVERRIDE_PROTOCOL));
    if (Protocol == nullptr || !BuildOverrideMap()) {
      return FALSE;
    }
    Protocol->GetNamespaceMap = GetNamespaceMap;
    if (!Install(STATIC_OVERRIDE_PROTOCOL_GUID, Protocol, "static-overrides")) {
      return FALSE;
    }
  }
  if ((Services & BOARD_BLOB_SYSTEM_INFO) != 0) {
    // The driver only keeps this pointer; an opaque block stands for the interface.
    VOID *Interface = Allocate(256);
    if (Interface == nullptr || !Install(SYSTEM_INFO_PROTOCOL_GUID, Interface, "system-info")) {
      return FALSE;
    }
  }
  if ((Services & BOARD_BLOB_HOST_DATA_PROTOCOL) != 0) {
    UINT32 Size = 0;
    CONST UINT8 *Block = BlobSection(BoardBlobHostDataProtocolBlock, &Size);
    // An empty section still yields a non-null interface, because Allocate rounds 0 up to 1.
    VOID *Interface = Allocate(Size);
    if (Interface == nullptr) {
      return FALSE;
    }
    CopyMem(Interface, Block, Size);
    if (!Install(KTI_HOST_DATA_PROTOCOL_GUID, Interface, "host-data")) {
      return FALSE;
    }
  }
  return TRUE;
}

// Patches the firmware's protocol in place, so code that already holds a pointer to it is
// redirected as well. Until the lookup has succeeded the firmware's instance is unchanged.
BOOLEAN TakeOverPcdProtocol() {
  UINT32 Size = 0;
  CONST BOARD_BLOB_PCD *Values = (CONST BOARD_BLOB_PCD *)BlobSection(BoardBlobPcds, &Size);
  mPcdCapacity = Size / sizeof(BOARD_BLOB_PCD) + kSpareEntries;
  mPcds = (PcdEntry *)Allocate(mPcdCapacity * sizeof(PcdEntry));
  if (mPcds == nullptr) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < Size / sizeof(BOARD_BLOB_PCD); Index++) {
    mPcds[mPcdCount++] = {Values[Index].TokenSpace, (UINTN)Values[Index].Token, Values[Index].Value};
  }
  // The driver finds the firmware's instance whatever else is installed, so that instance
  // itself answers for the board.
  EFI_GUID Guid = EFI_PCD_PROTOCOL_GUID;
  EFI_PCD_PROTOCOL *Firmware = nullptr;
  EFI_STATUS Status = mFixtureBootServices->LocateProtocol(&Guid, nullptr, (VOID **)&Firmware);
  ReportLine("pcd-protocol").Word("status", Status).End();
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  // Must come before the assignments below. Taken afterwards, the copy would hold the fixture's
  // own functions, and a call for a foreign token space would recurse without end.
  mFirmwarePcd = *Firmware;
  Firmware->Get8 = PcdGet8;
  Firmware->Get16 = PcdGet16;
  Firmware->Get32 = PcdGet32;
  Firmware->Get64 = PcdGet64;
  Firmware->GetBool = PcdGetBool;
  Firmware->Set8 = PcdSet8;
  Firmware->Set16 = PcdSet16;
  Firmware->Set32 = PcdSet32;
  Firmware->Set64 = PcdSet64;
  Firmware->SetBool = PcdSetBool;
  return TRUE;
}
