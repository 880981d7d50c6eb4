// QEMU's fw_cfg device on ports 0x510 (selector) and 0x511 (data): its signature, its
// file directory (big-endian fields) and a file's bytes, read one port access each.
#include "FwCfg.h"

#include "Library/IoLib.h"

namespace {

constexpr UINTN kSelectorPort = 0x510;
constexpr UINTN kDataPort = 0x511;
constexpr UINT16 kSignatureKey = 0x0000;
constexpr UINT16 kFileDirectoryKey = 0x0019;
constexpr UINTN kFileNameSize = 56;

// Each port read moves the device on by one byte within the selected item, so successive calls
// continue where the last one stopped.
VOID Read(VOID *Buffer, UINTN Size) {
  UINT8 *Byte = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Size; Index++) {
    Byte[Index] = IoRead8(kDataPort);
  }
}

UINT32 ReadBigEndian32() {
  UINT8 Bytes[4];
  Read(Bytes, sizeof(Bytes));
  // Most significant byte first: 00 00 01 2C gives 0x12C, 300. The casts keep the shift by 24 out
  // of a signed int.
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

UINT16 ReadBigEndian16() {
  UINT8 Bytes[2];
  Read(Bytes, sizeof(Bytes));
  return (UINT16)(((UINT16)Bytes[0] << 8) | Bytes[1]);
}

}  // namespace

BOOLEAN FindFwCfgFile(CONST CHAR8 *Name, UINT16 *Key, UINT32 *Size) {
  IoWrite16(kSelectorPort, kSignatureKey);
  CHAR8 Signature[4];
  Read(Signature, sizeof(Signature));
  if (Signature[0] != 'Q' || Signature[1] != 'E' || Signature[2] != 'M' || Signature[3] != 'U') {
    return FALSE;
  }
  // Selecting a key also rewinds to the item's start, so the count is read first.
  IoWrite16(kSelectorPort, kFileDirectoryKey);
  UINT32 Count = ReadBigEndian32();
  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    // An entry is read whole (4 + 2 + 2 + 56 bytes) even when it won't match, or the next one
    // would start misaligned.
    UINT32 FileSize = ReadBigEndian32();
    UINT16 Select = ReadBigEndian16();
    (VOID) ReadBigEndian16();
    CHAR8 FileName[kFileNameSize];
    Read(FileName, sizeof(FileName));
    UINTN Index = 0;
    while (Index < kFileNameSize && Name[Index] != 0 && FileName[Index] == Name[Index]) {
      Index++;
    }
    // Both names must end together: "opt/a" against "opt/ab" stops at 5, where FileName still
    // holds 'b'.
    if (Index < kFileNameSize && Name[Index] == 0 && FileName[Index] == 0) {
      *Key = Select;
      *Size = FileSize;
      return TRUE;
    }
  }
  return FALSE;
}

VOID ReadFwCfgFile(UINT16 Key, VOID *Buffer, UINT32 Size) {
  IoWrite16(kSelectorPort, Key);
  Read(Buffer, Size);
}
