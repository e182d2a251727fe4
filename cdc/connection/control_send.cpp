// The active side's send steps: each builds one control frame in its link direction's frame
// buffer and hands it to the frame sender with no conversation. A control frame that cannot
// be finished after a would-block cannot be resent later (the resend finds its link through a
// conversation): the step fails, forgets the pending frame and the link counts as broken.
#include <cstring>

#include "cdc/connection/control_steps.h"
#include "zuk_time.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

// What every send step starts with: the anchor, the direction and the link.
struct Start {
  CdcAnchor* anchor = nullptr;
  CdcLink* link = nullptr;
  CdcLinkDirection* d = nullptr;
};

// Clears the byte count before anything can fail, so a failed step reports 0 bytes. The code range
// of 1 to 4 also keeps PeerCode inside its table.
bool Begin(StatusBlock* st, TSK* task, uint16_t code, uint32_t* bytes, Start* s) {
  if (bytes != nullptr) *bytes = 0;
  s->anchor = VNGetAnchor(st, task);
  if (s->anchor == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return false;
  }
  if (s->anchor->pool == nullptr) return false;
  return code >= 1 && code <= 4;
}

// Takes the direction without testing it for null, so it must run after Begin has accepted the
// code.
bool Link(StatusBlock* st, TSK* task, uint16_t code, uint32_t slot, Start* s) {
  s->link = VNGetLinkCBBySlot(st, task, slot);
  if (s->link == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return false;
  }
  s->d = DirectionOf(s->link, code);
  return true;
}

// The direction's frame buffer, replaced when it is shorter than need (by need + 512, or by
// the receive buffer's size when large is set); null after reporting.
uint8_t* Buffer(StatusBlock* st, TSK* task, Start* s, uint32_t need, bool large = false) {
  CdcLinkDirection* d = s->d;
  const uint32_t minimum = large ? 65536u : need;
  // The buffer may be replaced here, so pointers into the old one must not be used afterwards.
  if (!EnsureFrameBuffer(st, s->anchor, d, minimum, large ? kReceiveBuffer : need + 512)) {
    CDC_REPORT(st, task, nullptr);
    return nullptr;
  }
  uint8_t* f = d->frameBuffer;
  std::memset(f, 0xFF, kFrameHeader);
  // Clearing the body lets callers skip fields that stay zero and gives short texts their
  // terminator. The need must not be below the header size, or the unsigned subtraction wraps;
  // with a 36-byte frame and the 26-byte header, 10 bytes are cleared.
  std::memset(f + kFrameHeader, 0, need - kFrameHeader);
  f[22] = 0x20;
  f[25] = 0;
  return f;
}

// Picks the messages whose header byte 24 starts as 0xFF instead of 0x7F. A new control message
// that needs the top bit must be added here.
bool StartsTheLink(uint16_t id) {
  return id == kStartLink3 || id == kStartSession1 || id == kOpenLink1 || id == kStopLink1 ||
         id == kStopLink2Id || id == kStopLink4;
}

int Send(StatusBlock* st, TSK* task, uint16_t code, Start* s, uint32_t length, uint16_t id,
         uint32_t caller, uint32_t* bytes) {
  uint8_t* f = s->d->frameBuffer;
  // VNV5Send clears bit 0x10 afterwards, so the byte goes out as 0xEF or 0x6F.
  f[24] = StartsTheLink(id) ? 0xFF : 0x7F;
  PutBE(f + 26, id, 2);
  uint32_t sent = 0;
  // With a null conversation the header's peer conversation number goes out as 0xFFFFFFFF.
  const int rc = VNV5Send(st, task, code, nullptr, s->link, f, length, id, caller, &sent);
  if (bytes != nullptr) *bytes = sent;
  // A pending message shows that the send ended in a would-block. The sent count must go with the
  // record: if 20 of 36 bytes had gone, the next frame on this direction would otherwise start at
  // its byte 20.
  if (!rc && s->link->pendingMessage != nullptr) {
    s->link->pendingMessage = nullptr;
    s->link->pendingLength = 0;
    s->link->pendingMessageId = 0;
    s->link->pendingCoalesced = 0;
    s->d->bytesAlreadySent = 0;
    s->link->state = CDC_STATE_CLOSED;
  }
  if (!rc) CDC_REPORT(st, task, nullptr);
  return rc;
}

