// The active side's expected-message steps: each takes the next frame of its link direction
// and accepts it only when its length and identifier are the awaited ones, then keeps the
// answer's values in the blocks.
#include <cstring>

#include "cdc/connection/control_steps.h"
#include "zuk_time.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

// Receives the awaited answer; the link and the frame, or null (status set).
uint8_t* Await(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot, uint16_t id,
               uint32_t length, Wait wait, CdcLink** linkOut) {
  // The link slot is looked up only after an anchor with a pool is found, so later steps may rely
  // on both.
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  if (a->pool == nullptr) return nullptr;
  CdcLink* link = VNGetLinkCBBySlot(st, task, linkSlot);
  if (link == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  CdcLinkDirection* d = DirectionOf(link, code);
  if (d == nullptr) return nullptr;
  uint32_t got = 0;
  if (!VNV5Recv(st, task, code, link, &got, id, WaitMs(wait))) return nullptr;
  uint8_t* f = d->frameBuffer;
  // The identifier sits in bytes 26 and 27, so it is read only when at least 28 bytes came. A
  // shorter frame counts as identifier 0, which none of the awaited messages has.
  const uint32_t gotId = got >= 28 ? static_cast<uint32_t>(GetBE(f + 26, 2)) : 0;
  // Both must match exactly: a 44-byte frame passes for the open-link answer only with 0xBDBD in
  // it. On a mismatch the status carries the received length and identifier, not the awaited ones.
  if (got != length || gotId != id) {
    CDC_DATA_TRACE(task, ZUK_RC_WARNING, kSpcUnexpected, f, got);
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcUnexpected, got, gotId);
    return nullptr;
  }
  *linkOut = link;
  return f;
}

uint32_t Get16(const uint8_t* f, uint32_t at) { return static_cast<uint32_t>(GetBE(f + at, 2)); }

// For answers whose fields nobody needs: the same checks as Await, reduced to 1 or 0.
int AwaitOnly(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot, uint16_t id,
              uint32_t length, Wait wait) {
  CdcLink* link = nullptr;
  return Await(st, task, code, linkSlot, id, length, wait, &link) != nullptr ? 1 : 0;
}

}  // namespace

extern "C" {

int VNRecv_Start_Link_4(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  CdcLink* link = nullptr;
  if (Await(st, task, code, linkSlot, kStartLink4, 39, Wait::k60s, &link) == nullptr) return 0;
  // DirectionOf needs no null test here, because Await already found the direction for this link
  // and code.
  DirectionOf(link, code)->state = 5;
  return 1;
}

int VNRecv_Start_Sess_3(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  CdcLink* link = nullptr;
  // The result points into the direction's frame buffer, which later sends and receives reuse, so
  // the needed values are copied into the blocks at once.
  const uint8_t* f = Await(st, task, code, linkSlot, kStartSession3, 98, Wait::k90s, &link);
  if (f == nullptr) return 0;
  CdcSession* s = VNGetSessCBBySlot(st, task, link->sessionSlot);
  if (s == nullptr) return 0;
  s->state = 5;
  s->peerSessionSlot = Get16(f, 34);
  s->peerSessionWord = Get16(f, 36);
  // The awaited length of 98 leaves 52 bytes from offset 46 on. The field is copied at its full
  // width and no terminator is added.
  std::memcpy(s->peerDescription, f + 46, sizeof s->peerDescription);
  // The values belong to the session's own link, which is looked up by its slot rather than taken
  // to be the receiving one. VNSend_Open_Link_1 later sends them back.
  CdcLink* sessionLink = VNGetLinkCBBySlot(st, task, s->linkSlot);
  if (sessionLink == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  sessionLink->peerValue[0] = Get16(f, 38);
  sessionLink->peerValue[1] = Get16(f, 40);
  sessionLink->peerValue[2] = static_cast<uint32_t>(GetBE(f + 42, 4));
  return 1;
}

int VNRecv_Open_Link_3(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  return AwaitOnly(st, task, code, linkSlot, kOpenLink3, 44, Wait::k60s);
}

int VNRecv_Open_Sess_2(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  CdcLink* link = nullptr;
  if (Await(st, task, code, linkSlot, kOpenSession2, 36, Wait::k90s, &link) == nullptr) return 0;
  CdcSession* s = VNGetSessCBBySlot(st, task, link->sessionSlot);
  if (s == nullptr) return 0;
  // VNSend_Open_Sess_1 left the state at 7; only the matching answer moves it on to 8.
  s->state = 8;
  s->openState = 3;
  s->openStateCount = 0;
  VHGSTime(s->activityTime);
  return 1;
}

int VNRecv_Close_Sess_2(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  // Without a link there is no answer to wait for, so the step counts as done and a shutdown can
  // go on.
  if (linkSlot == CDC_NO_SLOT) return 1;
  return AwaitOnly(st, task, code, linkSlot, kCloseSession2, 36, Wait::k15s);
}

int VNRecv_Stop_Link_4(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  if (linkSlot == CDC_NO_SLOT) return 1;
  return AwaitOnly(st, task, code, linkSlot, kStopLink4, 28, Wait::k15s);
}

int VNRecv_Stop_Link_2(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot) {
  if (linkSlot == CDC_NO_SLOT) return 1;
  return AwaitOnly(st, task, code, linkSlot, kStopLink2Id, 28, Wait::k15s);
}

}  // extern "C"
