/*
 * Declares the pool functions and a scope-bound owner that hands its buffer to FreePool, so an
 * early return does not leak it.
 */
#pragma once

#include "Uefi.h"

extern "C" {

VOID *EFIAPI AllocatePool(UINTN AllocationSize);
VOID *EFIAPI AllocateZeroPool(UINTN AllocationSize);
VOID EFIAPI FreePool(VOID *Buffer);

}  // extern "C"

// Frees a pool buffer on every path out of a scope.
template <typename T>
class ScopedPool {
 public:
  ScopedPool() = default;
  explicit ScopedPool(T *Buffer) : mBuffer(Buffer) {}
  // Copying is barred because two owners would free the same buffer twice.
  ScopedPool(const ScopedPool &) = delete;
  ScopedPool &operator=(const ScopedPool &) = delete;
  ~ScopedPool() { Reset(nullptr); }

  T *Get() const { return mBuffer; }
  // Releases the held buffer first, since a callee writing through the returned address would
  // otherwise overwrite the only pointer to it.
  T **Out() {
    Reset(nullptr);
    return &mBuffer;
  }
  void Reset(T *Buffer) {
    if (mBuffer != nullptr) {
      FreePool(mBuffer);
    }
    mBuffer = Buffer;
  }
  explicit operator bool() const { return mBuffer != nullptr; }

 private:
  T *mBuffer = nullptr;
};