// Only the low 16 bits are kept, so 0x12345 is written as 0x2345.
void Put16(uint8_t* f, uint32_t at, uint32_t v) { PutBE(f + at, v & 0xFFFFu, 2); }
void Put32(uint8_t* f, uint32_t at, uint32_t v) { PutBE(f + at, v, 4); }

// Copies no terminator and relies on the zeros Buffer left. "DEFAULT_LINK" in a field of 32 at 43
// fills bytes 43 to 54 and leaves the rest zero; a text as long as its field has no zero after it
// inside the field.
void Text(uint8_t* f, uint32_t at, uint32_t width, const char* text) {
  std::memcpy(f + at, text, strnlen(text, width));
}

// Swaps 1 with 2 and 3 with 4, giving the code for the opposite direction. Entry 0 is only a
// filler, and the index is not checked here.
uint16_t PeerCode(uint16_t code) {
  static const uint16_t kPeer[] = {0, 2, 1, 4, 3};
  return kPeer[code];
}

// Link-slot steps whose frame is the identifier and a few fields of the link.
int SendLinkFrame(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                  uint32_t caller, uint32_t* bytes, uint16_t id, uint32_t length) {
  Start s;
  // The order matters: Link relies on the code check in Begin, and Buffer needs the direction that
  // Link finds.
  if (!Begin(st, task, code, bytes, &s) || !Link(st, task, code, linkSlot, &s)) return 0;
  uint8_t* f = Buffer(st, task, &s, length);
  if (f == nullptr) return 0;
  // Only this message has fields after the identifier, in bytes 28 to 33. The other two are 28
  // bytes long, so writing these fields for them would pass the end of the frame.
  if (id == kStopLink1) {
    Put16(f, 28, linkSlot);
    Put16(f, 30, s.link->peerLinkWord);
    Put16(f, 32, code);
  }
  return Send(st, task, code, &s, length, id, caller, bytes);
}

}  // namespace

extern "C" {

int VNSend_Start_Link_3(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                        uint32_t caller, uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s) || !Link(st, task, code, linkSlot, &s)) return 0;
  uint8_t* f = Buffer(st, task, &s, 49);
  if (f == nullptr) return 0;
  const uint8_t head[4] = {0x06, 0x04, 0x03, 0x00};
  std::memcpy(f + 28, head, 4);
  Put32(f, 32, 64000);
  // The direction code travels in the frame as well, besides choosing the buffer it is built in.
  Put16(f, 36, code);
  f[38] = 3;
  // Bytes 39 to 46 are not written and go out as the zeros from Buffer.
  f[47] = 0xFF;
  f[48] = 0;
  return Send(st, task, code, &s, 49, kStartLink3, caller, bytes);
}

int VNSend_Start_Sess_1(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                        const char* address, uint32_t caller, uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s) || !Link(st, task, code, linkSlot, &s)) return 0;
  // One byte more than the 101-byte host field in the frame, leaving room for a terminator.
  char host[102];
  uint16_t port = 0;
  // The address is split before the buffer is touched, so a bad one fails without disturbing the
  // direction's frame buffer.
  if (!SplitAddress(address, host, sizeof host, &port)) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadAddress, 0, 0);
    CDC_REPORT(st, task, "%s", address != nullptr ? address : "");
    return 0;
  }
  uint8_t* f = Buffer(st, task, &s, 334);
  if (f == nullptr) return 0;
  // The session's slot and word are read from the link itself, so this step needs no session
  // lookup.
  Put16(f, 28, s.link->sessionSlot);
  Put16(f, 30, s.link->sessionWord);
  Put32(f, 32, 2048);
  Put16(f, 36, 1);
  f[40] = 0x01;
  f[41] = 0xFF;
  Text(f, 43, 32, "DEFAULT_LINK");
  Text(f, 76, 101, host);
  // The fields lie close together: the host text takes 76 to 176, this name 177 to 277, and the
  // port follows at 278. Changing one width moves everything after it.
  Text(f, 177, 101, s.anchor->hostName);
  Put16(f, 278, port);
  Put16(f, 280, s.link->localPort);
  f[282] = 0x03;
  f[283] = 0x03;
  // At most 8 bytes are taken, filling 286 to 293, right up to the next field at 294.
  std::memcpy(f + 286, s.anchor->computerName, strnlen(s.anchor->computerName, 8));
  // The level word as a text of at most 8 characters: its first byte is zero, so it is empty.
  char level[9] = {};
  std::memcpy(level, &s.anchor->level, 8);
  Text(f, 294, 8, level);
  return Send(st, task, code, &s, 334, kStartSession1, caller, bytes);
}

