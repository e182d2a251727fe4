// The passive side's control steps: each answers one request in place, over the received
// frame, with the transport's put. A step acts only on the blocks of the session that the
// arriving connection belongs to; a request shorter than the fields its step reads gets no
// answer, and every answer has its own fixed length.
#include <cstring>

#include "cdc/connection/connect.h"
#include "cdc/connection/passive_steps.h"
#include "zuk_platform.h"
#include "zuk_time.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

// Frame fields are big-endian and addressed by their offset from the start of the frame. There is
// no bounds check here, so a step has to pass its minimum length to Begin before reading anything.
uint32_t Get16(const uint8_t* f, uint32_t at) { return static_cast<uint32_t>(GetBE(f + at, 2)); }
uint32_t Get32(const uint8_t* f, uint32_t at) { return static_cast<uint32_t>(GetBE(f + at, 4)); }

// The header of an answer written by this side.
void Header(uint8_t* f, uint32_t length, uint32_t sequence, uint32_t at10, uint32_t at14,
            uint32_t at18, uint8_t flag) {
  // The length word carries its top bit as well as the length, so a 39-byte answer starts with
  // 0x80000027. The length counts the whole frame, header included.
  PutBE(f, 0x80000000u | length, 4);
  PutBE(f + 4, kFrameHeader, 2);
  PutBE(f + 6, sequence, 4);
  PutBE(f + 10, at10, 4);
  PutBE(f + 14, at14, 4);
  PutBE(f + 18, at18, 4);
  f[22] = 0x20;
  f[23] = 0xFF;
  f[24] = flag;
  f[25] = 0;
}

// What every step starts with: the anchor, or null (no answer) for a short request or a
// missing anchor.
CdcAnchor* Begin(StatusBlock* st, TSK* task, const uint8_t* frame, uint64_t length,
                 uint32_t need) {
  // A failed anchor lookup is reported here, so the steps simply return 0 when they get null.
  CdcAnchor* a = VNGetAnchor(st, task);
  if (a == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  if (a->pool == nullptr || frame == nullptr) return nullptr;
  // need is the end of the last field that the step reads: 38 for a two-byte field at offset 36.
  // Passing this check is what lets a step use Get16 and Get32 up to that offset.
  if (length < need) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(length), need);
    return nullptr;
  }
  return a;
}

// The handles are taken by value, so the transport gets pointers to local copies and the handles
// stored in a link are not touched. Any non-zero transport result becomes 1, and a failure is
// already reported on return.
int Put(StatusBlock* st, TSK* task, uint64_t service, uint64_t session, const uint8_t* f,
        uint32_t length) {
  CDC_DATA_TRACE(task, 1, kSpcDataTrace, f, length);
  uint64_t n = length, taken = 0;
  const int rc = VCPut(st, &service, &session, &n, f, &taken);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc ? 1 : 0;
}

// The link that the arriving connection belongs to, and the session it reaches; the session
// slot named by the request must be that session's. Null (status set) otherwise.
CdcSession* OwnSession(StatusBlock* st, TSK* task, uint64_t service, uint64_t session,
                       uint32_t named, CdcLink** linkOut) {
  uint32_t slot = CDC_NO_SLOT;
  CdcLink* link = VNGetLinkCBBySocket(st, task, service, session, &slot);
  // The session comes from the connection, and the request only has to agree with it. A request
  // naming slot 4 on a connection whose link has session slot 3 ends here with kSpcNoBlock, and no
  // block of session 4 is touched.
  if (link == nullptr || link->sessionSlot != named) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, named, 0);
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  CdcSession* s = VNGetSessCBBySlot(st, task, named);
  if (s == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  if (linkOut != nullptr) *linkOut = link;
  return s;
}

// The session's own link (its link slot) and the next sequence of its out direction.
CdcLink* SessionLink(StatusBlock* st, TSK* task, CdcSession* s, bool report = true) {
  CdcLink* l = VNGetLinkCBBySlot(st, task, s->linkSlot);
  if (l == nullptr && report) CDC_REPORT(st, task, nullptr);
  return l;
}

// The counter is raised and read under the link table's lock, so two senders on one link cannot
// take the same number. With a stored sequence of 6 this returns 7 and leaves 7 stored.
uint32_t NextOut(CdcAnchor* a, CdcLink* l) {
  SpinLock(&a->linkTableLock, 1, ZUK_TRIES_FOREVER);
  const uint32_t next = ++l->direction[1].sequence;
  SpinLock(&a->linkTableLock, 0, 1);
  return next;
}

