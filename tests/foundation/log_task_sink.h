// What the test log task (module zuklogrec) and the tests share: the sink through which the
// task hands over every message it receives on "lcl/" plus its service name, reached through
// the task element's user parameter, and the waits of the tests on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "zuk_message.h"

namespace ztest {

struct ReceivedMessage {
  uint32_t messageClass = 0;
  uint64_t session = 0;
  uint32_t origin[4] = {};
  char secondName[32] = {};
  std::vector<uint8_t> part1;
  std::vector<uint8_t> part2;
};

class LogTaskSink {
 public:
  // Called by the task for each message received: the header decoded and checked against
  // the bytes received; a message that fails the check counts as broken.
  void Take(uint64_t session, uint8_t* bytes, uint64_t received) {
    StatusBlock st;
    ReceivedMessage m;
    m.session = session;
    bool sound = VMDecode(&st, bytes, VMK_MSG1) && VMCheckHeader(&st, bytes, received);
    if (sound) {
      MSG1 h;
      std::memcpy(&h, bytes, sizeof h);
      m.messageClass = h.ulMessageClass;
      std::memcpy(m.origin, h.ulOrigin, sizeof m.origin);
      std::memcpy(m.secondName, h.cSecondName, sizeof m.secondName);
      m.part1.assign(bytes + h.ulPart1Offset, bytes + h.ulPart1Offset + h.ulPart1Length);
      m.part2.assign(bytes + h.ulPart2Offset, bytes + h.ulPart2Offset + h.ulPart2Length);
    }
    std::lock_guard<std::mutex> g(lock_);
    if (sound)
      messages_.push_back(std::move(m));
    else
      ++broken_;
    changed_.notify_all();
  }
  void Note(bool connected) {
    std::lock_guard<std::mutex> g(lock_);
    ++(connected ? connections_ : closes_);
    changed_.notify_all();
  }

  // Waits (generously) until at least n messages have arrived; the messages then.
  std::vector<ReceivedMessage> WaitFor(size_t n, int seconds = 30) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::seconds(seconds), [&] { return messages_.size() >= n; });
    return messages_;
  }
  bool WaitForCloses(int n, int seconds = 30) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(seconds), [&] { return closes_ >= n; });
  }
  std::vector<ReceivedMessage> Messages() {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    messages_.clear();
  }
  int broken() {
    std::lock_guard<std::mutex> g(lock_);
    return broken_;
  }
  int connections() {
    std::lock_guard<std::mutex> g(lock_);
    return connections_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ReceivedMessage> messages_;
  int broken_ = 0;
  int connections_ = 0;
  int closes_ = 0;
};

}  // namespace ztest
