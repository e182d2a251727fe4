// What the API threads and a connection's handler task say to each other: the request codes,
// the header-only MSG1 message that carries a request and comes back as its answer, the
// sequence number that ties an answer to its request, and the waits of both sides.
#ifndef ZUK_ODBC_HANDLER_PROTOCOL_H
#define ZUK_ODBC_HANDLER_PROTOCOL_H

#include <cstdint>

#include "odbc/handles/handle_records.h"
#include "zuk_message.h"

namespace zuk::odbc {

// Handler request codes.
enum HandlerRequest : int {
  kHrLock = 1,
  kHrLockGranted = 2,
  kHrLockRefused = 3,
  kHrDropPending = 4,
  kHrConnect = 5,
  kHrPrepare = 6,
  kHrExecute = 7,
  kHrFetch = 8,
  kHrClose = 9,
  kHrCommit = 10,
  kHrRollback = 11,
  kHrDisconnect = 12,
};

// A lock-wait word of a connection holds the waiting request's sequence number, with this bit
// added once the handler granted the lock.
inline constexpr uint64_t kLockGrantedBit = 1ull << 63;
inline constexpr int kNoWaitSlot = -1;

// The fields of a request. The header is class 64 with empty parts; the request code is the
// request word, the handle's address lies in the 8 bytes at offset 244, and the correlation
// words carry the sequence number (words 0 and 1), the lock value (word 2) and the lock-wait
// slot plus 1 (word 3, 0 for none). Parts and their offsets stay as a message without parts
// has them, so that every receive check of the message API accepts the header.
struct RequestFields {
  int code = 0;
  HandleHeader* handle = nullptr;
  uint64_t sequence = 0;
  uint32_t lockValue = 0;
  int waitSlot = kNoWaitSlot;
};

inline constexpr size_t kHandleWordOffset = 244;

// A host-form request header.
void FillRequest(MSG1* m, const RequestFields& f);
RequestFields ReadRequest(const MSG1& m);
// Only the code word of an answer changes.
void SetRequestCode(MSG1* m, int code);

// A process-wide number, never 0 and never repeated.
uint64_t NextSequence();

// Waits and limits of the dialogue, in milliseconds.
struct HandlerTiming {
  uint32_t lockWaitMs = 60000;         // HR_LOCK and HR_DROP_PENDING
  uint32_t requestExtraMs = 5000;      // added to a statement's or connection's time-out
  uint32_t connectExtraMs = 10000;     // added to the login and connection time-outs
  uint32_t streamingWaitMs = 100;
  uint32_t busyWaitMs = 80;            // the handler's receive wait after an event
  uint32_t idleWaitMs = 1000;          // its wait after an idle event
  uint32_t idleEventsBeforeWarning = 100;
  uint32_t retryWaitMs = 80;           // while lock requests are queued
  uint32_t muxWaitMs = 1000;           // its wait on its wake-up semaphore after idling
  uint32_t stopWaitMs = 1000;          // freeing a connection waits this long for its handler
};

// The timing in force; tests shorten it before they start a handler.
HandlerTiming& Timing();

// Progress bits of a handle: an API thread sets the byte to 1 when it sends a request and to
// 0 when its wait ends; the handler adds bits as it works. Nothing reads them.
inline constexpr uint8_t kProgressSent = 0x01;
inline constexpr uint8_t kProgressTaken = 0x02;
inline constexpr uint8_t kProgressAnswered = 0x10;
void SetProgress(HandleHeader* h, uint8_t value);
void AddProgress(HandleHeader* h, uint8_t bits);

}  // namespace zuk::odbc

#endif
