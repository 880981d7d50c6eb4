// The board blob: a scenario's board in the compact binary form that the firmware test
// fixture reads from QEMU's fw_cfg file, written by ovmf-board from the scenario file.
// Little-endian, every section and record 8-byte aligned; shared by the freestanding
// fixture and the host writer, so it holds layouts only.
#pragma once

#include "Library/SetupLib.h"
#include "Uefi.h"

#define BOARD_BLOB_FW_CFG_NAME "opt/reservemem/board"
#define BOARD_BLOB_SIGNATURE 0x424F425244524F42ULL  // "BORDRBOB"
// Changes whenever a layout below changes; the fixture refuses any other.
#define BOARD_BLOB_VERSION 1
// The fixture keeps the blob in pool: anything larger is damaged.
#define BOARD_BLOB_MAX_SIZE 0x100000
#define BOARD_BLOB_NO_OFFSET 0xFFFFFFFFu

typedef struct {
  UINT32 Offset;  // from the blob's first byte
  UINT32 Size;    // bytes
} BOARD_BLOB_SECTION;

typedef enum : UINT32 {
  BoardBlobGuidHobs,               // complete GUID HOBs back to back, inserted before the end HOB
  BoardBlobCmos,                   // BOARD_BLOB_CMOS_BYTE[]
  BoardBlobVariables,              // BOARD_BLOB_VARIABLE records: stored before the first boot
  BoardBlobPrimaryAttributes,      // BOARD_BLOB_ATTRIBUTE records
  BoardBlobSecondaryAttributes,    // BOARD_BLOB_ATTRIBUTE records
  BoardBlobPcds,                   // BOARD_BLOB_PCD[]
  BoardBlobPcdTokenSpaces,         // EFI_GUID[]: the token spaces the fixture answers itself
  BoardBlobStaticOverrides,        // BOARD_BLOB_OVERRIDE_NAMESPACE records
  BoardBlobHostDataProtocolBlock,  // the silicon kit's host data, when another driver published it
  BoardBlobTakenRanges,            // BOARD_BLOB_RANGE[]: in use on the board, taken before the driver runs
  BoardBlobSectionCount
} BOARD_BLOB_SECTION_INDEX;

// Services bits: which of the board's protocols exist.
#define BOARD_BLOB_PRIMARY_ATTRIBUTES 0x01
#define BOARD_BLOB_SECONDARY_ATTRIBUTES 0x02
#define BOARD_BLOB_PLATFORM_ID 0x04
#define BOARD_BLOB_PLATFORM_ID_RECORD 0x08  // without it the protocol leaves the record pointer alone
#define BOARD_BLOB_STATIC_OVERRIDES 0x10
#define BOARD_BLOB_SYSTEM_INFO 0x20
#define BOARD_BLOB_HOST_DATA_PROTOCOL 0x40

typedef struct {
  UINT64 Signature;
  UINT32 Version;
  UINT32 Size;   // the whole blob, header included: the fw_cfg file's size
  UINT32 Crc32;  // CRC-32 of the whole blob with this field zero
  UINT32 Boot;   // which boot of the scenario this is, from 0
  UINT32 Services;
  UINT16 PlatformId;
  UINT16 Reserved;
  UINT64 StaticOverrideStatus;
  // Where in the GUID HOB section the pointer table's 64-bit CPU-and-revision record
  // address lies (the fixture allocates the record), or BOARD_BLOB_NO_OFFSET.
  UINT32 CpuAndRevisionPointerOffset;
  UINT32 CpuAndRevisionRecordSize;
  // The driver's SetupCache, as an offset from its load address, read back after its entry.
  UINT32 SetupCacheRva;
  UINT32 SetupCacheSize;
  BOARD_BLOB_SECTION Sections[BoardBlobSectionCount];
} BOARD_BLOB_HEADER;
static_assert(sizeof(BOARD_BLOB_HEADER) == 56 + 8 * BoardBlobSectionCount, "BOARD_BLOB_HEADER layout");
static_assert(OFFSET_OF(BOARD_BLOB_HEADER, Crc32) == 16, "BOARD_BLOB_HEADER layout");

typedef struct {
  UINT8 Index;
  UINT8 Value;
} BOARD_BLOB_CMOS_BYTE;

// Followed by the CHAR16 name (NameSize bytes, its NUL included) and the data.
typedef struct {
  UINT32 RecordSize;
  UINT32 Attributes;
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID Guid;
} BOARD_BLOB_VARIABLE;
static_assert(sizeof(BOARD_BLOB_VARIABLE) == 32, "BOARD_BLOB_VARIABLE layout");

#define BOARD_BLOB_ATTRIBUTE_HAS_STATUS 0x01           // reads of it answer Status instead
#define BOARD_BLOB_ATTRIBUTE_HAS_REPORTED_LENGTH 0x02  // a faulty service reporting this length

// Followed by the ASCII name (NameLength bytes, no NUL) and the value's bytes.
typedef struct {
  UINT32 RecordSize;
  UINT16 NameLength;
  UINT16 ValueSize;
  UINT16 ReportedLength;
  UINT8 Flags;
  UINT8 Reserved[3];
  UINT64 Status;
} BOARD_BLOB_ATTRIBUTE;
static_assert(sizeof(BOARD_BLOB_ATTRIBUTE) == 24, "BOARD_BLOB_ATTRIBUTE layout");

typedef struct {
  EFI_GUID TokenSpace;
  UINT64 Token;
  UINT64 Value;
} BOARD_BLOB_PCD;
static_assert(sizeof(BOARD_BLOB_PCD) == 32, "BOARD_BLOB_PCD layout");

// A range the board's map has in use: the fixture allocates it, so that where the
// firmware had it free the driver finds it taken, as on the board.
typedef struct {
  UINT64 Base;
  UINT64 Pages;
  UINT32 MemoryType;
  UINT32 Reserved;
} BOARD_BLOB_RANGE;
static_assert(sizeof(BOARD_BLOB_RANGE) == 24, "BOARD_BLOB_RANGE layout");

// Followed by RecordCount STATIC_DEFAULT records.
typedef struct {
  EFI_GUID Namespace;
  UINT32 RecordCount;
  UINT32 Reserved;
} BOARD_BLOB_OVERRIDE_NAMESPACE;
static_assert(sizeof(BOARD_BLOB_OVERRIDE_NAMESPACE) == 24, "BOARD_BLOB_OVERRIDE_NAMESPACE layout");
