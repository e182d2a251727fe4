// What every transport module of peers/ shares: the refusal of a request, the registry of the
// module's own record per service entry, and the C boundary of the eleven entries, where each
// request is checked and no exception gets out. A module names its entry bodies in a namespace
// and defines its entries with ZUK_TRANSPORT_MODULE_ENTRIES(namespace).
#ifndef ZUK_PEERS_MODULE_KIT_H
#define ZUK_PEERS_MODULE_KIT_H

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "platform/cpu_pause.h"
#include "zuk_tcmodule.h"

namespace zuk::peer {

inline int refuse(VcRequest* r, uint16_t rc, uint32_t spcRC, uint32_t d0 = 0, uint32_t d1 = 0) {
  ZukStatusSet(&r->status, rc, 1, spcRC, d0, d1);
  return 0;
}

// The module's records (one per registered service entry) behind one lock: shared by the
// look-ups of the data path, exclusive for changes. Kept for the life of the process: threads
// may still look up while it exits.
template <typename Service>
class Registry {
 public:
  static Registry& instance() {
    static auto* r = new Registry;
    return *r;
  }
  std::shared_mutex& lock() { return m_; }
  // With the lock held.
  std::unordered_map<SRV*, std::shared_ptr<Service>>& map() { return map_; }
  std::shared_ptr<Service> find(SRV* srv) {
    std::shared_lock g(m_);
    auto it = map_.find(srv);
    return it == map_.end() ? nullptr : it->second;
  }
  // The record for a receive or send: its outputs cleared; null after refusing the request.
  std::shared_ptr<Service> forTransfer(SRV* srv, VcRequest* r) {
    r->ulCount = 0;
    r->ulKind = 0;
    std::shared_ptr<Service> v = find(srv);
    if (v == nullptr) refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
    return v;
  }

 private:
  std::shared_mutex m_;
  std::unordered_map<SRV*, std::shared_ptr<Service>> map_;
};

// TCInfo: the text and its terminator into the caller's output, which may hold at most limit
// bytes of it; the returned length is the text's.
inline int answerText(VcRequest* r, const std::string& text, uint64_t limit) {
  auto* out = reinterpret_cast<char*>(r->ulAddress);
  auto* returned = reinterpret_cast<uint32_t*>(r->ulWait);
  uint64_t room = std::min<uint64_t>(r->ulCount, limit);
  uint64_t need = text.size() + 1;
  if (out == nullptr || need > room)
    return refuse(r, ZUK_RC_ERROR, ZUK_VC_OUTPUT_TOO_SMALL, static_cast<uint32_t>(need));
  std::memcpy(out, text.c_str(), need);
  if (returned != nullptr) *returned = static_cast<uint32_t>(text.size());
  return 1;
}

// TCInfo: a 4-byte value.
inline int answerWord(VcRequest* r, uint32_t value) {
  auto* out = reinterpret_cast<uint8_t*>(r->ulAddress);
  if (out == nullptr || r->ulCount < 4) return refuse(r, ZUK_RC_ERROR, ZUK_VC_OUTPUT_TOO_SMALL, 4);
  std::memcpy(out, &value, 4);
  if (auto* returned = reinterpret_cast<uint32_t*>(r->ulWait)) *returned = 4;
  return 1;
}

// Information item 1 of every module: the host's name, at most 24 bytes.
inline int answerHostName(VcRequest* r) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  return answerText(r, host, 24);
}

// A mutex for locks held a few microseconds by a sender and wanted at once by a receiver that
// a post has just woken: a contended lock first spins a little before it sleeps, which spares
// the futex sleep and wake-up that cost far more than the hold.
class BriefMutex {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (m_.try_lock()) return;
      zuk::platform::cpuPause();
    }
    m_.lock();
  }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  static constexpr int kSpins = 400;  // a few microseconds of tries
  std::mutex m_;
};

