// Fuzzes the change-data active receive, VNV5GetAny, on TCP: each input is sent by a raw peer
// on the in direction of a capture session's control link (a fresh pair of connections for
// every input, in one or two writes, the first input byte says where the cut is), and the
// peer then ends its side. Frames are assembled from a 4-byte first read and the reads of
// their rest; a handed-out frame must be whole (its length word agreeing with the length
// handed back) and inside the direction's frame buffer, and a failed call must say why.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "foundation/test_hooks.h"
#include "fuzz/fuzz_socket.h"
#include "zuk_cdc.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_platform.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

using namespace zuk::fuzz;

namespace {

template <typename F>
F hook(const char* name) {
  F f = reinterpret_cast<F>(ZukTestHook(name));
  if (f == nullptr) broken(name);
  return f;
}

using ConnOpen = int (*)(StatusBlock*, TSK*, const char*, uint64_t*, uint64_t*, uint16_t, uint16_t);
using Alloc = int (*)(StatusBlock*, TSK*, uint32_t*);
using AllocSess = int (*)(StatusBlock*, TSK*, uint32_t*, uint32_t, const char*, uint16_t);
using AllocConv = int (*)(StatusBlock*, TSK*, uint32_t*, uint32_t);
using ConvBySlot = CdcConversation* (*)(StatusBlock*, TSK*, uint32_t);

std::vector<uint8_t> g_element;
TSK* g_task = nullptr;
ServiceDefinition g_def{};
int g_listener = -1;
std::string g_address;
uint32_t g_sess = 0, g_link = 0, g_conv = 0;
uint32_t g_sessionState = 0;

void must(bool ok, const char* what) {
  if (!ok) broken(what);
}

int acceptRaw() {
  pollfd p{g_listener, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, 5000);
  while (ready < 0 && errno == EINTR);
  if (ready != 1) broken("the connection is seen");
  int fd = ::accept(g_listener, nullptr, nullptr);
  if (fd < 0) broken("accept");
  return fd;
}

// A session, its control link and a conversation on it, as the connect leaves them.
void makeSession() {
  StatusBlock st;
  must(hook<AllocSess>("VNAllocSess")(&st, g_task, &g_sess, 1, g_address.c_str(), 0) == 1, "session");
  must(hook<Alloc>("VNAllocLink")(&st, g_task, &g_link) == 1, "link");
  must(hook<AllocConv>("VNAllocConv")(&st, g_task, &g_conv, 1) == 1, "conversation");
  CdcSession* s = VNGetSessCBBySlot(&st, g_task, g_sess);
  CdcLink* l = VNGetLinkCBBySlot(&st, g_task, g_link);
  CdcConversation* c = hook<ConvBySlot>("VNGetConvCBBySlot")(&st, g_task, g_conv);
  must(s != nullptr && l != nullptr && c != nullptr, "blocks");
  s->linkSlot = g_link;
  l->sessionSlot = g_sess;
  c->sessionSlot = g_sess;
  c->controlLinkSlot = c->dataLinkSlot = g_link;
  c->subId = 77;
  g_sessionState = s->state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StatusBlock st;
  usTraceLevel = 99;
  must(VHLoadVectorTable(&st, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE") == 1, "control table");
  std::strcpy(g_def.taskName, "FZCAPTR");
  g_def.traceLevel = 99;
  ZukCaptureParameters(&g_def)->coalescingSize = 4096;
  g_element.assign(ZUK_TSK_SIZE(0), 0);
  g_task = reinterpret_cast<TSK*>(g_element.data());
  std::memcpy(g_task->eye, "TSK", 4);
  VHCurrentGTID(&st, &g_task->gtid);
  g_task->serviceDef = &g_def;
  // The protocol's waits scaled down, so that a stalled rest ends the receive at once.
  hook<void (*)(uint32_t)>("CdcSetWaitScale")(1);
  g_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  must(::bind(g_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
  must(::listen(g_listener, 8) == 0, "listen");
  socklen_t n = sizeof a;
  ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&a), &n);
  g_address = "TCP/127.0.0.1/" + std::to_string(ntohs(a.sin_port));
  makeSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 17)) return 0;
  StatusBlock st;
  CdcSession* s = VNGetSessCBBySlot(&st, g_task, g_sess);
  CdcLink* l = VNGetLinkCBBySlot(&st, g_task, g_link);
  if (s == nullptr || l == nullptr || s->linkSlot != g_link) {
    makeSession();  // an input ended the session: the next one starts on a new one
    s = VNGetSessCBBySlot(&st, g_task, g_sess);
    l = VNGetLinkCBBySlot(&st, g_task, g_link);
  }
  s->state = g_sessionState;
  auto connOpen = hook<ConnOpen>("VNConnOpen");
  must(connOpen(&st, g_task, g_address.c_str(), &l->service, &l->direction[1].session, 1, 0) == 1,
       "out direction");
  const int out = acceptRaw();
  must(connOpen(&st, g_task, g_address.c_str(), &l->service, &l->direction[0].session, 1, 0) == 1,
       "in direction");
  const int in = acceptRaw();

  const size_t cut = 1 + static_cast<size_t>(data[0]) * (size - 1) / 255;
  sendAll(in, data + 1, cut - 1);
  sendAll(in, data + cut, size - cut);
  ::shutdown(in, SHUT_WR);

  int nothing = 0;
  for (int i = 0; i < 64; ++i) {
    uint64_t session = 0, *signal = nullptr, *wait = nullptr, kind = 0;
    uint32_t link = 0, length = 0, sub = 0;
    uint8_t* frame = nullptr;
    uint16_t control = 0;
    const int rc = VNV5GetAny(&st, g_task, &session, g_sess, &link, &frame, &length, &signal,
                              &wait, &kind, &control, &sub);
    if (rc == 0) {
      if (st.usGenRC == 0 && st.SpcRC == 0) broken("a failed receive says why");
      break;
    }
    if (kind == ZUK_EV_DATA) {
      CdcLink* now = VNGetLinkCBBySlot(&st, g_task, link);
      if (frame == nullptr || length < 26) broken("a frame handed out is whole");
      if ((((uint32_t{frame[1]} << 16) | (uint32_t{frame[2]} << 8) | frame[3])) != length)
        broken("a frame's length word agrees with the length handed back");
      bool inside = false;
      if (now != nullptr)
        for (const CdcLinkDirection& d : now->direction)
          inside |= d.frameBuffer != nullptr && frame >= d.frameBuffer &&
                    frame + length <= d.frameBuffer + d.frameBufferLength;
      if (!inside) broken("a frame handed out is inside its buffer");
    }
    if (kind == ZUK_EV_CLOSED) break;
    if (kind == ZUK_EV_NOTHING && ++nothing > 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (nothing > 40) break;
  }
  // Both ends go, so that the next input has a fresh pair of connections.
  closeHard(in);
  closeHard(out);
  l = VNGetLinkCBBySlot(&st, g_task, g_link);
  if (l != nullptr)
    for (CdcLinkDirection& d : l->direction)
      if (d.session != CDC_NO_HANDLE) {
        VCClose(&st, &l->service, &d.session);
        d.session = CDC_NO_HANDLE;
      }
  return 0;
}
