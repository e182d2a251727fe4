// The expected-message receive: one frame read from a link direction into its frame buffer,
// keep-alive frames counted and skipped, and the assembly of a frame from its first bytes and
// the reads of its rest. The length word is checked against the frame header and the buffer
// before a byte of the rest is read; the rest has a bounded wait of its own. A frame outside
// those bounds, or one whose rest does not come, closes the connection.
#include <chrono>
#include <cstring>

#include "cdc/connection/frames.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace zuk::cdc {

FrameRead AssembleFrame(StatusBlock* st, uint64_t* service, uint64_t* session, uint8_t* buf,
                        uint64_t size, uint64_t held, uint32_t perRead, uint32_t* length) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs(Wait::kFrameRest));
  uint64_t want = 4;
  bool sized = false;
  for (;;) {
    if (!sized && held >= 4) {
      *length = static_cast<uint32_t>(GetBE(buf, 4) & 0x00FFFFFFu);
      if (*length < kFrameHeader || *length > size) {
        ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, *length, static_cast<uint32_t>(size));
        return FrameRead::kBad;
      }
      want = *length;
      sized = true;
    }
    if (sized && held == want) return FrameRead::kFrame;
    if (held > want) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(held), 0);
      return FrameRead::kBad;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(held), 0);
      return FrameRead::kBad;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const uint32_t wait = static_cast<uint32_t>(left < perRead ? (left < 1 ? 1 : left) : perRead);
    uint64_t ask = want - held, got = 0, kind = 0;
    if (!VCGet(st, service, session, &ask, buf + held, &got, &kind, &wait, 0)) return FrameRead::kFailed;
    if (kind == ZUK_EV_CLOSED) {
      // The peer left inside a frame: the receive fails and says so.
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(held), 0);
      return FrameRead::kClosed;
    }
    if (kind != ZUK_EV_DATA) continue;
    if (got > want - held) {
      ZukStatusSet(st, ZUK_RC_ERROR, 1, kSpcBadFrame, static_cast<uint32_t>(got), 0);
      return FrameRead::kBad;
    }
    held += got;
  }
}

}  // namespace zuk::cdc

using namespace zuk::cdc;

extern "C" {

int VNV5Recv(StatusBlock* status, TSK* task, uint16_t code, CdcLink* link,
             uint32_t* frameLength, uint32_t expectedId, uint32_t timeoutMs) {
  CdcAnchor* a = VNGetAnchor(status, task);
  if (a == nullptr || a->pool == nullptr) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  if (link == nullptr) return 0;
  CdcLinkDirection* d = DirectionOf(link, code);
  if (d == nullptr) return 0;
  if (!EnsureFrameBuffer(status, a, d, 65536u, kReceiveBuffer)) {
    CDC_REPORT(status, task, nullptr);
    return 0;
  }
  CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Getting %s msg (%i)", MessageName(expectedId),
            static_cast<int>(timeoutMs));
  const uint32_t wait = timeoutMs;
  uint8_t* b = d->frameBuffer;
  uint64_t kind = 0;
  uint32_t length = 0;
  bool inFrame = false;
  for (;;) {
    // The first read waits as long as the caller asked for a frame to begin; once part of it
    // is in, the rest must follow within the frame-rest wait.
    uint64_t want = 4, got = 0;
    kind = 0;
    const int rc = VCGet(status, &link->service, &d->session, &want, b, &got, &kind, &wait, 0);
    if (rc && kind == ZUK_EV_CLOSED) return 0;
    if (!rc || kind != ZUK_EV_DATA || got == 0 || got > 4) break;
    const FrameRead r = AssembleFrame(status, &link->service, &d->session, b,
                                      d->frameBufferLength, got, WaitMs(Wait::kFrameRest), &length);
    if (r == FrameRead::kClosed) return 0;
    if (r != FrameRead::kFrame) {
      inFrame = true;
      break;
    }
    d->messagesReceived += 1;
    d->bytesReceived += length;
    d->sequence += 1;
    CDC_TRACE(task, ZUK_RC_INFO, kSpcCapture, "Received msg length: %8.8x; Status: %8.8x",
              length, static_cast<uint32_t>(kind));
    CDC_DATA_TRACE(task, 1, kSpcDataTrace, b, length);
    if (length >= 29 && b[26] == 0x40 && b[27] == 0x40 && b[28] == 0x00) continue;  // keep-alive
    if (frameLength != nullptr) *frameLength = length;
    return 1;
  }
  CDC_REPORT(status, task, nullptr);
  ZukStatusSet(status, ZUK_RC_ERROR, kEventFlags, kSpcBadFrame, wait, 0);
  if (Gate(task, ZUK_RC_ERROR))
    VHSysEvent(status, task, __func__, kMember, __LINE__, nullptr, nullptr,
               "Unexpected data received; expected %s\nReceived length: %8.8x; Status: %8.8x",
               MessageName(expectedId), length, static_cast<uint32_t>(kind));
  if (inFrame) {
    // Part of a frame was read and the rest is not: a later receive would start inside the
    // frame, so the connection is closed.
    StatusBlock ig;
    VCClose(&ig, &link->service, &d->session);
    d->session = CDC_NO_HANDLE;
  }
  return 0;
}

}  // extern "C"
