// Support of the message API tests: listeners over the local and the TCP module (with the
// address that reaches them), an echo task that answers requests the way a server task does
// (VMGetAny, VCAccept, VMPut), EBCDIC texts, and the capture of log lines.
#ifndef ZUK_TESTS_MESSAGING_MSGAPI_SUPPORT_H
#define ZUK_TESTS_MESSAGING_MSGAPI_SUPPORT_H

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "transport_support.h"
#include "zuk_log.h"
#include "zuk_msgapi.h"
#include "zuk_tcmodule.h"
#include "zuk_xlate.h"

namespace ztest {

inline std::string ebcdic(const std::string& text) {
  std::string out(text.size(), '\0');
  A1xHtoN(out.data(), text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

inline std::string part2(const MSG1* m) {
  return std::string(reinterpret_cast<const char*>(m) + m->ulPart2Offset, m->ulPart2Length);
}

// The listening port of a TCP service.
inline uint32_t listeningPort(uint64_t* svc) {
  StatusBlock st;
  uint64_t listener = ZUK_TCINFO_SERVICE;
  uint32_t port = 0, returned = 0;
  EXPECT_EQ(1, VCInfo(&st, svc, &listener, 3, &port, sizeof port, &returned))
      << std::hex << st.SpcRC;
  return port;
}

// Where a test's listener lives: the address it registers and the one that reaches it.
struct Place {
  std::string name;
  bool tcp;
  std::string registered(const std::string& local) const {
    return tcp ? std::string("TCP/127.0.0.1/0") : "lcl/" + local;
  }
  std::string target(uint64_t* svc, const std::string& local) const {
    return tcp ? "TCP/127.0.0.1/" + std::to_string(listeningPort(svc)) : "lcl/" + local;
  }
};
inline void PrintTo(const Place& p, std::ostream* os) {
  *os << p.name;
}
inline Place LocalPlace() {
  return {"Local", false};
}
inline Place TcpPlace() {
  return {"Tcp", true};
}

// A task that serves a listener until it is stopped: it accepts every connection and answers
// each request with a message whose part 2 is the request's part 2 (still in network form);
// a request whose text begins "TWICE" gets its part 2 twice, one beginning "SILENT" no answer.
class EchoTask {
 public:
  explicit EchoTask(uint64_t service) : service_(service), thread_([this] { run(); }) {}
  ~EchoTask() { stop(); }
  // Ends the task; the number of answers it sent.
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return answered_;
  }

 private:
  void run() {
    StatusBlock st;
    MSG1* m = nullptr;
    uint64_t length = 4096;
    while (!stop_) {
      uint64_t session = 0, got = 0, kind = 0;
      uint32_t wait = 50;
      if (!VMGetAny(&st, &service_, &session, &length, &m, &got, &kind, &wait, 0)) {
        if (kind == ZUK_EV_DATA && st.usGenRC == 0 && got > length) {
          // A message transport keeps a larger message until the buffer holds it.
          StatusBlock ig;
          VMFree(&ig, m);
          m = VMAlloc(&ig, 0, got);
          length = got + ZUK_MSG1_SIZE;
        }
        continue;
      }
      if (kind == ZUK_EV_CONNECT) {
        uint64_t accepted = 0;
        VCAccept(&st, &service_, &session, &accepted);
      } else if (kind == ZUK_EV_CLOSED) {
        VCClose(&st, &service_, &session);
      } else if (kind == ZUK_EV_DATA) {
        answer(session, m);
      }
    }
    StatusBlock ig;
    if (m != nullptr) VMFree(&ig, m);
  }
  void answer(uint64_t session, const MSG1* request) {
    std::string text = part2(request);
    if (text.rfind(ebcdic("SILENT"), 0) == 0) return;
    if (text.rfind(ebcdic("TWICE"), 0) == 0) text += text;
    StatusBlock st;
    uint64_t n = text.size();
    if (VMPut(&st, &service_, &session, &n, text.data(), nullptr, nullptr, "echo", nullptr, 0, 1, 0,
              0, 0, 0))
      ++answered_;
  }

  uint64_t service_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Lines the log calls write while no log connection exists (standard error), at every level.
class LogCapture {
 public:
  LogCapture() : level_(usTraceLevel), filter_(usTraceFilter) {
    usTraceLevel = 0;
    usTraceFilter = 0x7FFF;
    ::testing::internal::CaptureStderr();
  }
  ~LogCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
    usTraceLevel = level_;
    usTraceFilter = filter_;
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  uint16_t level_;
  uint16_t filter_;
  bool taken_ = false;
};

}  // namespace ztest

#endif
