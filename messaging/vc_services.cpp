// The VC routines that make and end services and sessions: VCReg, VCDeReg, VCOpen, VCClose,
// VCAccept, VCTake, VCGive, VCInfo and VCClean. Each checks its arguments, resolves the
// service, fills a VcRequest and hands it to the module entry of the service's vector; a
// module's refusal comes back as the module's own status.
#include <cstdio>
#include <cstring>

#include "messaging/vc_internal.h"
#include "zuk_log.h"
#include "zuk_storage.h"

using namespace zuk::vc;

namespace {

// Turns each service or session call into a VcRequest and passes it to the matching entry of the
// vector held in the service. Handles are resolved through GetServPtr before the module is called,
// and results come back in fields of the same request. Output handles are cleared early in the
// calls that make sessions, so a later failure leaves zero there. When a step after the module's
// success fails, the new session or service is closed again.
enum class ExtHalf { First, Second };

// Calls a module entry; a vector without the entry refuses the request.
int callModule(TcEntry entry, SRV* srv, VcRequest* r) {
  // The refusal is written into the request's status, so callers can copy r.status whether the
  // module or this check said no.
  if (entry == nullptr) {
    ZukStatusSet(&r->status, ZUK_RC_SEVERE, kFlagsEntry, ZUK_VC_ENTRY_MISSING, 0, 0);
    return 0;
  }
  return entry(srv, r);
}

// The module's status is dropped here; callers use this for clean-up where their own status has to
// stand.
int closeSlot(SRV* srv, uint64_t slot) {
  VcRequest r = request(VC_REQ_CLOSE, srv);
  r.ulSession = slot;
  return callModule(srv->vector.TCClose, srv, &r);
}

// Marks one half of the session's extended-message word, making the word when it is missing.
bool markExtWord(SRV* srv, uint64_t slot, ExtHalf half) {
  SES* ses = nullptr;
  StatusBlock st;
  // Uses a status of its own, so the caller's block is untouched and the caller picks the code to
  // report.
  if (!GetSessPtr(&st, srv, &slot, &ses)) return false;
  // An existing word is kept, so marking one half does not clear the other.
  if (ses->pExtWord == nullptr) {
    auto* w = static_cast<VcExtWord*>(ASMemAlloc(&st, sizeof(VcExtWord)));
    if (w == nullptr) return false;
    std::memset(w, 0, sizeof *w);
    ses->pExtWord = w;
  }
  if (half == ExtHalf::First)
    ses->pExtWord->usFirst = 1;
  else
    ses->pExtWord->usSecond = 1;
  return true;
}

void console(const char* text) {
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_INFO, ZUK_FLAGS_CLEARED, 0, 0, 0);
  VHConsole(&st, text);
}

}  // namespace

extern "C" {

ZUK_API int VCReg(StatusBlock* st, uint64_t* service, const char* address, uint64_t* options,
                  uint64_t* sessions, const char* tableName) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (address == nullptr) return fail(st, ZUK_VC_MISSING(3));
  if (options == nullptr) return fail(st, ZUK_VC_MISSING(4));
  if (sessions == nullptr) return fail(st, ZUK_VC_MISSING(5));
  if (tableName == nullptr) return fail(st, ZUK_VC_MISSING(6));
  if (!createServEntry(st, service, address, options, sessions, tableName)) return 0;
  // The handle is the entry's address, so it can be used directly after a successful creation.
  SRV* srv = reinterpret_cast<SRV*>(*service);
  VcRequest r = request(VC_REQ_INIT, srv);
  // The request's fields are reused by request kind: here ulLength carries a pointer to the
  // address text, not a length.
  r.ulLength = reinterpret_cast<uint64_t>(srv->cAddress);
  // The log handles are written by other threads (VHOpenLog, VHCloseLog).
  r.ulAddress = __atomic_load_n(&hInitPH, __ATOMIC_ACQUIRE);
  r.ulCount = __atomic_load_n(&hLogPH, __ATOMIC_ACQUIRE);
  if (callModule(srv->vector.TCInit, srv, &r)) return 1;
  *st = r.status;
  StatusBlock ig;
  // Deletion reports into a separate block, so the module's status copied just above survives. The
  // entry still has its single use from creation, so this removes it.
  deleteServEntry(&ig, service);
  *service = 0;
  return 0;
}

