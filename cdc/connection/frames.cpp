// The frame sender and the resend: one message framed and sent on a link direction, change
// records gathered into coalesced frames, and what a send left unfinished because the
// transport would block finished later. Every put is carried on until the transport has taken
// all it was offered; a would-block is waited out in short steps, within a bound.
#include <cinttypes>
#include <cstring>

#include "cdc/connection/frames.h"
#include "zuk_cipher.h"
#include "zuk_platform.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

// Reads the first status value, so it is meaningful only after a failed put and before another
// call writes to the same status.
bool WouldBlock(const StatusBlock* st) { return st->ulData[0] == ZUK_VC_WOULD_BLOCK; }

// Puts bytes [*done, length) of data, call after call while the transport takes part of them.
// 1 when all went; 0 with the transport's status (on a would-block *done is what it took).
int PutRest(StatusBlock* st, CdcLink* link, CdcLinkDirection* d, const uint8_t* data,
            uint32_t length, uint32_t* done) {
  // With 100 bytes to send and 60 taken, the next call offers the 40 from offset 60 on.
  while (*done < length) {
    uint64_t want = length - *done, taken = 0;
    const int rc = VCPut(st, &link->service, &d->session, &want, data + *done, &taken);
    // Keeps the progress count from ever passing the length, which would wrap the next
    // subtraction.
    if (taken > want) taken = want;
    *done += static_cast<uint32_t>(taken);
    // Tested only after the taken bytes were added, so the count is right even when the put failed
    // part of the way.
    if (!rc) return 0;
    if (taken == 0) {
      // A success that took nothing cannot make progress: treat it as a would-block.
      ZukStatusSet(st, ZUK_RC_ERROR, 1, ZUK_VC_SEND_INCOMPLETE, ZUK_VC_WOULD_BLOCK, *done);
      return 0;
    }
  }
  return 1;
}

// PutRest that waits out would-block in steps, for at most the direct-send bound (none for
// the group refresh record message, which returns at once).
int PutWaiting(StatusBlock* st, TSK* task, CdcLink* link, CdcLinkDirection* d,
               const uint8_t* data, uint32_t length, uint32_t* done, uint32_t id,
               uint32_t subId) {
  // The wait is the sum of the steps slept, not a clock reading, so time spent inside the puts
  // does not count towards the bound.
  uint32_t waited = 0;
  const uint32_t bound = WaitMs(Wait::kDirectBound);
  for (;;) {
    // Each round goes on from the progress count, so no byte is sent twice.
    if (PutRest(st, link, d, data, length, done)) return 1;
    if (!WouldBlock(st)) return 0;
    CDC_TRACE(task, 2, kSpcSending, "EWOULDBLOCK for %s msg (%i)\nSent %i of %i bytes for sub id %i",
              MessageName(id), static_cast<int>(id), static_cast<int>(*done),
              static_cast<int>(length), static_cast<int>(subId));
    // The status still says would-block here, which is how callers know to keep the remainder for
    // a resend.
    if (id == kGroupRefresh || waited >= bound) return 0;
    const uint32_t step = WaitMs(Wait::kWouldBlockStep);
    TimeWait(step);
    waited += step;
  }
}

// Control frames have no conversation; 0 stands for them in the traces.
uint32_t SubId(const CdcConversation* c) { return c != nullptr ? c->subId : 0; }

// The coalesced frame's bookkeeping after it went out whole.
void Settle(CdcLinkDirection* d) {
  // One send call covers many messages, so the totals are raised from the counters before those
  // are cleared. Changing that order would lose the counts.
  d->sendCalls += 1;
  d->messagesSent += d->coalescedCount;
  d->bytesSent += d->coalescingUsed;
  d->messagesCoalesced = 0;
  d->bytesCoalesced = 0;
  d->coalescingUsed = 0;
  d->coalescedCount = 0;
  d->bytesAlreadySent = 0;
}

