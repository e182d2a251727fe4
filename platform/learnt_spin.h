// How long a wait spins before it sleeps, learnt by each thread from its own waits. A partner
// (another thread, or the peer of a loopback connection) that answers within a few hundred
// microseconds is cheaper to spin for than to sleep for: the sleep and the wake-up of a
// sleeping thread cost more than the spin, most of all on a virtual machine. A wait answered
// within kMost sets the next spin to a little more than it took; a longer one, or a time-out,
// sets it back to kLeast, so that a thread whose partners are slow, or a busy machine's
// threads, spin no longer than kLeast. Each kind of wait keeps its own thread_local LearntSpin.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace zuk::platform {

class LearntSpin {
 public:
  using Time = std::chrono::nanoseconds;
  static constexpr Time kLeast = std::chrono::microseconds(20);
  static constexpr Time kMost = std::chrono::microseconds(300);

  // Whether spinning can pay at all: on a single processor the partner cannot run meanwhile.
  static bool pays() {
    static const bool multiCore = std::thread::hardware_concurrency() > 1;
    return multiCore;
  }

  Time spin() const { return spin_; }

  // A wait that was answered after `waited`.
  void answered(Time waited) {
    spin_ = waited < kMost ? std::clamp<Time>(waited + waited / 2, kLeast, kMost) : kLeast;
  }

  // A wait that timed out.
  void timedOut() { spin_ = kLeast; }

 private:
  Time spin_ = kLeast;
};

}  // namespace zuk::platform
