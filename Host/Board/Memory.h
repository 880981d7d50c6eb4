// Board memory: identity-mapped host memory, the UEFI memory map over it and the pool.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Uefi.h"

namespace reservemem {

// The firmware's own region: system tables, protocol interfaces, the HOB list, the pool
// and loaded images live here. It is always present and marked as boot-services data.
constexpr uint64_t kFirmwareRegionBase = 0x70000000;
constexpr uint64_t kFirmwareRegionSize = 0x08000000;
// Memory ranges of a scenario must lie below the firmware region (and so below 2 GiB,
// which keeps them clear of the sanitizers' shadow memory).
constexpr uint64_t kBoardMemoryLimit = kFirmwareRegionBase;

// Host memory mapped at fixed addresses; pages are only backed once touched.
class PhysicalMemory {
 public:
  PhysicalMemory() = default;
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  // Maps [Base, Base + Size) (page-aligned). Throws BoardError if the range is taken.
  void Map(uint64_t Base, uint64_t Size);
  bool Contains(uint64_t Address, uint64_t Size) const;
  uint8_t *At(uint64_t Address) const { return reinterpret_cast<uint8_t *>(Address); }
  struct Range {
    uint64_t Base;
    uint64_t Size;
  };
  const std::vector<Range> &Ranges() const { return mRanges; }

 private:
  std::vector<Range> mRanges;
};

struct MemoryRange {
  uint64_t Base = 0;
  uint64_t Pages = 0;
  EFI_MEMORY_TYPE Type = EfiConventionalMemory;
  bool Image = false;  // allocated by the image (AllocatePages), as opposed to present at boot
};

const char *MemoryTypeName(EFI_MEMORY_TYPE Type);

class MemoryMap {
 public:
  // Adds a range present at boot. Ranges may not overlap.
  void Add(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, uint64_t Pages, uint64_t *Address,
                           bool ByImage);
  EFI_STATUS FreePages(uint64_t Address, uint64_t Pages);
  // Sorted by base; free ranges are EfiConventionalMemory.
  const std::vector<MemoryRange> &Ranges() const { return mRanges; }
  // What the image allocated and still holds.
  std::vector<MemoryRange> ImageAllocations() const;

 private:
  void Split(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type, bool ByImage);
  void Coalesce();
  std::vector<MemoryRange> mRanges;
};

// Pool memory in the firmware region, each buffer tracked with its owner.
class PoolAllocator {
 public:
  void Attach(uint64_t Base, uint64_t Size);
  void *Allocate(uint64_t Size, const std::string &Owner);
  // False for a pointer that is not a live pool buffer.
  bool Free(void *Buffer);
  bool IsBuffer(const void *Buffer) const { return mLive.count(reinterpret_cast<uint64_t>(Buffer)) != 0; }
  uint64_t Outstanding(const std::string &Owner) const;
  uint64_t Allocations(const std::string &Owner) const;

 private:
  struct Block {
    uint64_t Size;
    std::string Owner;
  };
  uint64_t mBase = 0;
  uint64_t mSize = 0;
  std::map<uint64_t, uint64_t> mFree;  // base -> size
  std::map<uint64_t, Block> mLive;
  std::map<std::string, uint64_t> mCount;
};

}  // namespace reservemem
