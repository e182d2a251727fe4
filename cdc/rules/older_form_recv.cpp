// The receive of the older message form. Message transports go through the message API's
// receive of whole messages with the 12-byte header in place of MSG1 (the length word counts
// the whole message there). Stream transports are read header first and then the body (the
// length word counting the body), each until complete: a short receive is followed by more,
// and a wait that runs out in the middle fails the call, so the next call never takes body
// bytes for a header.
#include <algorithm>
#include <cstring>

#include "messaging/vm_internal.h"
#include "messaging/wire_bytes.h"
#include "zuk_cdc.h"

namespace {

using zuk::vm::logLine;

constexpr const char* kRoutine = "VNGetAny";
constexpr uint32_t kDefaultWait = ZUK_VM_FOLLOW_UP_DEFAULT;  // after kind 64
constexpr uint32_t kKind64Repeats = 12;  // kind 64 in a row that a follow-up sits out

int refuse(StatusBlock* st, uint32_t reason) {
  ZukStatusSet(st, ZUK_RC_SEVERE, 1, reason, 0, 0);
  return 0;
}

uint32_t clip(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// The header form of the whole-message receive: the length word at 8 counts the message.
int decodeVn(StatusBlock* st, void* m, uint64_t held) {
  if (held < VN_HEADER_SIZE) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, ZUK_VM_BAD_LENGTHS, 0, clip(held));
    return 0;
  }
  return VNDecode(st, m, VN_KIND_HEADER);
}
int checkVn(StatusBlock* st, const void* m, uint64_t held) {
  const uint64_t total = zuk::vm::word(m, offsetof(VNHeader, length));
  if (total < VN_HEADER_SIZE) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, ZUK_VM_BAD_LENGTHS, offsetof(VNHeader, length), clip(total));
    return 0;
  }
  if (total > zuk::vm::maxMessage()) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, ZUK_VM_TOO_LONG, clip(total), clip(zuk::vm::maxMessage()));
    return 0;
  }
  if (total > held) {
    ZukStatusSet(st, ZUK_RC_SEVERE, 1, ZUK_VM_BAD_LENGTHS, offsetof(VNHeader, length), clip(total));
    return 0;
  }
  return 1;
}
const zuk::vm::MessageForm kVnForm{offsetof(VNHeader, length), decodeVn, checkVn};

struct Call {
  StatusBlock* st;
  uint64_t* service;
  uint64_t session;
  void** holder;
  uint64_t capacity;  // bytes that *holder holds
  uint64_t* kind;
  const uint32_t* waitMs;
  uint64_t waitEvent;
};

// A larger block for a message of total bytes that keeps the first keep bytes; the old block
// is freed. 0 with the allocation's status.
int grow(Call& c, uint64_t keep, uint64_t total) {
  void* fresh = VNAlloc(c.st, 0, total - VN_HEADER_SIZE);
  if (fresh == nullptr) {
    logLine(kRoutine, __LINE__, 2, 0x2001, c.st->SpcRC, "VNAlloc failed in VNGetAny %d",
            static_cast<int>(clip(total)));
    return 0;
  }
  std::memcpy(fresh, *c.holder, keep);
  StatusBlock ig;
  VNFree(&ig, *c.holder);
  *c.holder = fresh;
  c.capacity = total;
  return 1;
}

// Reads into the block from *have until want bytes are there, on the session of the event.
// Each receive waits the caller's wait, at least a second (5 s without a caller's wait), so
// that a caller that polls does not cut a message that is still arriving.
int readUpTo(Call& c, uint64_t* have, uint64_t want) {
  uint32_t wait = zuk::vm::followUpWait(c.waitMs);
  uint32_t repeats64 = 0;
  while (*have < want) {
    uint64_t length = want - *have, got = 0, kind = 0;
    auto* into = static_cast<uint8_t*>(*c.holder) + *have;
    if (!VCGet(c.st, c.service, &c.session, &length, into, &got, &kind, &wait, c.waitEvent)) {
      logLine(kRoutine, __LINE__, 2, 0x2001, c.st->SpcRC, "VCGet failed in VNGetAny %d %d %d %d",
              static_cast<int>(c.st->usGenRC), static_cast<int>(c.st->SpcRC),
              static_cast<int>(clip(*have)), static_cast<int>(clip(want)));
      zuk::vm::logDump(kRoutine, __LINE__, *c.holder, std::min<uint64_t>(*have, 256));
      return 0;
    }
    if (kind == ZUK_EV_DATA && got > want - *have) {
      ZukStatusSet(c.st, ZUK_RC_SEVERE, 1, ZUK_VM_OVERRUN, clip(*have + got), clip(want));
      return 0;
    }
    if (kind == ZUK_EV_DATA && got > 0) {
      *have += got;
      continue;
    }
    if (kind == ZUK_EV_64 && repeats64++ < kKind64Repeats) {
      wait = kDefaultWait;
      continue;
    }
    logLine(kRoutine, __LINE__, 2, 0x2001, VN_INCOMPLETE, "Nothing received in VNGetAny %d %d",
            static_cast<int>(clip(*have)), static_cast<int>(kind));
    ZukStatusSet(c.st, ZUK_RC_ERROR, 1, VN_INCOMPLETE, clip(*have), clip(want));
    return 0;
  }
  return 1;
}

