// The expected-message receive: one frame read from a link direction into its frame buffer,
// keep-alive frames counted and skipped. The length word is checked against the frame header
// and the buffer before a byte of the rest is read; a frame outside those bounds closes the
// connection.
#include <cstring>

#include "cdc/connection/frames.h"
#include "zuk_transport.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc;

enum class Read { kData, kClosed, kFailed };

// Reads exactly n bytes into at, call after call (a transport may deliver fewer than asked);
// kind is the last event kind seen.
Read ReadExactly(StatusBlock* st, CdcLink* link, CdcLinkDirection* d, uint8_t* at, uint32_t n,
                 const uint32_t* waitMs, uint64_t* kind) {
  uint32_t got = 0;
  while (got < n) {
    uint64_t want = n - got, received = 0;
    *kind = 0;
    const int rc = VCGet(st, &link->service, &d->session, &want, at + got, &received, kind,
                         waitMs, 0);
    if (rc && *kind == ZUK_EV_CLOSED) return Read::kClosed;
    if (!rc || *kind != ZUK_EV_DATA || received == 0 || received > want) return Read::kFailed;
    got += static_cast<uint32_t>(received);
  }
  return Read::kData;
}

}  // namespace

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
  bool outOfBounds = false;
  for (;;) {
    Read r = ReadExactly(status, link, d, b, 4, &wait, &kind);
    if (r == Read::kClosed) return 0;
    if (r != Read::kData) break;
    length = static_cast<uint32_t>(GetBE(b, 4) & 0x00FFFFFFu);
    if (length < kFrameHeader || length > d->frameBufferLength) {
      outOfBounds = true;
      break;
    }
    r = ReadExactly(status, link, d, b + 4, length - 4, &wait, &kind);
    if (r == Read::kClosed) return 0;
    if (r != Read::kData) break;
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
  if (outOfBounds) {
    // A length word outside the frame's bounds: the stream cannot be followed any more.
    StatusBlock ig;
    VCClose(&ig, &link->service, &d->session);
    d->session = CDC_NO_HANDLE;
  }
  return 0;
}

}  // extern "C"
