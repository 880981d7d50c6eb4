// What the driver needs of the silicon kit: three start-up constructors and the two
// queries the overlay asks (HBM presence, IIO stacks per socket).
#pragma once

#include "Uefi.h"

// clang-format off
#define KTI_HOST_DATA_PROTOCOL_GUID {0x76c8dfce, 0x9908, 0x4fc2, {0x98, 0x2f, 0x6c, 0x03, 0x02, 0xdc, 0x2f, 0x6c}}
#define SYSTEM_INFO_PROTOCOL_GUID {0x83e72b1e, 0x6842, 0x407c, {0x96, 0xc3, 0x6b, 0xde, 0xe8, 0x25, 0x50, 0x34}}
#define KTI_HOST_DATA_HOB0_GUID {0x3c1526ff, 0xd33e, 0x4ba8, {0x97, 0x0d, 0x4b, 0x9f, 0x28, 0x92, 0x50, 0xa5}}
#define KTI_HOST_DATA_HOB1_GUID {0x7080648f, 0x430e, 0x430c, {0xbc, 0x7a, 0x66, 0x25, 0xd4, 0x58, 0x3b, 0x74}}
#define KTI_HOST_DATA_HOB2_GUID {0xac45d3d6, 0xa36e, 0x43a6, {0xad, 0x17, 0x0a, 0x45, 0xbb, 0x47, 0xbe, 0xd6}}
#define SYSHOST_POINTER_TABLE_HOB_GUID {0xa6a8d25b, 0xfab2, 0x411a, {0x98, 0x77, 0xfe, 0x9f, 0xe4, 0x07, 0xc7, 0xba}}
// clang-format on

// Host data: three blocks back to back, selected by KtiHostType 0, 1 and 2.
#define KTI_HOST_DATA_BLOCK0_SIZE 589
#define KTI_HOST_DATA_BLOCK1_SIZE 9178
#define KTI_HOST_DATA_BLOCK2_SIZE 702
#define KTI_HOST_DATA_BLOCK1_OFFSET 589
#define KTI_HOST_DATA_BLOCK2_OFFSET 9767
#define KTI_HOST_DATA_PAGES 3
// Byte of host-data block 1 that tells whether the processors carry HBM.
#define KTI_HOST_DATA_HBM_PRESENT_OFFSET 9156

// CPU types, from CPUID leaf 1.
#define CPU_TYPE_SPR 6
#define CPU_TYPE_GNR 8
#define CPU_TYPE_SRF 9
#define CPU_TYPE_GNR_D 10
#define CPU_TYPE_SPR_HBM 11
#define CPU_TYPE_CWF 12
#define CPU_REVISION_ANY 0x1FF

// The static pointer table handed over in its GUID HOB; it points at the kit's record of
// the running CPU's type and revision.
#define SYSHOST_POINTER_TABLE_SIGNATURE 0x54504853  // "SHPT"
typedef struct {
  UINT32 CpuType;
  UINT32 CpuStepping;
  UINT32 Valid;
  UINT32 Reserved;
} CPU_AND_REVISION_RECORD;

typedef struct {
  UINT32 Signature;
  UINT32 Reserved;
  UINT64 CpuAndRevisionRecord;  // physical address of a CPU_AND_REVISION_RECORD
} SYSHOST_POINTER_TABLE;
static_assert(sizeof(SYSHOST_POINTER_TABLE) == 16, "SYSHOST_POINTER_TABLE layout");

extern "C" {

EFI_STATUS EFIAPI UpiHostDataLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI SystemInfoLibDxeConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
RETURN_STATUS EFIAPI SysHostPointerLibConstructor(VOID);

// Nonzero when the processors carry HBM; 0 without host data.
UINT8 EFIAPI IsHbmPresent(VOID);
// IIO stacks per socket of the running CPU type; 0 (after an assertion) for an unknown type.
UINT8 EFIAPI GetIioStackCount(VOID);
BOOLEAN EFIAPI IsCpuAndRevision(UINT8 CpuType, UINT16 Revision);

extern EFI_GUID gKtiHostDataProtocolGuid;
extern EFI_GUID gSystemInfoProtocolGuid;

}  // extern "C"
