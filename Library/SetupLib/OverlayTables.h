// The overlay's constant tables: the static defaults each namespace always receives and
// the map from BIOS attribute values to option bytes.
#pragma once

#include "Library/SetupLib.h"

// The static defaults of one namespace.
typedef struct {
  EFI_GUID *Guid;
  CONST STATIC_DEFAULT *Records;
  UINTN Count;
} STATIC_DEFAULT_TABLE_ENTRY;

// Writes the first Size bytes of Value at Offset when the attribute holds ValueName. A
// NULL AttributeName means the attribute of the entry before.
typedef struct {
  CONST CHAR16 *AttributeName;
  CONST CHAR16 *ValueName;
  UINTN Offset;
  UINTN Size;
  UINT64 Value;
} ATTRIBUTE_MAP_ENTRY;
static_assert(sizeof(ATTRIBUTE_MAP_ENTRY) == 40, "ATTRIBUTE_MAP_ENTRY layout");

// The attribute map of one namespace.
typedef struct {
  EFI_GUID *Guid;
  CONST ATTRIBUTE_MAP_ENTRY *Entries;
  UINTN Count;
} NAMESPACE_ATTRIBUTE_MAP_ENTRY;

#define STATIC_DEFAULT_NAMESPACE_COUNT 7
#define ATTRIBUTE_MAP_NAMESPACE_COUNT 10

// The Setup default that follows the CorrEccSmi attribute.
#define CORR_ECC_SMI_DEFAULT_OFFSET 175

extern "C" {

extern CONST STATIC_DEFAULT_TABLE_ENTRY StaticDefaultTable[STATIC_DEFAULT_NAMESPACE_COUNT];
extern CONST NAMESPACE_ATTRIBUTE_MAP_ENTRY NamespaceAttributeMap[ATTRIBUTE_MAP_NAMESPACE_COUNT];

// The live copy of the CorrEccSmi default, the one record a rule changes at run time; the
// static-defaults pass writes it in place of the table's record.
extern STATIC_DEFAULT mCorrEccSmiDefault;

}  // extern "C"