ZUK_API int VCDeReg(StatusBlock* st, uint64_t* service) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) {
    StatusBlock ig;
    deleteServEntry(&ig, service);  // a half-made entry does not stay behind
    return 0;
  }
  for (uint64_t i = 0; i < srv->ulNumSessions; ++i) {
    // The module is asked to close occupied slots first. If it empties the slot itself, the
    // dropSlot that follows finds nothing and returns.
    if (loadSlot(&srv->slots[i]) == nullptr) continue;
    closeSlot(srv, i);
    dropSlot(srv, i);  // emptied whatever the module answered
  }
  // Elements of the message API's pending-session queue that no receive took go with it.
  StatusBlock ig;
  // Has to happen while the entry exists, because the queue head lies inside it.
  for (void* e = nullptr; AADeQueue(&srv->pending, &e); e = nullptr) ASMemFree(&ig, e);
  // Termination comes after the sessions are closed and before deletion, which unloads the module
  // and frees the entry.
  VcRequest term = request(VC_REQ_TERM, srv);
  bool termed = callModule(srv->vector.TCTerm, srv, &term) != 0;
  if (!deleteServEntry(st, service)) return 0;
  // A refused termination does not undo the deletion: the call still returns 1, with the module's
  // status in st.
  if (!termed) *st = term.status;
  return 1;
}

ZUK_API int VCOpen(StatusBlock* st, uint64_t* service, uint64_t* session, const char* target,
                   uint64_t* size, uint64_t* options) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (session == nullptr) return fail(st, ZUK_VC_MISSING(3));
  *session = 0;
  if (target == nullptr) return fail(st, ZUK_VC_MISSING(4));
  if (size == nullptr) return fail(st, ZUK_VC_MISSING(5));
  if (options == nullptr) return fail(st, ZUK_VC_MISSING(6));
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) return 0;
  VcRequest r = request(VC_REQ_OPEN, srv);
  r.ulOptions = *options;
  uint32_t why = 0, index = 0;
  // The target's parts go straight into the request; a malformed target is refused before the
  // module is called.
  if (!splitAddress(target, r.cParts, &why, &index))
    return fail(st, ZUK_VC_ADDRESS_MALFORMED, why, index);
  r.ulLength = *size;
  if (!callModule(srv->vector.TCOpen, srv, &r)) {
    *st = r.status;
    return 0;
  }
  // A client service marks the first half, other services the second. If the word cannot be made,
  // the session just opened is closed again, so no slot stays taken without a handle for it.
  if ((srv->ulOptions & ZUK_VCOPT_EXTENDED) != 0 &&
      !markExtWord(srv, r.ulSession,
                   (srv->ulOptions & ZUK_VCOPT_CLIENT) != 0 ? ExtHalf::First : ExtHalf::Second)) {
    closeSlot(srv, r.ulSession);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  *options = r.ulOptions;
  *session = r.ulSession;
  return 1;
}

