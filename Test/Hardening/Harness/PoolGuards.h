// Every pool buffer the image allocates gets a guard band behind it, checked when the
// buffer is freed and when the boot ends: a write past a pool buffer is found even where
// no sanitizer looks (board memory is not the sanitizer's heap).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Board/Board.h"

namespace reservemem::hardening {

class PoolGuards {
 public:
  // Puts the guarded AllocatePool and FreePool into B's boot services.
  explicit PoolGuards(Board &B);
  ~PoolGuards();
  PoolGuards(const PoolGuards &) = delete;
  PoolGuards &operator=(const PoolGuards &) = delete;

  // Overruns seen at FreePool so far, and those of buffers still live.
  std::vector<std::string> Overruns() const;
  // Frees a buffer the image handed over, as the image's own FreePool would.
  EFI_STATUS Free(VOID *Buffer) { return FreePool(Buffer); }

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  void CheckBand(uint8_t *Buffer, uint64_t Size, const char *When, std::vector<std::string> &Into) const;

  EFI_ALLOCATE_POOL mAllocate;
  EFI_FREE_POOL mFree;
  std::map<uint8_t *, uint64_t> mLive;  // buffer -> size asked for
  std::vector<std::string> mOverruns;
  PoolGuards *mPrevious;
};

}  // namespace reservemem::hardening
