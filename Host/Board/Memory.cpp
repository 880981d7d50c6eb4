/*
 * Keeps a board's memory at its own addresses in the host process, tracks who owns which pages and
 * hands out small blocks from a pool. PhysicalMemory claims one process-wide arena and opens page
 * ranges in it. MemoryMap is bookkeeping only: a sorted list of ranges that do not overlap, which
 * AtBoot builds and AllocatePages and FreePages recut through Split. PoolAllocator carves blocks
 * from the range given to Attach, which must come before Allocate. At the end, the memory module
 * decodes the scenario's list into a checked map and gives each board a copy.
 */
#include "Board/Memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Board/Board.h"
#include "Text/FirmwareText.h"

namespace reservemem {

namespace {

constexpr uint64_t kArenaEnd = kFirmwareRegionBase + kFirmwareRegionSize;
// Zeroing a large range is cheaper by handing its pages back to the kernel.
constexpr uint64_t kZeroByMadvise = 0x40000;

// The arena: everything from kBackableBase to the end of the firmware region, mapped once
// (reserved, not committed) with only the firmware region accessible.
struct Arena {
  // Set once the mapping and the firmware region are both ready; later boards in the process reuse
  // the mapping.
  bool Mapped = false;
  // True while a PhysicalMemory exists, since all boards would share the same fixed addresses.
  bool Held = false;
  // Ranges made accessible once stay so (zeroed whenever a board lets go of them): the
  // same few pages are handed out boot after boot, and a protection change costs a call
  // into the kernel each time.
  std::vector<PhysicalMemory::Range> Opened;
};
// Outlives every board, so the mapping and the list of opened ranges carry over from one to the
// next.
Arena gArena;

// Board addresses are used directly as host pointers, so the mapping must land exactly at
// kBackableBase. PROT_NONE makes an access to memory that was never opened fault instead of
// reading zeros.
void MapArena() {
  void *Address = mmap(reinterpret_cast<void *>(kBackableBase), kArenaEnd - kBackableBase, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // Saved at once, because munmap and the string building below may change errno.
  const int Error = errno;
  // MAP_FIXED_NOREPLACE fails if something already occupies the range, but a kernel that does not
  // know the flag takes the address as a mere hint and may map elsewhere. Such a mapping is undone
  // before the throw.
  if (Address == MAP_FAILED || reinterpret_cast<uint64_t>(Address) != kBackableBase) {
    if (Address != MAP_FAILED) munmap(Address, kArenaEnd - kBackableBase);
    throw BoardError("cannot map board memory from " + UpperHexString(kBackableBase) + " to " +
                     UpperHexString(kArenaEnd) + ": " +
                     (Address == MAP_FAILED ? std::strerror(Error) : "the kernel placed it elsewhere"));
  }
  if (mprotect(reinterpret_cast<void *>(kFirmwareRegionBase), kFirmwareRegionSize, PROT_READ | PROT_WRITE) != 0) {
    throw BoardError(std::string("cannot open the firmware region: ") + std::strerror(errno));
  }
  gArena.Mapped = true;
}

// For a private anonymous mapping, pages dropped with MADV_DONTNEED read as zero when next
// touched. If madvise fails, the memset below does the work instead.
void Zero(uint64_t Base, uint64_t Size) {
  if (Size >= kZeroByMadvise && madvise(reinterpret_cast<void *>(Base), Size, MADV_DONTNEED) == 0) return;
  std::memset(reinterpret_cast<void *>(Base), 0, Size);
}

}  // namespace

// mRanges[0] is the firmware region for the object's whole life; Release and the destructor rely
// on that position. Held is set only after MapArena succeeds, so a failed mapping does not block a
// later try.
PhysicalMemory::PhysicalMemory() {
  if (gArena.Held) {
    throw BoardError("board memory is in use by another board (one board at a time per process)");
  }
  if (!gArena.Mapped) MapArena();
  gArena.Held = true;
  mRanges.push_back({kFirmwareRegionBase, kFirmwareRegionSize});
}

// Going through Release tells the listener of each range and zeroes it, so the next board does not
// find this one's data. The firmware region's entry is the one left over.
PhysicalMemory::~PhysicalMemory() {
  while (mRanges.size() > 1) {
    const Range R = mRanges.back();
    Release(R.Base, R.Size);
  }
  gArena.Held = false;
}

// Accepts only whole pages and a non-empty range. Size is compared with the room left above Base
// rather than adding the two, so a huge Size cannot wrap round and pass.
bool PhysicalMemory::Backable(uint64_t Base, uint64_t Size) {
  return (Base & EFI_PAGE_MASK) == 0 && (Size & EFI_PAGE_MASK) == 0 && Size != 0 && Base >= kBackableBase &&
         Base < kBackableLimit && Size <= kBackableLimit - Base;
}

// Throws if the range cannot be backed or opened, and records it only after that, so mRanges lists
// accessible memory only.
void PhysicalMemory::Back(uint64_t Base, uint64_t Size) {
  if (!Backable(Base, Size)) {
    throw BoardError("host memory cannot back " + UpperHexString(Size) + " bytes at " + UpperHexString(Base));
  }
  // The range must lie inside a single opened one; two neighbours that cover it together do not
  // count, and it is then opened again as a whole.
  const bool Open = std::any_of(gArena.Opened.begin(), gArena.Opened.end(),
                                [&](const Range &R) { return R.Base <= Base && Base - R.Base + Size <= R.Size; });
  if (!Open) {
    if (mprotect(reinterpret_cast<void *>(Base), Size, PROT_READ | PROT_WRITE) != 0) {
      throw BoardError("cannot back board memory at " + UpperHexString(Base) + ": " + std::strerror(errno));
    }
    gArena.Opened.push_back({Base, Size});
  }
  mRanges.push_back({Base, Size});
  if (mListener != nullptr) mListener->Backed(mRanges.back());
}

// Takes back a range given to Back, matched by exact base and size; a part of one, or an unknown
// range, is ignored. The search starts at 1 so the firmware region cannot be released. The pages
// stay accessible, hence the zeroing.
void PhysicalMemory::Release(uint64_t Base, uint64_t Size) {
  for (size_t Index = 1; Index < mRanges.size(); Index++) {
    if (mRanges[Index].Base != Base || mRanges[Index].Size != Size) continue;
    // A copy, because the erase below invalidates references into mRanges and the listener still
    // needs the range.
    const Range R = mRanges[Index];
    mRanges.erase(mRanges.begin() + static_cast<std::ptrdiff_t>(Index));
    if (mListener != nullptr) mListener->Released(R);
    Zero(R.Base, R.Size);
    return;
  }
}

void PhysicalMemory::ZeroFirmware(uint64_t Base, uint64_t Size) {
  if (Base >= kFirmwareRegionBase && Size <= kArenaEnd - Base) Zero(Base, Size);
}

// The bytes must fit in one range; a span across two adjacent ranges is not contained. With a
// range 0x1000 long, offset 0xFF8 passes with Size 8 and fails with 9.
bool PhysicalMemory::Contains(uint64_t Address, uint64_t Size) const {
  for (const Range &R : mRanges) {
    if (Address >= R.Base && Address - R.Base < R.Size && Size <= R.Size - (Address - R.Base)) {
      return true;
    }
  }
  return false;
}

const char *MemoryTypeName(EFI_MEMORY_TYPE Type) {
  static const char *const Names[] = {"EfiReservedMemoryType",
                                      "EfiLoaderCode",
                                      "EfiLoaderData",
                                      "EfiBootServicesCode",
                                      "EfiBootServicesData",
                                      "EfiRuntimeServicesCode",
                                      "EfiRuntimeServicesData",
                                      "EfiConventionalMemory",
                                      "EfiUnusableMemory",
                                      "EfiACPIReclaimMemory",
                                      "EfiACPIMemoryNVS",
                                      "EfiMemoryMappedIO",
                                      "EfiMemoryMappedIOPortSpace",
                                      "EfiPalCode",
                                      "EfiPersistentMemory"};
  // The names stand in the order of the UEFI enumeration, so the type is the index. The unsigned
  // cast sends OEM and OS values, from 0x70000000 up, to the fallback name.
  return static_cast<unsigned>(Type) < sizeof(Names) / sizeof(Names[0]) ? Names[Type] : "EfiUnknownMemoryType";
}

// Tests where the last page starts, so a range may end exactly at 2^64 without overflow. For a
// page-aligned Base of 0xFFFFFFFFFFFFF000, one page gives 0 <= 0xFFF and passes; two give 0x1000
// <= 0xFFF and fail. Zero pages pass.
bool EndsBelowTop(uint64_t Base, uint64_t Pages) {
  return Pages <= (UINT64_MAX >> EFI_PAGE_SHIFT) + 1 &&
         (Pages == 0 || (Pages - 1) * EFI_PAGE_SIZE <= UINT64_MAX - Base);
}

// Builds the map from ranges in any order, throwing BoardError if they overlap or run past the
// top. It sorts indexes, not ranges, so messages can name the entry as the scenario numbers it.
// Empty ranges are dropped. Adjacent free ranges stay separate here.
MemoryMap MemoryMap::AtBoot(const std::vector<MemoryRangeConfig> &Ranges) {
  std::vector<size_t> Order;
  Order.reserve(Ranges.size());
  for (size_t Index = 0; Index < Ranges.size(); Index++) {
    if (!EndsBelowTop(Ranges[Index].Base, Ranges[Index].Pages)) {
      throw BoardError("memory[" + std::to_string(Index) + "]: runs past the top of the 64-bit address space");
    }
    if (Ranges[Index].Pages != 0) Order.push_back(Index);
  }
  std::sort(Order.begin(), Order.end(), [&](size_t A, size_t B) {
    return Ranges[A].Base != Ranges[B].Base ? Ranges[A].Base < Ranges[B].Base : A < B;
  });
  MemoryMap Map;
  Map.mRanges.reserve(Order.size() + 2);
  size_t Previous = 0;
  for (size_t Index : Order) {
    const MemoryRangeConfig &R = Ranges[Index];
    // In address order and apart so far: a range overlaps one before it only if it
    // overlaps the last.
    if (!Map.mRanges.empty() && R.Base <= Map.mRanges.back().Last()) {
      // Sorting may have put the later entry first; the message blames the higher index and names
      // the lower as the one overlapped.
      const size_t Earlier = std::min(Index, Previous);
      const MemoryRange Other{Ranges[Earlier].Base, Ranges[Earlier].Pages};
      throw BoardError("memory[" + std::to_string(std::max(Index, Previous)) + "]: overlaps memory[" +
                       std::to_string(Earlier) + "] (" + UpperHexString(Other.Base) + " to " +
                       UpperHexString(Other.Last()) + ")");
    }
    Map.mRanges.push_back({R.Base, R.Pages, R.Type, false});
    Previous = Index;
  }
  // As firmware does for itself: its region comes out of the free RAM there.
  constexpr uint64_t FirmwareLast = kFirmwareRegionBase + kFirmwareRegionSize - 1;
  if (std::optional<uint64_t> Gap = Map.FirstNotFree(kFirmwareRegionBase, FirmwareLast)) {
    throw BoardError("memory: the board's firmware region (" + UpperHexString(kFirmwareRegionBase) + " to " +
                     UpperHexString(FirmwareLast) +
                     ") must lie in free RAM, which the firmware carves out for itself; the map leaves none at " +
                     UpperHexString(*Gap));
  }
  // Not marked as an image's, so FreePages refuses to give the firmware region back.
  Map.Split(kFirmwareRegionBase, kFirmwareRegionSize / EFI_PAGE_SIZE, EfiBootServicesData, false);
  Map.mBackingLow = kBackableBase;
  Map.mBackingHigh = kBackableLimit;
  return Map;
}

// Returns the first address in Base..Last that is not free RAM, or nullopt if all of it is. Next
// is the lowest address not yet checked: a range that starts above it reveals a hole. Adjacent
// free ranges count as one stretch, because Next moves from the end of one to the start of the
// other.
std::optional<uint64_t> MemoryMap::FirstNotFree(uint64_t Base, uint64_t Last) const {
  uint64_t Next = Base;
  for (const MemoryRange &R : mRanges) {
    if (R.Last() < Next) continue;
    if (R.Base > Next || R.Type != EfiConventionalMemory) return Next;
    if (R.Last() >= Last) return std::nullopt;
    Next = R.Last() + 1;
  }
  return Next;
}

// One pass in address order: the pieces of the ranges it cuts, and the new range between.
void MemoryMap::Split(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type, bool ByImage) {
  // Pages must not be 0, which the callers ensure. For example, cutting one page at 0x2000 out of
  // four free pages at 0x1000 leaves one page at 0x1000, the new page, and two pages at 0x3000.
  const MemoryRange New{Base, Pages, Type, ByImage};
  std::vector<MemoryRange> Result;
  Result.reserve(mRanges.size() + 2);
  bool Placed = false;
  // The new range may cut several old ones but must go in once, before the first piece that lies
  // above it. The last call, after the loop, covers a new range with nothing above it.
  const auto Place = [&] {
    if (!Placed) Result.push_back(New);
    Placed = true;
  };
  for (const MemoryRange &R : mRanges) {
    if (R.Last() < New.Base) {
      Result.push_back(R);
    } else if (R.Base > New.Last()) {
      Place();
      Result.push_back(R);
    } else {
      if (R.Base < New.Base) Result.push_back({R.Base, (New.Base - R.Base) / EFI_PAGE_SIZE, R.Type, R.Image});
      Place();
      if (R.Last() > New.Last()) {
        Result.push_back({New.Last() + 1, (R.Last() - New.Last()) / EFI_PAGE_SIZE, R.Type, R.Image});
      }
    }
  }
  Place();
  mRanges = std::move(Result);
}

// Merges adjacent free ranges only, so separate allocations keep their own entries. Without it a
// large request could fail after frees, since AllocatePages looks for room in one free range at a
// time.
void MemoryMap::Coalesce() {
  std::vector<MemoryRange> Result;
  for (const MemoryRange &R : mRanges) {
    if (!Result.empty()) {
      MemoryRange &Previous = Result.back();
      if (Previous.Type == EfiConventionalMemory && R.Type == EfiConventionalMemory && Previous.Last() + 1 == R.Base) {
        Previous.Pages += R.Pages;
        continue;
      }
    }
    Result.push_back(R);
  }
  mRanges = std::move(Result);
}

// Address is both input and output: the wanted base for AllocateAddress, the highest usable byte
// for AllocateMaxAddress, and ignored on entry otherwise. It is left alone on failure. ByImage
// marks the pages as ones FreePages may later release.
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
  // The upper bound keeps the multiplication into Size from overflowing.
  if (Pages == 0 || Pages > (UINT64_MAX >> EFI_PAGE_SHIFT)) {
    return Pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  const uint64_t Size = Pages * EFI_PAGE_SIZE;

  if (Type == AllocateAddress) {
    const uint64_t Base = *Address;
    if ((Base & EFI_PAGE_MASK) != 0 || !EndsBelowTop(Base, Pages)) {
      return EFI_NOT_FOUND;
    }
    // The whole range must be free; a range partly in use is not found.
    if (FirstNotFree(Base, Base + Size - 1)) {
      return EFI_NOT_FOUND;
    }
    Split(Base, Pages, MemoryType, ByImage);
    return EFI_SUCCESS;
  }

  // Top-down, as firmware allocates, with no byte above the limit for AllocateMaxAddress
  // and only where the board can back the pages.
  uint64_t Limit = Type == AllocateMaxAddress ? *Address : UINT64_MAX;
  // mBackingHigh is exclusive while Limit is the last usable byte, hence the minus one.
  if (mBackingHigh != UINT64_MAX && Limit > mBackingHigh - 1) Limit = mBackingHigh - 1;
  for (auto It = mRanges.rbegin(); It != mRanges.rend(); ++It) {
    if (It->Type != EfiConventionalMemory || It->Pages < Pages) {
      continue;
    }
    const uint64_t Bottom = std::max(It->Base, mBackingLow);
    const uint64_t Top = std::min(It->Last(), Limit);  // the highest byte it may take
    if (Top < Bottom || Top - Bottom < Size - 1) {
      continue;
    }
    // Rounding down keeps the end within Limit. For two pages under a Top of 0x1800800, 0x1800800
    // - 0x1FFF is 0x17FE801, which becomes 0x17FE000, and the last byte is 0x17FFFFF.
    const uint64_t Base = (Top - (Size - 1)) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
    if (Base < Bottom) {
      continue;
    }
    Split(Base, Pages, MemoryType, ByImage);
    *Address = Base;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

// Part of an allocation can be freed, and the rest stays allocated. A span over two allocations is
// not found, as each has its own entry.
EFI_STATUS MemoryMap::FreePages(uint64_t Address, uint64_t Pages) {
  if ((Address & EFI_PAGE_MASK) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages == 0 || !EndsBelowTop(Address, Pages)) {
    return EFI_NOT_FOUND;
  }
  // Adds the last page's start and its final offset separately, so a range ending at 2^64 gives
  // UINT64_MAX rather than wrapping to 0.
  const uint64_t Last = Address + (Pages - 1) * EFI_PAGE_SIZE + EFI_PAGE_MASK;
  // Only pages that were allocated (never free or present-at-boot ranges) can be freed.
  for (const MemoryRange &R : mRanges) {
    if (R.Base <= Address && Last <= R.Last()) {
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

// Drops all blocks and makes the whole range one free block. mFree maps a free block's base to its
// size; mLive does the same for blocks in use, with their owner.
void PoolAllocator::Attach(uint64_t Base, uint64_t Size) {
  mBase = Base;
  mSize = Size;
  mFree.clear();
  mFree[Base] = Size;
  mLive.clear();
  mHighWater = Base;
}

// Takes the lowest free block that is large enough and returns its tail to mFree. The contents are
// not cleared. NULL means no single free block fits, even if the total would.
void *PoolAllocator::Allocate(uint64_t Size, const std::string &Owner) {
  if (Size > mSize) {
    return nullptr;
  }
  // Sizes go up to a multiple of 16, and 0 counts as 1 so that each block has its own address: 20
  // becomes 32, 0 becomes 16.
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
      // The highest end reached since Attach; Free does not lower it.
      mHighWater = std::max(mHighWater, Base + Rounded);
      return reinterpret_cast<void *>(Base);
    }
  }
  return nullptr;
}

// Only the exact address Allocate returned is accepted; NULL, a pointer into a block or a second
// free returns false. The block is joined with free neighbours on both sides, so no two free
// blocks touch. With 0x20 bytes free at 0x1000 and 0x10 at 0x1050, freeing 0x30 at 0x1020 leaves
// one block of 0x60 at 0x1000.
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

// Counts the owner's blocks still in use, walking all live blocks.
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

// Counts every block the owner was ever given; Free does not reduce it.
uint64_t PoolAllocator::Allocations(const std::string &Owner) const {
  auto It = mCount.find(Owner);
  return It == mCount.end() ? 0 : It->second;
}

namespace {

// The windows the board decodes as MMIO below 4 GiB: RAM may not lie there, a reserved
// range may describe them.
struct MmioWindow {
  uint64_t Base;
  uint64_t Size;
  const char *Name;
};
constexpr MmioWindow kMmioWindows[] = {{0x80000000, 0x10000000, "the PCI Express window"},
                                       {0x94000000, 0x01000000, "the log window's bridge window"}};

std::string HexText(uint64_t Value) { return UpperHexString(Value); }

EFI_MEMORY_TYPE DecodeMemoryType(const Setting &Value) {
  if (Value.Is("free")) return EfiConventionalMemory;
  // The type the firmware region gets too; as boot ranges are not marked as an image's, FreePages
  // refuses them.
  if (Value.Is("used")) return EfiBootServicesData;
  if (Value.Is("reserved")) return EfiReservedMemoryType;
  Value.Fail("expected \"free\", \"used\" or \"reserved\"");
}

MemoryRangeConfig DecodeRange(const Setting &Range) {
  Range.ExpectObject({"base", "pages", "type"});
  Range.Require({"base", "pages", "type"});
  MemoryRangeConfig R;
  R.Base = Range["base"].Number();
  R.Pages = Range["pages"].Number(UINT64_MAX >> EFI_PAGE_SHIFT);
  R.Type = DecodeMemoryType(Range["type"]);
  if ((R.Base & EFI_PAGE_MASK) != 0) Range["base"].Fail("must be a multiple of 4096");
  if (!EndsBelowTop(R.Base, R.Pages)) Range.Fail("runs past the top of the 64-bit address space");
  // An empty range occupies nothing and is skipped; Pages - 1 would wrap for it.
  if (R.Type != EfiReservedMemoryType && R.Pages != 0) {
    const uint64_t Last = R.Base + (R.Pages - 1) * EFI_PAGE_SIZE + EFI_PAGE_MASK;
    for (const MmioWindow &W : kMmioWindows) {
      // Both ends are inclusive of the last byte. Free RAM at 0x7FFFF000 passes with one page
      // (last byte 0x7FFFFFFF) but fails with two, which reach 0x80000FFF inside the first window.
      if (R.Base < W.Base + W.Size && W.Base <= Last) {
        Range.Fail("RAM cannot overlap " + std::string(W.Name) + " (" + HexText(W.Base) + " to " +
                   HexText(W.Base + W.Size - 1) + "); a reserved range may");
      }
    }
  }
  return R;
}

void DecodeMemory(const Setting &Value, BoardConfig &Config) {
  if (!Value.IsArray()) Value.Fail("expected a list of {base, pages, type}");
  std::vector<Setting> Items = Value.Items();
  Config.Memory.clear();
  Config.Memory.reserve(Items.size());
  for (const Setting &Range : Items) Config.Memory.push_back(DecodeRange(Range));
  // Ranges that overlap, and a firmware region without free RAM under it, are found as the
  // map is built, once for the scenario.
  Config.BootMemoryMap.reset();
  // The map's error becomes a SettingsError, so the scenario's reader sees it like any other bad
  // setting.
  try {
    Config.BootMemoryMap = std::make_shared<const MemoryMap>(MemoryMap::AtBoot(Config.Memory));
  } catch (const BoardError &Error) {
    throw SettingsError(Error.what());
  }
}

void AttachMemory(Board &B) {
  const BoardConfig &Config = B.Config();
  // Copies the shared map, so a board's allocations change neither the configuration nor other
  // boards. Without a decoded map it is built here, and a bad one then throws BoardError.
  B.Map() = Config.BootMemoryMap != nullptr ? *Config.BootMemoryMap : MemoryMap::AtBoot(Config.Memory);
}

constexpr ScenarioKey kMemoryKeys[] = {
    {"memory", KeyType::List, "page-aligned, not overlapping", "as the meaning says",
     "the memory map, anywhere in the 64-bit address space (a range may end at 2^64). RAM (`free`, `used`) may not "
     "overlap the PCI Express window (0x80000000, 256 MiB) or the log window's bridge window (0x94000000 to "
     "0x94FFFFFF); a `reserved` range may. 0x70000000 to 0x77FFFFFF must be free RAM, which the board carves out as "
     "its firmware region. The default: used 0x100000 (15 MiB), free from 0x1000000 to the firmware region, the "
     "MMIO hole from 2 GiB reserved, free 60 GiB from 4 GiB"},
    {"memory[].base", KeyType::Number, "a multiple of 4096", "", "where the range starts"},
    {"memory[].pages", KeyType::Number, "at most 2^52 - 1", "", "its length in 4 KiB pages"},
    {"memory[].type", KeyType::Choice, "`free`, `used`, `reserved`", "", "what the range is"},
};

}  // namespace

const BoardModule kMemoryModule = {.Key = "memory",
                                   .Keys = kMemoryKeys,
                                   .Decode = DecodeMemory,
                                   .Attach = AttachMemory};

}  // namespace reservemem