// Answers sent this way leave on the link's out direction, which may be another transport session
// than the one the request came in on. The out direction must therefore be bound already.
int PutOut(StatusBlock* st, TSK* task, CdcLink* l, const uint8_t* f, uint32_t length) {
  return Put(st, task, l->service, l->direction[1].session, f, length);
}

// The slot of the first accepted conversation of the session that match() takes, or none.
template <typename Match>
uint32_t AcceptedConversation(CdcAnchor* a, uint32_t sessionSlot, Match match) {
  // The predicate runs while the spin lock is held, so it must stay short and must not take the
  // conversation table's lock itself. The lock is released before returning, so the result is a
  // slot number and not a hold on the block.
  uint32_t found = CDC_NO_SLOT;
  SpinLock(&a->conversationTableLock, 1, ZUK_TRIES_FOREVER);
  for (uint32_t i = 0; a->conversationTable != nullptr && i < a->conversationSlotCount; ++i) {
    CdcConversation* c = a->conversationTable[i];
    if (c != nullptr && c->acceptedFlag == 1 && c->sessionSlot == sessionSlot && match(c)) {
      found = i;
      break;
    }
  }
  SpinLock(&a->conversationTableLock, 0, 1);
  return found;
}

}  // namespace

extern "C" {

// Builds the 39-byte answer over the request and puts it on the session the request arrived on,
// using no link or session block. That is why its sequence is the request's own plus one instead
// of one from NextOut.
int VNProc_Start_Link_3(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                        uint64_t service, uint64_t session) {
  if (Begin(st, task, f, length, 38) == nullptr) return 0;
  const uint32_t code = Get16(f, 36);
  if (code < 1 || code > 4) return 0;
  Header(f, 39, Get32(f, 6) + 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFF);
  // The code at offset 36 has been read by now, so its bytes may be cleared. Offsets 32 to 36 are
  // filled again below, which leaves 37 and 38 as the zero bytes that end the answer.
  std::memset(f + 32, 0, 17);
  PutBE(f + 26, kStartLink4, 2);
  const uint8_t head[4] = {0x06, 0x04, 0x03, 0x00};
  std::memcpy(f + 28, head, 4);
  PutBE(f + 32, 64000, 4);
  f[36] = 3;
  return Put(st, task, service, session, f, 39);
}

// Allocates a session and its first link, ties them together by slot, and answers with both slots
// and the link's identifier. The link's directions are not bound here: VNProc_Open_Link_1 does
// that when later requests bring the identifier back.
int VNProc_Start_Sess_1(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                        uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, kPassiveBuffer);
  if (a == nullptr) return 0;
  uint32_t sslot = CDC_NO_SLOT, lslot = CDC_NO_SLOT;
  if (!VNAllocSess(st, task, &sslot, 0, nullptr, 1)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  // A failure from here on frees what this step made (the status stays the failure's).
  auto undo = [&] {
    // The failure is reported before the blocks are freed, and freeing writes to a status of its
    // own, so the caller still sees the original reason. The link goes only if its slot was drawn;
    // the session exists whenever this runs.
    CDC_REPORT(st, task, nullptr);
    StatusBlock ig;
    if (lslot != CDC_NO_SLOT) VNDeAllocLink(&ig, task, &lslot);
    VNDeAllocSess(&ig, task, &sslot);
    return 0;
  };
  CdcSession* s = VNGetSessCBBySlot(st, task, sslot);
  if (s == nullptr) return undo();
  s->peerSessionSlot = Get16(f, 28);
  s->peerSessionWord = Get16(f, 30);
  std::memcpy(s->peerDescription, f + 282, sizeof s->peerDescription);
  if (!VNAllocLink(st, task, &lslot)) return undo();
  CdcLink* l = VNGetLinkCBBySlot(st, task, lslot);
  if (l == nullptr) return undo();
  // The link's own identifier, drawn under the link table's lock. When none is left the
  // session cannot be started: its answer would name a link no later request can bind.
  SpinLock(&a->linkTableLock, 1, ZUK_TRIES_FOREVER);
  uint32_t id = 0;
  // Only a result of 1 counts as a drawn identifier; any other value is put in the status as the
  // detail of kSpcTableFull.
  const int drawn = VNAllocId(LinkIdMap(), &id);
  SpinLock(&a->linkTableLock, 0, 1);
  if (drawn != 1) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcTableFull, static_cast<uint32_t>(drawn), 0);
    return undo();
  }
  s->linkSlot = lslot;
  s->linkCount = 1;
  l->linkType = 6;
  l->sessionSlot = sslot;
  // The link belongs to the connection that started the session.
  l->service = service;
  // This is the value that VNProc_Open_Link_1 compares with offset 40 of its request, so it has to
  // be stored before the answer carrying it goes out.
  l->linkId = l->secondLinkId = id;
  l->peerValue[0] = Get16(f, 28);
  l->peerValue[1] = Get16(f, 30);
  s->linkWord = 0;
  s->state = 5;
  // Request and answer share the buffer, so the fields to be echoed are saved before the memset
  // wipes them. Clearing everything also keeps old request bytes out of the gaps between the
  // answer's fields.
  const uint32_t peerSlot = Get16(f, 28), peerWord = Get16(f, 30), sequence = Get32(f, 6);
  std::memset(f, 0, kPassiveBuffer);
  Header(f, 98, sequence + 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x7F);
  PutBE(f + 26, kStartSession3, 2);
  PutBE(f + 28, 1, 2);
  PutBE(f + 30, peerSlot, 2);
  PutBE(f + 32, peerWord, 2);
  PutBE(f + 34, sslot, 2);
  PutBE(f + 38, lslot, 2);
  PutBE(f + 42, id, 4);
  f[46] = 0x03;
  f[47] = 0x03;
  // At most 8 bytes are copied, without a terminator; a shorter name is padded by the zeros of the
  // memset.
  std::memcpy(f + 48, a->computerName, strnlen(a->computerName, 8));
  return Put(st, task, service, session, f, 98);
}

