// Helpers of the connection handler's tests: a request's work that holds the handler until the
// test lets it go, raw requests on a session of the test's own, words the handler writes read
// atomically, and waiting for a condition with a generous bound.
#ifndef ZUK_TESTS_ODBC_CORE_HANDLER_SUPPORT_H
#define ZUK_TESTS_ODBC_CORE_HANDLER_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <type_traits>

#include "core/core_fixture.h"
#include "odbc/handler/handler_actions.h"
#include "odbc/handler/handler_sessions.h"
#include "zuk_transport.h"

namespace zuk::odbc::test {

// A word the handler writes, read as it writes it.
template <typename T>
T Load(T& word) {
  return std::atomic_ref<T>(word).load();
}

template <typename T>
void Store(T& word, std::type_identity_t<T> value) {
  std::atomic_ref<T>(word).store(value);
}

// True once the condition holds, polled for up to 10 s.
inline bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A request's work that keeps the handler busy until Release (or 10 s); counts its runs.
class HeldWork {
 public:
  explicit HeldWork(int code) : code_(code) {
    Current() = this;
    TestActionFor(code_) = &Run;
  }
  ~HeldWork() {
    Release();
    Eventually([this] { return running_.load() == 0; });
    TestActionFor(code_) = nullptr;
    Current() = nullptr;
  }
  HeldWork(const HeldWork&) = delete;
  HeldWork& operator=(const HeldWork&) = delete;

  void Release() { released_ = true; }
  int runs() const { return runs_.load(); }

 private:
  static HeldWork*& Current() {
    static HeldWork* current = nullptr;
    return current;
  }
  static void Run(HandlerTask&, HandleHeader*, const MSG1&) {
    HeldWork* self = Current();
    self->running_ += 1;
    Eventually([self] { return self->released_.load(); });
    self->runs_ += 1;
    self->running_ -= 1;
  }

  int code_;
  std::atomic<bool> released_{false};
  std::atomic<int> runs_{0};
  std::atomic<int> running_{0};
};

// A session of the test's own to the connection's handler, accepted by it.
class RawSession {
 public:
  explicit RawSession(ConnectionRecord* c) {
    StatusBlock st;
    bool registered = false;
    opened_ = OpenClientSession(&st, c, &lease_.service, &lease_.session, &registered) &&
              HandlerTookSession(lease_.service, lease_.session);
  }
  ~RawSession() { Close(); }
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  bool opened() const { return opened_; }
  void Close() { CloseClientSession(&lease_.service, &lease_.session); }
  // Sends the request without waiting.
  bool Send(const RequestFields& f) {
    MSG1 m;
    FillRequest(&m, f);
    StatusBlock st;
    if (VMEncode(&st, &m, VMK_MSG1) == 0) return false;
    uint64_t length = ZUK_MSG1_SIZE, sent = 0;
    return VCPut(&st, &lease_.service, &lease_.session, &length, &m, &sent) != 0;
  }
  // The request and its answer within the wait; the answer's code, or -1 when none came.
  int Ask(const RequestFields& f, uint32_t waitMs) {
    MSG1 m;
    FillRequest(&m, f);
    StatusBlock st;
    return Exchange(&st, nullptr, lease_, &m, waitMs) == Outcome::kAnswered
               ? static_cast<int>(m.ulRequest)
               : -1;
  }
  // Waits for the answer of a request sent before.
  int Answer(uint64_t sequence, uint32_t waitMs) {
    for (;;) {
      alignas(8) unsigned char buffer[ZUK_MSG1_SIZE];
      uint64_t size = sizeof buffer, got = 0, kind = 0;
      StatusBlock st;
      if (VCGet(&st, &lease_.service, &lease_.session, &size, buffer, &got, &kind, &waitMs, 0) == 0 ||
          kind != ZUK_EV_DATA || VMDecode(&st, buffer, VMK_MSG1) == 0) {
        return -1;
      }
      MSG1 m;
      std::memcpy(&m, buffer, sizeof m);
      if (ReadRequest(m).sequence == sequence) return static_cast<int>(m.ulRequest);
    }
  }

 private:
  Lease lease_;
  bool opened_ = false;
};

// Claims a lock-wait word of the connection for the sequence number, as a waiter does.
inline int ClaimSlot(ConnectionRecord* c, uint64_t sequence) {
  for (int i = 0; i < kLockWaitSlots; ++i) {
    uint64_t expected = 0;
    if (std::atomic_ref<uint64_t>(c->lockWait[i]).compare_exchange_strong(expected, sequence)) return i;
  }
  return -1;
}

}  // namespace zuk::odbc::test

#endif
