// Fuzzes the message API's receive side on a message transport: the input goes from a client
// to a listener of the local module as one or two transport blocks, and the listener takes
// what arrived with VMGet or VMGetAny, on a plain or a buffered session (several messages per
// block, handed out one per call). The receive buffer has guard bytes behind its declared
// length that must survive every call, and a message the buffer cannot hold must wait until
// a larger buffer comes. The first input byte picks the session, the routine and the buffer;
// the second where the input is cut into two blocks.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_msgapi.h"
#include "zuk_platform.h"
#include "zuk_queue.h"
#include "zuk_storage.h"
#include "zuk_transport.h"

using namespace zuk::fuzz;

namespace {

constexpr uint64_t kGuard = 64;
constexpr uint64_t kLargest = 1u << 20;

struct Pair {
  uint64_t server = 0, client = 0, clientSession = 0, serverSession = 0;
};
Pair pairs[2];  // [0] plain, [1] buffered

void must(bool ok, const char* what) {
  if (!ok) broken(what);
}

void connect(Pair& p, const char* listen, const char* client, uint64_t options) {
  StatusBlock st;
  uint64_t o = options, sessions = 4;
  must(VCReg(&st, &p.server, listen, &o, &sessions, "CTABLE") == 1, "listener registered");
  o = options | ZUK_VCOPT_CLIENT;
  must(VCReg(&st, &p.client, client, &o, &sessions, "CTABLE") == 1, "client registered");
  uint64_t size = 0x10000, sessionOptions = 0;
  must(VCOpen(&st, &p.client, &p.clientSession, listen, &size, &sessionOptions) == 1,
       "session opened");
  MSG1* m = VMAlloc(&st, 0, 1024);
  uint64_t length = 1024 + ZUK_MSG1_SIZE, got = 0, kind = 0, session = 0;
  uint32_t wait = 5000;
  must(VMGetAny(&st, &p.server, &session, &length, &m, &got, &kind, &wait, 0) == 1 &&
           kind == ZUK_EV_CONNECT,
       "connection seen");
  must(VCAccept(&st, &p.server, &session, &p.serverSession) == 1, "connection accepted");
  VMFree(&st, m);
}

// A receive buffer of `declared` bytes with guard bytes behind them.
struct Area {
  MSG1* m = nullptr;
  uint64_t declared = 0;
  void make(uint64_t n) {
    StatusBlock st;
    if (m != nullptr) VMFree(&st, m);
    declared = n;
    m = VMAlloc(&st, 0, n + kGuard - ZUK_MSG1_SIZE);
    must(m != nullptr, "receive buffer allocated");
    std::memset(reinterpret_cast<uint8_t*>(m) + n, 'G', kGuard);
  }
  void checkGuard() const {
    const uint8_t* g = reinterpret_cast<const uint8_t*>(m) + declared;
    for (uint64_t i = 0; i < kGuard; ++i)
      if (g[i] != 'G') broken("a receive stays inside the declared buffer");
  }
  ~Area() {
    StatusBlock st;
    if (m != nullptr) VMFree(&st, m);
  }
};

// A handed-out message is sound: its header holds together within the bytes it came with. An
// extended message of type 2 (a control message with request 2) carries a caller's value in
// its part 1 offset word, which the receive routines accept as such.
bool sound(const MSG1* m, uint64_t got) {
  StatusBlock st;
  if (got < ZUK_MSG1_SIZE) return VMCheckHeader(&st, m, got) == 1;
  std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(m), reinterpret_cast<const uint8_t*>(m) + got);
  auto* h = reinterpret_cast<MSG1*>(copy.data());
  if (h->ulMessageClass == MC_CONTROL && h->ulRequest == 2) h->ulPart1Offset = ZUK_MSG1_SIZE;
  return VMCheckHeader(&st, copy.data(), got) == 1;
}

// Everything still waiting on the listener, taken with raw receives so that the next input
// starts from an empty session.
void drain(Pair& p) {
  static std::vector<uint8_t> sink(kLargest * 2);
  for (int i = 0; i < 64; ++i) {
    StatusBlock st;
    uint64_t length = sink.size(), got = 0, kind = 0;
    uint32_t wait = 0;
    VCGet(&st, &p.server, &p.serverSession, &length, sink.data(), &got, &kind, &wait, 0);
    if (kind != ZUK_EV_DATA) break;
  }
  SES* ses = nullptr;
  SRV* srv = nullptr;
  StatusBlock st;
  if (GetServPtr(&st, &p.server, &srv) && GetSessPtr(&st, srv, &p.serverSession, &ses) &&
      ses->pBuffer != nullptr) {
    ses->pBuffer->ulReadPos = ses->pBuffer->ulReceiveUsed = ses->pBuffer->ulPending = 0;
  }
  void* e = nullptr;
  while (srv != nullptr && AADeQueue(&srv->pending, &e)) ASMemFree(&st, e);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;  // the receive routines' log lines would only slow the run down
  must(VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") == 1, "control table");
  connect(pairs[0], "lcl/FZPLAIN", "lcl/FZPLAINC", 0);
  connect(pairs[1], "lcl/FZBUF", "lcl/FZBUFC", ZUK_VCOPT_BUFFERED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kLargest) return 0;
  const uint8_t how = data[0];
  const size_t cut = 2 + static_cast<size_t>(data[1]) * (size - 2) / 255;
  Pair& p = pairs[how & 1];
  const bool any = (how & 2) != 0;
  static constexpr uint64_t kSizes[] = {ZUK_MSG1_SIZE, 300, 1024, 4096};
  Area area;
  area.make(kSizes[(how >> 2) & 3]);

  StatusBlock st;
  for (auto [from, to] : {std::pair<size_t, size_t>{2, cut}, {cut, size}}) {
    if (to <= from) continue;
    uint64_t length = to - from, sent = 0;
    VCPut(&st, &p.client, &p.clientSession, &length, const_cast<uint8_t*>(data + from), &sent);
  }
  for (int i = 0; i < 16; ++i) {
    uint64_t session = p.serverSession, length = area.declared, got = 0, kind = 0;
    uint32_t wait = 0;
    MSG1* before = area.m;
    const int rc = any ? VMGetAny(&st, &p.server, &session, &length, &area.m, &got, &kind, &wait, 0)
                       : VMGet(&st, &p.server, &session, &length, &area.m, &got, &kind, &wait, 0);
    if (area.m != before) broken("a message transport never replaces the buffer");
    area.checkGuard();
    if (rc == 1 && kind == ZUK_EV_DATA) {
      // What was handed out is a checked message inside the buffer.
      if (got > area.declared) broken("a message handed out fits the buffer");
      if (!sound(area.m, got)) broken("a message handed out is sound");
      continue;
    }
    if (rc == 0 && kind == ZUK_EV_DATA && st.usGenRC == 0) {
      // The message waits for a buffer that holds it.
      if (got <= area.declared) broken("a waiting message is larger than the buffer");
      if (got > kLargest) break;
      area.make(got);
      continue;
    }
    if (rc == 1 && kind == ZUK_EV_NOTHING) break;
    if (rc == 0 && st.usGenRC == 0) broken("a failed receive says why");
  }
  drain(p);
  return 0;
}
