// What the board fixture's parts share: the firmware's tables, the accepted board blob,
// and the lines it writes to QEMU's debug console.
#pragma once

#include "BoardBlob.h"
#include "Uefi.h"

// The firmware's tables, as the fixture's entry point was given them.
extern EFI_SYSTEM_TABLE *mFixtureSystemTable;
extern EFI_BOOT_SERVICES *mFixtureBootServices;
extern EFI_RUNTIME_SERVICES *mFixtureRuntimeServices;

// The accepted blob, kept in pool for the rest of the boot.
extern CONST BOARD_BLOB_HEADER *mBoardBlob;

// A section's first byte (NULL when the section is empty).
CONST UINT8 *BlobSection(BOARD_BLOB_SECTION_INDEX Index, UINT32 *Size);

// One line on QEMU's debug console (port 0x402), built piece by piece and sent by End().
class ReportLine {
 public:
  explicit ReportLine(CONST CHAR8 *Key);
  ReportLine &Text(CONST CHAR8 *Text);
  ReportLine &Hex(UINT64 Value);                                      // " 0x1f"
  ReportLine &Word(CONST CHAR8 *Key, UINT64 Value);                   // " key 0x1f"
  ReportLine &Bytes(CONST CHAR8 *Key, CONST VOID *Data, UINTN Size);  // " key 0a0b" (" key -" when empty)
  ReportLine &Guid(CONST CHAR8 *Key, CONST EFI_GUID &Value);
  ReportLine &Name(CONST CHAR8 *Key, CONST CHAR16 *Value);  // UCS-2 as ASCII, '?' beyond it
  VOID End();

 private:
  VOID Put(CHAR8 Character);
  VOID Flush();
  CHAR8 mBuffer[256];
  UINTN mUsed = 0;
};

// Writes Text to COM1 as well, for a person watching the console.
VOID ConsoleMessage(CONST CHAR8 *Text);

// The board's other drivers, as protocols on handles of their own; the PCD protocol's
// members answer the board's token spaces. Returns FALSE (after reporting why) on failure.
BOOLEAN InstallBoardProtocols();
BOOLEAN TakeOverPcdProtocol();

// Wraps the boot and runtime services that the report needs; from then on the next image
// started is the driver under test, and its return writes the report.
VOID WatchTheDriver();

BOOLEAN SameGuid(CONST EFI_GUID &Left, CONST EFI_GUID &Right);
// A UCS-2 name against one of the board's ASCII names of AsciiLength characters: equal
// only when the UCS-2 name ends right there.
BOOLEAN NameIs(CONST CHAR16 *Name, CONST CHAR8 *Ascii, UINTN AsciiLength);
VOID FixTableCrc(EFI_TABLE_HEADER *Header);