ZUK_API int VCClose(StatusBlock* st, uint64_t* service, uint64_t* session) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (session == nullptr) return fail(st, ZUK_VC_MISSING(3));
  // The slot number is kept locally because the caller's handle is cleared at once, even when the
  // service then proves invalid.
  uint64_t slot = *session;
  *session = 0;
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) return 0;
  StatusBlock first{};
  bool failed = false;
  // What a buffered session still holds goes out before the close, then its buffers go.
  SES* ses = nullptr;
  StatusBlock ig;
  // A session that cannot be resolved just skips the flush; the module is still asked to close the
  // slot.
  if (GetSessPtr(&ig, srv, &slot, &ses) && ses->pBuffer != nullptr) {
    VcBufferControl* b = ses->pBuffer;
    if (b->pSend != nullptr && b->ulSendFill > 0) {
      VcRequest put = request(VC_REQ_PUT, srv);
      put.ulWord = 1;
      put.ulLength = b->ulSendFill;
      put.ulAddress = reinterpret_cast<uint64_t>(b->pSend);
      put.ulSession = slot;
      // A failed flush is remembered but does not stop the close, so the buffers and the session
      // still go.
      if (!callModule(srv->vector.TCPut, srv, &put)) {
        first = put.status;
        failed = true;
      }
    }
    // Freed after the put, whose ulAddress points into the send buffer. Clearing pBuffer
    // afterwards keeps freeSessionBlocks from freeing the same blocks again.
    if (b->pSend != nullptr) ASMemFree(&ig, b->pSend);
    if (b->pReceive != nullptr) ASMemFree(&ig, b->pReceive);
    ASMemFree(&ig, b);
    ses->pBuffer = nullptr;
  }
  VcRequest r = request(VC_REQ_CLOSE, srv);
  r.ulSession = slot;
  // The earliest failure wins: if both the flush and the close are refused, the caller gets the
  // flush's status. A failed flush makes the call return 0 even when the close succeeds.
  if (!callModule(srv->vector.TCClose, srv, &r) && !failed) {
    first = r.status;
    failed = true;
  }
  if (!failed) return 1;
  *st = first;
  return 0;
}

ZUK_API int VCAccept(StatusBlock* st, uint64_t* service, uint64_t* session,
                     uint64_t* newSession) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (session == nullptr) return fail(st, ZUK_VC_MISSING(3));
  if (newSession == nullptr) return fail(st, ZUK_VC_MISSING(4));
  *newSession = 0;
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) return 0;
  VcRequest r = request(VC_REQ_ACCEPT, srv);
  // ulSession names the session being accepted on; the slot of the new session comes back in
  // ulWord.
  r.ulSession = *session;
  if (!callModule(srv->vector.TCAccept, srv, &r)) {
    *st = r.status;
    return 0;
  }
  if ((srv->ulOptions & ZUK_VCOPT_EXTENDED) != 0 && !markExtWord(srv, r.ulWord, ExtHalf::Second)) {
    closeSlot(srv, r.ulWord);
    return fail(st, ZUK_VC_NO_STORAGE);
  }
  *newSession = r.ulWord;
  return 1;
}

ZUK_API int VCTake(StatusBlock* st, uint64_t* service, uint64_t* newSession,
                   uint64_t* handingService, const char* name) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (newSession == nullptr) return fail(st, ZUK_VC_MISSING(3));
  if (name == nullptr) return fail(st, ZUK_VC_MISSING(4));
  if (handingService == nullptr) return fail(st, ZUK_VC_MISSING(5));
  *newSession = 0;
  SRV* srv = nullptr;
  SRV* handing = nullptr;
  // The second handle is resolved only if the first succeeds, so st describes the first one that
  // failed.
  if (!GetServPtr(st, service, &srv) || !GetServPtr(st, handingService, &handing)) return 0;
  VcRequest r = request(VC_REQ_TAKE, srv);
  // Here ulLength carries the handing service's entry and ulAddress the name; the new slot returns
  // in ulWord.
  r.ulLength = reinterpret_cast<uint64_t>(handing);
  r.ulAddress = reinterpret_cast<uint64_t>(name);
  if (!callModule(srv->vector.TCTake, srv, &r)) {
    *st = r.status;
    return 0;
  }
  *newSession = r.ulWord;
  return 1;
}

ZUK_API int VCGive(StatusBlock* st, uint64_t* service, uint64_t* session) {
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (session == nullptr) return fail(st, ZUK_VC_MISSING(3));
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) return 0;
  VcRequest r = request(VC_REQ_GIVE, srv);
  if (callModule(srv->vector.TCGive, srv, &r)) return 1;
  *st = r.status;
  return 0;
}