// The stream path: the first receive (up to the header) waits the caller's wait; a kind other
// than data ends the call with it.
int streamGetAny(Call& c, uint64_t* length) {
  uint64_t asked = VN_HEADER_SIZE, have = 0;
  int rc = VCGetAny(c.st, c.service, &c.session, &asked, *c.holder, &have, c.kind, c.waitMs,
                    c.waitEvent);
  if (rc == 0) {
    *length = have;
    return 0;
  }
  if (*c.kind != ZUK_EV_DATA) return rc;
  if (have > VN_HEADER_SIZE) {
    ZukStatusSet(c.st, ZUK_RC_SEVERE, 1, ZUK_VM_OVERRUN, clip(have), VN_HEADER_SIZE);
    return 0;
  }
  if (!readUpTo(c, &have, VN_HEADER_SIZE)) return 0;
  if (!VNDecode(c.st, *c.holder, VN_KIND_HEADER)) {
    logLine(kRoutine, __LINE__, 2, 0x2001, c.st->SpcRC, "VNDecode failed in VNGetAny %d",
            static_cast<int>(c.st->SpcRC));
    return 0;
  }
  const auto* h = static_cast<const VNHeader*>(*c.holder);
  const uint64_t total = uint64_t{h->length} + VN_HEADER_SIZE;
  if (total > zuk::vm::maxMessage()) {
    logLine(kRoutine, __LINE__, ZUK_RC_WARNING, 0x2000, VN_TOO_LONG,
            "VNGetAny buffer exceeded %d %d", static_cast<int>(clip(total)),
            static_cast<int>(clip(zuk::vm::maxMessage())));
    ZukStatusSet(c.st, ZUK_RC_SEVERE, 1, VN_TOO_LONG, h->length, clip(zuk::vm::maxMessage()));
    return 0;
  }
  if (total > c.capacity && !grow(c, VN_HEADER_SIZE, total)) return 0;
  if (!readUpTo(c, &have, total)) return 0;
  // The body's fixed words by the message's kind (none for the known kinds). A kind word of
  // 12 names the header, which is in host order already: converting it again would turn it
  // back to network order.
  StatusBlock ig;
  const auto kindWord = static_cast<int32_t>(static_cast<const VNHeader*>(*c.holder)->kind);
  if (kindWord != VN_KIND_HEADER) VNDecode(&ig, *c.holder, kindWord);
  ZukStatusSet(c.st, 0, 1, 0, 0, 0);
  *length = total;
  return 1;
}

// The message-transport path: the shared receive of whole messages; a message larger than the
// block is taken again into a block that holds it.
int wholeGetAny(Call& c, SRV* srv, uint64_t* size, uint64_t* length) {
  for (int attempt = 0;; ++attempt) {
    auto* block = static_cast<MSG1*>(*c.holder);
    zuk::vm::Receive a{"VMBGetAny", c.service, srv,    c.session, size,     c.capacity, false,
                       &block,      length,    c.kind, c.waitMs,  c.waitEvent};
    a.form = &kVnForm;
    int rc = zuk::vm::wholeGetAny(c.st, a);
    c.session = a.session;
    const bool tooSmall = rc == 0 && c.st->usGenRC == 0 && *c.kind == ZUK_EV_DATA &&
                          *length > c.capacity;
    if (!tooSmall || attempt > 0) return rc;
    if (!grow(c, 0, *length)) return 0;
  }
}

bool namesNoSession(uint64_t kind) {
  return kind == ZUK_EV_NOTHING || kind == ZUK_EV_CLOSED || kind == ZUK_EV_32 ||
         kind == ZUK_EV_64 || kind == ZUK_EV_128;
}

}  // namespace

extern "C" {

ZUK_API int VNGetAny(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* size,
                     void** holder, uint64_t* length, uint64_t* kind, const uint32_t* waitMs,
                     uint64_t waitEvent) {
  ZukStatusSet(st, 0, 1, 0, 0, 0);
  if (service == nullptr) return refuse(st, VN_REFUSED(2));
  if (session == nullptr) return refuse(st, VN_REFUSED(3));
  if (size == nullptr || *size < VN_HEADER_SIZE) return refuse(st, VN_REFUSED(4));
  if (holder == nullptr) return refuse(st, VN_REFUSED(5));
  if (length == nullptr) return refuse(st, VN_REFUSED(6));
  if (kind == nullptr) return refuse(st, VN_REFUSED(7));
  *length = 0;
  *kind = 0;
  SRV* srv = nullptr;
  StatusBlock look;
  if (!GetServPtr(&look, service, &srv)) return refuse(st, VN_REFUSED(2));
  if (*holder == nullptr) {
    StatusBlock as;
    *holder = VNAlloc(&as, 0, *size - VN_HEADER_SIZE);
    if (*holder == nullptr) return refuse(st, VN_NO_BUFFER);
  }
  Call c{st, service, *session, holder, *size, kind, waitMs, waitEvent};
  const int rc = zuk::vm::wholeMessages(srv) ? wholeGetAny(c, srv, size, length)
                                             : streamGetAny(c, length);
  *session = c.session;
  if (rc != 0 && !namesNoSession(*kind)) {
    SES* ses = nullptr;
    if (!GetSessPtr(&look, srv, &c.session, &ses)) return refuse(st, VN_REFUSED(3));
  }
  return rc;
}

}  // extern "C"
