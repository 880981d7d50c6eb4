#include "Board/Memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Board/Board.h"

namespace reservemem {

PhysicalMemory::~PhysicalMemory() {
  for (const Range &R : mRanges) {
    munmap(reinterpret_cast<void *>(R.Base), R.Size);
  }
}

void PhysicalMemory::Map(uint64_t Base, uint64_t Size) {
  if (Size == 0) {
    return;
  }
  if ((Base & EFI_PAGE_MASK) != 0 || (Size & EFI_PAGE_MASK) != 0) {
    throw BoardError("memory range at " + std::to_string(Base) + " is not page-aligned");
  }
  // Identity mapping: the host address is the board's physical address.
  void *Address = mmap(reinterpret_cast<void *>(Base), Size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (Address == MAP_FAILED || reinterpret_cast<uint64_t>(Address) != Base) {
    if (Address != MAP_FAILED) {
      munmap(Address, Size);
    }
    char Text[160];
    std::snprintf(Text, sizeof(Text), "cannot map board memory at 0x%llx (0x%llx bytes): %s",
                  static_cast<unsigned long long>(Base), static_cast<unsigned long long>(Size),
                  std::strerror(errno));
    throw BoardError(Text);
  }
  mRanges.push_back({Base, Size});
}

bool PhysicalMemory::Contains(uint64_t Address, uint64_t Size) const {
  for (const Range &R : mRanges) {
    if (Address >= R.Base && Address - R.Base < R.Size && Size <= R.Size - (Address - R.Base)) {
      return true;
    }
  }
  return false;
}

const char *MemoryTypeName(EFI_MEMORY_TYPE Type) {
  static const char *const Names[] = {
      "EfiReservedMemoryType",      "EfiLoaderCode",         "EfiLoaderData",          "EfiBootServicesCode",
      "EfiBootServicesData",        "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",          "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",       "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",            "EfiPersistentMemory"};
  return static_cast<unsigned>(Type) < sizeof(Names) / sizeof(Names[0]) ? Names[Type] : "EfiUnknownMemoryType";
}

void MemoryMap::Add(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type) {
  for (const MemoryRange &R : mRanges) {
    if (Base < R.Base + R.Pages * EFI_PAGE_SIZE && R.Base < Base + Pages * EFI_PAGE_SIZE) {
      throw BoardError("memory ranges overlap");
    }
  }
  mRanges.push_back({Base, Pages, Type, false});
  std::sort(mRanges.begin(), mRanges.end(), [](const MemoryRange &A, const MemoryRange &B) { return A.Base < B.Base; });
}

void MemoryMap::Split(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type, bool ByImage) {
  uint64_t End = Base + Pages * EFI_PAGE_SIZE;
  std::vector<MemoryRange> Result;
  for (const MemoryRange &R : mRanges) {
    uint64_t REnd = R.Base + R.Pages * EFI_PAGE_SIZE;
    if (End <= R.Base || REnd <= Base) {
      Result.push_back(R);
      continue;
    }
    if (R.Base < Base) {
      Result.push_back({R.Base, (Base - R.Base) / EFI_PAGE_SIZE, R.Type, R.Image});
    }
    if (End < REnd) {
      Result.push_back({End, (REnd - End) / EFI_PAGE_SIZE, R.Type, R.Image});
    }
  }
  Result.push_back({Base, Pages, Type, ByImage});
  std::sort(Result.begin(), Result.end(), [](const MemoryRange &A, const MemoryRange &B) { return A.Base < B.Base; });
  mRanges = std::move(Result);
}

void MemoryMap::Coalesce() {
  std::vector<MemoryRange> Result;
  for (const MemoryRange &R : mRanges) {
    if (!Result.empty()) {
      MemoryRange &Last = Result.back();
      if (Last.Type == EfiConventionalMemory && R.Type == EfiConventionalMemory &&
          Last.Base + Last.Pages * EFI_PAGE_SIZE == R.Base) {
        Last.Pages += R.Pages;
        continue;
      }
    }
    Result.push_back(R);
  }
  mRanges = std::move(Result);
}

EFI_STATUS MemoryMap::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, uint64_t Pages,
                                    uint64_t *Address, bool ByImage) {
  if (Address == nullptr || static_cast<unsigned>(Type) >= MaxAllocateType) {
    return EFI_INVALID_PARAMETER;
  }
  // OEM and OS types (0x70000000 and up) are allowed, as the firmware allows them.
  if ((static_cast<uint32_t>(MemoryType) >= EfiMaxMemoryType && static_cast<uint32_t>(MemoryType) < 0x70000000u) ||
      MemoryType == EfiConventionalMemory || MemoryType == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages == 0 || Pages > (UINT64_MAX >> EFI_PAGE_SHIFT)) {
    return Pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  uint64_t Size = Pages * EFI_PAGE_SIZE;

  if (Type == AllocateAddress) {
    uint64_t Base = *Address;
    if ((Base & EFI_PAGE_MASK) != 0 || Base > UINT64_MAX - Size) {
      return EFI_NOT_FOUND;
    }
    // The whole range must be free; a range partly in use is not found.
    uint64_t Covered = Base;
    for (const MemoryRange &R : mRanges) {
      uint64_t REnd = R.Base + R.Pages * EFI_PAGE_SIZE;
      if (R.Type == EfiConventionalMemory && R.Base <= Covered && Covered < REnd) {
        Covered = REnd;
      }
    }
    if (Covered < Base + Size) {
      return EFI_NOT_FOUND;
    }
    Split(Base, Pages, MemoryType, ByImage);
    return EFI_SUCCESS;
  }

  // Top-down, as firmware allocates, below the limit for AllocateMaxAddress.
  uint64_t Limit = Type == AllocateMaxAddress ? *Address : UINT64_MAX;
  for (auto It = mRanges.rbegin(); It != mRanges.rend(); ++It) {
    if (It->Type != EfiConventionalMemory || It->Pages < Pages) {
      continue;
    }
    uint64_t REnd = It->Base + It->Pages * EFI_PAGE_SIZE;
    uint64_t Top = REnd;
    if (Limit != UINT64_MAX && Top - 1 > Limit) {
      Top = (Limit + 1) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
    }
    if (Top < It->Base + Size || Top <= It->Base) {
      continue;
    }
    uint64_t Base = Top - Size;
    Split(Base, Pages, MemoryType, ByImage);
    *Address = Base;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS MemoryMap::FreePages(uint64_t Address, uint64_t Pages) {
  if ((Address & EFI_PAGE_MASK) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages == 0 || Pages > (UINT64_MAX >> EFI_PAGE_SHIFT) || Address > UINT64_MAX - Pages * EFI_PAGE_SIZE) {
    return EFI_NOT_FOUND;
  }
  uint64_t End = Address + Pages * EFI_PAGE_SIZE;
  // Only pages that were allocated (never free or present-at-boot ranges) can be freed.
  for (const MemoryRange &R : mRanges) {
    uint64_t REnd = R.Base + R.Pages * EFI_PAGE_SIZE;
    if (R.Base <= Address && End <= REnd) {
      if (R.Type == EfiConventionalMemory || !R.Image) {
        return EFI_NOT_FOUND;
      }
      Split(Address, Pages, EfiConventionalMemory, false);
      Coalesce();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

std::vector<MemoryRange> MemoryMap::ImageAllocations() const {
  std::vector<MemoryRange> Result;
  for (const MemoryRange &R : mRanges) {
    if (R.Image && R.Type != EfiConventionalMemory) {
      Result.push_back(R);
    }
  }
  return Result;
}

void PoolAllocator::Attach(uint64_t Base, uint64_t Size) {
  mBase = Base;
  mSize = Size;
  mFree.clear();
  mFree[Base] = Size;
  mLive.clear();
}

void *PoolAllocator::Allocate(uint64_t Size, const std::string &Owner) {
  if (Size > mSize) {
    return nullptr;
  }
  uint64_t Rounded = (std::max<uint64_t>(Size, 1) + 15) & ~static_cast<uint64_t>(15);
  for (auto It = mFree.begin(); It != mFree.end(); ++It) {
    if (It->second >= Rounded) {
      uint64_t Base = It->first;
      uint64_t Left = It->second - Rounded;
      mFree.erase(It);
      if (Left != 0) {
        mFree[Base + Rounded] = Left;
      }
      mLive[Base] = {Rounded, Owner};
      mCount[Owner]++;
      return reinterpret_cast<void *>(Base);
    }
  }
  return nullptr;
}

bool PoolAllocator::Free(void *Buffer) {
  auto It = mLive.find(reinterpret_cast<uint64_t>(Buffer));
  if (It == mLive.end()) {
    return false;
  }
  uint64_t Base = It->first;
  uint64_t Size = It->second.Size;
  mLive.erase(It);
  auto Next = mFree.lower_bound(Base);
  if (Next != mFree.end() && Base + Size == Next->first) {
    Size += Next->second;
    mFree.erase(Next);
  }
  auto After = mFree.lower_bound(Base);
  if (After != mFree.begin()) {
    auto Previous = std::prev(After);
    if (Previous->first + Previous->second == Base) {
      Previous->second += Size;
      return true;
    }
  }
  mFree[Base] = Size;
  return true;
}

uint64_t PoolAllocator::Outstanding(const std::string &Owner) const {
  uint64_t Count = 0;
  for (const auto &[Base, Block] : mLive) {
    (void)Base;
    if (Block.Owner == Owner) {
      Count++;
    }
  }
  return Count;
}

uint64_t PoolAllocator::Allocations(const std::string &Owner) const {
  auto It = mCount.find(Owner);
  return It == mCount.end() ? 0 : It->second;
}

}  // namespace reservemem
