// Receiving messages on stream transports (TCP), whose receives hand out bytes: the 260-byte
// header is completed, decoded once and checked, the buffer is replaced when the message is
// larger, and the rest is received at the current offset until the total has arrived. Raw text
// that begins "GET", "HTTP" or "POST" is handed out as such. Every receive asks for at most
// what is missing, so nothing is ever written past the buffer.
#include <cstring>

#include "messaging/vm_internal.h"
#include "zuk_log.h"

namespace zuk::vm {
namespace {

enum class Got { All, Event, Failed };

// Receives into the buffer from *have up to want bytes. A first receive (first, nothing held
// yet) waits the caller's wait and ends at an event other than data (Got::Event, the kind
// stored); follow-ups wait followUpWait and fail on anything but data, kind 64 repeating the
// receive with the default follow-up wait.
Got receiveUpTo(StatusBlock* st, Receive& a, uint64_t* have, uint64_t want, bool first) {
  uint32_t repeats64 = 0;
  uint32_t wait = followUpWait(a.waitMs);
  while (*have < want) {
    const bool opening = first && *have == 0;
    uint64_t length = want - *have, got = 0, kind = 0;
    auto* into = reinterpret_cast<uint8_t*>(*a.message) + *have;
    int rc = VCGet(st, a.service, &a.session, &length, into, &got, &kind,
                   opening ? a.waitMs : &wait, a.receiveWord);
    *a.kind = kind;
    if (rc == 0) {
      ZUK_VM_LOG(a.routine, 2, 0x2001, st->SpcRC, "VCGet failed in VMGetAny %d %d %d %d",
                 static_cast<int>(st->usGenRC), static_cast<int>(st->SpcRC),
                 static_cast<int>(*have), static_cast<int>(want));
      logDump(a.routine, __LINE__, *a.message, *have);
      return Got::Failed;
    }
    if (kind == ZUK_EV_DATA && got > want - *have) {
      ZUK_VM_LOG(a.routine, ZUK_RC_WARNING, 0x2000, ZUK_VM_OVERRUN,
                 "VMGetAny buffer exceeded %d %d", static_cast<int>(*have + got),
                 static_cast<int>(want));
      fail(st, ZUK_RC_SEVERE, ZUK_VM_OVERRUN, *have + got, want);
      return Got::Failed;
    }
    if (kind == ZUK_EV_DATA && got > 0) {
      *have += got;
      continue;
    }
    if (kind == ZUK_EV_64 && repeats64++ < kKind64Repeats) {
      wait = ZUK_VM_FOLLOW_UP_DEFAULT;
      continue;
    }
    if (opening && kind != ZUK_EV_DATA) return Got::Event;
    // Inside a message nothing else may come: what has arrived is no message.
    if (kind == ZUK_EV_NOTHING || kind == ZUK_EV_DATA)
      ZUK_VM_LOG(a.routine, 2, 0x2001, ZUK_VM_INCOMPLETE, "Nothing received in VMGetAny %d",
                 static_cast<int>(*have));
    else
      ZUK_VM_LOG(a.routine, 2, 0x2001, ZUK_VM_INCOMPLETE, "Unexpected status in VMGetAny! %d",
                 static_cast<int>(kind));
    fail(st, ZUK_RC_ERROR, ZUK_VM_INCOMPLETE, *have, want);
    return Got::Failed;
  }
  return Got::All;
}

// The header is complete: decode it once, check it, make room, receive the rest.
int finishMessage(StatusBlock* st, Receive& a) {
  uint64_t have = ZUK_MSG1_SIZE;
  if (!VMDecodeLen(st, *a.message, have, VMK_MSG1)) {
    ZUK_VM_LOG(a.routine, 2, 0x2001, st->SpcRC, "VMDecode failed in VMGetAny %d",
               static_cast<int>(st->SpcRC));
    return 0;
  }
  if (!checkHeader(st, *a.message, UINT64_MAX)) {
    logStatus(a.routine, __LINE__, *st);
    return 0;
  }
  const uint64_t total = word(*a.message, offsetof(MSG1, ulTotalLength));
  if (total > a.capacity) {
    ZUK_VM_LOG(a.routine, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, 0,
               "Reallocation: MaxBuf(%ld) MsgLth(%ld) Hdr(%ld) Data(%ld)",
               static_cast<long>(a.capacity), static_cast<long>(total),
               static_cast<long>(word(*a.message, offsetof(MSG1, ulPart1Length))),
               static_cast<long>(word(*a.message, offsetof(MSG1, ulPart2Length))));
    if (!replaceBuffer(st, a.message, have, total)) {
      ZUK_VM_LOG(a.routine, 2, 0x2001, st->SpcRC, "VMAlloc failed in VMGetAny %d",
                 static_cast<int>(total));
      return 0;
    }
    a.capacity = total;
    if (a.storeLength) *a.bufferLength = total;
  }
  if (receiveUpTo(st, a, &have, total, false) != Got::All) return 0;
  enter(st);
  *a.messageLength = total;
  *a.kind = ZUK_EV_DATA;
  return 1;
}

// Raw text instead of a message: one more receive behind the first piece (with the caller's
// wait), at most what is left of the buffer. Kind 9 or 10 with both pieces.
int rawText(StatusBlock* st, Receive& a, uint64_t have, uint64_t kind, const char* what) {
  ZUK_VM_LOG(a.routine, 2, 0x2001, 0, "%s received in VMGetAny %d", what, static_cast<int>(have));
  if (have < a.capacity) {
    uint64_t length = a.capacity - have, got = 0, k = 0;
    uint32_t wait = a.waitMs != nullptr ? *a.waitMs : ZUK_VM_FOLLOW_UP_DEFAULT;
    auto* into = reinterpret_cast<uint8_t*>(*a.message) + have;
    if (!VCGet(st, a.service, &a.session, &length, into, &got, &k, &wait, a.receiveWord)) {
      ZUK_VM_LOG(a.routine, 2, 0x2001, st->SpcRC,
                 what[0] == 'G' ? "VCGet Failed in VMGetAny %d" : "VCGet failed in VMGetAny %d",
                 static_cast<int>(st->SpcRC));
      return 0;
    }
    if (k == ZUK_EV_DATA) {
      if (got > length) return fail(st, ZUK_RC_SEVERE, ZUK_VM_OVERRUN, have + got, a.capacity);
      have += got;
    }
  }
  enter(st);
  *a.messageLength = have;
  *a.kind = kind;
  return 1;
}

bool begins(const void* m, uint64_t have, const char* text) {
  size_t n = std::strlen(text);
  return have >= n && std::memcmp(m, text, n) == 0;
}

}  // namespace

int streamGet(StatusBlock* st, Receive& a) {
  uint64_t have = 0;
  switch (receiveUpTo(st, a, &have, ZUK_MSG1_SIZE, true)) {
    case Got::Event:
      *a.messageLength = 0;
      return 1;
    case Got::Failed:
      *a.messageLength = have;
      return 0;
    case Got::All:
      break;
  }
  return finishMessage(st, a);
}

int streamFinish(StatusBlock* st, Receive& a, uint64_t have) {
  if (begins(*a.message, have, "GET")) return rawText(st, a, have, ZUK_EV_RAW_GET, "Get");
  if (begins(*a.message, have, "HTTP")) return rawText(st, a, have, ZUK_EV_RAW_GET, "Http");
  if (begins(*a.message, have, "POST")) return rawText(st, a, have, ZUK_EV_RAW_POST, "Post");
  if (receiveUpTo(st, a, &have, ZUK_MSG1_SIZE, false) != Got::All) {
    *a.messageLength = have;
    return 0;
  }
  return finishMessage(st, a);
}

}  // namespace zuk::vm
