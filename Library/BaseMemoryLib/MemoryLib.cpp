// Copies and fills a word at a time between byte-wise heads and tails; CopyMem
// handles overlapping ranges. The stores go through volatile pointers so that the compiler
// cannot turn these loops back into calls to memcpy or memmove, which the shipping image
// implements with these functions.
#include "Library/BaseMemoryLib.h"

namespace {

// Words that may alias any object, since the buffers hold whatever their callers keep there.
// Stores are word-aligned; a source read may be unaligned, which x64 allows.
typedef UINT64 __attribute__((__may_alias__)) ALIASING_WORD;
typedef UINT64 __attribute__((__may_alias__, __aligned__(1))) UNALIGNED_WORD;
constexpr UINTN kWordSize = sizeof(UINT64);

bool WordAligned(CONST volatile VOID *Address) { return ((UINTN)Address & (kWordSize - 1)) == 0; }

}  // namespace

extern "C" {

VOID *EFIAPI CopyMem(VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  volatile UINT8 *Destination = (UINT8 *)DestinationBuffer;
  CONST UINT8 *Source = (CONST UINT8 *)SourceBuffer;
  if (Destination == Source || Length == 0) {
    return DestinationBuffer;
  }
  if (Destination < Source || Destination >= Source + Length) {
    // Forwards: each word is read whole before it is written, so a destination below an
    // overlapping source never overwrites bytes still to be read.
    UINTN Index = 0;
    for (; Index < Length && !WordAligned(Destination + Index); Index++) {
      Destination[Index] = Source[Index];
    }
    for (; Length - Index >= kWordSize; Index += kWordSize) {
      *(volatile ALIASING_WORD *)(Destination + Index) = *(CONST UNALIGNED_WORD *)(Source + Index);
    }
    for (; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
  } else {
    // Backwards, the mirror image: each word read whole before the one above it is written.
    UINTN Index = Length;
    for (; Index > 0 && !WordAligned(Destination + Index); Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
    for (; Index >= kWordSize; Index -= kWordSize) {
      *(volatile ALIASING_WORD *)(Destination + Index - kWordSize) =
          *(CONST UNALIGNED_WORD *)(Source + Index - kWordSize);
    }
    for (; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
  }
  return DestinationBuffer;
}

VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  volatile UINT8 *Bytes = (UINT8 *)Buffer;
  UINTN Index = 0;
  for (; Index < Length && !WordAligned(Bytes + Index); Index++) {
    Bytes[Index] = Value;
  }
  CONST UINT64 Word = Value * 0x0101010101010101ull;
  for (; Length - Index >= kWordSize; Index += kWordSize) {
    *(volatile ALIASING_WORD *)(Bytes + Index) = Word;
  }
  for (; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *EFIAPI ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN EFIAPI CompareMem(CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length) {
  CONST UINT8 *Left = (CONST UINT8 *)DestinationBuffer;
  CONST UINT8 *Right = (CONST UINT8 *)SourceBuffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

BOOLEAN EFIAPI CompareGuid(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

EFI_GUID *EFIAPI CopyGuid(EFI_GUID *DestinationGuid, CONST EFI_GUID *SourceGuid) {
  CopyMem(DestinationGuid, SourceGuid, sizeof(EFI_GUID));
  return DestinationGuid;
}

}  // extern "C"
