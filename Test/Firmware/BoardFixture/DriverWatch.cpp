// What the fixture sees of the driver under test: the next image the firmware starts. Its
// page allocations (the calls made from inside its image), its calls naming
// ReserveMemFlag, and once its entry point has returned, its status, the memory map over
// what it reserved, the variable as the firmware stores it, the debug-mask protocol and
// the driver's SetupCache, all as report lines on the debug console. A driver whose entry
// fails is unloaded by the firmware before StartImage returns (and its pages scrubbed), so
// SetupCache is then taken at its destructor's uninstall call, the last thing it does.
#include "BoardFixture.h"
#include "Library/BaseMemoryLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/LoadedImage.h"

namespace {

constexpr EFI_GUID kReserveMemFlagGuid = {0xb87aa73f, 0xdcb3, 0x4533, {0x83, 0x98, 0x6c, 0x12, 0x84, 0x27, 0x28, 0x40}};
// sizeof counts the terminator, so it is 15 for these 14 characters. IsReserveMemFlag subtracts
// it, while ReportAfterEntry keeps it to copy a terminated name.
constexpr CHAR8 kReserveMemFlagName[] = "ReserveMemFlag";
// Allocations kept for the memory-map check after the entry point.
constexpr UINTN kMaxAllocations = 32;

// The firmware's own services, saved by WatchTheDriver. The wrappers call through these, since the
// table entries now lead back to the wrappers.
EFI_IMAGE_START mFirmwareStartImage = nullptr;
EFI_ALLOCATE_PAGES mFirmwareAllocatePages = nullptr;
EFI_FREE_PAGES mFirmwareFreePages = nullptr;
EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES mFirmwareUninstallMultiple = nullptr;
EFI_GET_VARIABLE mFirmwareGetVariable = nullptr;
EFI_SET_VARIABLE mFirmwareSetVariable = nullptr;

// Set at the first image start and never cleared, so one image alone is watched. mDriverRunning is
// TRUE just while that image's entry point runs.
BOOLEAN mDriverSeen = FALSE;
BOOLEAN mDriverRunning = FALSE;
UINT64 mImageBase = 0;
UINT64 mImageSize = 0;
// Allocated before the driver starts, so that the uninstall wrapper can fill it without
// allocating. mCacheCopied says whether it holds a copy.
UINT8 *mCacheCopy = nullptr;
BOOLEAN mCacheCopied = FALSE;
// Pairs of protocol GUID and interface that one uninstall call forwards.
constexpr UINTN kMaxUninstallPairs = 4;

struct Allocation {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Pages;
};
// The first mAllocationCount elements are in use, in no fixed order, because a free moves the last
// one into the gap.
Allocation mAllocations[kMaxAllocations];
UINTN mAllocationCount = 0;

// Checking the lower bound first keeps the subtraction from wrapping, and no end address is
// computed that could overflow. With base 0x100000 and size 0x2000, 0x101fff is inside and
// 0x102000 is not. If the image's range could not be read, the size is 0 and nothing matches.
BOOLEAN FromDriver(VOID *ReturnAddress) {
  UINT64 Address = (UINT64)(UINTN)ReturnAddress;
  return mDriverRunning && Address >= mImageBase && Address - mImageBase < mImageSize;
}

BOOLEAN IsReserveMemFlag(CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  return Name != nullptr && Guid != nullptr && SameGuid(*Guid, kReserveMemFlagGuid) &&
         NameIs(Name, kReserveMemFlagName, sizeof(kReserveMemFlagName) - 1);
}

EFI_STATUS EFIAPI WatchedAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS *Memory) {
  // Has to be taken in the wrapper itself: inside a helper, level 0 would be the address in this
  // wrapper and not the one in the caller.
  VOID *Caller = __builtin_return_address(0);
  // Memory is both input and output, so the requested address is saved before the firmware
  // overwrites it.
  EFI_PHYSICAL_ADDRESS Asked = Memory != nullptr ? *Memory : 0;
  EFI_STATUS Status = mFirmwareAllocatePages(Type, MemoryType, Pages, Memory);
  if (FromDriver(Caller)) {
    EFI_PHYSICAL_ADDRESS Result = Memory != nullptr ? *Memory : 0;
    ReportLine("allocate")
        .Word("type", Type)
        .Word("memory", MemoryType)
        .Word("pages", Pages)
        .Word("address", Asked)
        .Word("result", EFI_ERROR(Status) ? 0 : Result)
        .Word("status", Status)
        .End();
    // Once the table is full, further allocations are still reported above but get no memory-map
    // line later.
    if (!EFI_ERROR(Status) && mAllocationCount < kMaxAllocations) {
      mAllocations[mAllocationCount++] = {Result, Pages};
    }
  }
  return Status;
}