template <typename Body>
int guarded(SRV* srv, VcRequest* r, Body body) {
  if (r == nullptr) return 0;
  if (srv == nullptr) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  try {
    return body(srv, r);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return refuse(r, ZUK_RC_ERROR, ZUK_VC_NO_STORAGE);
  } catch (...) {
    return refuse(r, ZUK_RC_SEVERE, ZUK_VC_NOT_SUPPORTED);
  }
}

// Handing sessions between services (TCTake, TCGive).
inline int notOffered(SRV*, VcRequest* r) {
  return refuse(r, ZUK_RC_ERROR, ZUK_VC_NOT_SUPPORTED);
}

// Receives and sends refuse a length without a buffer before anything is touched.
template <int (*Body)(SRV*, VcRequest*)>
int withBuffer(SRV* srv, VcRequest* r) {
  if (r->ulAddress == 0 && r->ulLength > 0) return refuse(r, ZUK_RC_SEVERE, ZUK_VC_MISSING(5));
  return Body(srv, r);
}

}  // namespace zuk::peer

// The entry bodies a module defines in its namespace; each fills the request and returns the
// entry's result.
#define ZUK_TRANSPORT_MODULE_BODIES   \
  int init(SRV* srv, VcRequest* r);   \
  int term(SRV* srv, VcRequest* r);   \
  int open(SRV* srv, VcRequest* r);   \
  int close(SRV* srv, VcRequest* r);  \
  int accept(SRV* srv, VcRequest* r); \
  int put(SRV* srv, VcRequest* r);    \
  int get(SRV* srv, VcRequest* r);    \
  int getAny(SRV* srv, VcRequest* r); \
  int info(SRV* srv, VcRequest* r)

// The eleven exported entries of a module whose bodies live in namespace ns.
#define ZUK_TRANSPORT_MODULE_ENTRIES(ns)                                \
  extern "C" {                                                          \
  ZUK_API int TCInit(SRV* s, VcRequest* r) {                            \
    return zuk::peer::guarded(s, r, ns::init);                          \
  }                                                                     \
  ZUK_API int TCTerm(SRV* s, VcRequest* r) {                            \
    return zuk::peer::guarded(s, r, ns::term);                          \
  }                                                                     \
  ZUK_API int TCOpen(SRV* s, VcRequest* r) {                            \
    return zuk::peer::guarded(s, r, ns::open);                          \
  }                                                                     \
  ZUK_API int TCClose(SRV* s, VcRequest* r) {                           \
    return zuk::peer::guarded(s, r, ns::close);                         \
  }                                                                     \
  ZUK_API int TCAccept(SRV* s, VcRequest* r) {                          \
    return zuk::peer::guarded(s, r, ns::accept);                        \
  }                                                                     \
  ZUK_API int TCGet(SRV* s, VcRequest* r) {                             \
    return zuk::peer::guarded(s, r, zuk::peer::withBuffer<ns::get>);    \
  }                                                                     \
  ZUK_API int TCGetAny(SRV* s, VcRequest* r) {                          \
    return zuk::peer::guarded(s, r, zuk::peer::withBuffer<ns::getAny>); \
  }                                                                     \
  ZUK_API int TCPut(SRV* s, VcRequest* r) {                             \
    return zuk::peer::guarded(s, r, zuk::peer::withBuffer<ns::put>);    \
  }                                                                     \
  ZUK_API int TCTake(SRV* s, VcRequest* r) {                            \
    return zuk::peer::guarded(s, r, zuk::peer::notOffered);             \
  }                                                                     \
  ZUK_API int TCGive(SRV* s, VcRequest* r) {                            \
    return zuk::peer::guarded(s, r, zuk::peer::notOffered);             \
  }                                                                     \
  ZUK_API int TCInfo(SRV* s, VcRequest* r) {                            \
    return zuk::peer::guarded(s, r, ns::info);                          \
  }                                                                     \
  }

#endif
