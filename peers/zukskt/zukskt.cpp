// The eleven entries of ZUKSKT, the TCP transport module: the C boundary of the module, where
// requests are checked and no exception gets out. Handing sessions between services (TCTake,
// TCGive) is not offered.
#include <cxxabi.h>

#include <new>

#include "skt_model.h"

namespace {

template <typename Body>
int guarded(SRV* srv, VcRequest* r, Body body) {
  if (r == nullptr) return 0;
  if (srv == nullptr) return skt::refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  try {
    return body(srv, r);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return skt::refuse(r, ZUK_RC_ERROR, ZUK_VC_NO_STORAGE);
  } catch (...) {
    return skt::refuse(r, ZUK_RC_SEVERE, ZUK_VC_NOT_SUPPORTED);
  }
}

int notOffered(SRV*, VcRequest* r) { return skt::refuse(r, ZUK_RC_ERROR, ZUK_VC_NOT_SUPPORTED); }

// Receives and sends refuse a length without a buffer before anything is touched.
template <int (*Body)(SRV*, VcRequest*)>
int withBuffer(SRV* srv, VcRequest* r) {
  if (r->ulAddress == 0 && r->ulLength > 0) return skt::refuse(r, ZUK_RC_SEVERE, ZUK_VC_MISSING(5));
  return Body(srv, r);
}

}  // namespace

extern "C" {

ZUK_API int TCInit(SRV* srv, VcRequest* r) { return guarded(srv, r, skt::init); }
ZUK_API int TCTerm(SRV* srv, VcRequest* r) { return guarded(srv, r, skt::term); }
ZUK_API int TCOpen(SRV* srv, VcRequest* r) { return guarded(srv, r, skt::open); }
ZUK_API int TCClose(SRV* srv, VcRequest* r) { return guarded(srv, r, skt::close); }
ZUK_API int TCAccept(SRV* srv, VcRequest* r) { return guarded(srv, r, skt::accept); }
ZUK_API int TCGet(SRV* srv, VcRequest* r) { return guarded(srv, r, withBuffer<skt::get>); }
ZUK_API int TCGetAny(SRV* srv, VcRequest* r) { return guarded(srv, r, withBuffer<skt::getAny>); }
ZUK_API int TCPut(SRV* srv, VcRequest* r) { return guarded(srv, r, withBuffer<skt::put>); }
ZUK_API int TCTake(SRV* srv, VcRequest* r) { return guarded(srv, r, notOffered); }
ZUK_API int TCGive(SRV* srv, VcRequest* r) { return guarded(srv, r, notOffered); }
ZUK_API int TCInfo(SRV* srv, VcRequest* r) { return guarded(srv, r, skt::info); }

}  // extern "C"
