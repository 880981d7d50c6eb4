/*
 * Swaps the board's pool services for wrappers that add a guard band behind each buffer and keep
 * the size asked for. The wrappers are static, so they reach the live buffers and recorded
 * overruns through one global pointer, set while a guard object exists. Damage is recorded at
 * free, and buffers still live are checked on request.
 */
#include "Hardening/Harness/PoolGuards.h"

#include "Hardening/Harness/GuardBands.h"
#include "Text/FirmwareText.h"

namespace reservemem::hardening {

namespace {

constexpr uint64_t kBand = 32;
// Larger requests pass unguarded (they fail anyway on a board of this size).
constexpr uint64_t kLargestGuarded = 1ull << 32;

PoolGuards *gGuards = nullptr;

}  // namespace

PoolGuards::PoolGuards(Board &B) : mPrevious(gGuards) {
  const ServiceRegistry::Entry *Allocate = B.Registry().Find("AllocatePool");
  const ServiceRegistry::Entry *Free = B.Registry().Find("FreePool");
  if (Allocate == nullptr || Free == nullptr) {
    // Thrown before the boot services or gGuards change, as the destructor won't run to undo
    // anything.
    throw BoardError("the board publishes no AllocatePool or FreePool");
  }
  mAllocate = reinterpret_cast<EFI_ALLOCATE_POOL>(Allocate->Host);
  mFree = reinterpret_cast<EFI_FREE_POOL>(Free->Host);
  EFI_BOOT_SERVICES *Bs = B.SystemTable()->BootServices;
  Bs->AllocatePool = B.Registry().Publish("PoolGuards.AllocatePool", &PoolGuards::AllocatePool);
  Bs->FreePool = B.Registry().Publish("PoolGuards.FreePool", &PoolGuards::FreePool);
  gGuards = this;
}

PoolGuards::~PoolGuards() {
  for (const auto &[Buffer, Size] : mLive) {
    UnpoisonBand(Buffer + Size, kBand);
  }
  gGuards = mPrevious;
}

void PoolGuards::CheckBand(uint8_t *Buffer, uint64_t Size, const char *When, std::vector<std::string> &Into) const {
  size_t Damaged = DisarmBand(Buffer + Size, kBand);
  // A result of kBand means the whole band is intact.
  if (Damaged != kBand) {
    Into.push_back(std::string("a pool buffer of ") + std::to_string(Size) + " bytes at " +
                   HexString(reinterpret_cast<uint64_t>(Buffer)) + " was written " + std::to_string(Damaged) +
                   " bytes past its end (found " + When + ")");
  }
  PoisonBand(Buffer + Size, kBand);
}

std::vector<std::string> PoolGuards::Overruns() const {
  // Works on a copy, so a live buffer's damage isn't stored and repeated calls don't pile up
  // findings.
  std::vector<std::string> Found = mOverruns;
  for (const auto &[Buffer, Size] : mLive) {
    CheckBand(Buffer, Size, "at the end of the boot", Found);
  }
  return Found;
}

EFI_STATUS EFIAPI PoolGuards::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  PoolGuards &G = *gGuards;
  // The size limit also keeps Size + kBand from wrapping. A request for 100 bytes allocates 132,
  // with the band at offsets 100 to 131.
  if (Size > kLargestGuarded || Buffer == nullptr) {
    return G.mAllocate(PoolType, Size, Buffer);
  }
  EFI_STATUS Status = G.mAllocate(PoolType, Size + kBand, Buffer);
  if (Status == EFI_SUCCESS && *Buffer != nullptr) {
    auto *Bytes = static_cast<uint8_t *>(*Buffer);
    ArmBand(Bytes + Size, kBand);
    G.mLive[Bytes] = Size;
  }
  return Status;
}

EFI_STATUS EFIAPI PoolGuards::FreePool(VOID *Buffer) {
  PoolGuards &G = *gGuards;
  auto It = G.mLive.find(static_cast<uint8_t *>(Buffer));
  if (It != G.mLive.end()) {
    G.CheckBand(It->first, It->second, "when it was freed", G.mOverruns);
    // CheckBand leaves the band poisoned, so this must come before the memory goes back to the
    // pool.
    UnpoisonBand(It->first + It->second, kBand);
    G.mLive.erase(It);
  }
  return G.mFree(Buffer);
}

}  // namespace reservemem::hardening