void Add(CdcLinkDirection* d, const uint8_t* frame, uint32_t frameLength) {
  // The caller must have checked that the message fits; nothing here looks at the buffer's size.
  const uint32_t length = frameLength - kFrameHeader;
  uint8_t* b = d->coalescingBuffer;
  uint32_t written;
  // The first message brings its header. After the 26 header bytes come 4 for the message count,
  // filled in just before sending, then 4 for this body's length, and the body at 34. A body of
  // 100 is a frame of 126 and uses 134 bytes.
  if (d->coalescingUsed == 0) {
    std::memcpy(b, frame, kFrameHeader);
    PutBE(b, 0x80000000u | (frameLength + 8), 4);
    PutBE(b + 30, length, 4);
    std::memcpy(b + 34, frame + kFrameHeader, length);
    d->coalescingUsed = frameLength + 8;
    d->coalescedCount = 1;
    written = frameLength + 8;
  } else {
    // Later messages add only a length and a body. The old total is read from the low 24 bits,
    // leaving out the mark in the top byte: a second body of 50 turns 134 into 188.
    const uint32_t total = static_cast<uint32_t>(GetBE(b, 4) & 0x00FFFFFFu) + length + 4;
    PutBE(b, 0x80000000u | total, 4);
    PutBE(b + d->coalescingUsed, length, 4);
    std::memcpy(b + d->coalescingUsed + 4, frame + kFrameHeader, length);
    d->coalescingUsed += length + 4;
    d->coalescedCount += 1;
    d->sequence -= 1;  // rides under the first message's number
    written = length + 4;
  }
  d->messagesCoalesced += 1;
  d->bytesCoalesced += written;
}

// Ends a send that met the would-block indication: the direction goes into the status, the
// message into the link's pending record.
int EndBlocked(StatusBlock* st, TSK* task, uint16_t code, CdcLink* link, CdcLinkDirection* d,
               uint8_t* message, uint32_t length, uint32_t id, bool coalesced,
               const CdcConversation* conv, uint32_t sent) {
  if (WouldBlock(st)) {
    // Tells the caller which direction code the resend will need.
    st->ulData[1] = code;
    // Only the pointer is kept, not a copy, so the message must stay where it is until the resend.
    link->pendingMessage = message;
    link->pendingLength = length;
    link->pendingMessageId = id;
    link->pendingCoalesced = coalesced ? 1 : 0;
    CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
              "EWOULDBLOCK sending %s msg (%i) bytes sent %i for sub id %i\nSequence %i; buffered %s",
              MessageName(id), static_cast<int>(id), static_cast<int>(sent),
              static_cast<int>(SubId(conv)), static_cast<int>(d->sequence),
              coalesced ? "TRUE" : "FALSE");
  }
  return 0;
}

// Sends the waiting coalesced frame (from the bytes already sent on). 1 when it went whole.
int Flush(StatusBlock* st, TSK* task, CdcLink* link, CdcLinkDirection* d, uint32_t id,
          const CdcConversation* conv, bool inside, uint32_t* bytesSent) {
  // Add counts messages without writing the count into the frame, so it is filled in here once the
  // number is final.
  PutBE(d->coalescingBuffer + kFrameHeader, d->coalescedCount, 4);
  uint32_t done = d->bytesAlreadySent;
  // Uses PutRest and so returns at the first would-block, unlike the direct send, which waits for
  // a while.
  if (!PutRest(st, link, d, d->coalescingBuffer, d->coalescingUsed, &done)) {
    if (WouldBlock(st)) {
      // The buffer keeps its content and this offset, so the next attempt goes on in the middle of
      // the frame.
      d->bytesAlreadySent = done;
      CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
                "EWOULDBLOCK sending %s msg (%i) sent %i of %i for sub id %i", MessageName(id),
                static_cast<int>(id), static_cast<int>(done),
                static_cast<int>(d->coalescingUsed), static_cast<int>(SubId(conv)));
    }
    CDC_REPORT(st, task, nullptr);
    return 0;
  }
  *bytesSent = d->coalescingUsed;
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
            "Sent buffer when processing %s msg (%i) length %i for sub id %i\nCurrent msg "
            "buffered %s\nBuffer msgs %" PRId64 "\n",
            MessageName(id), static_cast<int>(id), static_cast<int>(d->coalescingUsed),
            static_cast<int>(SubId(conv)), inside ? "TRUE" : "FALSE",
            static_cast<int64_t>(d->coalescedCount));
  // Comes after the trace and the byte count, because it clears the values they read.
  Settle(d);
  return 1;
}

bool Coalesced(uint32_t id, const CdcLinkDirection* d) {
  switch (id) {
    case kInsert: case kUpdate: case kDelete: case kCommit: case kJournalNo:
    case kActiveRefresh: case kEndActiveRefresh:
      return true;
    case kReportPosition:
      // A position report joins the buffer only if change records have already caused one to be
      // allocated; otherwise it goes out directly.
      return d->coalescingBuffer != nullptr;
    default:
      return false;
  }
}

