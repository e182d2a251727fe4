// Tear-down on the active side: the data side (data conversation and data link), then the
// control side (session, control link, control conversation, the registration). A failed
// closing exchange still closes the transport sessions of the link it frees.
#include <cstring>

#include "cdc/connection/connect.h"
#include "zuk_platform.h"
#include "zuk_time.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

// Both 0 and CDC_NO_HANDLE count as no session, so a direction that was never opened, or was
// closed before, is passed over.
void CloseDirection(TSK* task, CdcLink* link, int which, const char* failure) {
  CdcLinkDirection& d = link->direction[which];
  if (d.session == CDC_NO_HANDLE || d.session == 0) return;
  StatusBlock cs;
  // The failure goes to a status of its own and is only reported, so the caller's status keeps the
  // result of the closing exchange and the other direction still gets its turn.
  if (!VNConnClose(&cs, task, &d.session, &link->service)) CDC_REPORT(&cs, task, "%s", failure);
  // Set even after a failed close, so that a second call does not hand the same handle to
  // VNConnClose again.
  d.session = CDC_NO_HANDLE;
}

bool HasService(const CdcLink* l) { return l->service != CDC_NO_HANDLE && l->service != 0; }

}  // namespace

extern "C" {

// Only the closing exchange decides the return value: failures while freeing the conversation, the
// connections or the link are reported and leave rc as it was. The service stays registered here,
// since deregistration belongs to VNCloseCntl.
ZUK_API int VNCloseData(StatusBlock* st, TSK* task, uint32_t caller, uint32_t sessionSlot,
                        uint32_t, uint32_t dataConvSlot, uint32_t dataLinkSlot,
                        uint32_t* bytes) {
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  if (bytes != nullptr) *bytes = 0;
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Entry");
  CdcSession* s = VNGetSessCBBySlot(st, task, sessionSlot);
  int rc = 0;
  if (s != nullptr) {
    uint32_t b = 0, total = 0;
    // Each step runs only if the one before it returned nonzero, so the first failure skips the
    // rest of the exchange and leaves rc at 0.
    rc = VNSend_Disc_Conv_1(st, task, dataConvSlot, s->linkSlot, dataLinkSlot, &b);
    total += b;
    if (rc) {
      rc = VNSend_Stop_Link_2(st, task, 4, dataLinkSlot, caller, &b);
      total += b;
    }
    if (rc) rc = VNRecv_Stop_Link_4(st, task, 4, dataLinkSlot);
    if (rc) rc = VNRecv_Stop_Link_2(st, task, 3, dataLinkSlot);
    if (rc) rc = VNSend_Stop_Link_4(st, task, 3, dataLinkSlot, caller, &b);
    if (bytes != nullptr) *bytes = total;
  }
  // Clean-up has its own status so that its lookups and frees do not overwrite what the exchange
  // left in st.
  StatusBlock ig;
  if (dataConvSlot != CDC_NO_SLOT && !VNDeAllocConv(&ig, task, &dataConvSlot))
    CDC_REPORT(&ig, task, nullptr);
  // The link is fetched whatever the exchange gave: its connections are closed before its
  // block goes, since nothing else would close them.
  CdcLink* link = dataLinkSlot != CDC_NO_SLOT ? VNGetLinkCBBySlot(&ig, task, dataLinkSlot) : nullptr;
  if (link != nullptr && HasService(link)) {
    CloseDirection(task, link, 1, "Close CDO->CDI FAIL");
    CloseDirection(task, link, 0, "Close CDI->CDO FAIL");
  }
  // The link block goes only when the session was found too, because the session's link count has
  // to change with it. A count of 1 sets closedFlag and becomes 0; a count of 2 just becomes 1.
  if (link != nullptr && s != nullptr) {
    if (s->linkCount > 0) {
      if (s->linkCount == 1) s->closedFlag = 1;
      s->linkCount -= 1;
    }
    if (!VNDeAllocLink(&ig, task, &dataLinkSlot)) CDC_REPORT(&ig, task, nullptr);
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Exit");
  return rc;
}

int VNCloseCntl(StatusBlock* st, TSK* task, uint32_t caller, uint32_t sessionSlot,
                uint32_t controlConvSlot) {
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Entry");
  CdcSession* s = VNGetSessCBBySlot(st, task, sessionSlot);
  int rc = 0;
  // The control link is known only through the session. Without a session the slot is CDC_NO_SLOT
  // and all the link clean-up below is skipped.
  uint32_t linkSlot = s != nullptr ? s->linkSlot : CDC_NO_SLOT;
  if (s != nullptr) {
    uint32_t b = 0;
    StatusBlock cs;
    // A failure of this send is reported but does not stop the exchange; rc starts with the
    // receive that follows.
    if (!VNSend_Close_Sess_1(&cs, task, 2, sessionSlot, &b))
      CDC_REPORT(&cs, task, "Close session 1 FAIL");
    rc = VNRecv_Close_Sess_2(st, task, 1, linkSlot);
    if (rc) rc = VNSend_Stop_Link_2(st, task, 2, linkSlot, caller, &b);
    if (rc) rc = VNRecv_Stop_Link_4(st, task, 2, linkSlot);
    if (rc) rc = VNRecv_Stop_Link_2(st, task, 1, linkSlot);
    if (rc) rc = VNSend_Stop_Link_4(st, task, 1, linkSlot, caller, &b);
  }
  StatusBlock ig;
  if (controlConvSlot != CDC_NO_SLOT && !VNDeAllocConv(&ig, task, &controlConvSlot))
    CDC_REPORT(&ig, task, nullptr);
  CdcLink* link = linkSlot != CDC_NO_SLOT ? VNGetLinkCBBySlot(&ig, task, linkSlot) : nullptr;
  // A completed exchange whose link block cannot be found counts as a failure, which keeps
  // VNCloseConns from moving the session to state 9.
  if (rc && link == nullptr) rc = 0;
  if (link != nullptr && HasService(link)) {
    CloseDirection(task, link, 1, "Close CCO->CCI FAIL");
    CloseDirection(task, link, 0, "Close CCI->CCO FAIL");
    StatusBlock ds;
    // Deregistration comes after both closes because the two sessions were opened under this
    // service. Clearing the handle then makes HasService refuse the link should its block stay in
    // the table.
    if (!VCDeReg(&ds, &link->service)) CDC_REPORT(&ds, task, nullptr);
    link->service = CDC_NO_HANDLE;
  }
  if (s != nullptr && link != nullptr) {
    if (s->linkCount > 1) s->linkCount -= 1;
    if (s->linkCount == 0) s->closedFlag = 1;
    if (!VNDeAllocLink(&ig, task, &linkSlot)) CDC_REPORT(&ig, task, nullptr);
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Exit");
  return rc;
}

ZUK_API int VNCloseConns(StatusBlock* st, TSK* task, uint32_t caller, uint32_t* sessionSlot,
                         uint32_t* controlConvSlot, uint32_t* dataConvSlot,
                         uint32_t* dataLinkSlot, const char* tag, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  int rc = 1;
  uint32_t detail = 1028;
  // All four slot pointers are checked before any is read. A session slot of CDC_NO_SLOT is no
  // error: nothing is closed and the result is 1.
  if (sessionSlot == nullptr || controlConvSlot == nullptr || dataConvSlot == nullptr ||
      dataLinkSlot == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcNoBlock, 0, 0);
    rc = 0;
  } else if (*sessionSlot != CDC_NO_SLOT) {
    CdcSession* s = VNGetSessCBBySlot(st, task, *sessionSlot);
    if (s == nullptr) {
      rc = 0;
    } else {
      StatusBlock ig;
      // A data link that is already gone is not a failure: the lookup's status is discarded, rc
      // stays 1 and the control side is considered next.
      if (*dataLinkSlot != CDC_NO_SLOT && VNGetLinkCBBySlot(&ig, task, *dataLinkSlot) != nullptr) {
        uint32_t b = 0;
        rc = VNCloseData(st, task, caller, *sessionSlot, 0, *dataConvSlot, *dataLinkSlot, &b);
        if (rc) {
          if (bytes != nullptr) *bytes += b;
          *dataLinkSlot = CDC_NO_SLOT;
        }
      }
      // The control side closes only with the last links. With a count of 2, VNCloseData lowers it
      // to 1 and the control side follows; with 3 it becomes 2 and the control side stays up for
      // the remaining data link.
      if (rc && s->linkCount <= 1) {
        rc = VNCloseCntl(st, task, caller, *sessionSlot, *controlConvSlot);
        if (rc) {
          s->state = 9;
          // The session block is kept, and its creationTime is stamped again, so from here on it
          // gives the time of the close.
          VHGSTime(s->creationTime);
          if (s->waitEvent != 0 && !isPosted(s->waitEvent)) SemClear(&s->waitEvent);
        }
      }
      detail = s->linkCount;
    }
  }
  if (::zuk::cdc::Gate(task, ZUK_RC_INFO)) {
    StatusBlock tr;
    ZukStatusSet(&tr, ZUK_RC_INFO, kEventFlags, kSpcCapture, detail, 0);
    VHSysEvent(&tr, task, __func__, kMember, __LINE__, tag, nullptr, "Exit %s",
               rc ? "OK" : "FAIL");
  }
  return rc;
}

}  // extern "C"
