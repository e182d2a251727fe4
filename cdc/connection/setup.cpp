// Connection set-up on the active side: the session search by address, the control link
// (full hand-shake or a bare connection), the data link with its announcement and opening,
// and the control and data conversations.
#include <cstring>
#include <string>
#include <vector>

#include "cdc/connection/connect.h"
#include "zuk_codepage.h"
#include "zuk_time.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace zuk::cdc {

// Joins one to three text parts into a single catalogue event, with the last non-null part
// deciding the format. The parts must be filled from the left: a third part without a second would
// hand a null pointer to %s. They travel as arguments and never as the format itself, so a percent
// sign inside a host name is not interpreted.
void CatalogueMessage(TSK* task, const char* tag, uint32_t spc, const char* first,
                      const char* second, const char* third) {
  if (!Gate(task, ZUK_RC_WARNING, kCatalogueFlags)) return;
  // The event gets a status block of its own, so callers need not supply one and their own status
  // is not disturbed by a message.
  StatusBlock st;
  ZukStatusSet(&st, ZUK_RC_WARNING, kCatalogueFlags, spc, 0, 0);
  if (third != nullptr)
    VHSysEvent(&st, task, __func__, kMember, __LINE__, tag, nullptr, "%s%s%s", first, second, third);
  else if (second != nullptr)
    VHSysEvent(&st, task, __func__, kMember, __LINE__, tag, nullptr, "%s%s", first, second);
  else
    VHSysEvent(&st, task, __func__, kMember, __LINE__, tag, nullptr, "%s", first);
}

}  // namespace zuk::cdc

namespace {

using namespace zuk::cdc;

// The caller value sent in the control link's SL3 and SS1 frames. The data link sends its subId in
// that place instead.
constexpr uint32_t kCaller = 0xFFFFFFFFu;

// The local port of a transport session, 0 (after an event) when it cannot be had.
uint16_t LocalPort(StatusBlock* st, TSK* task, const char* tag, CdcLink* link, uint64_t* session,
                   bool* ok = nullptr) {
  uint32_t port = 0, got = 0;
  // The query runs on a private status block, so st keeps what it held when the query succeeds and
  // is overwritten only on failure.
  StatusBlock q;
  const int rc = VCInfo(&q, &link->service, session, 3, &port, sizeof port, &got);
  // The flag tells a failed query apart from the number alone. VNOpenData passes it and gives up
  // on failure; VNOpenCntl leaves it out, so there a missing port does not stop the open.
  if (ok != nullptr) *ok = rc != 0;
  if (!rc) {
    *st = q;
    CDC_REPORT_TAG(&q, task, tag, "VCInfo failed");
    return 0;
  }
  return static_cast<uint16_t>(port);
}

// Announces a connection that is up. The early return matters for the line after it: the port text
// is whatever follows the last '/', and an address without one would make strrchr return null
// before the 1 is added.
void Connected(TSK* task, const char* tag, const char* address, uint32_t sessionSlot) {
  char host[CDC_HOST_TEXT];
  uint16_t port = 0;
  if (!SplitAddress(address, host, sizeof host, &port)) return;
  const char* portText = std::strrchr(address, '/') + 1;
  const std::string slot = std::to_string(sessionSlot);
  CatalogueMessage(task, tag, kSpcConnected, host, portText, slot.c_str());
  CatalogueMessage(task, tag, kSpcConnectedHost, "%s", host);
}

// Closes the transport sessions of a link and, when asked, its registration.
void CloseTransport(TSK* task, CdcLink* link, bool deregister) {
  // Errors while closing go into a throwaway block, so the failure that led here stays in the
  // caller's status.
  StatusBlock ig;
  for (CdcLinkDirection& d : link->direction) {
    // Both 0 and CDC_NO_HANDLE mean there is nothing to close. Each handle is then reset to
    // CDC_NO_HANDLE, so a second call on the same link does not close it again.
    if (d.session != CDC_NO_HANDLE && d.session != 0) VNConnClose(&ig, task, &d.session, &link->service);
    d.session = CDC_NO_HANDLE;
  }
  // The registration goes after the sessions because closing a session still needs the service
  // handle.
  if (deregister && link->service != CDC_NO_HANDLE && link->service != 0) VCDeReg(&ig, &link->service);
  if (deregister) link->service = CDC_NO_HANDLE;
}

// Compares lengths first, so a host that is merely a prefix does not match: "abc" against a stored
// "abcd" fails on 3 against 4. The bounded strnlen also copes with a stored name that fills its
// field without a terminator. The comparison is by bytes, so letter case counts.
bool SameHost(const CdcSession* s, const char* host) {
  const size_t n = std::strlen(host);
  return strnlen(s->remoteHost, sizeof s->remoteHost) == n && std::memcmp(s->remoteHost, host, n) == 0;
}

}  // namespace