// Binds one direction of a link to the arriving connection: code 1 the in direction, code 2 the
// out direction. The first of the two requests is only recorded. The second, whichever code it
// has, triggers both answers, since they need the out direction's session.
int VNProc_Open_Link_1(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                       uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, 44);
  if (a == nullptr) return 0;
  const uint32_t code = Get16(f, 38);
  if (code != 1 && code != 2) return 0;
  const uint32_t slot = Get16(f, 34);
  CdcLink* l = VNGetLinkCBBySlot(st, task, slot);
  if (l == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  CdcLinkDirection& d = l->direction[code == 1 ? 0 : 1];
  // Only the link's own identifier binds a connection to it, and only a direction not bound.
  if (Get32(f, 40) != l->linkId || l->service != service || d.state == 7 || d.state == 8) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, slot, 0);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  l->state = 7;
  l->peerValue[0] = Get16(f, 28);
  l->peerValue[1] = Get16(f, 30);
  l->peerValue[2] = Get32(f, 40);
  d.state = 7;
  d.session = session;
  // The direction continues the peer's numbering. If the code 2 request arrived with sequence 5,
  // the two answers below go out as 6 and 7, even when the code 1 request is the one that
  // completes the pair.
  d.sequence = Get32(f, 6);
  CdcLinkDirection& other = l->direction[code == 1 ? 1 : 0];
  // The other half has not been bound yet, so there is nothing to send on; success without an
  // answer is the normal result for the first request.
  if (other.state != 7) return 1;
  Header(f, 44, NextOut(a, l), 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x7F);
  PutBE(f + 26, kOpenLink3, 2);
  if (!PutOut(st, task, l, f, 44)) return 0;
  PutBE(f + 6, NextOut(a, l), 4);
  uint8_t t[2];
  // The second answer is the first one with a new sequence and the two-byte fields at 32 and 38
  // exchanged. Offset 38 still holds the code of the request being handled, because Header and the
  // id overwrite only the first 28 bytes.
  std::memcpy(t, f + 32, 2);
  std::memcpy(f + 32, f + 38, 2);
  std::memcpy(f + 38, t, 2);
  if (!PutOut(st, task, l, f, 44)) return 0;
  // State 8 is set only after both puts succeeded. From then on the check above refuses a further
  // attempt to bind either direction.
  l->direction[0].state = l->direction[1].state = 8;
  l->state = 8;
  return 1;
}