EFI_STATUS EFIAPI WatchedFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  VOID *Caller = __builtin_return_address(0);
  EFI_STATUS Status = mFirmwareFreePages(Memory, Pages);
  if (FromDriver(Caller)) {
    ReportLine("free").Word("address", Memory).Word("pages", Pages).Word("status", Status).End();
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < mAllocationCount; Index++) {
      if (mAllocations[Index].Base == Memory) {
        // The last element fills the gap. The loop ends right after, as a base address is held
        // once at most.
        mAllocations[Index] = mAllocations[--mAllocationCount];
        break;
      }
    }
  }
  return Status;
}

// Returns null when the blob names no cache or when it would reach past the image's end. The sum
// is done in 64 bits so that it cannot wrap around and pass the check. Before an image is watched
// mImageSize is 0, which also gives null.
CONST UINT8 *LiveSetupCache() {
  if (mBoardBlob->SetupCacheSize == 0 || mBoardBlob->SetupCacheRva + (UINT64)mBoardBlob->SetupCacheSize > mImageSize) {
    return nullptr;
  }
  return (CONST UINT8 *)(UINTN)(mImageBase + mBoardBlob->SetupCacheRva);
}

// A variable argument list cannot be passed on as it is, so the pairs are collected and the
// firmware's function is called again with the same number of them.
EFI_STATUS EFIAPI WatchedUninstallMultiple(EFI_HANDLE Handle, ...) {
  VOID *Caller = __builtin_return_address(0);
  VOID *Pairs[2 * kMaxUninstallPairs];
  UINTN Count = 0;
  VA_LIST Marker;
  VA_START(Marker, Handle);
  while (Count < 2 * kMaxUninstallPairs) {
    VOID *Guid = VA_ARG(Marker, VOID *);
    if (Guid == nullptr) {
      break;
    }
    Pairs[Count++] = Guid;
    // The list ends at a null in GUID position. A null interface is ordinary data here and is
    // passed on with its GUID.
    Pairs[Count++] = VA_ARG(Marker, VOID *);
  }
  VA_END(Marker);
  CONST UINT8 *Cache = LiveSetupCache();
  // Copied before the call is forwarded, while the image is certainly still loaded. Every such
  // call from the driver overwrites the copy, so the last one is what gets reported.
  if (FromDriver(Caller) && Cache != nullptr && mCacheCopy != nullptr) {
    CopyMem(mCacheCopy, Cache, mBoardBlob->SetupCacheSize);
    mCacheCopied = TRUE;
  }
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES Uninstall = mFirmwareUninstallMultiple;
  // Count grows by two at a time, so it is even and Count / 2 runs from 0 to 4; default is the
  // case of four pairs.
  switch (Count / 2) {
    case 0: return Uninstall(Handle, nullptr);
    case 1: return Uninstall(Handle, Pairs[0], Pairs[1], nullptr);
    case 2: return Uninstall(Handle, Pairs[0], Pairs[1], Pairs[2], Pairs[3], nullptr);
    case 3: return Uninstall(Handle, Pairs[0], Pairs[1], Pairs[2], Pairs[3], Pairs[4], Pairs[5], nullptr);
    default:
      return Uninstall(Handle, Pairs[0], Pairs[1], Pairs[2], Pairs[3], Pairs[4], Pairs[5], Pairs[6], Pairs[7], nullptr);
  }
}