extern "C" {

// Finds a live session by owner, host and port, and clears out closed sessions of that owner on
// the way. It returns 1 with *result set, or 0 with *result untouched. A search without a match
// sets no status of its own, so a 0 is not by itself an error.
ZUK_API int VNGetSessSlotByURL(StatusBlock* st, TSK* task, uint32_t* result, uint32_t owner,
                               const char* address) {
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr || a->pool == nullptr || result == nullptr) return 0;
  char host[CDC_HOST_TEXT];
  uint16_t port = 0;
  if (!SplitAddress(address, host, sizeof host, &port)) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadAddress, 0, 0);
    return 0;
  }
  std::vector<uint32_t> closed;
  int found = 0;
  // The table pointer, the slot count and the blocks are read under this lock, so the loop must
  // not return early; it breaks out to reach the release below.
  SpinLock(&a->sessionTableLock, 1, ZUK_TRIES_FOREVER);
  for (uint32_t i = 0; a->sessionTable != nullptr && i < a->sessionSlotCount; ++i) {
    CdcSession* s = a->sessionTable[i];
    if (s == nullptr || s->ownerValue != owner) continue;
    if (s->state == CDC_STATE_CLOSED) {
      closed.push_back(i);
      continue;
    }
    // State 8 is required, so a session still being set up or marked failed is passed over. The
    // scan stops at the first match, which leaves closed sessions in higher slots for a later
    // search to collect.
    if (SameHost(s, host) && s->remotePort == port && s->state == 8 &&
        (s->creationFlag == 0 || s->closedFlag == 0)) {
      *result = i;
      found = 1;
      break;
    }
  }
  SpinLock(&a->sessionTableLock, 0, 1);
  // Closed sessions are freed once the table's lock is given back: the freeing takes it.
  for (uint32_t slot : closed) {
    // A failed release is reported from its own status block and does not change the result of the
    // search.
    StatusBlock fs;
    if (!VNDeAllocSess(&fs, task, &slot)) CDC_REPORT(&fs, task, nullptr);
  }
  return found;
}

