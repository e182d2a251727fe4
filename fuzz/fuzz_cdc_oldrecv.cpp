// Fuzzes the receive of the older message form, VNGetAny, on both kinds of transport. Over the
// local module (a message transport) the input goes from a client to a plain or a buffered
// listener as one or two transport messages; over TCP a raw peer sends it on a fresh
// connection in one or two writes and ends its side. The message block has guard bytes behind
// its declared size that must survive every call; a handed-out message must be whole (its
// length word agreeing with the length handed back) and inside its block, and a failed call
// must say why. The first input byte picks the transport, the session and the block size; the
// second where the input is cut.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_socket.h"
#include "zuk_cdc.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_msgapi.h"
#include "zuk_queue.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"

using namespace zuk::fuzz;

namespace {

constexpr uint64_t kGuard = 64;
constexpr size_t kLargest = 1u << 16;

void must(bool ok, const char* what) {
  if (!ok) broken(what);
}

struct Pair {
  uint64_t server = 0, client = 0, clientSession = 0, serverSession = 0;
};
Pair pairs[2];  // "lcl/": [0] plain, [1] buffered
uint64_t tcp = 0;
uint32_t port = 0;

// The listener's end of a new connection.
uint64_t acceptOn(uint64_t* service) {
  StatusBlock st;
  void* m = nullptr;
  for (int i = 0; i < 50; ++i) {
    uint64_t size = 1024, got = 0, kind = 0, session = 0;
    uint32_t wait = 200;
    VNGetAny(&st, service, &session, &size, &m, &got, &kind, &wait, 0);
    if (kind == ZUK_EV_CONNECT) {
      uint64_t accepted = 0;
      must(VCAccept(&st, service, &session, &accepted) == 1, "accepted");
      VNFree(&st, m);
      return accepted;
    }
    if (kind == ZUK_EV_CLOSED) VCClose(&st, service, &session);
  }
  broken("the connection is seen");
}

void connectLocal(Pair& p, const char* listen, const char* client, uint64_t options) {
  StatusBlock st;
  uint64_t o = options, sessions = 4;
  must(VCReg(&st, &p.server, listen, &o, &sessions, "CTABLE") == 1, "listener registered");
  o = ZUK_VCOPT_CLIENT;
  must(VCReg(&st, &p.client, client, &o, &sessions, "CTABLE") == 1, "client registered");
  uint64_t size = 0x10000, sessionOptions = 0;
  must(VCOpen(&st, &p.client, &p.clientSession, listen, &size, &sessionOptions) == 1, "opened");
  p.serverSession = acceptOn(&p.server);
}

// Everything still waiting on a local listener, so that the next input starts afresh.
void drain(Pair& p) {
  static std::vector<uint8_t> sink(kLargest * 2);
  StatusBlock st;
  for (int i = 0; i < 64; ++i) {
    uint64_t length = sink.size(), got = 0, kind = 0;
    uint32_t wait = 0;
    VCGet(&st, &p.server, &p.serverSession, &length, sink.data(), &got, &kind, &wait, 0);
    if (kind != ZUK_EV_DATA) break;
  }
  SRV* srv = nullptr;
  SES* ses = nullptr;
  if (GetServPtr(&st, &p.server, &srv) && GetSessPtr(&st, srv, &p.serverSession, &ses) &&
      ses->pBuffer != nullptr)
    ses->pBuffer->ulReadPos = ses->pBuffer->ulReceiveUsed = ses->pBuffer->ulPending = 0;
  void* e = nullptr;
  while (srv != nullptr && AADeQueue(&srv->pending, &e)) ASMemFree(&st, e);
}

// A message block of `declared` bytes with guard bytes behind them.
struct Block {
  void* m = nullptr;
  uint64_t declared;
  explicit Block(uint64_t n) : declared(n) {
    StatusBlock st;
    m = VNAlloc(&st, 0, n + kGuard - VN_HEADER_SIZE);
    must(m != nullptr, "block allocated");
    std::memset(static_cast<uint8_t*>(m) + n, 'G', kGuard);
  }
  bool guardIntact() const {
    const uint8_t* g = static_cast<const uint8_t*>(m) + declared;
    for (uint64_t i = 0; i < kGuard; ++i)
      if (g[i] != 'G') return false;
    return true;
  }
  ~Block() {
    StatusBlock st;
    VNFree(&st, m);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  must(VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") == 1, "control table");
  connectLocal(pairs[0], "lcl/FZVNPLAIN", "lcl/FZVNPLAINC", 0);
  connectLocal(pairs[1], "lcl/FZVNBUF", "lcl/FZVNBUFC", ZUK_VCOPT_BUFFERED);
  uint64_t options = 0, sessions = 8;
  must(VCReg(&st, &tcp, "TCP/127.0.0.1/0", &options, &sessions, "CTABLE") == 1, "tcp listener");
  uint64_t listener = ZUK_TCINFO_SERVICE;
  uint32_t returned = 0;
  must(VCInfo(&st, &tcp, &listener, 3, &port, sizeof port, &returned) == 1, "port");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kLargest) return 0;
  const uint8_t how = data[0];
  const size_t cut = 2 + static_cast<size_t>(data[1]) * (size - 2) / 255;
  const bool overTcp = (how & 1) != 0;
  static constexpr uint64_t kSizes[] = {VN_HEADER_SIZE, 64, 1024, 4096};
  Block block(kSizes[(how >> 2) & 3]);
  StatusBlock st;
  uint64_t* service;
  uint64_t session;
  int fd = -1;
  if (overTcp) {
    fd = connectRaw(port);
    session = acceptOn(&tcp);
    service = &tcp;
    sendAll(fd, data + 2, cut - 2);
    sendAll(fd, data + cut, size - cut);
    ::shutdown(fd, SHUT_WR);
  } else {
    Pair& p = pairs[(how >> 1) & 1];
    service = &p.server;
    session = p.serverSession;
    for (auto [from, to] : {std::pair<size_t, size_t>{2, cut}, {cut, size}}) {
      if (to <= from) continue;
      uint64_t length = to - from, sent = 0;
      VCPut(&st, &p.client, &p.clientSession, &length, const_cast<uint8_t*>(data + from), &sent);
    }
  }
  for (int i = 0; i < 16; ++i) {
    uint64_t s = session, declared = block.declared, got = 0, kind = 0;
    uint32_t wait = overTcp ? 1000 : 0;
    void* before = block.m;
    const int rc = VNGetAny(&st, service, &s, &declared, &block.m, &got, &kind, &wait, 0);
    if (declared != block.declared) broken("the caller's size word stays");
    if (block.m == before && !block.guardIntact()) broken("a receive stays inside the block");
    if (rc == 1 && kind == ZUK_EV_DATA) {
      const auto* h = static_cast<const VNHeader*>(block.m);
      const uint64_t whole = overTcp ? uint64_t{h->length} + VN_HEADER_SIZE : h->length;
      if (got != whole || got < VN_HEADER_SIZE) broken("a message handed out is whole");
      if (block.m == before && got > block.declared) broken("a message fits its block");
    }
    if (rc == 0 && st.usGenRC == 0 && kind != ZUK_EV_DATA) broken("a failed receive says why");
    if (block.m != before) {
      block.declared = 0;  // the new block has no guard bytes; it is only freed
      break;
    }
    if (rc == 0 || kind == ZUK_EV_CLOSED || kind == ZUK_EV_NOTHING) break;
  }
  if (overTcp) {
    closeHard(fd);
    VCClose(&st, &tcp, &session);
  } else {
    drain(pairs[(how >> 1) & 1]);
  }
  return 0;
}