int VNSend_Open_Link_1(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                       uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s) || !Link(st, task, code, linkSlot, &s)) return 0;
  uint8_t* f = Buffer(st, task, &s, 44);
  if (f == nullptr) return 0;
  Put16(f, 28, linkSlot);
  Put16(f, 30, s.link->peerLinkWord);
  Put16(f, 32, code);
  // These values come from the answer read by VNRecv_Start_Sess_3, so that step must have
  // succeeded before they mean anything.
  Put16(f, 34, s.link->peerValue[0]);
  Put16(f, 36, s.link->peerValue[1]);
  // The frame names both ends: this side's code at 32 and the opposite one here. Code 3 therefore
  // sends 3 and 4.
  Put16(f, 38, PeerCode(code));
  Put32(f, 40, s.link->peerValue[2]);
  return Send(st, task, code, &s, 44, kOpenLink1, 0xFFFFFFFFu, bytes);
}

int VNSend_Open_Sess_1(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot, uint32_t,
                       uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s) || !Link(st, task, code, linkSlot, &s)) return 0;
  CdcSession* sess = VNGetSessCBBySlot(st, task, s.link->sessionSlot);
  if (sess == nullptr) return 0;
  // Set before the frame is built, so the session stays in state 7 even when the buffer or the
  // send fails.
  sess->state = 7;
  uint8_t* f = Buffer(st, task, &s, 36);
  if (f == nullptr) return 0;
  Put16(f, 28, s.link->sessionSlot);
  Put16(f, 30, sess->sessionWord);
  // The peer's slot and word were stored by VNRecv_Start_Sess_3, and the order of this exchange
  // depends on them.
  Put16(f, 32, sess->peerSessionSlot);
  Put16(f, 34, sess->peerSessionWord);
  return Send(st, task, code, &s, 36, kOpenSession1, 0xFFFFFFFFu, bytes);
}

int VNSend_Open_Conv_11(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                        uint32_t* convSlot, const char* name, uint32_t, uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s) || !Link(st, task, code, linkSlot, &s)) return 0;
  // The slot is only read through the pointer and never written back. The conversation block must
  // already exist.
  CdcConversation* c = convSlot != nullptr ? VNGetConvCBBySlot(st, task, *convSlot) : nullptr;
  if (c == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  c->state = 4;
  CdcSession* sess = VNGetSessCBBySlot(st, task, s.link->sessionSlot);
  if (sess == nullptr) return 0;
  // Bit 2 of the kind chooses the data form: kinds 2 and 3 send ".D" and "KZUPDATE", kind 1 sends
  // ".C" and "KZCONTROL".
  const bool data = (c->kind & 2u) != 0;
  CdcLink* dataLink = nullptr;
  // The data link is needed only for its peer values at 42 and 44. The frame itself still travels
  // on the link given by the caller.
  if (data) {
    dataLink = VNGetLinkCBBySlot(st, task, c->dataLinkSlot);
    if (dataLink == nullptr) {
      CDC_REPORT(st, task, nullptr);
      return 0;
    }
  }
  const char* suffix = data ? ".D" : ".C";
  const char* kind = data ? "KZUPDATE" : "KZCONTROL";
  const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  // Both lengths include a closing zero, and the first also the two suffix characters. For a
  // control conversation named "SUB1" they are 7 and 10.
  const uint64_t first = nameLength + 3, second = std::strlen(kind) + 1;
  // The 63 is 53 bytes before the texts, two 2-byte length words and a 6-byte tail. "SUB1" as
  // control gives 63 + 7 + 10 = 80. The 64-bit sum keeps a very long name from wrapping past the
  // check below.
  const uint64_t length = 63 + first + second;
  // The first text must also fit its own 16-bit length word, since Put16 would silently cut a
  // larger value.
  if (length > kReceiveBuffer || first > 0xFFFF) {
    ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : length), 0);
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  uint8_t* f = Buffer(st, task, &s, static_cast<uint32_t>(length), true);
  if (f == nullptr) return 0;
  // From here on the slot is written as 16 bits, and the block's own fields fill the fixed part up
  // to offset 52.
  Put16(f, 28, *convSlot);
  Put16(f, 30, c->conversationWord);
  Put16(f, 32, sess->peerSessionSlot);
  Put16(f, 34, sess->peerSessionWord);
  Put16(f, 36, c->kind);
  Put16(f, 38, s.link->peerValue[0]);
  Put16(f, 40, s.link->peerValue[1]);
  Put16(f, 42, data ? dataLink->peerValue[0] : 0);
  Put16(f, 44, data ? dataLink->peerValue[1] : 0);
  Put32(f, 46, c->conversationId);
  f[50] = c->controlMarker;
  Put16(f, 51, 4);
  uint32_t at = 53;
  Put16(f, at, static_cast<uint32_t>(first));
  if (nameLength > 0) std::memcpy(f + at + 2, name, nameLength);
  std::memcpy(f + at + 2 + nameLength, suffix, 2);
  // In the "SUB1" example this moves from 53 to 62, where the second length word goes.
  at += 2 + static_cast<uint32_t>(first);  // the zero byte is already there
  Put16(f, at, static_cast<uint32_t>(second));
  std::memcpy(f + at + 2, kind, second - 1);
  at += 2 + static_cast<uint32_t>(second);
  // The tail starts at 74 in the example: a word of 1, a zero byte, another word of 1 and a last
  // zero byte, ending at 80.
  Put16(f, at, 1);
  Put16(f, at + 3, 1);
  return Send(st, task, code, &s, static_cast<uint32_t>(length), kOpenConversation11,
              0xFFFFFFFFu, bytes);
}