// Finds or creates the session and its control link, then takes one of four ways: a connected link
// is reused as it is when mode is not 0, or cloned when mode is 0; an unconnected one gets a bare
// connection in mode 0, or the full hand-shake otherwise. Every failure breaks to the shared
// cleanup at the end. linkSlot is written in mode 0 only; for other modes the control link is
// reached through the session's linkSlot, as VNOpenData does.
ZUK_API int VNOpenCntl(StatusBlock* st, TSK* task, uint32_t selector, const char* address,
                       const char* tag, uint32_t* sessionSlot, uint32_t* linkSlot,
                       uint32_t subId, uint16_t mode, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  CDC_TRACE_TAG(task, tag, ZUK_RC_INFO, kSpcCapture, "Entry");
  // These two flags record what this call allocated, so that cleanup takes back just that and
  // leaves a session or link that was already there in place.
  bool createdSession = false, createdLink = false, ok = false;
  uint32_t sslot = CDC_NO_SLOT, lslot = CDC_NO_SLOT;
  CdcSession* s = nullptr;
  CdcLink* link = nullptr;
  uint32_t total = 0;
  const char* failure = nullptr;
  // Remembers the text of the step that failed for the one report at the end. A break that does
  // not go through step leaves failure null, and the end then adds no report.
  auto step = [&](int rc, const char* text) {
    if (!rc) failure = text;
    return rc != 0;
  };
  do {
    if (sessionSlot == nullptr || address == nullptr) {
      ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcBadAddress, 0, 0);
      break;
    }
    char host[CDC_HOST_TEXT];
    uint16_t port = 0;
    if (!SplitAddress(address, host, sizeof host, &port)) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadAddress, 0, 0);
      CDC_REPORT_TAG(st, task, tag, "%s", address);
      break;
    }
    // Finding no session is the normal first-time case, so the search has its own status block and
    // its outcome stays out of st. The search and the allocation use the same owner value, 1, so a
    // session made here can be found by a later call.
    StatusBlock search;
    if (!VNGetSessSlotByURL(&search, task, &sslot, 1, address)) {
      if (!VNAllocSess(st, task, &sslot, 1, address, mode)) break;
      createdSession = true;
    }
    *sessionSlot = sslot;
    s = VNGetSessCBBySlot(st, task, sslot);
    if (s == nullptr) break;
    // A session that already has links lends its linkSlot, the control link. Otherwise a new link
    // is allocated and recorded in the session at once, which is why cleanup has to reset both
    // fields.
    if (s->linkCount > 0) {
      lslot = s->linkSlot;
    } else {
      if (!VNAllocLink(st, task, &lslot)) break;
      createdLink = true;
      s->linkCount = 1;
      s->linkSlot = lslot;
    }
    link = VNGetLinkCBBySlot(st, task, lslot);
    // In mode 0 a recorded slot that no longer yields a block gets a second chance through the
    // session, which may also give a new lslot.
    if (link == nullptr && mode == 0 && s->linkCount > 0)
      link = VNGetLinkCBBySess(st, task, sslot, &lslot);
    if (link == nullptr) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, sslot, 0);
      CDC_REPORT_TAG(st, task, tag, nullptr);
      // With kDataFlags the event is handed the bytes of the session block and their size, where
      // other events pass a format and its arguments.
      if (Gate(task, ZUK_RC_ERROR, kDataFlags)) {
        StatusBlock d;
        ZukStatusSet(&d, ZUK_RC_ERROR, kDataFlags, kSpcNoBlock, sslot, 0);
        VHSysEvent(&d, task, __func__, kMember, __LINE__, tag, nullptr,
                   reinterpret_cast<const char*>(s), static_cast<uint32_t>(sizeof *s));
      }
      // Any state but 8 keeps the search by address from offering this session again.
      s->state = 99;
      break;
    }
    // A registration alone is enough to count as connected, even with no session open in direction
    // 1.
    const bool connected = (link->service != CDC_NO_HANDLE && link->service != 0) ||
                           link->direction[1].session != CDC_NO_HANDLE;
    if (connected && mode != 0) {
      ok = true;
      break;
    }
    if (connected) {
      // Link clone: a further link of the simple mode on the same registration.
      uint32_t clone = CDC_NO_SLOT;
      if (!step(VNAllocLink(st, task, &clone), "Link clone FAIL")) break;
      if (linkSlot != nullptr) *linkSlot = clone;
      CdcLink* c = VNGetLinkCBBySlot(st, task, clone);
      if (c == nullptr) {
        ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, clone, 0);
        CDC_REPORT_TAG(st, task, tag, nullptr);
        break;
      }
      // The clone shares the service handle of the first link but opens a transport session of its
      // own. The session's linkSlot still names the first link; only the link count grows.
      c->subId = subId;
      c->sessionSlot = link->sessionSlot;
      c->service = link->service;
      c->state = 8;
      c->direction[1].state = 8;
      s->linkCount += 1;
      if (!step(VNConnOpen(st, task, address, &c->service, &c->direction[1].session, 0, 1),
                "Open CCO->CCI FAIL"))
        break;
      // The selector decides here only whether the port is looked up for the trace; it has no
      // effect on the connection.
      if (selector < 5) {
        const uint16_t p = LocalPort(st, task, tag, c, &c->direction[1].session);
        CDC_TRACE_TAG(task, tag, 1, kSpcDataTrace, "CCO port: %i", static_cast<int>(p));
      }
      Connected(task, tag, address, sslot);
      ok = true;
      break;
    }
    link->sessionSlot = sslot;
    if (!step(VNConnOpen(st, task, address, &link->service, &link->direction[1].session, mode, 1),
              "Open CCO->CCI FAIL"))
      break;
    if (selector < 5) {
      const uint16_t p = LocalPort(st, task, tag, link, &link->direction[1].session);
      CDC_TRACE_TAG(task, tag, 1, kSpcDataTrace, "CCO port: %i", static_cast<int>(p));
    }
    // A bare connection exchanges no frames, so link, direction and session are put in state 8
    // directly. That state is what the search asks for, so a later mode 0 call for the same
    // address can find this session and take the clone path.
    if (mode == 0) {
      if (linkSlot != nullptr) *linkSlot = lslot;
      link->conversationCount += 1;
      link->subId = subId;
      link->state = 8;
      link->direction[1].state = 8;
      s->state = 8;
      Connected(task, tag, address, sslot);
      ok = true;
      break;
    }
    uint32_t b = 0;
    // The hand-shake is strictly ordered, and the first failing step ends it. Code 2 is the CCO
    // side, held in direction[1], and code 1 the CCI side, held in direction[0]. The CCO side must
    // have its SL4 before the second connection is opened, and both sides must have finished SL3
    // and SL4 before the session frames start.
    if (!step(VNSend_Start_Link_3(st, task, 2, lslot, kCaller, &b), "Send SL3 CCO->CCI FAIL")) break;
    if (!step(VNRecv_Start_Link_4(st, task, 2, lslot), "Recv SL4 CCO<-CCI FAIL")) break;
    if (!step(VNConnOpen(st, task, address, &link->service, &link->direction[0].session, mode, 1),
              "Open CCI<-CCO FAIL"))
      break;
    // Unlike the CCO port, this one is fetched whatever the selector is, because it is stored in
    // the link; the selector controls just the trace.
    link->localPort = LocalPort(st, task, tag, link, &link->direction[0].session);
    if (selector < 5)
      CDC_TRACE_TAG(task, tag, 1, kSpcDataTrace, "CCI port: %i", static_cast<int>(link->localPort));
    if (!step(VNSend_Start_Link_3(st, task, 1, lslot, kCaller, &b), "Send SL3 CCI->CCO FAIL")) break;
    if (!step(VNRecv_Start_Link_4(st, task, 1, lslot), "Recv SL4 CCI<-CCO FAIL")) break;
    if (!step(VNSend_Start_Sess_1(st, task, 1, lslot, address, kCaller, &b), "Send SS1 CCI->CCO FAIL")) break;
    // The byte count is made up of the SS1, the two OL1 and the OS1 frames. A reused link, a clone
    // or a bare connection therefore reports 0.
    total += b;
    if (!step(VNRecv_Start_Sess_3(st, task, 1, lslot), "Recv SS3 CCI<-CCO FAIL")) break;
    if (!step(VNSend_Open_Link_1(st, task, 2, lslot, &b), "Send OL1 CCO->CCI FAIL")) break;
    total += b;
    if (!step(VNSend_Open_Link_1(st, task, 1, lslot, &b), "Send OL1 CCI->CCO FAIL")) break;
    total += b;
    // Two OL1 frames went out, one on each side, so two OL3 frames are read, both on the CCI side.
    // The second read is not a duplicate: without it, the read meant for OS2 would come while an
    // OL3 is still due.
    if (!step(VNRecv_Open_Link_3(st, task, 1, lslot), "Recv OL3 CCI<-CCO FAIL")) break;
    if (!step(VNRecv_Open_Link_3(st, task, 1, lslot), "Recv OL3 CCI<-CCO FAIL")) break;
    if (!step(VNSend_Open_Sess_1(st, task, 2, lslot, 0, &b), "Send OS1 CCO->CCI FAIL")) break;
    total += b;
    if (!step(VNRecv_Open_Sess_2(st, task, 1, lslot), "Recv OS2 CCI<-CCO FAIL")) break;
    Connected(task, tag, address, sslot);
    // A failed port lookup may have left its error in st without stopping the open, so the status
    // is cleared before success is returned.
    ZukStatusClear(st);
    ok = true;
  } while (false);
  // Set on failure as well: it then holds the bytes of the counted frames sent before the failing
  // step.
  if (bytes != nullptr) *bytes = total;
  if (!ok) {
    if (failure != nullptr) CDC_REPORT_TAG(st, task, tag, "%s", failure);
    // Undoing goes from the inside out, link first and then session, with a separate status block
    // so that st still shows the original failure.
    StatusBlock ig;
    if (createdLink && link != nullptr) {
      // Its transport sessions go first: nothing else would close them.
      CloseTransport(task, link, true);
      link->state = 10;
      VNDeAllocLink(&ig, task, &lslot);
      // The session may outlive the link when it was found and not created, so it must stop
      // pointing at the freed slot. With a count of 0 the next open allocates a fresh link.
      if (s != nullptr) {
        s->linkCount = 0;
        s->linkSlot = CDC_NO_SLOT;
      }
    }
    if (createdSession && s != nullptr) {
      s->state = 10;
      VNDeAllocSess(&ig, task, &sslot);
    }
  }
  CDC_TRACE_TAG(task, tag, ZUK_RC_INFO, kSpcCapture, "Exit %s", ok ? "OK" : "FAIL");
  return ok ? 1 : 0;
}

