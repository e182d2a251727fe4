// The VC routines that move bytes on a session: VCGet, VCExtGet and VCGetAny receive,
// VCPut, VCPut1 and VCExtPut send. No allocation on these paths: the request lives on the
// stack, data is passed by address and the module copies what it sends.
#include "messaging/vc_internal.h"

using namespace zuk::vc;

namespace {

// Kinds that never carry bytes.
bool carriesNoBytes(uint64_t kind) {
  return kind == ZUK_EV_NOTHING || kind == ZUK_EV_CLOSED || kind == ZUK_EV_64 ||
         kind == ZUK_EV_128;
}

// The pointers are the caller's own. length, session and waitMs are read through them; received
// and kind are written, and VCGetAny also writes session.
struct Receive {
  uint64_t* service;
  uint64_t* session;
  uint64_t* length;
  void* buffer;
  uint64_t* received;
  uint64_t* kind;
  const uint32_t* waitMs;
  uint64_t receiveWord;
};

// Argument checks shared by the receives: 2 service, 3 session, 4 length, 5 buffer (when a
// length is asked), 6 received count.
bool receiveArgsOk(StatusBlock* st, const Receive& a) {
  // The order matters: length is tested before it is dereferenced for the buffer check. kind and
  // waitMs may be null and are not checked.
  if (a.service == nullptr) return fail(st, ZUK_VC_MISSING(2)) != 0;
  if (a.session == nullptr) return fail(st, ZUK_VC_MISSING(3)) != 0;
  if (a.length == nullptr) return fail(st, ZUK_VC_MISSING(4)) != 0;
  if (a.buffer == nullptr && *a.length > 0) return fail(st, ZUK_VC_MISSING(5)) != 0;
  if (a.received == nullptr) return fail(st, ZUK_VC_MISSING(6)) != 0;
  return true;
}

// Needs receiveArgsOk() first, because length and session are dereferenced without a test. A null
// waitMs waits forever, while one that points to 0 passes 0 on.
VcRequest receiveRequest(uint64_t code, const SRV* srv, const Receive& a) {
  VcRequest r = request(code, srv);
  r.ulLength = *a.length;
  r.ulAddress = reinterpret_cast<uint64_t>(a.buffer);
  r.ulWait = a.waitMs != nullptr ? *a.waitMs : ZUK_VC_WAIT_FOREVER;
  r.ulWord = a.receiveWord;
  r.ulSession = *a.session;
  return r;
}

// TCGet and its outputs, shared by VCGet and VCExtGet.
int getOnSession(StatusBlock* st, SRV* srv, const Receive& a, VcRequest* r) {
  // An entry that is not bound counts as a failed call; the request then still holds its zeroed
  // count and kind.
  int rc = srv->vector.TCGet != nullptr ? srv->vector.TCGet(srv, r) : 0;
  *st = r->status;
  // Written before the result is judged, so the caller learns the kind of a failed receive too.
  if (a.kind != nullptr) *a.kind = r->ulKind;
  // Only exactly 1 is success here, whereas put() and VCGetAny accept any nonzero result. A
  // failure hands back the module's count unfiltered.
  if (rc != 1) {
    *a.received = r->ulCount;
    return 0;
  }
  *a.received = carriesNoBytes(r->ulKind) ? 0 : r->ulCount;
  // Without a kind area the call returns 0 even after a successful receive, though the received
  // count is set.
  return a.kind != nullptr ? 1 : 0;
}

struct Send {
  uint64_t* service;
  uint64_t* session;
  uint64_t* length;
  const void* data;
  uint64_t* sent;
};

// Argument checks shared by the sends; a zero length is refused unless it is allowed.
bool sendArgsOk(StatusBlock* st, const Send& a, bool zeroAllowed) {
  // A null session is reported as ZUK_VC_BAD_SESSION, not as a missing argument as in the
  // receives.
  if (a.service == nullptr) return fail(st, ZUK_VC_MISSING(2)) != 0;
  if (a.session == nullptr) return fail(st, ZUK_VC_BAD_SESSION) != 0;
  if (a.length == nullptr || (*a.length == 0 && !zeroAllowed))
    return fail(st, ZUK_VC_MISSING(4)) != 0;
  // Null data passes only with length 0, which gets this far only when zeroAllowed is set.
  if (a.data == nullptr && *a.length > 0) return fail(st, ZUK_VC_MISSING(5)) != 0;
  if (a.sent == nullptr) return fail(st, ZUK_VC_MISSING(6)) != 0;
  return true;
}

// flag travels in ulWord: 1 from VCPut and VCExtPut, 0 from VCPut1. When the service is not found,
// sent is not written.
int put(StatusBlock* st, const Send& a, uint64_t flag, const uint64_t* ext) {
  SRV* srv = nullptr;
  if (!GetServPtr(st, a.service, &srv)) return 0;
  VcRequest r = request(VC_REQ_PUT, srv);
  r.ulSession = *a.session;
  r.ulLength = *a.length;
  r.ulAddress = reinterpret_cast<uint64_t>(a.data);
  r.ulWord = flag;
  // Without ext the four words stay 0, as request() zeroed them.
  if (ext != nullptr)
    for (int i = 0; i < 4; ++i) r.ulExt[i] = ext[i];
  int rc = srv->vector.TCPut != nullptr ? srv->vector.TCPut(srv, &r) : 0;
  *a.sent = r.ulCount;
  // The sent count is stored on failure too, but the module's status reaches the caller only then;
  // after a success the status set by enter() stands.
  if (rc) return 1;
  *st = r.status;
  return 0;
}

}  // namespace

