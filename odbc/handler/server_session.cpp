// Sends on the server session and the close and cancel headers. A send holds the connection's
// send lock for its whole length: the transport takes a put while another thread receives on
// the session, but two puts at once could mix their bytes on the stream.
#include "odbc/handler/server_session.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "zuk_platform.h"
#include "zuk_transport.h"

namespace zuk::odbc {

namespace {
constexpr uint64_t kLockForever = ~0ull;
}

int PutToServer(StatusBlock* status, ConnectionRecord* c, const void* data, uint64_t length) {
  SpinLock(&c->serverSendLock, 1, kLockForever);
  uint64_t service = c->serverService, session = c->serverSession, sent = 0, n = length;
  int ok = VCPut(status, &service, &session, &n, data, &sent);
  SpinLock(&c->serverSendLock, 0, 1);
  // A session that took bytes before and now refuses them is gone; without a session there
  // is no link to break.
  if (ok == 0 && service != 0 && session != 0) MarkLinkBroken(c);
  return ok;
}

int SendCancel(StatusBlock* status, ConnectionRecord* c, const char* statementName, uint32_t sequence) {
  MSG1 m;
  FillCloseHeader(&m, c, kServerCancelCode, statementName);
  if (sequence != 0) {
    char tag[sizeof m.cTag + 1];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(sequence));
    std::memcpy(m.cTag, tag, sizeof m.cTag);
  }
  if (VMEncode(status, &m, VMK_MSG1) == 0) return 0;
  return PutToServer(status, c, &m, sizeof m);
}

uint32_t RequestInFlight(const StatementRecord* s) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(s->requestSequence)).load(std::memory_order_acquire);
}

void SetRequestInFlight(StatementRecord* s, uint32_t sequence) {
  std::atomic_ref<uint32_t>(s->requestSequence).store(sequence, std::memory_order_release);
}

void EndRequestInFlight(StatementRecord* s, uint32_t sequence) {
  std::atomic_ref<uint32_t>(s->requestSequence).compare_exchange_strong(sequence, 0, std::memory_order_acq_rel);
}

void MarkLinkBroken(ConnectionRecord* c) {
  std::atomic_ref<uint8_t>(c->linkBroken).store(1, std::memory_order_release);
}

bool LinkBroken(const ConnectionRecord* c) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(c->linkBroken)).load(std::memory_order_acquire) != 0;
}

void ClearLinkBroken(ConnectionRecord* c) {
  std::atomic_ref<uint8_t>(c->linkBroken).store(0, std::memory_order_release);
}

void PutCorrelation(MSG1* m, const ConnectionRecord* c) {
  m->ulOrigin[0] = static_cast<uint32_t>(c->correlation[0]);
  m->ulOrigin[1] = static_cast<uint32_t>(c->correlation[0] >> 32);
  m->ulOrigin[2] = static_cast<uint32_t>(c->correlation[1]);
  m->ulOrigin[3] = static_cast<uint32_t>(c->correlation[1] >> 32);
}

void FillCloseHeader(MSG1* m, const ConnectionRecord* c, uint32_t code, const char* target) {
  std::memset(m, 0, sizeof *m);
  m->ulTotalLength = ZUK_MSG1_SIZE;
  std::memcpy(m->cEyeCatcher, "MSG1", 4);
  m->ulMessageClass = MC_CLOSE;
  m->ulPutMode = ZUK_MSG1_PUTMODE_ALLOC;
  m->ulRequest = code;
  m->ulPart1Offset = ZUK_MSG1_SIZE;
  m->ulPart2Offset = ZUK_MSG1_SIZE;
  m->ulVersion = ZUK_MSG1_VERSION;
  PutCorrelation(m, c);
  m->lRouteIndex = 1;
  static_assert(sizeof c->routeTable <= sizeof m->route);
  std::memcpy(m->route, c->routeTable, sizeof c->routeTable);
  if (target != nullptr) std::memcpy(m->cTarget, target, strnlen(target, sizeof m->cTarget - 1));
}

}  // namespace zuk::odbc