// Adds a data link to a session whose control link exists already, so VNOpenCntl has to come
// first. It opens the CDO connection and sends its SL3, then does the same for CDI. No SL4 is
// awaited here, and no OL1 is sent; VNDLinkOpen sends that.
ZUK_API int VNOpenData(StatusBlock* st, TSK* task, uint32_t, uint32_t, const char* address,
                       const char* tag, uint32_t subId, uint32_t sessionSlot,
                       uint32_t* dataLinkSlot, uint16_t option) {
  CDC_TRACE_TAG(task, tag, ZUK_RC_INFO, kSpcCapture, "Entry");
  bool ok = false;
  const char* failure = nullptr;
  auto step = [&](int rc, const char* text) {
    if (!rc) failure = text;
    return rc != 0;
  };
  do {
    if (dataLinkSlot == nullptr || address == nullptr) {
      ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcBadAddress, 0, 0);
      break;
    }
    CdcSession* s = VNGetSessCBBySlot(st, task, sessionSlot);
    if (s == nullptr) break;
    if (s->linkCount == 0 && s->linkSlot == 0) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, sessionSlot, 0);
      break;
    }
    CdcLink* control = VNGetLinkCBBySlot(st, task, s->linkSlot);
    if (control == nullptr) break;
    if (!VNAllocLink(st, task, dataLinkSlot)) break;
    CdcLink* d = VNGetLinkCBBySlot(st, task, *dataLinkSlot);
    if (d == nullptr) break;
    // The session counts the new link, but its linkSlot goes on naming the control link, which
    // later calls depend on.
    s->linkCount += 1;
    d->subId = subId;
    d->sessionSlot = sessionSlot;
    // The data link runs on the control link's registration, so that registration has to last as
    // long as the data link is in use.
    d->service = control->service;
    // The caller's option applies to this first connection; the CDI connection below always passes
    // 1.
    if (!step(VNConnOpen(st, task, address, &d->service, &d->direction[1].session, 1, option),
              "Open CDO->CDI FAIL"))
      break;
    bool got = false;
    uint16_t p = LocalPort(st, task, tag, d, &d->direction[1].session, &got);
    // No failure text is set here because LocalPort has already reported the error and copied it
    // to st.
    if (!got) break;
    CDC_TRACE_TAG(task, tag, 1, kSpcDataTrace, "CDO port: %i", static_cast<int>(p));
    uint32_t b = 0;
    if (!step(VNSend_Start_Link_3(st, task, 4, *dataLinkSlot, subId, &b), "Send SL3 CDO->CDI FAIL"))
      break;
    // Code 4 is the CDO side in direction[1], code 3 the CDI side in direction[0]. Each direction
    // moves to state 4 only after its SL3 has been sent.
    d->direction[1].state = 4;
    if (!step(VNConnOpen(st, task, address, &d->service, &d->direction[0].session, 1, 1),
              "Open CDI<-CDO FAIL"))
      break;
    p = LocalPort(st, task, tag, d, &d->direction[0].session, &got);
    if (!got) break;
    d->localPort = p;
    CDC_TRACE_TAG(task, tag, 1, kSpcDataTrace, "CDI port: %i", static_cast<int>(p));
    if (!step(VNSend_Start_Link_3(st, task, 3, *dataLinkSlot, subId, &b), "Send SL3 CDI->CDO FAIL"))
      break;
    d->direction[0].state = 4;
    ok = true;
  } while (false);
  if (!ok && failure != nullptr) CDC_REPORT_TAG(st, task, tag, "%s", failure);
  CDC_TRACE_TAG(task, tag, ZUK_RC_INFO, kSpcCapture, "Exit %s", ok ? "OK" : "FAIL");
  return ok ? 1 : 0;
}