// The state is 7 while the answer is being sent and 8 once it is out, so a failed put leaves the
// session at 7. Bytes 28 to 35 of the request return unchanged in the answer.
int VNProc_Open_Sess_1(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                       uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, 36);
  if (a == nullptr) return 0;
  CdcSession* s = OwnSession(st, task, service, session, Get16(f, 32), nullptr);
  if (s == nullptr) return 0;
  s->state = 7;
  CdcLink* l = SessionLink(st, task, s);
  if (l == nullptr) return 0;
  Header(f, 36, NextOut(a, l), 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x7F);
  PutBE(f + 26, kOpenSession2, 2);
  if (!PutOut(st, task, l, f, 36)) return 0;
  s->state = 8;
  return 1;
}

// Creates the accepted conversation from the request's fields and answers with its slot. The
// peer's slot and number stored here are the pair by which VNProc_Disc_Conv_1 later finds the
// conversation again.
int VNProc_Open_Conv_11(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                        uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, 51);
  if (a == nullptr) return 0;
  const uint32_t named = Get16(f, 32);
  CdcSession* s = OwnSession(st, task, service, session, named, nullptr);
  if (s == nullptr) return 0;
  uint32_t cslot = CDC_NO_SLOT;
  if (!VNAllocConv(st, task, &cslot, 0)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  CdcConversation* c = VNGetConvCBBySlot(st, task, cslot);
  if (c == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  c->state = 7;
  c->kind = Get16(f, 36);
  c->ownerValue = 0;
  c->controlLinkSlot = Get16(f, 38);
  c->linkWord = Get16(f, 40);
  c->sessionSlot = named;
  c->sessionWord = Get16(f, 34);
  c->peerConversationSlot = Get16(f, 28);
  c->peerConversationWord = Get16(f, 30);
  c->peerConversationNumber = Get32(f, 46);
  c->controlMarker = f[50];
  c->acceptedFlag = 1;
  c->service = service;
  c->session = session;
  VHGSTime(c->creationTime);
  // The link lookup runs quietly on its own status, which is copied to the caller's only when the
  // lookup fails.
  StatusBlock ig;
  CdcLink* l = SessionLink(&ig, task, s, false);
  if (l == nullptr) {
    *st = ig;
    return 0;
  }
  l->conversationCount += 1;
  // The number has to be read before the memset, which clears offsets 40 to 55 and so covers it at
  // 46. It then moves to offset 36, where the active side's receive reads it.
  const uint32_t id = Get32(f, 46);
  std::memset(f + 40, 0, 16);
  Header(f, 40, NextOut(a, l), 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x7F);
  PutBE(f + 26, kOpenConversation12, 2);
  PutBE(f + 32, cslot, 2);
  PutBE(f + 34, 0, 2);
  PutBE(f + 36, id, 4);
  if (!PutOut(st, task, l, f, 40)) return 0;
  c->state = 8;
  return 1;
}

// Lowers the conversation count of the named link and frees the conversation once the count is
// zero. No answer is sent. The link is named by the request, so it must belong to the same session
// as the arriving connection.
int VNProc_Disc_Conv_1(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                       uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, 48);
  if (a == nullptr) return 0;
  uint32_t arriving = CDC_NO_SLOT;
  CdcLink* own = VNGetLinkCBBySocket(st, task, service, session, &arriving);
  CdcLink* l = VNGetLinkCBBySlot(st, task, Get16(f, 38));
  if (own == nullptr || l == nullptr || l->sessionSlot != own->sessionSlot) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoBlock, Get16(f, 38), 0);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  // A different link word means the request is not about this link as it stands now; it is
  // accepted and nothing changes.
  if (l->peerLinkWord != Get16(f, 40)) return 1;
  const uint32_t by = Get16(f, 42);
  // The subtraction stops at zero instead of wrapping: a count of 3 less 1 leaves 2 and the step
  // ends, while a count of 1 less 5 gives 0 and goes on to free the conversation.
  l->conversationCount = l->conversationCount > by ? l->conversationCount - by : 0;
  if (l->conversationCount != 0) return 1;
  // The conversation that the request names: the sender's slot and its number.
  const uint32_t peerSlot = Get16(f, 30), number = Get32(f, 44);
  uint32_t found = AcceptedConversation(a, own->sessionSlot, [&](const CdcConversation* c) {
    return c->peerConversationSlot == peerSlot && c->peerConversationNumber == number;
  });
  if (found == CDC_NO_SLOT) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcNoConversation, peerSlot, 0);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  const int rc = VNDeAllocConv(st, task, &found);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

