// Reads a fuzzer's bytes as a stream of small decisions. Past the end every read gives
// zeros, so any prefix of an input is an input too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reservemem::hardening {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}

  bool Empty() const { return mOffset >= mSize; }
  size_t Left() const { return Empty() ? 0 : mSize - mOffset; }

  uint8_t Byte() { return Empty() ? 0 : mData[mOffset++]; }
  bool Bool() { return (Byte() & 1) != 0; }
  // Little-endian, Width bytes (at most 8).
  uint64_t Number(unsigned Width) {
    uint64_t Value = 0;
    for (unsigned Index = 0; Index < Width; Index++) {
      Value |= static_cast<uint64_t>(Byte()) << (8 * Index);
    }
    return Value;
  }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  // One of Count choices (0 when Count is 0).
  size_t Pick(size_t Count) { return Count == 0 ? 0 : (Count <= 256 ? Byte() : U16()) % Count; }
  template <typename T, size_t N>
  const T &PickFrom(const T (&Choices)[N]) {
    return Choices[Pick(N)];
  }
  template <typename T>
  const T &PickFrom(const std::vector<T> &Choices) {
    return Choices[Pick(Choices.size())];
  }
  // A length byte, then that many bytes (fewer when the input ends).
  std::vector<uint8_t> Bytes(size_t Max = 255) {
    size_t Length = Max <= 255 ? Byte() % (Max + 1) : U16() % (Max + 1);
    std::vector<uint8_t> Result;
    for (size_t Index = 0; Index < Length && !Empty(); Index++) {
      Result.push_back(Byte());
    }
    return Result;
  }
  // Everything not read yet.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> Result(mData + (Empty() ? mSize : mOffset), mData + mSize);
    mOffset = mSize;
    return Result;
  }

 private:
  const uint8_t *mData;
  size_t mSize;
  size_t mOffset = 0;
};

}  // namespace reservemem::hardening