// Sends the Expand Link frame for a data link over the session's control link, carrying the name
// with ".D" appended and converted when controller parameters are present.
ZUK_API int VNSend_Expand_Link_1(StatusBlock* st, TSK* task, const void* record, uint32_t,
                                 uint32_t sessionSlot, uint32_t dataLinkSlot, const char* name,
                                 uint32_t callerValue, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  // The tag for events lies 80 bytes into the caller's record, so a record that is not null must
  // reach beyond that point.
  const char* tag = record != nullptr ? static_cast<const char*>(record) + 80 : nullptr;
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr || a->pool == nullptr) {
    CDC_REPORT_TAG(st, task, tag, nullptr);
    return 0;
  }
  // Each lookup depends on the one before, so the single test of data covers a missing session,
  // control link or data link, and s can be used freely after it.
  CdcSession* s = VNGetSessCBBySlot(st, task, sessionSlot);
  CdcLink* control = s != nullptr ? VNGetLinkCBBySlot(st, task, s->linkSlot) : nullptr;
  CdcLink* data = control != nullptr ? VNGetLinkCBBySlot(st, task, dataLinkSlot) : nullptr;
  if (data == nullptr) {
    CDC_REPORT_TAG(st, task, tag, nullptr);
    return 0;
  }
  // The name, ".D" and the terminator, cut to the field's 33 bytes.
  uint8_t field[33] = {};
  // The suffix is fitted in as far as there is room. "ABC" gives n = 3, with '.' at 3, 'D' at 4
  // and zeros after. At 31 characters the 'D' takes the last byte and no terminator remains; at 32
  // only the '.' fits; at 33 or more the name fills the field alone.
  const size_t n = name != nullptr ? strnlen(name, sizeof field) : 0;
  std::memcpy(field, name, n);
  if (n < sizeof field) field[n] = '.';
  if (n + 1 < sizeof field) field[n + 1] = 'D';
  // Without controller parameters there is no code page to convert with, and the name is sent as
  // the caller gave it.
  if (a->controllerParameters != nullptr) {
    // The controller's code page: the word at 516 of its parameter area.
    const uint32_t page = ZukCdcControllerWord(a->controllerParameters, ZUK_CONTROLLER_LOCAL_CODEPAGE);
    const uint32_t level =
        task != nullptr && task->serviceDef != nullptr ? task->serviceDef->traceLevel : 0;
    NlsHandle* converter = nullptr;
    if (!CnvInit(st, task, &converter, page, 1208, level)) {
      CDC_REPORT_TAG(st, task, tag, nullptr);
      return 0;
    }
    auto* work = static_cast<uint8_t*>(ASPoolAlloc(st, a->pool, 1123));
    if (work == nullptr) {
      CnvTerm(st, task, &converter, level);
      CDC_REPORT_TAG(st, task, tag, nullptr);
      return 0;
    }
    std::memset(work, 0, 1123);
    uint64_t produced = 0;
    // A failed conversion is not fatal, unlike a converter that cannot be set up: the field keeps
    // the unconverted name and the frame is still sent. On success the field is zeroed before the
    // copy, so 10 bytes produced leave bytes 10 to 32 zero, while 50 produced are cut to the first
    // 33.
    if (CnvConvert(st, task, &converter, field, sizeof field, work, 1123, &produced, level)) {
      std::memset(field, 0, sizeof field);
      std::memcpy(field, work, produced < sizeof field ? produced : sizeof field);
    }
    // Releasing the work area and the converter must not alter st, hence the separate block.
    StatusBlock ig;
    ASPoolFree(&ig, a->pool, work);
    CnvTerm(&ig, task, &converter, level);
  }
  // The length is collected in a local, so the send has a valid target even when the caller passes
  // no bytes pointer.
  uint32_t fl = 0;
  int rc = VNSend_Expand_Link_Frame(st, task, s->linkSlot, dataLinkSlot, field, callerValue, &fl);
  if (bytes != nullptr) *bytes = fl;
  if (!rc) CDC_REPORT_TAG(st, task, tag, nullptr);
  return rc;
}

