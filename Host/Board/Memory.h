// Board memory: identity-mapped host memory, the UEFI memory map over it and the pool.
#pragma once

#include "Board/Module.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Board/BoardConfig.h"
#include "Uefi.h"

namespace reservemem {

// The firmware's own region: system tables, protocol interfaces, the HOB list, the pool
// and loaded images live here. It is carved out of the RAM that covers it and marked as
// boot-services data.
constexpr uint64_t kFirmwareRegionBase = 0x70000000;
constexpr uint64_t kFirmwareRegionSize = 0x08000000;
// Inside it: firmware objects from its base; a slot for an image the board model loads
// itself (an emulated image's sections and stack), which boards never allocate from, so
// the image can stay in place from boot to boot; then the pool.
constexpr uint64_t kFirmwareObjectsSize = 0x01000000;
constexpr uint64_t kImageSlotBase = kFirmwareRegionBase + kFirmwareObjectsSize;
constexpr uint64_t kImageSlotSize = 0x01000000;
constexpr uint64_t kPoolBase = kImageSlotBase + kImageSlotSize;
// Host memory can back board pages from here up to the end of the firmware region: below
// 2 GiB, which keeps them clear of the sanitizers' shadow memory and lets an emulator map
// the same bytes at the same addresses.
constexpr uint64_t kBackableBase = 0x10000;
constexpr uint64_t kBackableLimit = kFirmwareRegionBase;

// Host memory at fixed addresses, mapped once per process and lent to one board at a time.
// Nothing is usable until the board backs it: the firmware region always, other pages as
// the firmware hands them out (host code faults on pages never handed out in this
// process). What a board backed is zeroed again when it lets go, so every board starts
// from memory as fresh as a new mapping.
class PhysicalMemory {
 public:
  struct Range {
    uint64_t Base;
    uint64_t Size;
  };
  // Told when pages become usable and when they stop being so (an emulator mirrors them).
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void Backed(const Range &R) = 0;
    virtual void Released(const Range &R) = 0;
  };

  // Takes the process's arena (mapping it the first time); throws BoardError while another
  // board holds it. The firmware region is backed from the start.
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  // Whether host memory can back [Base, Base + Size): page-aligned, below kBackableLimit.
  static bool Backable(uint64_t Base, uint64_t Size);
  // Makes [Base, Base + Size) usable, zero-filled. Throws BoardError if it is not Backable.
  void Back(uint64_t Base, uint64_t Size);
  // Makes a range Back() gave unusable again; other ranges are left alone.
  void Release(uint64_t Base, uint64_t Size);
  // Zero-fills [Base, Base + Size) of the firmware region (what the pool used).
  void ZeroFirmware(uint64_t Base, uint64_t Size);
  bool Contains(uint64_t Address, uint64_t Size) const;
  uint8_t *At(uint64_t Address) const { return reinterpret_cast<uint8_t *>(Address); }
  // What is usable now: the firmware region first, then pages in the order backed.
  const std::vector<Range> &Ranges() const { return mRanges; }
  void SetListener(Listener *L) { mListener = L; }

 private:
  std::vector<Range> mRanges;
  Listener *mListener = nullptr;
};

struct MemoryRange {
  uint64_t Base = 0;
  uint64_t Pages = 0;
  EFI_MEMORY_TYPE Type = EfiConventionalMemory;
  bool Image = false;  // allocated by the image (AllocatePages), as opposed to present at boot
  // The address of the range's last byte (Pages is never 0): a range may end at 2^64.
  uint64_t Last() const { return Base + Pages * EFI_PAGE_SIZE - 1; }
};

const char *MemoryTypeName(EFI_MEMORY_TYPE Type);
// Whether Pages pages from Base end at or below the top of the 64-bit space (2^64).
bool EndsBelowTop(uint64_t Base, uint64_t Pages);

class MemoryMap {
 public:
  // The map a board starts from: Ranges (present at boot, in any order; ranges of no pages
  // are left out) sorted once, the firmware region carved out of the free RAM under it,
  // and allocations other than AllocateAddress kept to the pages host memory can back.
  // Throws BoardError naming two ranges that overlap by their places in Ranges
  // ("memory[3]"), or where free RAM under the firmware region stops.
  static MemoryMap AtBoot(const std::vector<MemoryRangeConfig> &Ranges);

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, uint64_t Pages, uint64_t *Address,
                           bool ByImage);
  EFI_STATUS FreePages(uint64_t Address, uint64_t Pages);
  // Sorted by base; free ranges are EfiConventionalMemory.
  const std::vector<MemoryRange> &Ranges() const { return mRanges; }
  // What the image allocated and still holds.
  std::vector<MemoryRange> ImageAllocations() const;

 private:
  // The first address from Base to Last that is not free RAM, or nothing.
  std::optional<uint64_t> FirstNotFree(uint64_t Base, uint64_t Last) const;
  void Split(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type, bool ByImage);
  void Coalesce();
  std::vector<MemoryRange> mRanges;
  // AllocateAnyPages and AllocateMaxAddress hand out only pages in [mBackingLow,
  // mBackingHigh); AllocateAddress may take any free range.
  uint64_t mBackingLow = 0;
  uint64_t mBackingHigh = UINT64_MAX;
};

// Pool memory in the firmware region, each buffer tracked with its owner.
class PoolAllocator {
 public:
  void Attach(uint64_t Base, uint64_t Size);
  void *Allocate(uint64_t Size, const std::string &Owner);
  // False for a pointer that is not a live pool buffer.
  bool Free(void *Buffer);
  bool IsBuffer(const void *Buffer) const { return mLive.count(reinterpret_cast<uint64_t>(Buffer)) != 0; }
  // The end of the highest byte ever handed out: what a board must zero when it goes.
  uint64_t HighWater() const { return mHighWater; }
  uint64_t Base() const { return mBase; }
  uint64_t Outstanding(const std::string &Owner) const;
  uint64_t Allocations(const std::string &Owner) const;

 private:
  struct Block {
    uint64_t Size;
    std::string Owner;
  };
  uint64_t mBase = 0;
  uint64_t mSize = 0;
  uint64_t mHighWater = 0;
  std::map<uint64_t, uint64_t> mFree;  // base -> size
  std::map<uint64_t, Block> mLive;
  std::map<std::string, uint64_t> mCount;
};

// The memory module: the memory map a board starts from.
extern const BoardModule kMemoryModule;

}  // namespace reservemem
