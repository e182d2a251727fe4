// The eleven entries of ZUKLCL, the local transport module: the C boundary of the module,
// where requests are checked and no exception gets out. Handing sessions between services
// (TCTake, TCGive) is not offered between tasks of one process.
#include <cxxabi.h>

#include <new>

#include "lcl_model.h"
#include "zuk_tcmodule.h"

namespace {

template <typename Body>
int guarded(SRV* srv, VcRequest* r, Body body) {
  if (r == nullptr) return 0;
  if (srv == nullptr) return lcl::refuse(r, ZUK_RC_SEVERE, ZUK_VC_BAD_SERVICE);
  try {
    return body(srv, r);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return lcl::refuse(r, ZUK_RC_ERROR, ZUK_VC_NO_STORAGE);
  } catch (...) {
    return lcl::refuse(r, ZUK_RC_SEVERE, ZUK_VC_NOT_SUPPORTED);
  }
}

int notOffered(SRV*, VcRequest* r) { return lcl::refuse(r, ZUK_RC_ERROR, ZUK_VC_NOT_SUPPORTED); }

// Receives and sends refuse a length without a buffer before anything is touched.
template <int (*Body)(SRV*, VcRequest*)>
int withBuffer(SRV* srv, VcRequest* r) {
  if (r->ulAddress == 0 && r->ulLength > 0) return lcl::refuse(r, ZUK_RC_SEVERE, ZUK_VC_MISSING(5));
  return Body(srv, r);
}

}  // namespace

extern "C" {

ZUK_API int TCInit(SRV* srv, VcRequest* r) { return guarded(srv, r, lcl::init); }
ZUK_API int TCTerm(SRV* srv, VcRequest* r) { return guarded(srv, r, lcl::term); }
ZUK_API int TCOpen(SRV* srv, VcRequest* r) { return guarded(srv, r, lcl::open); }
ZUK_API int TCClose(SRV* srv, VcRequest* r) { return guarded(srv, r, lcl::close); }
ZUK_API int TCAccept(SRV* srv, VcRequest* r) { return guarded(srv, r, lcl::accept); }
ZUK_API int TCGet(SRV* srv, VcRequest* r) { return guarded(srv, r, withBuffer<lcl::get>); }
ZUK_API int TCGetAny(SRV* srv, VcRequest* r) { return guarded(srv, r, withBuffer<lcl::getAny>); }
ZUK_API int TCPut(SRV* srv, VcRequest* r) { return guarded(srv, r, withBuffer<lcl::put>); }
ZUK_API int TCTake(SRV* srv, VcRequest* r) { return guarded(srv, r, notOffered); }
ZUK_API int TCGive(SRV* srv, VcRequest* r) { return guarded(srv, r, notOffered); }
ZUK_API int TCInfo(SRV* srv, VcRequest* r) { return guarded(srv, r, lcl::info); }

}  // extern "C"