// The variable services stay the firmware's: only calls naming ReserveMemFlag are noted.
EFI_STATUS EFIAPI WatchedGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  EFI_STATUS Status = mFirmwareGetVariable(Name, Guid, Attributes, DataSize, Data);
  // This tests the time of the call and not the caller's address, so a call naming the flag from
  // any code counts while the entry point runs.
  if (mDriverRunning && IsReserveMemFlag(Name, Guid)) {
    ReportLine("flag-get").Word("status", Status).End();
  }
  return Status;
}

EFI_STATUS EFIAPI WatchedSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  EFI_STATUS Status = mFirmwareSetVariable(Name, Guid, Attributes, DataSize, Data);
  if (mDriverRunning && IsReserveMemFlag(Name, Guid)) {
    ReportLine("flag-set")
        .Word("attributes", Attributes)
        .Bytes("data", Data, Data != nullptr && DataSize <= 64 ? DataSize : 0)
        .Word("status", Status)
        .End();
  }
  return Status;
}

// The memory map's type over each range the driver still holds, and whether one
// descriptor covers all of it.
VOID ReportMemoryMap() {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // With a size of 0 this call fails by design and delivers the needed size and the descriptor
  // size.
  mFixtureBootServices->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // The AllocatePool below can itself split memory ranges, so there is room for eight more
  // descriptors than were just counted.
  Size += 8 * DescriptorSize;
  UINT8 *Map = nullptr;
  if (EFI_ERROR(mFixtureBootServices->AllocatePool(EfiBootServicesData, Size, (VOID **)&Map))) {
    return;
  }
  if (!EFI_ERROR(
          mFixtureBootServices->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map, &Key, &DescriptorSize, &Version))) {
    for (UINTN Index = 0; Index < mAllocationCount; Index++) {
      UINT64 Base = mAllocations[Index].Base;
      UINT64 End = Base + mAllocations[Index].Pages * EFI_PAGE_SIZE;
      // Steps by the firmware's DescriptorSize, which may be larger than the structure; stepping
      // by sizeof would land inside descriptors.
      for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
        EFI_MEMORY_DESCRIPTOR *D = (EFI_MEMORY_DESCRIPTOR *)(Map + At);
        UINT64 DescriptorEnd = D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE;
        // The descriptor holding the first byte is reported. Two pages at 0x1000 end at 0x3000, so
        // a descriptor ending at 0x2000 gives covered 0, and one ending at 0x3000 gives 1.
        if (Base >= D->PhysicalStart && Base < DescriptorEnd) {
          ReportLine("map")
              .Word("base", Base)
              .Word("pages", mAllocations[Index].Pages)
              .Word("type", D->Type)
              .Word("covered", End <= DescriptorEnd ? 1 : 0)
              .End();
        }
      }
    }
  }
  mFixtureBootServices->FreePool(Map);
}

