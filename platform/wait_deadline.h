// A time-out in milliseconds turned into a deadline on the monotonic clock, so that a wait
// interrupted and resumed (EINTR, spurious wake-ups, polling loops) never waits longer in total.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace zuk::platform {

class WaitDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A deadline of ms from now; forever when the flag says so.
  static WaitDeadline after(uint64_t ms, bool forever) {
    WaitDeadline d;
    d.forever_ = forever;
    if (!forever) {
      // Capped at about 290 years, which keeps the time point arithmetic from overflowing.
      constexpr uint64_t kCapMs = uint64_t{1} << 53;
      d.end_ = Clock::now() + std::chrono::milliseconds(ms < kCapMs ? ms : kCapMs);
    }
    return d;
  }
  // The 32-bit time-outs of the wait calls: all ones means without limit.
  static WaitDeadline fromMs32(uint32_t ms) { return after(ms, ms == 0xFFFFFFFFu); }

  bool forever() const { return forever_; }
  bool passed() const { return !forever_ && Clock::now() >= end_; }
  Clock::time_point end() const { return end_; }

  // What is left, for ppoll(): null forever, otherwise the rest (zero once passed) in *buffer.
  const timespec* left(timespec* buffer) const {
    if (forever_) return nullptr;
    auto rest = end_ - Clock::now();
    if (rest < Clock::duration::zero()) rest = Clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
    buffer->tv_sec = static_cast<time_t>(ns / 1000000000);
    buffer->tv_nsec = static_cast<long>(ns % 1000000000);
    return buffer;
  }

 private:
  bool forever_ = false;
  Clock::time_point end_{};
};

}  // namespace zuk::platform