// Answers first, then frees the session's accepted conversations and finally the session. The
// order matters, because the answer needs the session's link for its sequence and its out session.
int VNProc_Close_Sess_1(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                        uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, 36);
  if (a == nullptr) return 0;
  uint32_t sslot = Get16(f, 32);
  CdcSession* s = OwnSession(st, task, service, session, sslot, nullptr);
  if (s == nullptr) return 0;
  s->state = 9;
  CdcLink* l = SessionLink(st, task, s);
  if (l == nullptr) return 0;
  // The header is edited in place rather than rebuilt: the words at 10 and 18 change places, so
  // both must be read before either is written.
  const uint32_t at10 = Get32(f, 10), at18 = Get32(f, 18);
  PutBE(f, 0x80000000u | 36u, 4);
  PutBE(f + 26, kCloseSession2, 2);
  PutBE(f + 10, at18, 4);
  PutBE(f + 18, at10, 4);
  PutBE(f + 6, NextOut(a, l), 4);
  if (!PutOut(st, task, l, f, 36)) return 0;
  s->state = 10;
  // The session's conversations go with it.
  for (;;) {
    // Each pass frees one conversation and searches again from the start, as the table's lock is
    // not held between passes. A failed free has to end the loop, or the same conversation could
    // be found forever.
    uint32_t found = AcceptedConversation(a, sslot, [](const CdcConversation*) { return true; });
    if (found == CDC_NO_SLOT) break;
    StatusBlock fs;
    if (!VNDeAllocConv(&fs, task, &found)) {
      CDC_REPORT(&fs, task, nullptr);
      break;
    }
  }
  const int rc = VNDeAllocSess(st, task, &sslot);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

// The answer is the request with a new header and id and one byte more, so offset 40 lies past the
// shortest request accepted and is always written here.
int VNProc_Poll_Remote_1(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                         uint64_t service, uint64_t session) {
  CdcAnchor* a = Begin(st, task, f, length, 40);
  if (a == nullptr) return 0;
  CdcSession* s = OwnSession(st, task, service, session, Get16(f, 32), nullptr);
  if (s == nullptr) return 0;
  StatusBlock ig;
  CdcLink* l = SessionLink(&ig, task, s, false);
  if (l == nullptr) {
    *st = ig;
    return 0;
  }
  Header(f, 41, NextOut(a, l), 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x7F);
  PutBE(f + 26, kPollRemote2, 2);
  f[40] = 0xFF;
  return PutOut(st, task, l, f, 41);
}

// Sends two frames: the answer on the arriving session, then this side's own stop request on the
// link's out session. Only then is the link freed, because the out session and its next sequence
// are looked up through it.
int VNProc_Stop_Link_2(StatusBlock* st, TSK* task, uint8_t* f, uint64_t length,
                       uint64_t service, uint64_t session) {
  if (Begin(st, task, f, length, 28) == nullptr) return 0;
  PutBE(f, 0x80000000u | 28u, 4);
  PutBE(f + 26, kStopLink4, 2);
  PutBE(f + 6, Get32(f, 6) + 1, 4);
  if (!Put(st, task, service, session, f, 28)) return 0;
  uint64_t out = 0;
  uint32_t sequence = 0;
  if (!VNGetLinkCOAndNextSeq(st, task, service, session, &out, &sequence)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  PutBE(f + 26, kStopLink2Id, 2);
  PutBE(f + 6, sequence, 4);
  if (!Put(st, task, service, out, f, 28)) return 0;
  uint32_t slot = CDC_NO_SLOT;
  if (VNGetLinkCBBySocket(st, task, service, session, &slot) == nullptr) return 0;
  const int rc = VNDeAllocLink(st, task, &slot);
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

// This message answers a stop request, and VNProc_Stop_Link_2 has freed the link by the time its
// own request is answered. Returning 1 just marks the frame as handled.
int VNProc_Stop_Link_4(StatusBlock*, TSK*, uint8_t*, uint64_t, uint64_t, uint64_t) { return 1; }

}  // extern "C"