extern "C" {

ZUK_API int VCGet(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                  void* buffer, uint64_t* received, uint64_t* kind, const uint32_t* waitMs,
                  uint64_t receiveWord) {
  // Set first, so that each later exit leaves either this state or a newer one in the status.
  enter(st);
  Receive a{service, session, length, buffer, received, kind, waitMs, receiveWord};
  if (!receiveArgsOk(st, a)) return 0;
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) return 0;
  VcRequest r = receiveRequest(VC_REQ_GET, srv, a);
  return getOnSession(st, srv, a, &r);
}

// ext2 stands before ext1 in the parameter list, and ext1 is passed by value; the others are
// optional pointers, a null one counting as 0.
ZUK_API int VCExtGet(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                     void* buffer, uint64_t* ext2, uint64_t ext1, uint64_t* ext3, uint64_t* ext4,
                     uint64_t* received, uint64_t* kind, const uint32_t* waitMs,
                     uint64_t receiveWord) {
  enter(st);
  Receive a{service, session, length, buffer, received, kind, waitMs, receiveWord};
  if (!receiveArgsOk(st, a)) return 0;
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) return 0;
  VcRequest r = receiveRequest(VC_REQ_GET, srv, a);
  r.ulExt[0] = ext1;
  r.ulExt[1] = ext2 != nullptr ? *ext2 : 0;
  r.ulExt[2] = ext3 != nullptr ? *ext3 : 0;
  r.ulExt[3] = ext4 != nullptr ? *ext4 : 0;
  int rc = getOnSession(st, srv, a, &r);
  // Only the fourth word is handed back, after a failed receive as well; ext2 and ext3 are just
  // read.
  if (ext4 != nullptr) *ext4 = r.ulExt[3];
  return rc;
}

ZUK_API int VCGetAny(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                     void* buffer, uint64_t* received, uint64_t* kind, const uint32_t* waitMs,
                     uint64_t receiveWord) {
  enter(st);
  Receive a{service, session, length, buffer, received, kind, waitMs, receiveWord};
  if (!receiveArgsOk(st, a)) return 0;
  SRV* srv = nullptr;
  // Replaces whatever the lookup left in the status by this routine's own reason.
  if (!GetServPtr(st, service, &srv)) return fail(st, ZUK_VC_ANY_NOT_FOUND);
  VcRequest r = receiveRequest(VC_REQ_GETANY, srv, a);
  // The session asked for goes in with the request, and the one the module leaves in it is handed
  // back, so the caller's session value can change, also on failure.
  int rc = srv->vector.TCGetAny != nullptr ? srv->vector.TCGetAny(srv, &r) : 0;
  *st = r.status;
  *session = r.ulSession;
  if (kind != nullptr) *kind = r.ulKind;
  if (rc) {
    *received = carriesNoBytes(r.ulKind) ? 0 : r.ulCount;
    return 1;
  }
  // Failures that only say nothing came, or that the peer went, are no failures here.
  if (r.ulKind == ZUK_EV_NOTHING || r.ulKind == ZUK_EV_CLOSED || r.ulKind == ZUK_EV_64) {
    *received = 0;
    // The caller must look at kind to tell this from data: a module result of 0 with
    // ZUK_EV_NOTHING becomes return 1 with received 0. ZUK_EV_128 carries no bytes either but
    // remains a failure.
    return 1;
  }
  *received = r.ulKind == ZUK_EV_128 ? 0 : r.ulCount;
  return 0;
}

ZUK_API int VCPut(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                  const void* data, uint64_t* sent) {
  enter(st);
  Send a{service, session, length, data, sent};
  if (!sendArgsOk(st, a, false)) return 0;
  return put(st, a, 1, nullptr);
}

// Differs from VCPut in two ways: a zero length is accepted, even with null data, and the module
// gets 0 in ulWord.
ZUK_API int VCPut1(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                   const void* data, uint64_t* sent) {
  enter(st);
  Send a{service, session, length, data, sent};
  if (!sendArgsOk(st, a, true)) return 0;
  return put(st, a, 0, nullptr);
}

ZUK_API int VCExtPut(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                     const void* data, uint64_t* ext2, uint64_t ext1, uint64_t* flags,
                     uint64_t* ext4, uint64_t* sent) {
  enter(st);
  Send a{service, session, length, data, sent};
  // Must be known before the argument check, which would otherwise refuse a zero length.
  bool emptyOk = flags != nullptr && (*flags & ZUK_VCEXT_EMPTY_OK) != 0;
  if (!sendArgsOk(st, a, emptyOk)) return 0;
  // The flags serve twice: they decide on empty sends above and also reach the module as the third
  // word.
  uint64_t ext[4] = {ext1, ext2 != nullptr ? *ext2 : 0, flags != nullptr ? *flags : 0,
                     ext4 != nullptr ? *ext4 : 0};
  return put(st, a, 1, ext);
}

}  // extern "C"
