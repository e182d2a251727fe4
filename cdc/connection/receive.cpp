// Receiving and dispatch: one frame assembled from a 4-byte first read and the reads of its
// rest, for the active side (its own answers consumed, payload handed to the caller with its
// sub id) and for the passive side (each control request answered by its step). A length
// word outside the frame's bounds, or a rest that does not come in time, closes the
// connection: the stream cannot be followed any further.
#include <cstring>
#include <string>

#include "cdc/connection/connect.h"
#include "cdc/connection/passive_steps.h"
#include "zuk_cvt.h"
#include "zuk_time.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"
#include "zuk_xlist.h"

namespace {

using namespace zuk::cdc;

uint32_t Get16(const uint8_t* f, uint32_t at) { return static_cast<uint32_t>(GetBE(f + at, 2)); }

// Two layouts share offset 26: a control frame has its id there, while a payload frame has the
// bytes 0A 01 followed by a four-byte message id at 28. A sign-on is of the second kind, hence the
// 32 bytes needed.
bool IsSignOn(const uint8_t* f, uint32_t length) {
  return length >= 32 && f[26] == 0x0A && f[27] == 0x01 && GetBE(f + 28, 4) == kSignOn;
}

// A frame too short to hold its id gets an empty name, so the trace line can be written for any
// assembled frame.
const char* NameOf(const uint8_t* f, uint32_t length) {
  if (length < 28) return "";
  if (f[26] == 0x0A && f[27] == 0x01) return length >= 32 ? MessageName(static_cast<uint32_t>(GetBE(f + 28, 4))) : "";
  return MessageName(Get16(f, 26));
}

void TraceFrame(TSK* task, const char* format, const uint8_t* f, uint32_t length, uint64_t kind) {
  CDC_TRACE(task, ZUK_RC_INFO, kSpcGotFrame, format, NameOf(f, length), length,
            static_cast<uint32_t>(kind));
  // A sign-on is traced by name and length only; its bytes are kept out of the data trace.
  if (!IsSignOn(f, length)) CDC_DATA_TRACE(task, 1, kSpcGotFrame, f, length);
}

// The started flag of the caller's link record in the slot-40 registry, or null.
uint16_t* StartedFlag(uint32_t subId) {
  // Follows a chain of pointers: registry block, list at offset 32, entry found by sub id, record
  // at offset 40, flag at offset 548. Any missing link gives null, which VNV5GetAny treats as an
  // error for a connection other than the control one. The pointers are copied out with memcpy, so
  // their offsets need no particular alignment.
  if (CTABLE == nullptr) return nullptr;
  auto* block = reinterpret_cast<uint8_t*>(CTABLE->slot[CVT_SLOT_CDC_RECEIVE]);
  if (block == nullptr) return nullptr;
  void* list = nullptr;
  std::memcpy(&list, block + 32, sizeof list);
  if (list == nullptr) return nullptr;
  StatusBlock ig;
  auto* entry = static_cast<uint8_t*>(XLFindKey(&ig, list, &subId));
  if (entry == nullptr) return nullptr;
  uint8_t* record = nullptr;
  std::memcpy(&record, entry + 40, sizeof record);
  return record != nullptr ? reinterpret_cast<uint16_t*>(record + 548) : nullptr;
}

// The peer ended the session: its links are stopped where their type asks it and freed.
int EndSession(StatusBlock* st, TSK* task, uint32_t sslot) {
  StatusBlock ig;
  // An unknown session is not an error for the receiver: it is logged and the frame counts as
  // handled.
  CdcSession* s = VNGetSessCBBySlot(&ig, task, sslot);
  if (s == nullptr) {
    CatalogueMessage(task, nullptr, kSpcNoSessionToEnd, "", std::to_string(sslot).c_str());
    return 1;
  }
  // Only a session in state 9 is taken down; in any other state the message has no effect.
  if (s->state != 9) return 1;
  s->state = CDC_STATE_CLOSED;
  VHGSTime(s->creationTime);
  // The lookup returns one link of the session at a time, and the loop ends only because each link
  // is freed before the next lookup. A failed send or free returns at once and leaves the
  // remaining links in place.
  for (;;) {
    uint32_t lslot = CDC_NO_SLOT;
    CdcLink* l = VNGetLinkCBBySess(&ig, task, sslot, &lslot);
    if (l == nullptr) break;
    l->state = 9;
    VHGSTime(l->closeTime);
    uint32_t b = 0;
    // The type is a set of bits, each asking for a stop on its own code. A link of type 6 has 0x04
    // but not 0x10, so it gets one stop request, with code 2.
    if ((l->linkType & 0x04u) != 0 && !VNSend_Stop_Link_1(st, task, 2, lslot, 0xFFFFFFFFu, &b)) return 0;
    if ((l->linkType & 0x10u) != 0 && !VNSend_Stop_Link_1(st, task, 4, lslot, 0xFFFFFFFFu, &b)) return 0;
    if (s->linkCount > 0) {
      // The session is flagged closed as its last counted link goes; a count already at zero is
      // left alone.
      if (s->linkCount == 1) s->closedFlag = 1;
      s->linkCount -= 1;
    }
    if (!VNDeAllocLink(st, task, &lslot)) return 0;
  }
  ZukStatusClear(st);
  return 1;
}

}  // namespace

