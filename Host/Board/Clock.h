// The board's time. Every modelled access and call advances it by one microsecond, so the
// devices that drain or time out by it (the UARTs) do so at the same points whether or not
// anything is recorded.
#pragma once

#include <cstdint>

namespace reservemem {

class BoardClock {
 public:
  static constexpr uint64_t kNanosecondsPerEvent = 1000;

  void Advance() { mEvents++; }
  // Events since the board was built.
  uint64_t Events() const { return mEvents; }
  uint64_t Nanoseconds() const { return mEvents * kNanosecondsPerEvent; }

 private:
  uint64_t mEvents = 0;
};

}  // namespace reservemem
