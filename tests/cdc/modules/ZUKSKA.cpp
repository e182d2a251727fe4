// A fault-injecting stream transport for the change-data tests, bound to "SKT/host/port"
// (protocol code 69, whose real module lies outside the system). It carries bytes over
// loopback sockets through the sockets module ZUKSKT, and, scripted through its control
// entries, takes only a budget of bytes before it reports would-block, delivers received
// bytes in chunks (or in scripted pieces, first read included), closes its connections on command, records every put, and in discard mode
// takes and drops everything; or lets successful puts take only part of what they are offered.
#include <cstring>
#include <mutex>
#include <vector>

#include "zuk_platform.h"
#include "zuk_tcmodule.h"
#include "zuk_transport.h"

namespace {

using Entry = int (*)(SRV*, VcRequest*);

struct State {
  std::mutex m;
  int64_t budget = -1;      // bytes the puts may still take; -1 without limit
  uint64_t chunk = 0;       // largest delivery of a receive; 0 without limit
  std::vector<uint64_t> pieces;  // the largest deliveries of the next reads that bring data
  bool closed = false;      // connections closed on command
  bool discard = false;
  uint64_t shortPuts = 0;   // a successful put takes at most this many bytes; 0 without limit
  std::vector<std::vector<uint8_t>> puts;
};

State& state() {
  static State s;
  return s;
}

// The entry of ZUKSKT of that name (loaded once, kept loaded).
Entry Real(const char* name) {
  static uint64_t module = [] {
    uint64_t m = 0;
    return fpLoadModule(&m, "ZUKSKT") ? m : 0;
  }();
  void* p = nullptr;
  if (module == 0 || !fpMapEntryPoint(module, 0, name, &p)) return nullptr;
  return reinterpret_cast<Entry>(p);
}

int Forward(const char* name, SRV* s, VcRequest* r) {
  Entry e = Real(name);
  if (e == nullptr) {
    ZukStatusSet(&r->status, ZUK_RC_SEVERE, 1, ZUK_VC_MODULE_NOT_LOADABLE, 0, 0);
    return 0;
  }
  return e(s, r);
}

}  // namespace

extern "C" {

// Back to plain carrying: no budget, no chunks, open, recording cleared.
ZUK_API void SkaReset(void) {
  std::lock_guard g(state().m);
  state().budget = -1;
  state().chunk = 0;
  state().pieces.clear();
  state().closed = false;
  state().discard = false;
  state().shortPuts = 0;
  state().puts.clear();
}
// The bytes the puts may take from now on (-1: without limit).
ZUK_API void SkaBudget(int64_t bytes) {
  std::lock_guard g(state().m);
  state().budget = bytes;
}
ZUK_API void SkaChunk(uint64_t bytes) {
  std::lock_guard g(state().m);
  state().chunk = bytes;
}
// The next reads that bring data (the first read of a receive included) deliver at most
// these sizes, one read each, in order; then the chunk holds again.
ZUK_API void SkaPieces(const uint64_t* sizes, uint64_t count) {
  std::lock_guard g(state().m);
  state().pieces.assign(sizes, sizes + count);
}
ZUK_API void SkaClose(void) {
  std::lock_guard g(state().m);
  state().closed = true;
}
// Successful puts that take at most that many bytes (the rest is the caller's to put again).
ZUK_API void SkaShort(uint64_t bytes) {
  std::lock_guard g(state().m);
  state().shortPuts = bytes;
}
ZUK_API void SkaDiscard(int on) {
  std::lock_guard g(state().m);
  state().discard = on != 0;
}
// How many puts were recorded; the bytes the transport took of put i (up to size) and their
// count.
ZUK_API uint64_t SkaPutCount(void) {
  std::lock_guard g(state().m);
  return state().puts.size();
}
ZUK_API uint64_t SkaPutAt(uint64_t i, uint8_t* out, uint64_t size) {
  std::lock_guard g(state().m);
  if (i >= state().puts.size()) return 0;
  const std::vector<uint8_t>& p = state().puts[i];
  if (out != nullptr) std::memcpy(out, p.data(), p.size() < size ? p.size() : size);
  return p.size();
}

ZUK_API int TCInit(SRV* s, VcRequest* r) { return Forward("TCInit", s, r); }
ZUK_API int TCTerm(SRV* s, VcRequest* r) { return Forward("TCTerm", s, r); }
ZUK_API int TCOpen(SRV* s, VcRequest* r) { return Forward("TCOpen", s, r); }
ZUK_API int TCClose(SRV* s, VcRequest* r) { return Forward("TCClose", s, r); }
ZUK_API int TCTake(SRV* s, VcRequest* r) { return Forward("TCTake", s, r); }
ZUK_API int TCGive(SRV* s, VcRequest* r) { return Forward("TCGive", s, r); }
ZUK_API int TCAccept(SRV* s, VcRequest* r) { return Forward("TCAccept", s, r); }
ZUK_API int TCInfo(SRV* s, VcRequest* r) { return Forward("TCInfo", s, r); }
}  // extern "C"