int VNSend_Disc_Conv_1(StatusBlock* st, TSK* task, uint32_t convSlot, uint32_t sendLinkSlot,
                       uint32_t convLinkSlot, uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, 2, bytes, &s)) return 0;
  // Without a conversation there is nothing to disconnect, which counts as success. Begin has run
  // already, so a missing anchor still fails the step.
  if (convSlot == CDC_NO_SLOT) return 1;
  CdcLink* convLink = VNGetLinkCBBySlot(st, task, convLinkSlot);
  // Two links are involved: the frame travels on the sending link but describes the conversation's
  // link, and both must exist.
  if (convLink == nullptr || !Link(st, task, 2, sendLinkSlot, &s)) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  CdcConversation* c = VNGetConvCBBySlot(st, task, convSlot);
  if (c == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  // The state changes before the send and is not put back when the send fails.
  c->state = 9;
  uint8_t* f = Buffer(st, task, &s, 48);
  if (f == nullptr) return 0;
  Put16(f, 28, 1);
  Put16(f, 30, convSlot);
  Put16(f, 32, c->conversationWord);
  Put16(f, 34, sendLinkSlot);
  Put16(f, 36, convLink->peerLinkWord);
  Put16(f, 38, convLink->peerValue[0]);
  Put16(f, 40, convLink->peerValue[1]);
  // This is the count before the decrement below, so it still includes the conversation being
  // disconnected.
  Put16(f, 42, convLink->conversationCount);
  Put32(f, 44, c->peerConversationNumber);
  const int rc = Send(st, task, 2, &s, 48, kDisconnectConversation1, 0xFFFFFFFFu, bytes);
  // Only a frame that went out whole lowers the count. The test against zero keeps the unsigned
  // count from wrapping.
  if (rc && convLink->conversationCount > 0) convLink->conversationCount -= 1;
  return rc;
}

int VNSend_Close_Sess_1(StatusBlock* st, TSK* task, uint16_t code, uint32_t sessionSlot,
                        uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s)) return 0;
  CdcSession* sess = VNGetSessCBBySlot(st, task, sessionSlot);
  if (sess == nullptr) return 0;
  // The state and the time are set before the link is looked up, so the session is marked even
  // when its link is gone.
  sess->state = 9;
  VHGSTime(sess->creationTime);
  if (!Link(st, task, code, sess->linkSlot, &s)) return 0;
  uint8_t* f = Buffer(st, task, &s, 36);
  if (f == nullptr) return 0;
  Put16(f, 28, sessionSlot);
  Put16(f, 30, sess->sessionWord);
  Put16(f, 32, sess->peerSessionSlot);
  Put16(f, 34, sess->peerSessionWord);
  return Send(st, task, code, &s, 36, kCloseSession1, 0xFFFFFFFFu, bytes);
}