extern "C" {

// Polls once for an event on the session's service and returns it through kind. Control messages
// update the blocks here, and those needing no action from the caller come back as ZUK_EV_NOTHING.
// The frame returned lies in the link direction's own buffer, so it is valid only until a later
// receive reuses that buffer.
ZUK_API int VNV5GetAny(StatusBlock* st, TSK* task, uint64_t* session, uint32_t sessionSlot,
                       uint32_t* linkSlot, uint8_t** frame, uint32_t* frameLength,
                       uint64_t** signalWord, uint64_t** waitEvent, uint64_t* kind,
                       uint16_t* controlFlag, uint32_t* subId) {
  if (task == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcNoTask, 0, 0);
    return 0;
  }
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  if (a->pool == nullptr || session == nullptr || kind == nullptr) return 0;
  CDC_TRACE(task, 1, 0xFFFFFFFCu, "Entry");
  uint32_t ignoredSub = 0;
  if (subId == nullptr) subId = &ignoredSub;
  *subId = 0;
  if (frameLength != nullptr) *frameLength = 0;
  StatusBlock ig;
  CdcSession* s = sessionSlot != CDC_NO_SLOT ? VNGetSessCBBySlot(&ig, task, sessionSlot) : nullptr;
  // State 9 and above means closing or closed. The call then reports kSpcSessionClosed without
  // reading from the transport.
  if (s == nullptr || s->state >= 9) {
    if (s != nullptr) s->state = CDC_STATE_CLOSED;
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcSessionClosed, sessionSlot, 0);
    CDC_TRACE(task, ZUK_RC_INFO, kSpcSessionClosed, "Session %u is closed",
              static_cast<unsigned>(sessionSlot));
    return 0;
  }
  // These point into the session block itself, so the caller must not use them once the session
  // has been freed.
  if (signalWord != nullptr) *signalWord = &s->signalWord;
  if (waitEvent != nullptr) *waitEvent = &s->waitEvent;
  if (linkSlot != nullptr) *linkSlot = s->linkSlot;
  CdcLink* control = VNGetLinkCBBySlot(st, task, s->linkSlot);
  if (control == nullptr) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, s->linkSlot, 0);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  uint8_t first[4];
  uint64_t ask = 4, got = 0;
  *kind = 0;
  // A zero wait makes this a poll: with nothing pending the call returns 1 with ZUK_EV_NOTHING.
  const uint32_t zero = 0;
  if (!VCGetAny(st, &control->service, session, &ask, first, &got, kind, &zero,
                reinterpret_cast<uint64_t>(&s->waitEvent))) {
    if (frameLength != nullptr) *frameLength = static_cast<uint32_t>(got);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  if (*kind == ZUK_EV_NOTHING || *kind == ZUK_EV_32) return 1;
  if (*kind == ZUK_EV_CONNECT) {
    CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Connection received");
    return 1;
  }
  // The connection counts as the control one if it is either direction of the session's own link;
  // anything else is looked up by its transport handle.
  const bool onControl = *session == control->direction[0].session || *session == control->direction[1].session;
  if (*kind == ZUK_EV_CLOSED) {
    CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Disconnect received");
    if (onControl) {
      if (controlFlag != nullptr) *controlFlag = 1;
    } else if (a->linkTable == nullptr) {
      if (controlFlag != nullptr) *controlFlag = 1;
    } else {
      // A disconnect of a link that can no longer be found is still returned as an event, with the
      // sub id left at 0.
      CdcLink* l = VNGetLinkCBBySocket(&ig, task, control->service, *session, nullptr);
      if (l != nullptr) *subId = l->subId;
    }
    return 1;
  }
  if (*kind != ZUK_EV_DATA) {
    CDC_TRACE(task, ZUK_RC_WARNING, kSpcUnexpected, "Unexpected status %i", static_cast<int>(*kind));
    ZukStatusSet(st, ZUK_RC_WARNING, 1, kSpcUnexpected, static_cast<uint32_t>(*kind), 0);
    return 0;
  }
  CdcLink* link = control;
  uint32_t lslot = s->linkSlot;
  uint16_t* started = nullptr;
  if (onControl) {
    if (controlFlag != nullptr) *controlFlag = 1;
  } else {
    link = VNGetLinkCBBySocket(st, task, control->service, *session, &lslot);
    if (link == nullptr) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, CDC_NO_SLOT, 0);
      CDC_REPORT(st, task, nullptr);
      return 0;
    }
    if (linkSlot != nullptr) *linkSlot = lslot;
    started = StartedFlag(link->subId);
    if (started == nullptr) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, link->subId, 0);
      CDC_REPORT(st, task, nullptr);
      return 0;
    }
  }
  const int dir = link->direction[0].session == *session ? 0 : 1;
  // Frames on the control connection share the buffer and counters of direction 0, whichever of
  // the two handles they came in on.
  CdcLinkDirection& d = onControl ? link->direction[0] : link->direction[dir];
  if (!EnsureFrameBuffer(st, a, &d, 65536u, kReceiveBuffer)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  uint8_t* f = d.frameBuffer;
  // The bytes already taken from the stream must lead the buffer, because AssembleFrame continues
  // after the first got bytes and reads the length word from there.
  std::memcpy(f, first, got);
  uint32_t length = 0;
  const FrameRead r = AssembleFrame(st, &link->service, session, f, d.frameBufferLength, got,
                         WaitMs(Wait::kRead50ms), &length);
  if (r != FrameRead::kFrame) {
    if (frameLength != nullptr) *frameLength = static_cast<uint32_t>(got);
    if (r == FrameRead::kBad) {
      // The handle is closed through a copy, so the value compared in the loop stays intact. Both
      // directions are checked since they may share one handle, and no direction may keep a closed
      // one. The close has its own status, so the frame's error is what gets reported.
      const uint64_t closing = *session;
      uint64_t handle = closing;
      VCClose(&ig, &link->service, &handle);
      for (CdcLinkDirection& x : link->direction)
        if (x.session == closing) x.session = CDC_NO_HANDLE;
    }
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  if (frame != nullptr) *frame = f;
  if (frameLength != nullptr) *frameLength = length;
  d.messagesReceived += 1;
  d.bytesReceived += length;
  d.sequence = static_cast<uint32_t>(GetBE(f + 6, 4));
  TraceFrame(task, "Got %s msg; length %8.8x; status: %8.8x", f, length, *kind);
  // An id is accepted only when its two bytes are equal, as in 0x1E1E. A payload frame has 0A 01
  // at this place, gives 0 and falls to the default case.
  const uint32_t id = length >= 28 && f[26] == f[27] ? Get16(f, 26) : 0;
  switch (id) {
    case kExpandLink2: {
      // The length is tested before the slot is read: the last field used is the four-byte one at
      // 48, which makes 52 the minimum. The sub id returned is that of the link named in the
      // frame, not of the connection it came on.
      CdcLink* target = length >= 52 ? VNGetLinkCBBySlot(st, task, Get16(f, 40)) : nullptr;
      if (target == nullptr) {
        ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, length >= 42 ? Get16(f, 40) : CDC_NO_SLOT, 0);
        CDC_REPORT(st, task, nullptr);
        return 0;
      }
      target->peerValue[0] = Get16(f, 44);
      target->peerValue[1] = Get16(f, 46);
      target->peerValue[2] = static_cast<uint32_t>(GetBE(f + 48, 4));
      *subId = target->subId;
      return 1;
    }
    case kCloseSession3: {
      *kind = ZUK_EV_NOTHING;
      // A frame too short to name a session is dropped quietly: kind is already ZUK_EV_NOTHING, so
      // the caller just goes on polling.
      if (length < 30) return 1;
      CatalogueMessage(task, nullptr, kSpcPeerClosing, s->remoteHost,
                       std::to_string(Get16(f, 28)).c_str());
      uint32_t b = 0;
      return VNSend_Close_Sess_1(st, task, 2, Get16(f, 28), &b);
    }
    case kCloseSession2:
      *kind = ZUK_EV_NOTHING;
      return length >= 30 ? EndSession(st, task, Get16(f, 28)) : 1;
    case kKeepAlive:
      *kind = ZUK_EV_NOTHING;
      return 1;
    case kPollRemote1: {
      *kind = ZUK_EV_NOTHING;
      if (length < 40) return 1;
      uint32_t b = 0;
      return VNSend_Poll_Remote_2(st, task, f, 2, Get16(f, 32), 0xFFFFFFFFu, &b);
    }
    case kConversationFailed:
    case kOpenConversation12: {
      const bool failed = id == kConversationFailed;
      const uint32_t need = failed ? 32 : 40;
      // The two messages keep the conversation's slot at different offsets, 30 for the failure and
      // 28 for the opening, and have different minimum lengths to match.
      CdcConversation* c = length >= need ? VNGetConvCBBySlot(st, task, Get16(f, failed ? 30 : 28)) : nullptr;
      if (c == nullptr) {
        ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoConversation, 0, 0);
        CDC_REPORT(st, task, nullptr);
        return 0;
      }
      if (failed) {
        c->state = 99;
      } else {
        // The opening's fields mirror what VNProc_Open_Conv_11 writes: the peer's slot at 32, its
        // word at 34 and the number at 36, which also becomes the conversation's id here.
        c->state = 5;
        c->peerConversationNumber = static_cast<uint32_t>(GetBE(f + 36, 4));
        c->peerConversationSlot = Get16(f, 32);
        c->peerConversationWord = Get16(f, 34);
        c->conversationId = c->peerConversationNumber;
      }
      *subId = c->subId;
      return 1;
    }
    case kOpenLink3: {
      CdcLink* l = length >= 30 ? VNGetLinkCBBySlot(st, task, Get16(f, 28)) : nullptr;
      if (l == nullptr) {
        ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, 0, 0);
        CDC_REPORT(st, task, nullptr);
        return 0;
      }
      *subId = l->subId;
      return 1;
    }
    case kStartLink4: {
      d.state = 5;
      // Each direction gets this message for itself, so the caller's record is marked started only
      // when the second one arrives. On the control connection started is null and no flag is
      // written.
      if (link->direction[0].state == 5 && link->direction[1].state == 5 && started != nullptr)
        *started = 1;
      *subId = link->subId;
      return 1;
    }
    default:
      *subId = length >= 22 ? static_cast<uint32_t>(GetBE(f + 18, 4)) : 0;
      return 1;
  }
}

