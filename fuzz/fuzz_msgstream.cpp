// Fuzzes the message API's receive side on a stream transport: each input is sent by a raw
// peer on a fresh TCP connection to a listener of the sockets module (in one or two writes,
// the second input byte says where the cut is), and the peer then ends its side. The
// listener takes what arrived with VMGet on the accepted session or VMGetAny on the service
// (first input byte), into a receive buffer with guard bytes behind its declared length:
// headers are completed, decoded and checked, larger messages get a new buffer, raw "GET" and
// "POST" text is handed out inside the buffer, and a peer that leaves mid-message ends the
// receive with a status.

#include <cstring>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_socket.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_msgapi.h"
#include "zuk_platform.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"

using namespace zuk::fuzz;

namespace {

constexpr uint64_t kGuard = 64;
uint64_t service = 0;
uint32_t port = 0;

void must(bool ok, const char* what) {
  if (!ok) broken(what);
}

struct Area {
  MSG1* m = nullptr;
  uint64_t declared;
  explicit Area(uint64_t n) : declared(n) {
    StatusBlock st;
    m = VMAlloc(&st, 0, n + kGuard - ZUK_MSG1_SIZE);
    must(m != nullptr, "receive buffer allocated");
    std::memset(reinterpret_cast<uint8_t*>(m) + n, 'G', kGuard);
  }
  bool guardIntact() const {
    const uint8_t* g = reinterpret_cast<const uint8_t*>(m) + declared;
    for (uint64_t i = 0; i < kGuard; ++i)
      if (g[i] != 'G') return false;
    return true;
  }
  ~Area() {
    StatusBlock st;
    if (m != nullptr) VMFree(&st, m);
  }
};

// The listener's end of the new connection.
uint64_t accept() {
  StatusBlock st;
  MSG1* m = nullptr;
  for (int i = 0; i < 50; ++i) {
    uint64_t length = 1024, got = 0, kind = 0, session = 0;
    uint32_t wait = 200;
    VMGetAny(&st, &service, &session, &length, &m, &got, &kind, &wait, 0);
    if (kind == ZUK_EV_CONNECT) {
      uint64_t accepted = 0;
      must(VCAccept(&st, &service, &session, &accepted) == 1, "accepted");
      VMFree(&st, m);
      return accepted;
    }
    if (kind == ZUK_EV_CLOSED) VCClose(&st, &service, &session);
  }
  broken("the connection is seen");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  must(VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") == 1, "control table");
  uint64_t options = 0, sessions = 8;
  must(VCReg(&st, &service, "TCP/127.0.0.1/0", &options, &sessions, "CTABLE") == 1,
       "listener registered");
  uint64_t listener = ZUK_TCINFO_SERVICE;
  uint32_t returned = 0;
  must(VCInfo(&st, &service, &listener, 3, &port, sizeof port, &returned) == 1, "port");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const uint8_t how = data[0];
  const size_t cut = 2 + static_cast<size_t>(data[1]) * (size - 2) / 255;
  const bool any = (how & 1) != 0;
  static constexpr uint64_t kSizes[] = {ZUK_MSG1_SIZE, 300, 1024, 4096};
  Area area(kSizes[(how >> 1) & 3]);

  const int fd = connectRaw(port);
  uint64_t session = accept();
  sendAll(fd, data + 2, cut - 2);
  sendAll(fd, data + cut, size - cut);
  ::shutdown(fd, SHUT_WR);

  StatusBlock st;
  bool open = true;
  for (int i = 0; i < 16 && open; ++i) {
    uint64_t s = session, length = area.declared, got = 0, kind = 0;
    uint32_t wait = 1000;
    MSG1* before = area.m;
    const int rc = any ? VMGetAny(&st, &service, &s, &length, &area.m, &got, &kind, &wait, 0)
                       : VMGet(&st, &service, &s, &length, &area.m, &got, &kind, &wait, 0);
    if (area.m == before && !area.guardIntact()) broken("a receive stays inside the buffer");
    if (area.m != before) {
      // A larger message got a buffer of its own size.
      if (rc == 1 && kind == ZUK_EV_DATA && VMCheckHeader(&st, area.m, got) != 1)
        broken("a message in a new buffer is sound");
      if (any && rc == 1 && length != got) broken("VMGetAny reports the new buffer's length");
      break;  // the new buffer has no guard bytes: the rest of the stream goes unread
    }
    if (rc == 1 && kind == ZUK_EV_DATA) {
      if (got > area.declared) broken("a message handed out fits the buffer");
      if (VMCheckHeader(&st, area.m, got) != 1) broken("a message handed out is sound");
      continue;
    }
    if (rc == 1 && (kind == ZUK_EV_RAW_GET || kind == ZUK_EV_RAW_POST)) {
      if (got > area.declared) broken("raw text fits the buffer");
      break;
    }
    if (rc == 0 && st.usGenRC == 0 && kind != ZUK_EV_DATA) broken("a failed receive says why");
    open = !(kind == ZUK_EV_CLOSED || rc == 0);
  }
  closeHard(fd);  // the peer's end goes first
  VCClose(&st, &service, &session);
  return 0;
}
