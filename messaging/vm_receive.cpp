// The receive routines of the message API: VMGet on one session and VMGetAny on any session of
// a service. Each checks its arguments, finds the service (and the session), makes a receive
// buffer when the caller has none, and hands the work to the stream reassembly or to the
// receive of whole messages by the service's protocol.
#include "messaging/vm_internal.h"

using namespace zuk::vm;

namespace {

// Kinds that name no session.
bool namesNoSession(uint64_t kind) {
  return kind == ZUK_EV_NOTHING || kind == ZUK_EV_CLOSED || kind == ZUK_EV_32 ||
         kind == ZUK_EV_64 || kind == ZUK_EV_128;
}

// The five outputs both receives check, in their order: 3 session, 4 buffer length, 5 message
// variable, 6 message length, 7 kind.
bool outputsOk(StatusBlock* st, const uint64_t* session, const uint64_t* bufferLength,
               MSG1** message, const uint64_t* messageLength, const uint64_t* kind) {
  if (session == nullptr) return refuse(st, 3) != 0;
  if (bufferLength == nullptr) return refuse(st, 4) != 0;
  if (message == nullptr) return refuse(st, 5) != 0;
  if (messageLength == nullptr) return refuse(st, 6) != 0;
  if (kind == nullptr) return refuse(st, 7) != 0;
  return true;
}

// A receive buffer for a caller that has none: part 2 makes up the rest of its length.
bool makeBuffer(StatusBlock* st, Receive& a, uint64_t length) {
  StatusBlock as;
  *a.message = VMAlloc(&as, 0, length - ZUK_MSG1_SIZE);
  if (*a.message == nullptr) {
    logStatus(a.routine, __LINE__, as);
    return fail(st, ZUK_RC_SEVERE, ZUK_VM_NO_BUFFER, length, 0) != 0;
  }
  a.capacity = length;
  *a.bufferLength = length;
  return true;
}

}  // namespace

extern "C" {

ZUK_API int VMGet(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* bufferLength,
                  MSG1** message, uint64_t* messageLength, uint64_t* kind, const uint32_t* waitMs,
                  uint64_t receiveWord) {
  enter(st);
  if (service == nullptr) return refuse(st, 2);
  if (!outputsOk(st, session, bufferLength, message, messageLength, kind)) return 0;
  *messageLength = 0;
  *kind = 0;
  Receive a{"VMGet", service, nullptr,       *session, bufferLength, *bufferLength,
            false,   message, messageLength, kind,     waitMs,       receiveWord};
  StatusBlock look;
  if (!GetServPtr(&look, service, &a.srv)) return refuse(st, 2);
  SES* ses = nullptr;
  if (!GetSessPtr(&look, a.srv, session, &ses)) return refuse(st, 3);
  if (*message == nullptr) {
    if (!makeBuffer(st, a, ZUK_MSG1_SIZE)) return 0;
  } else if (*bufferLength < ZUK_MSG1_SIZE) {
    return refuse(st, 4);  // no message fits
  }
  return wholeMessages(a.srv) ? wholeGet(st, a) : streamGet(st, a);
}

ZUK_API int VMGetAny(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* bufferLength,
                     MSG1** message, uint64_t* messageLength, uint64_t* kind,
                     const uint32_t* waitMs, uint64_t receiveWord) {
  enter(st);
  if (service == nullptr) return refuse(st, 2);
  if (!outputsOk(st, session, bufferLength, message, messageLength, kind)) return 0;
  if (*bufferLength < ZUK_MSG1_SIZE) return refuse(st, 4);
  *messageLength = 0;
  *kind = 0;
  Receive a{"VMGetAny", service, nullptr,       0,    bufferLength, *bufferLength,
            true,       message, messageLength, kind, waitMs,       receiveWord};
  StatusBlock look;
  if (!GetServPtr(&look, service, &a.srv)) return refuse(st, 2);
  if (*message == nullptr && !makeBuffer(st, a, *bufferLength)) return 0;
  int rc;
  if (wholeMessages(a.srv)) {
    rc = wholeGetAny(st, a);
  } else {
    uint64_t length = ZUK_MSG1_SIZE, got = 0;
    rc = VCGetAny(st, service, &a.session, &length, *message, &got, kind, waitMs, receiveWord);
    if (rc == 0) {
      *messageLength = got;
    } else if (*kind == ZUK_EV_DATA) {
      rc = got <= ZUK_MSG1_SIZE ? streamFinish(st, a, got)
                                : fail(st, ZUK_RC_SEVERE, ZUK_VM_OVERRUN, got, ZUK_MSG1_SIZE);
    }
  }
  *session = a.session;
  if (rc == 1 && !namesNoSession(*kind)) {
    SES* ses = nullptr;
    if (!GetSessPtr(&look, a.srv, &a.session, &ses)) return refuse(st, 3);
  }
  return rc;
}

}  // extern "C"
