// The DXE services table as PI defines it. The driver only keeps its address.
#pragma once

#include "Uefi/UefiTables.h"

// Stored little-endian, the low byte 0x44 ('D') comes first, so the text reads forwards in memory.
#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL  // "DXE_SERV"

typedef struct {
  EFI_TABLE_HEADER Hdr;
  // This and the following slots are placeholders that hold each service's position; their order
  // must stay as PI lays it out, or later members would shift.
  EFI_UNUSED_SERVICE AddMemorySpace;
  EFI_UNUSED_SERVICE AllocateMemorySpace;
  EFI_UNUSED_SERVICE FreeMemorySpace;
  EFI_UNUSED_SERVICE RemoveMemorySpace;
  EFI_UNUSED_SERVICE GetMemorySpaceDescriptor;
  EFI_UNUSED_SERVICE SetMemorySpaceAttributes;
  EFI_UNUSED_SERVICE GetMemorySpaceMap;
  EFI_UNUSED_SERVICE AddIoSpace;
  EFI_UNUSED_SERVICE AllocateIoSpace;
  EFI_UNUSED_SERVICE FreeIoSpace;
  EFI_UNUSED_SERVICE RemoveIoSpace;
  EFI_UNUSED_SERVICE GetIoSpaceDescriptor;
  EFI_UNUSED_SERVICE GetIoSpaceMap;
  EFI_UNUSED_SERVICE Dispatch;
  EFI_UNUSED_SERVICE Schedule;
  EFI_UNUSED_SERVICE Trust;
  EFI_UNUSED_SERVICE ProcessFirmwareVolume;
  EFI_UNUSED_SERVICE SetMemorySpaceCapabilities;
} DXE_SERVICES;
// A 24-byte header plus 18 pointers of 8 bytes: 24 + 144 = 168. A dropped or added slot fails the
// build here.
static_assert(sizeof(DXE_SERVICES) == 168, "DXE services table layout");

typedef DXE_SERVICES EFI_DXE_SERVICES;