// Waits for one event on a service and reads the frame into the caller's buffer. A control request
// is answered by its step in that same buffer; any other frame is left for the caller. The buffer
// must hold kPassiveBuffer bytes even for short requests, because a step may write an answer
// longer than the request.
ZUK_API int VNV5GetAny2(StatusBlock* st, TSK* task, uint64_t* service, uint64_t* session,
                        uint64_t* bufferSize, uint8_t* buffer, uint64_t* received,
                        uint64_t* kind, uint64_t* waitMs, uint64_t extra) {
  if (task == nullptr) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcNoTask, 0, 0);
    return 0;
  }
  CDC_TRACE(task, 1, 0xFFFFFFFCu, "Entry");
  SRV* srv = nullptr;
  if (service == nullptr || !GetServPtr(st, service, &srv)) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcNoService, 0, 0);
    return 0;
  }
  if (session == nullptr || bufferSize == nullptr || buffer == nullptr || received == nullptr ||
      kind == nullptr || *bufferSize < kPassiveBuffer) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, kSpcSmallBuffer, bufferSize != nullptr ? static_cast<uint32_t>(*bufferSize) : 0, 0);
    return 0;
  }
  *received = 0;
  uint32_t wait = 0;
  const uint32_t* waitPtr = nullptr;
  if (waitMs != nullptr) {
    // Larger waits are limited instead of cut to 32 bits, where 0x100000005 would turn into 5 ms.
    // Without a waitMs the transport gets a null pointer rather than a zero wait.
    wait = *waitMs > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(*waitMs);
    waitPtr = &wait;
  }
  const uint64_t p = srv->ulProtocol;
  // With these protocols one get is expected to deliver a complete frame, so the full buffer is
  // offered. The others are read as a stream, starting with the four-byte length word.
  const bool whole = p == 80 || p == 96 || p == 112 || p == 176 || p == 192;
  uint64_t ask = whole ? *bufferSize : 4, got = 0;
  *kind = 0;
  if (!VCGetAny(st, service, session, &ask, buffer, &got, kind, waitPtr, extra)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  if (*kind == ZUK_EV_CONNECT || *kind == ZUK_EV_CLOSED || *kind == ZUK_EV_32) return 1;
  if (*kind != ZUK_EV_DATA) {
    CDC_TRACE(task, ZUK_RC_WARNING, kSpcUnexpected, "Unexpected status %i", static_cast<int>(*kind));
    return 0;
  }
  uint32_t length = 0;
  if (whole) {
    length = static_cast<uint32_t>(got);
    // The low 24 bits of the length word must equal the bytes received: 0x80000024 matches a get
    // of 36 bytes and no other.
    if (got < kFrameHeader || got > *bufferSize ||
        (GetBE(buffer, 4) & 0x00FFFFFFu) != got) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(got), 0);
      CDC_REPORT(st, task, nullptr);
      return 0;
    }
  } else {
    StatusBlock ig;
    const FrameRead r = AssembleFrame(st, service, session, buffer, *bufferSize, got,
                           waitPtr != nullptr ? wait : WaitMs(Wait::kFrameRest), &length);
    if (r != FrameRead::kFrame) {
      *received = got;
      uint64_t handle = *session;
      // Only an unusable length word or a late rest closes the connection here. After a peer's
      // close or a failed read the step is just to report, with received giving the bytes of the
      // first read.
      if (r == FrameRead::kBad) VCClose(&ig, service, &handle);
      CDC_REPORT(st, task, nullptr);
      return 0;
    }
  }
  *received = length;
  TraceFrame(task, "CCI Got %s msg; length %8.8x; status: %8.8x", buffer, length, *kind);
  const uint32_t id = length >= 28 && buffer[26] == buffer[27] ? Get16(buffer, 26) : 0;
  // The steps share one signature, so the switch only selects and the single call at the end
  // passes the arguments. A new control request needs a case here and a step declared alike.
  int (*step)(StatusBlock*, TSK*, uint8_t*, uint64_t, uint64_t, uint64_t) = nullptr;
  switch (id) {
    case kOpenSession1: step = VNProc_Open_Sess_1; break;
    case kOpenLink1: step = VNProc_Open_Link_1; break;
    case kStartSession1: step = VNProc_Start_Sess_1; break;
    case kStartLink3: step = VNProc_Start_Link_3; break;
    case kOpenConversation11: step = VNProc_Open_Conv_11; break;
    case kStopLink4: step = VNProc_Stop_Link_4; break;
    case kStopLink2Id: step = VNProc_Stop_Link_2; break;
    case kCloseSession1: step = VNProc_Close_Sess_1; break;
    case kDisconnectConversation1: step = VNProc_Disc_Conv_1; break;
    case kPollRemote1: step = VNProc_Poll_Remote_1; break;
    default: break;
  }
  // No step means a payload or an unlisted id: kind remains ZUK_EV_DATA and the frame is
  // untouched.
  if (step == nullptr) return 1;
  *kind = ZUK_EV_32;
  CDC_DATA_TRACE(task, 1, kSpcDataTrace, buffer, length);
  return step(st, task, buffer, length, *service, *session);
}

}  // extern "C"