// Sends one OL1 on the side that code selects, the step VNOpenData leaves to its caller. The
// frame's byte count goes straight from the send to bytes, which may be null here.
ZUK_API int VNDLinkOpen(StatusBlock* st, TSK* task, uint32_t, uint32_t linkSlot, uint16_t code,
                        uint32_t, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Entry");
  const int rc = VNSend_Open_Link_1(st, task, code, linkSlot, bytes);
  if (!rc) CDC_REPORT(st, task, "Send OL1 CDO->CDI FAIL");
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Exit");
  return rc;
}

}  // extern "C"

namespace {

// The conversations of both kinds; data is the data link's slot or CDC_NO_SLOT.
int OpenConversation(StatusBlock* st, TSK* task, uint32_t* convSlot, uint32_t sessionSlot,
                     uint32_t dataLinkSlot, const char* name, uint32_t subId, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Entry");
  // This one flag sets the kind (3 for data, 1 for control), the control marker, and what happens
  // to the slot when the opening fails.
  const bool data = dataLinkSlot != CDC_NO_SLOT;
  if (convSlot == nullptr) return 0;
  CdcSession* s = VNGetSessCBBySlot(st, task, sessionSlot);
  if (s == nullptr) return 0;
  if (!VNAllocConv(st, task, convSlot, 1)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  CdcConversation* c = VNGetConvCBBySlot(st, task, *convSlot);
  int rc = 0;
  if (c == nullptr) {
    CDC_REPORT(st, task, nullptr);
  } else {
    // The block is filled in before the send, because the send is handed the slot and not these
    // values.
    c->state = 7;
    c->sessionSlot = sessionSlot;
    c->kind = data ? 3 : 1;
    c->ownerValue = 1;
    c->controlLinkSlot = s->linkSlot;
    c->dataLinkSlot = dataLinkSlot;
    VHGSTime(c->creationTime);
    c->subId = subId;
    c->controlMarker = data ? 0 : 1;
    c->linkWord = s->linkWord;
    c->sessionWord = s->sessionWord;
    c->openWord = 1;
    // The opening frame goes out on the control link's CCO side for data conversations too; the
    // data link is recorded in the block and not used as the route.
    rc = VNSend_Open_Conv_11(st, task, 2, s->linkSlot, convSlot, name, 0, bytes);
    if (!rc) CDC_REPORT(st, task, "Send OC11 CCO->CCI FAIL");
  }
  // A control conversation that did not open is released here. A data conversation keeps its
  // block, and *convSlot still names it after the 0 is returned.
  if (!rc && !data) {
    StatusBlock ig;
    if (!VNDeAllocConv(&ig, task, convSlot)) CDC_REPORT(&ig, task, nullptr);
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Exit");
  return rc;
}

}  // namespace

extern "C" {

// CDC_NO_SLOT in place of a data link slot is what makes this a control conversation.
ZUK_API int VNCConvOpen(StatusBlock* st, TSK* task, uint32_t* convSlot, uint32_t sessionSlot,
                        const char* name, uint32_t subId, uint32_t* bytes) {
  return OpenConversation(st, task, convSlot, sessionSlot, CDC_NO_SLOT, name, subId, bytes);
}

// The caller gives no session: it is read from the data link, where VNOpenData stored it, so the
// link has to be set up first. The frame's byte count is not passed back.
ZUK_API int VNDConvOpen(StatusBlock* st, TSK* task, uint32_t* convSlot, uint32_t dataLinkSlot,
                        const char* name, uint32_t subId) {
  CdcLink* d = VNGetLinkCBBySlot(st, task, dataLinkSlot);
  if (d == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  return OpenConversation(st, task, convSlot, d->sessionSlot, dataLinkSlot, name, subId, nullptr);
}

}  // extern "C"