int VNSend_Poll_Remote_2(StatusBlock* st, TSK* task, const uint8_t* request, uint16_t code,
                         uint32_t sessionSlot, uint32_t caller, uint32_t* bytes) {
  Start s;
  if (!Begin(st, task, code, bytes, &s)) return 0;
  // A missing request is recorded as an event, if the gate lets it through, and the step still
  // returns 1 with nothing sent.
  if (request == nullptr) {
    if (Gate(task, ZUK_RC_ERROR)) {
      StatusBlock e;
      ZukStatusSet(&e, ZUK_RC_ERROR, kEventFlags, 0x00920003, 0, 0);
      VHSysEvent(&e, task, __func__, kMember, __LINE__, nullptr, nullptr, nullptr);
    }
    return 1;
  }
  CdcSession* sess = VNGetSessCBBySlot(st, task, sessionSlot);
  if (sess == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  if (!Link(st, task, code, sess->linkSlot, &s)) return 0;
  VHGSTime(sess->activityTime);
  // Buffer clears the frame or may free the old buffer, so these 12 bytes are saved first. They go
  // back to the same place, bytes 28 to 39, with 0xFF at 40 closing the 41-byte frame.
  uint8_t echo[12];
  std::memcpy(echo, request + 28, sizeof echo);  // the request may lie in this buffer
  uint8_t* f = Buffer(st, task, &s, 41);
  if (f == nullptr) return 0;
  std::memcpy(f + 28, echo, sizeof echo);
  f[40] = 0xFF;
  return Send(st, task, code, &s, 41, kPollRemote2, caller, bytes);
}

int VNSend_Stop_Link_1(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                       uint32_t caller, uint32_t* bytes) {
  return SendLinkFrame(st, task, code, linkSlot, caller, bytes, kStopLink1, 34);
}

int VNSend_Stop_Link_2(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                       uint32_t caller, uint32_t* bytes) {
  // Done here because the early return skips Begin, which would otherwise clear the count.
  if (bytes != nullptr) *bytes = 0;
  if (linkSlot == CDC_NO_SLOT) return 1;
  return SendLinkFrame(st, task, code, linkSlot, caller, bytes, kStopLink2Id, 28);
}

int VNSend_Stop_Link_4(StatusBlock* st, TSK* task, uint16_t code, uint32_t linkSlot,
                       uint32_t caller, uint32_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  // As with VNSend_Stop_Link_2, no link means nothing to stop, and the caller sees success.
  if (linkSlot == CDC_NO_SLOT) return 1;
  return SendLinkFrame(st, task, code, linkSlot, caller, bytes, kStopLink4, 28);
}

int VNSend_Expand_Link_Frame(StatusBlock* st, TSK* task, uint32_t controlSlot,
                             uint32_t dataSlot, const uint8_t* name33, uint32_t caller,
                             uint32_t* bytes) {
  Start s;
  // The frame always goes in direction 2 of the control link; the data link is only described in
  // it.
  if (!Begin(st, task, 2, bytes, &s) || !Link(st, task, 2, controlSlot, &s)) return 0;
  CdcLink* data = VNGetLinkCBBySlot(st, task, dataSlot);
  CdcSession* sess = VNGetSessCBBySlot(st, task, s.link->sessionSlot);
  // Both lookups are made first and share one failure path, so nothing is built unless both blocks
  // exist.
  if (data == nullptr || sess == nullptr) {
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  uint8_t* f = Buffer(st, task, &s, 83);
  if (f == nullptr) return 0;
  Put16(f, 28, s.link->sessionSlot);
  Put16(f, 30, s.link->sessionWord);
  Put16(f, 32, sess->peerSessionSlot);
  Put16(f, 34, sess->peerSessionWord);
  Put16(f, 36, 24);
  Put16(f, 38, dataSlot);
  Put16(f, 40, data->peerLinkWord);
  Put32(f, 42, 64000);
  Put16(f, 46, 17);
  // Exactly 33 bytes are read, whatever the name's length, filling 50 to 82. The caller must
  // supply a buffer of at least that size; null is not allowed.
  std::memcpy(f + 50, name33, 33);
  return Send(st, task, 2, &s, 83, kExpandLink1, caller, bytes);
}

}  // extern "C"