VOID ReportAfterEntry(EFI_STATUS Status) {
  ReportLine("status").Hex(Status).End();
  ReportMemoryMap();
  // A variable longer than 64 bytes makes the read fail, and the report then carries the status
  // alone.
  UINT8 Data[64];
  UINTN DataSize = sizeof(Data);
  UINT32 Attributes = 0;
  CHAR16 Name[sizeof(kReserveMemFlagName)];
  for (UINTN Index = 0; Index < sizeof(kReserveMemFlagName); Index++) {
    Name[Index] = (CHAR16)kReserveMemFlagName[Index];
  }
  EFI_GUID Guid = kReserveMemFlagGuid;
  EFI_STATUS Read = mFirmwareGetVariable(Name, &Guid, &Attributes, &DataSize, Data);
  if (EFI_ERROR(Read)) {
    ReportLine("flag").Word("status", Read).End();
  } else {
    ReportLine("flag").Word("status", Read).Word("attributes", Attributes).Bytes("data", Data, DataSize).End();
  }
  EFI_GUID DebugMask = EFI_DEBUG_MASK_PROTOCOL_GUID;
  VOID *Interface = nullptr;
  EFI_STATUS Located = mFixtureBootServices->LocateProtocol(&DebugMask, nullptr, &Interface);
  ReportLine("debug-mask-protocol").Hex(EFI_ERROR(Located) ? 0 : 1).End();
  // The driver's SetupCache, where its load address and the linker map put it.
  constexpr UINTN kChunk = 1024;
  // The copy takes precedence, because after a failed entry the live pages may no longer hold the
  // driver's data.
  CONST UINT8 *Cache = mCacheCopied ? mCacheCopy : LiveSetupCache();
  ReportLine("setup-cache-from").Text(mCacheCopied ? " destructor" : " return").End();
  if (Cache != nullptr) {
    for (UINTN At = 0; At < mBoardBlob->SetupCacheSize; At += kChunk) {
      // The last piece is cut to what is left: 2500 bytes give lines at 0, 0x400 and 0x800 with
      // 1024, 1024 and 452 bytes.
      UINTN Length = mBoardBlob->SetupCacheSize - At < kChunk ? mBoardBlob->SetupCacheSize - At : kChunk;
      ReportLine("setup-cache").Hex(At).Bytes("data", Cache + At, Length).End();
    }
  }
  // Comes last, so its presence shows that the report was written to the end.
  ReportLine("end").End();
}

EFI_STATUS EFIAPI WatchedStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  if (mDriverSeen) {
    return mFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  }
  // Set before the image runs, so that images the driver itself starts go straight to the
  // firmware.
  mDriverSeen = TRUE;
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(mFixtureBootServices->HandleProtocol(ImageHandle, &LoadedImageGuid, (VOID **)&Loaded))) {
    mImageBase = (UINT64)(UINTN)Loaded->ImageBase;
    mImageSize = Loaded->ImageSize;
  }
  // Before the entry point runs, so that a runner sees it even when the image never returns.
  ReportLine("image").Word("base", mImageBase).Word("size", mImageSize).End();
  if (mBoardBlob->SetupCacheSize != 0) {
    mFixtureBootServices->AllocatePool(EfiBootServicesData, mBoardBlob->SetupCacheSize, (VOID **)&mCacheCopy);
  }
  mDriverRunning = TRUE;
  EFI_STATUS Status = mFirmwareStartImage(ImageHandle, ExitDataSize, ExitData);
  // Cleared before the report, so the fixture's own calls while reporting are not taken for the
  // driver's.
  mDriverRunning = FALSE;
  ReportAfterEntry(Status);
  return Status;
}

}  // namespace

// To be called once: a second call would save the wrappers as the firmware's services, and each
// would then call itself forever. All originals are saved before the first replacement.
VOID WatchTheDriver() {
  EFI_BOOT_SERVICES *Bs = mFixtureBootServices;
  EFI_RUNTIME_SERVICES *Rt = mFixtureRuntimeServices;
  mFirmwareStartImage = Bs->StartImage;
  mFirmwareAllocatePages = Bs->AllocatePages;
  mFirmwareFreePages = Bs->FreePages;
  mFirmwareUninstallMultiple = Bs->UninstallMultipleProtocolInterfaces;
  mFirmwareGetVariable = Rt->GetVariable;
  mFirmwareSetVariable = Rt->SetVariable;
  Bs->StartImage = WatchedStartImage;
  Bs->AllocatePages = WatchedAllocatePages;
  Bs->FreePages = WatchedFreePages;
  Bs->UninstallMultipleProtocolInterfaces = WatchedUninstallMultiple;
  Rt->GetVariable = WatchedGetVariable;
  Rt->SetVariable = WatchedSetVariable;
  // Later images check the tables' CRCs.
  FixTableCrc(&Bs->Hdr);
  FixTableCrc(&Rt->Hdr);
}
