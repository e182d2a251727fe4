// What the operator commands share: a writer that appends bounded lines to the caller's
// buffer, the locks of the task anchor and the connection anchor, and the walks over their
// queues.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zuk_connection.h"
#include "zuk_platform.h"
#include "zuk_tsa.h"
#include "zuk_tsk.h"

namespace zuk::op {

inline constexpr const char* kPrefix = "ZUK";

// Appends to a buffer of a given size, always leaving it NUL-terminated.
class Writer {
 public:
  Writer(char* buffer, uint64_t size) : buffer_(buffer), size_(buffer != nullptr ? size : 0) {
    if (size_ > 0) buffer_[0] = '\0';
  }
  uint64_t remaining() const { return size_ > pos_ ? size_ - pos_ : 0; }
  uint64_t used() const { return pos_; }
  char* data() { return buffer_; }
  // One line of at most lineSize bytes (its newline included): a longer one is cut and ends
  // with its newline all the same.
  void line(uint64_t lineSize, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return;
    uint64_t length =
        static_cast<uint64_t>(n) < sizeof text ? static_cast<uint64_t>(n) : sizeof text - 1;
    if (lineSize > 0 && length > lineSize) {
      length = lineSize;
      text[length - 1] = '\n';
    }
    put(text, length);
  }
  void put(const char* text, uint64_t length) {
    if (remaining() <= 1) return;
    const uint64_t room = remaining() - 1;
    const uint64_t n = length < room ? length : room;
    std::memcpy(buffer_ + pos_, text, n);
    pos_ += n;
    buffer_[pos_] = '\0';
  }

 private:
  char* buffer_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

inline void lockWord(uint64_t* word) {
  SpinLock(word, 1, ZUK_TRIES_FOREVER);
}
inline void unlockWord(uint64_t* word) {
  SpinLock(word, 0, 1);
}

// Holds the task anchor's lock, then the connection anchor's, for as long as it lives.
class ReportLocks {
 public:
  ReportLocks(TSA* tasks, ConnectionAnchor* connections)
      : tasks_(tasks), connections_(connections) {
    if (tasks_ != nullptr) lockWord(&tasks_->queue.lock);
    if (connections_ != nullptr) lockWord(&connections_->connections.lock);
  }
  ~ReportLocks() {
    if (connections_ != nullptr) unlockWord(&connections_->connections.lock);
    if (tasks_ != nullptr) unlockWord(&tasks_->queue.lock);
  }
  ReportLocks(const ReportLocks&) = delete;
  ReportLocks& operator=(const ReportLocks&) = delete;

 private:
  TSA* tasks_;
  ConnectionAnchor* connections_;
};

// Calls f for each element of a queue (the caller holds its lock) until f returns false.
template <typename F>
void forEach(AAQueueHead& head, F f) {
  auto* end = reinterpret_cast<AAQueueElement*>(&head);
  uint64_t guard = 0;
  for (AAQueueElement* e = head.first; e != nullptr && e != end && guard <= head.count;
       e = e->next, ++guard) {
    if (!f(e)) return;
  }
}

inline int32_t low32(uint64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace zuk::op
