// Frames of the change-data protocol: the 26-byte header, the frame sender with coalescing and
// resending, the expected-message receive, the message names of the traces and the waits.
#pragma once

#include <cstdint>

#include "cdc/link/cdc_internal.h"

namespace zuk::cdc {

inline constexpr uint32_t kFrameHeader = 26;
inline constexpr uint32_t kReceiveBuffer = 66048;
inline constexpr uint32_t kSpcDataTrace = 0x0092000D;
inline constexpr uint32_t kSpcUnexpected = 0x00920010;
inline constexpr uint32_t kSpcSending = 0x00920018;
inline constexpr uint32_t kSpcBuffered = 0x00920022;
inline constexpr uint32_t kSpcBadFrame = 0x0092001E;

// Message ids the frame layer treats specially.
inline constexpr uint32_t kInsert = 0x201A, kUpdate = 0x2032, kDelete = 0x200B,
                          kCommit = 0x2006, kJournalNo = 0x203A, kActiveRefresh = 0x2001,
                          kEndActiveRefresh = 0x200C, kReportPosition = 0x2020,
                          kReportTableId = 0x2022, kGroupRefresh = 0x2039, kSignOn = 0x2026,
                          kStopLink2 = 0x1E1E;

inline bool IsPayload(uint32_t id) { return id >= 0x2000 && id <= 0x2062; }

// Makes the direction's frame buffer hold at least minimum bytes: a shorter one (or none) is
// replaced by a pool block of size bytes and the old block freed. False, with the pool's
// status, when the pool has no block.
bool EnsureFrameBuffer(StatusBlock* st, CdcAnchor* a, CdcLinkDirection* d, uint32_t minimum,
                       uint32_t size);

// The name by which traces know a message (empty for one without a name).
const char* MessageName(uint32_t id);

// The fixed waits (scaled by the tests through "CdcSetWaitScale").
enum class Wait { k15s, k60s, k90s, kWouldBlockStep, kRead50ms, kRead5000ms, kDirectBound, kFrameRest };
uint32_t WaitMs(Wait w);

// Completing a frame of which the first held bytes are in buf (a buffer of size bytes): the
// rest of the length word, then the rest of the frame, within one frame-rest wait in all,
// each read waiting at most perRead ms of it. kBad (status set) for a length word outside
// 26 to size bytes, more bytes than asked, or a rest that did not come in time: the stream can
// no longer be followed. kClosed when the peer left inside the frame (status set), kFailed
// when a read failed (the transport's status).
enum class FrameRead { kFrame, kClosed, kBad, kFailed };
FrameRead AssembleFrame(StatusBlock* st, uint64_t* service, uint64_t* session, uint8_t* buf,
                        uint64_t size, uint64_t held, uint32_t perRead, uint32_t* length);

// The direction of a direction code (1 and 3 in, 2 and 4 out), or null for any other code.
inline CdcLinkDirection* DirectionOf(CdcLink* link, uint16_t code) {
  if (code == 1 || code == 3) return &link->direction[0];
  if (code == 2 || code == 4) return &link->direction[1];
  return nullptr;
}

}  // namespace zuk::cdc

extern "C" {
int VNV5Send(StatusBlock* status, TSK* task, uint16_t code, CdcConversation* conv,
             CdcLink* link, uint8_t* message, uint32_t length, uint32_t messageId,
             uint32_t callerValue, uint32_t* bytesSent);
int VNV5Recv(StatusBlock* status, TSK* task, uint16_t code, CdcLink* link,
             uint32_t* frameLength, uint32_t expectedId, uint32_t timeoutMs);
void CdcSetWaitScale(uint32_t permille);
}