// The direct send of step 7: waiting coalesced data first (unless the frame stops the link),
// then the frame.
int SendDirect(StatusBlock* st, TSK* task, uint16_t code, CdcConversation* conv, CdcLink* link,
               CdcLinkDirection* d, uint8_t* frame, uint32_t frameLength, uint8_t* message,
               uint32_t length, uint32_t id, uint32_t* bytesSent) {
  const uint32_t subId = SubId(conv);
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending, "%s msg (%i) not buffered\nBuffer length %i for sub id %i",
            MessageName(id), static_cast<int>(id), static_cast<int>(d->coalescingUsed),
            static_cast<int>(subId));
  // Sending the waiting records first keeps the order in which messages were handed in. A frame
  // that stops the link skips them.
  if (d->coalescingUsed > 0 && id != kStopLink2) {
    PutBE(d->coalescingBuffer + kFrameHeader, d->coalescedCount, 4);
    if (d->bytesAlreadySent > 0)
      CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
                "%s msg (%i)\nExisting buffer partially sent %i of %i bytes\nSub id %i",
                MessageName(id), static_cast<int>(id), static_cast<int>(d->bytesAlreadySent),
                static_cast<int>(d->coalescingUsed), static_cast<int>(subId));
    uint32_t done = d->bytesAlreadySent;
    if (!PutWaiting(st, task, link, d, d->coalescingBuffer, d->coalescingUsed, &done, id, subId)) {
      if (WouldBlock(st)) {
        // The offset belongs to the coalesced buffer, since none of the new frame has gone. The
        // resend finishes that buffer, which resets the offset, and then sends the frame from its
        // start.
        d->bytesAlreadySent = done;
        CDC_REPORT(st, task, nullptr);
        return EndBlocked(st, task, code, link, d, message, length, id, false, conv, 0);
      }
      CDC_REPORT(st, task, nullptr);
      CDC_DATA_TRACE(task, ZUK_RC_WARNING, kSpcDataTrace, d->coalescingBuffer, d->coalescingUsed);
      return 0;
    }
    *bytesSent = d->coalescingUsed;
    CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
              "Sent buffer while processing %s msg (%i) length %i for sub id %i\nBuffer used "
              "len %i\nBuffer msgs %" PRId64 "\n",
              MessageName(id), static_cast<int>(id), static_cast<int>(frameLength),
              static_cast<int>(subId), static_cast<int>(d->coalescingUsed),
              static_cast<int64_t>(d->coalescedCount));
    Settle(d);
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
            "Sending %s msg (%i) length %i for sub id %i\nbRetryBuffered is %s\npRetryMsg is %p",
            MessageName(id), static_cast<int>(id), static_cast<int>(frameLength),
            static_cast<int>(subId), link->pendingCoalesced ? "TRUE" : "FALSE",
            static_cast<void*>(link->pendingMessage));
  // If the waiting frame holds number 7 and this one was given 8, it goes out as 7, so the peer
  // sees no gap for the frame that is never sent.
  if (id == kStopLink2 && d->coalescingUsed > 0) {
    d->sequence -= 1;  // the number of the waiting coalesced frame, which stays unsent
    PutBE(frame + 6, d->sequence, 4);
  }
  // Continues a frame that an earlier attempt left partly sent: with 20 of 36 bytes gone it starts
  // at 20. A count that is not below the frame's length cannot be an offset into it, so sending
  // starts at 0.
  uint32_t done = d->bytesAlreadySent < frameLength ? d->bytesAlreadySent : 0;
  d->bytesAlreadySent = 0;
  if (!PutWaiting(st, task, link, d, frame, frameLength, &done, id, subId)) {
    if (WouldBlock(st)) {
      // The offset is within this frame, and the pending record made below names the message it
      // belongs to.
      d->bytesAlreadySent = done;
      CDC_REPORT(st, task, nullptr);
      return EndBlocked(st, task, code, link, d, message, length, id, false, conv, done);
    }
    CDC_REPORT(st, task, nullptr);
    CDC_DATA_TRACE(task, ZUK_RC_ERROR, kSpcDataTrace, link, sizeof *link);
    return 0;
  }
  *bytesSent = frameLength;
  // Counted only after the frame went out whole, so an attempt that blocked is not counted twice.
  d->messagesSent += 1;
  d->sendCalls += 1;
  d->bytesSent += frameLength;
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending, "Sent %s msg (%i) length %i for sub id %i\nMessages sent %" PRId64,
            MessageName(id), static_cast<int>(id), static_cast<int>(frameLength),
            static_cast<int>(subId), static_cast<int64_t>(d->messagesSent));
  return 1;
}