namespace {

// A receive of at most the next piece's size (or the chunk); a read that brought data uses
// the piece up.
int Receive(const char* name, SRV* s, VcRequest* r, bool first) {
  uint64_t limit;
  bool piece;
  {
    std::lock_guard g(state().m);
    if (state().closed && !first) {
      r->ulKind = ZUK_EV_CLOSED;
      r->ulCount = 0;
      return 1;
    }
    piece = !state().pieces.empty();
    limit = piece ? state().pieces.front() : state().chunk;
  }
  if (limit != 0 && r->ulLength > limit) r->ulLength = limit;
  const int rc = Forward(name, s, r);
  if (rc && piece && r->ulKind == ZUK_EV_DATA && r->ulCount > 0) {
    std::lock_guard g(state().m);
    if (!state().pieces.empty()) state().pieces.erase(state().pieces.begin());
  }
  return rc;
}

}  // namespace

extern "C" {

ZUK_API int TCGetAny(SRV* s, VcRequest* r) { return Receive("TCGetAny", s, r, true); }
ZUK_API int TCGet(SRV* s, VcRequest* r) { return Receive("TCGet", s, r, false); }

ZUK_API int TCPut(SRV* s, VcRequest* r) {
  const uint64_t asked = r->ulLength;
  uint64_t allowed = asked;
  bool discard;
  bool shortened = false;
  {
    std::lock_guard g(state().m);
    if (state().closed) {
      ZukStatusSet(&r->status, ZUK_RC_ERROR, 1, ZUK_VC_PEER_CLOSED, 0, 0);
      return 0;
    }
    if (state().budget >= 0 && static_cast<uint64_t>(state().budget) < allowed)
      allowed = static_cast<uint64_t>(state().budget);
    discard = state().discard;
    if (state().shortPuts != 0 && allowed > state().shortPuts) {
      allowed = state().shortPuts;
      shortened = true;
    }
  }
  int rc = 1;
  r->ulCount = 0;
  if (discard) {
    r->ulCount = allowed;
  } else if (allowed > 0) {
    r->ulLength = allowed;
    rc = Forward("TCPut", s, r);
    r->ulLength = asked;
  }
  const uint64_t taken = r->ulCount;
  {
    std::lock_guard g(state().m);
    if (state().budget >= 0) state().budget -= static_cast<int64_t>(taken);
    if (!discard)
      state().puts.emplace_back(reinterpret_cast<const uint8_t*>(r->ulAddress),
                                reinterpret_cast<const uint8_t*>(r->ulAddress) + taken);
  }
  if (rc && taken < asked && !shortened) {
    ZukStatusSet(&r->status, ZUK_RC_ERROR, 1, ZUK_VC_SEND_INCOMPLETE, ZUK_VC_WOULD_BLOCK,
                 static_cast<uint32_t>(taken));
    return 0;
  }
  return rc;
}

}  // extern "C"