ZUK_API int VCInfo(StatusBlock* st, uint64_t* service, uint64_t* session, uint32_t kind,
                   void* output, uint32_t outputLength, uint32_t* returnedLength) {
  // Read before enter() is given the block, because the caller's two data words are input for the
  // module and travel on in ulData0 and ulData1. A null block gives zeros.
  uint32_t before0 = st != nullptr ? st->ulData[0] : 0;
  uint32_t before1 = st != nullptr ? st->ulData[1] : 0;
  enter(st);
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (session == nullptr) return fail(st, ZUK_VC_MISSING(3));
  // A null output is accepted with length 0, so a caller can ask without supplying a buffer.
  if (output == nullptr && outputLength > 0) return fail(st, ZUK_VC_MISSING(5));
  if (returnedLength == nullptr) return fail(st, ZUK_VC_MISSING(7));
  SRV* srv = nullptr;
  if (!GetServPtr(st, service, &srv)) {
    *returnedLength = 0;
    return 0;
  }
  VcRequest r = request(VC_REQ_INFO, srv);
  r.ulLength = kind;
  r.ulAddress = reinterpret_cast<uint64_t>(output);
  r.ulCount = outputLength;
  // The address of the caller's length field travels in ulWait, so the module can fill it in; a
  // refusal resets it to 0 below.
  r.ulWait = reinterpret_cast<uint64_t>(returnedLength);
  // Keeps the low 32 bits of the handle: 0x100000003 becomes slot 3.
  r.ulSession = *session & 0xFFFFFFFFu;
  r.ulData0 = before0;
  r.ulData1 = before1;
  int ok = callModule(srv->vector.TCInfo, srv, &r);
  *st = r.status;
  if (ok) return 1;
  *returnedLength = 0;
  return 0;
}

// Closes the sessions of one service through the close entry of another, logging each step to the
// console. The service itself stays registered.
ZUK_API int VCClean(StatusBlock* st, uint64_t* master, uint64_t* service) {
  enter(st);
  if (master == nullptr) return fail(st, ZUK_VC_MISSING(2));
  if (service == nullptr) return fail(st, ZUK_VC_MISSING(3));
  SRV* m = nullptr;
  SRV* s = nullptr;
  StatusBlock ig;
  if (!GetServPtr(st, master, &m)) {
    // Tries to remove an entry that did not resolve. The result goes to a separate block, so st
    // keeps the reason from GetServPtr.
    deleteServEntry(&ig, master);
    return 0;
  }
  if (!GetServPtr(st, service, &s)) {
    deleteServEntry(&ig, service);
    return 0;
  }
  // The master's module is about to work on the other service's sessions, so both must use the
  // same protocol.
  if (m->ulProtocol != s->ulProtocol) return fail(st, ZUK_VC_PROTOCOL_MISMATCH);
  char line[160];
  std::snprintf(line, sizeof line, "Master %p, Service %p Sessions %ld/%ld",
                static_cast<void*>(m), static_cast<void*>(s), static_cast<long>(s->ulNumSessions),
                static_cast<long>(load(&s->ulNumActiveSessions)));
  console(line);
  for (uint64_t i = 0; i < s->ulNumSessions; ++i) {
    if (loadSlot(&s->slots[i]) == nullptr) continue;
    std::snprintf(line, sizeof line, "Closing %d", static_cast<int>(i));
    console(line);
    VcRequest r = request(VC_REQ_CLOSE, s);
    r.ulSession = i;
    // The vector comes from the master but the entry passed is the service being cleaned, whose
    // slot i is meant.
    int answer = callModule(m->vector.TCClose, s, &r);
    // A refused close of slot 3 prints "Closed 3 0" followed by the two status codes in hex.
    std::snprintf(line, sizeof line, "Closed %d %d %x %x", static_cast<int>(i), answer,
                  static_cast<unsigned>(r.status.usGenRC), static_cast<unsigned>(r.status.SpcRC));
    console(line);
    // The slot is emptied whatever the module answered, so a refused close shows in the console
    // line and not in the return value.
    dropSlot(s, i);
  }
  return 1;
}

}  // extern "C"