// Whether the waiting coalesced frame carries the header this message would carry.
bool SameHeader(const CdcLinkDirection* d, const uint8_t* frame) {
  // The 12 bytes from offset 10 are the caller value, the conversation identifier and the peer's
  // conversation number. The sequence before them differs per message and is left out.
  return std::memcmp(d->coalescingBuffer + 10, frame + 10, 12) == 0;
}

}  // namespace

namespace zuk::cdc {

bool EnsureFrameBuffer(StatusBlock* st, CdcAnchor* a, CdcLinkDirection* d, uint32_t minimum,
                       uint32_t size) {
  if (d->frameBuffer != nullptr && d->frameBufferLength >= minimum) return true;
  // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
  // direction as it was. The old content is not carried over.
  auto* b = static_cast<uint8_t*>(ASPoolAlloc(st, a->pool, size));
  if (b == nullptr) return false;
  // The free gets a status block of its own, so it cannot overwrite the caller's.
  StatusBlock ig;
  if (d->frameBuffer != nullptr) ASPoolFree(&ig, a->pool, d->frameBuffer);
  d->frameBuffer = b;
  d->frameBufferLength = size;
  return true;
}

}  // namespace zuk::cdc

extern "C" {

int VNV5Send(StatusBlock* status, TSK* task, uint16_t code, CdcConversation* conv,
             CdcLink* link, uint8_t* message, uint32_t length, uint32_t messageId,
             uint32_t callerValue, uint32_t* bytesSent) {
  uint32_t ignored = 0;
  if (bytesSent == nullptr) bytesSent = &ignored;
  CdcAnchor* a = VNGetAnchor(status, task);
  if (a == nullptr || a->pool == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  *bytesSent = 0;
  if (link == nullptr || message == nullptr) {
    ZukStatusSet(status, ZUK_RC_ERROR, 1, kSpcNoBlock, CDC_NO_SLOT, 0);
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  CdcSession* s = VNGetSessCBBySlot(status, task, link->sessionSlot);
  if (s == nullptr || VNGetLinkCBBySlot(status, task, s->linkSlot) == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  CdcLinkDirection* d = DirectionOf(link, code);
  if (d == nullptr) return 0;
  // Decides what the message is: a bare body that gets a header built here, or a complete frame
  // whose header is only finished here.
  const bool payload = IsPayload(messageId);
  uint8_t* frame;
  uint32_t frameLength;
  if (payload) {
    // The frame length must fit in 24 bits, and the test is made by subtraction so that a huge
    // length cannot wrap.
    if (length > 0xFFFFFFu - kFrameHeader) {
      ZukStatusSet(status, ZUK_RC_ERROR, 1, kSpcBadFrame, length, 0);
      CDC_REPORT(status, task, nullptr);
      return 0;
    }
    frameLength = length + kFrameHeader;
    if (d->frameBuffer == nullptr || d->frameBufferLength < frameLength) {
      auto* grown = static_cast<uint8_t*>(ASPoolAlloc(status, a->pool, frameLength + 512));
      if (grown == nullptr) {
        CDC_REPORT(status, task, nullptr);
        return 0;
      }
      // The message may lie in the old buffer, so it is moved before that buffer is freed.
      std::memmove(grown + kFrameHeader, message, length);
      StatusBlock ig;
      if (d->frameBuffer != nullptr) ASPoolFree(&ig, a->pool, d->frameBuffer);
      d->frameBuffer = grown;
      d->frameBufferLength = frameLength + 512;
    } else if (message != d->frameBuffer + kFrameHeader) {
      // The source may overlap the target, hence memmove. On a resend the message is already in
      // place and this branch is skipped.
      std::memmove(d->frameBuffer + kFrameHeader, message, length);
    }
    frame = d->frameBuffer;
    // From now on the message is the copy in the direction's buffer, so a pending record does not
    // depend on the caller's memory.
    message = frame + kFrameHeader;
    std::memset(frame, 0xFF, 24);
    frame[24] = 0x01;
    frame[25] = 0x00;
    // Must follow the fill with 0xFF, which would otherwise overwrite it.
    PutBE(frame + 14, conv != nullptr ? conv->conversationId : 0, 4);
    frame[22] = 0x20;
  } else {
    if (length < kFrameHeader || length > 0xFFFFFFu) {
      ZukStatusSet(status, ZUK_RC_ERROR, 1, kSpcBadFrame, length, 0);
      CDC_REPORT(status, task, nullptr);
      return 0;
    }
    frame = message;
    frameLength = length;
    PutBE(frame + 14, 0, 4);
  }
  // The top bit is set beside the length: a frame of 126 bytes starts with the value 0x8000007E.
  PutBE(frame, 0x80000000u | frameLength, 4);
  PutBE(frame + 4, kFrameHeader, 2);
  frame[24] &= static_cast<uint8_t>(~0x10u);
  // Every call that gets this far takes a number. A resend and a message joining a waiting frame
  // each step back by one to keep the numbers without gaps.
  d->sequence += 1;
  PutBE(frame + 6, d->sequence, 4);
  PutBE(frame + 10, callerValue, 4);
  PutBE(frame + 18, conv != nullptr ? conv->peerConversationNumber : 0xFFFFFFFFu, 4);

  const uint32_t subId = SubId(conv);
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending, "Sending %s msg (%i) length %i for sub id %i",
            MessageName(messageId), static_cast<int>(messageId), static_cast<int>(frameLength),
            static_cast<int>(subId));
  // The sign-on's fields hold the user id and password: its bytes are never traced.
  if (messageId != kSignOn) {
    const uint16_t level = messageId == kReportTableId ? ZUK_RC_INFO : 1;
    CDC_DATA_TRACE(task, level, kSpcDataTrace, frame, frameLength);
  }

  if (!payload || !Coalesced(messageId, d)) {
    // A complete frame is passed on with its header and a bare body without it, because a resend
    // calls VNV5Send again with the same form.
    return SendDirect(status, task, code, conv, link, d, frame, frameLength,
                      payload ? message : frame, length, messageId, bytesSent);
  }
  // A message that cannot fit even an empty buffer goes out as a frame of its own.
  if (frameLength + 8u > d->coalescingSize) {
    return SendDirect(status, task, code, conv, link, d, frame, frameLength, message, length,
                      messageId, bytesSent);
  }
  if (d->coalescingBuffer == nullptr) {
    d->coalescingBuffer = static_cast<uint8_t*>(ASPoolAlloc(status, a->pool, d->coalescingSize));
    if (d->coalescingBuffer == nullptr) {
      CDC_REPORT(status, task, nullptr);
      return 0;
    }
    d->coalescingUsed = 0;
    d->coalescedCount = 0;
  }
  // These two end a batch: they join the buffer and then push it out at once, together with the
  // records before them.
  const bool flushes = messageId == kCommit || messageId == kReportPosition;
  // Set while the header may be copied into the coalescing buffer, so the coalesced frame carries
  // 1. Each way out sets the direction's own frame back to 0.
  frame[25] = 0x01;
  int rc = 1;
  // Another subscription's or conversation's message does not ride under the waiting header.
  if (d->coalescingUsed > 0 && !SameHeader(d, frame)) {
    if (!Flush(status, task, link, d, messageId, conv, false, bytesSent)) {
      frame[25] = 0x00;
      // Recorded as not coalesced, since the message is not in the buffer yet and the resend has
      // to send it after the old content.
      return EndBlocked(status, task, code, link, d, message, length, messageId, false, conv, 0);
    }
  }
  auto fits = [&] {
    // An empty buffer must take the header too, so it needs the frame plus 8; a used one needs the
    // body plus 4. With 134 bytes used, a body of 50 needs 188.
    return d->coalescingUsed == 0 ? frameLength + 8u <= d->coalescingSize
                                  : d->coalescingUsed + length + 4u <= d->coalescingSize;
  };
  if (!fits()) {
    // After a successful flush the buffer is empty, and the earlier size check ensures that the
    // message then fits.
    if (!Flush(status, task, link, d, messageId, conv, false, bytesSent)) {
      frame[25] = 0x00;
      return EndBlocked(status, task, code, link, d, message, length, messageId, false, conv, 0);
    }
  }
  Add(d, frame, frameLength);
  if (flushes) {
    CDC_TRACE(task, ZUK_RC_INFO, kSpcBuffered, "Buffered %s msg length: %8.8x",
              MessageName(messageId), frameLength);
    // A separate count, because an earlier flush in this same call may already have stored its
    // bytes. A flush of 188 and then one of 134 report 322.
    uint32_t sent = 0;
    rc = Flush(status, task, link, d, messageId, conv, true, &sent);
    *bytesSent += sent;
    frame[25] = 0x00;
    // Recorded as coalesced: the message is already in the buffer, so the resend must finish the
    // buffer without sending it a second time.
    if (!rc) return EndBlocked(status, task, code, link, d, message, length, messageId, true, conv, sent);
    return 1;
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending, "Buffered %s msg (%i) length %i for sub id %i",
            MessageName(messageId), static_cast<int>(messageId), static_cast<int>(frameLength),
            static_cast<int>(subId));
  frame[25] = 0x00;
  return 1;
}

ZUK_API int VNV5ReSend(StatusBlock* status, TSK* task, uint16_t code, uint32_t convSlot,
                       uint32_t callerValue) {
  CdcAnchor* a = VNGetAnchor(status, task);
  if (a == nullptr || a->pool == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  CdcConversation* c = VNGetConvCBBySlot(status, task, convSlot);
  CdcSession* s = c != nullptr ? VNGetSessCBBySlot(status, task, c->sessionSlot) : nullptr;
  CdcLink* link = nullptr;
  if (s != nullptr) {
    // Codes 1 and 2 use the control link, 3 and 4 the data link. With another code the link stays
    // null and the call fails.
    if (code == 1 || code == 2) link = VNGetLinkCBBySlot(status, task, c->controlLinkSlot);
    if (code == 3 || code == 4) link = VNGetLinkCBBySlot(status, task, c->dataLinkSlot);
  }
  if (link == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  CdcLinkDirection* d = DirectionOf(link, code);
  CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
            "Resending message.  Previous send %s.  Buffer length: %i\nAlready sent %i bytes\nSub id %i",
            link->pendingCoalesced ? "BUFFERED" : "NOT BUFFERED", static_cast<int>(d->coalescingUsed),
            static_cast<int>(d->bytesAlreadySent), static_cast<int>(c->subId));
  // The waiting buffer goes first, whichever message was blocked, because its bytes may already be
  // partly on the wire.
  if (d->coalescingUsed > 0) {
    PutBE(d->coalescingBuffer + kFrameHeader, d->coalescedCount, 4);
    uint32_t done = d->bytesAlreadySent;
    const uint32_t before = done;
    // Does not wait: on a would-block the progress is stored, the pending record stays as it is,
    // and the caller may try again.
    if (!PutRest(status, link, d, d->coalescingBuffer, d->coalescingUsed, &done)) {
      if (WouldBlock(status)) {
        d->bytesAlreadySent = done;
        CDC_TRACE(task, ZUK_RC_INFO, kSpcSending,
                  "EWOULDBLOCK sent %i more for a total of %i send out of %i bytes\nSub id %i",
                  static_cast<int>(done - before), static_cast<int>(done),
                  static_cast<int>(d->coalescingUsed), static_cast<int>(c->subId));
      }
      CDC_REPORT(status, task, nullptr);
      return 0;
    }
    CDC_TRACE(task, ZUK_RC_INFO, kSpcSending, "Sent buffered msgs length: %8.8x\nSub id %i",
              d->coalescingUsed, static_cast<int>(c->subId));
    Settle(d);
  }
  int rc = 1;
  const bool signOn = link->pendingMessageId == kSignOn && link->pendingMessage != nullptr;
  // A coalesced message went out with the buffer above, so only one that was not in it is sent
  // again.
  if (link->pendingMessage != nullptr && !link->pendingCoalesced) {
    // VNV5Send raises the number again, so the message keeps the one it had. That matters when
    // part of its frame, header included, has already gone.
    d->sequence -= 1;
    uint32_t sent = 0;
    rc = VNV5Send(status, task, code, c, link, link->pendingMessage, link->pendingLength,
                  link->pendingMessageId, callerValue, &sent);
    // The pending record is left in place on failure, so a further would-block can be resumed by
    // another call.
    if (!rc) {
      CDC_REPORT(status, task, nullptr);
      return rc;
    }
  }
  // A sign-on that has now gone out whole takes its credentials out of the frame buffer.
  if (signOn && d->frameBuffer != nullptr) ZukWipe(d->frameBuffer, d->frameBufferLength);
  // Reached only when nothing is left to send, so the link no longer refers to the message's
  // memory.
  link->pendingMessage = nullptr;
  link->pendingLength = 0;
  link->pendingMessageId = 0;
  link->pendingCoalesced = 0;
  d->reserved[0] = d->reserved[1] = 0;
  d->bytesAlreadySent = 0;
  return rc;
}

}  // extern "C"
