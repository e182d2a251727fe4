// Sends of the message API on an open session: VMPut builds a data message, VMExtPut a
// header-only extended message, VMMsgPut takes one the caller built. All go through the
// buffered send, which packs several messages into one transport block on buffered sessions
// and otherwise hands each message to the transport by itself.
#include <algorithm>
#include <cstring>

#include "messaging/vm_internal.h"
#include "zuk_platform.h"
#include "zuk_storage.h"

namespace zuk::vm {
namespace {

constexpr uint64_t kDefaultSendBuffer = 4096;  // for a session whose module set no size

// A name of 32 or more characters fills the field with no terminating zero, so a reader must stop
// at the field's size. Shorter names are zero-padded.
void copyName(char (&field)[32], const char* name) {
  std::memset(field, 0, sizeof field);
  if (name != nullptr) std::memcpy(field, name, strnlen(name, sizeof field));
}

int sendDirect(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t length,
               const void* data) {
  uint64_t sent = 0;
  return VCPut(st, service, session, &length, data, &sent);
}

// Sends what the send buffer holds. On a failure the bytes the transport did not take stay at
// the front of the buffer, so that a later flush completes what was begun.
int sendHeld(StatusBlock* st, uint64_t* service, uint64_t* session, VcBufferControl* b) {
  // Offers everything held in one VCPut and empties the buffer only on success. If 1000 bytes are
  // held and the transport fails after taking 300, the other 700 move to the front and the fill
  // becomes 700. When it took none, nothing moves.
  uint64_t length = b->ulSendFill, sent = 0;
  int rc = VCPut(st, service, session, &length, b->pSend, &sent);
  if (rc) {
    b->ulSendFill = 0;
  } else if (sent > 0 && sent < b->ulSendFill) {
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(b->pSend, b->pSend + sent, b->ulSendFill - sent);
    b->ulSendFill -= sent;
  }
  return rc;
}

// Does not check for room: the caller must have compared fill plus length with ulSendSize first.
void append(VcBufferControl* b, const void* data, uint64_t length) {
  std::memcpy(b->pSend + b->ulSendFill, data, length);
  b->ulSendFill += length;
}

// The session's buffer control block with its send buffer, made on first use.
VcBufferControl* sendBuffer(StatusBlock* st, SES* ses, uint64_t length) {
  // Works in two steps that can fail separately. If the block is made but its buffer is not, the
  // zeroed block stays with the session and the next send tries only the buffer again.
  if (ses->pBuffer == nullptr) {
    auto* b = static_cast<VcBufferControl*>(ASMemAlloc(st, sizeof(VcBufferControl)));
    if (b == nullptr) return nullptr;
    std::memset(b, 0, sizeof *b);
    ses->pBuffer = b;
  }
  VcBufferControl* b = ses->pBuffer;
  if (b->pSend == nullptr) {
    // The buffer is at least as long as the first message. It does not grow afterwards; a later
    // message that is too long for it bypasses it in bufferedSend.
    uint64_t size =
        std::max(ses->ulBufferSize != 0 ? ses->ulBufferSize : kDefaultSendBuffer, length);
    b->pSend = static_cast<uint8_t*>(ASMemAlloc(st, size));
    if (b->pSend == nullptr) return nullptr;
    b->ulSendSize = size;
    b->ulSendFill = 0;
    ses->ulBufferSize = std::max(ses->ulBufferSize, size);
  }
  return b;
}

}  // namespace

// Writes host-form words, so it has to run before VMEncode turns the header into network form.
void addressHeader(MSG1* m, uint64_t service, uint64_t session, uint32_t messageClass,
                   const uint32_t origin[4], uint32_t request, const char* target,
                   const char* secondName) {
  int32_t at = m->lRouteIndex;
  // An index outside the route array falls back to the first pair, which keeps the two writes
  // below inside the header. A message fresh from VMAlloc has index 0 as well.
  if (at < 0 || at >= ZUK_MSG1_ROUTE_PAIRS) at = 0;
  m->route[at].ulService = static_cast<uint32_t>(service);
  m->route[at].ulSession = static_cast<uint32_t>(session);
  m->lRouteIndex = 1;
  m->ulMessageClass = messageClass;
  std::memcpy(m->ulOrigin, origin, sizeof m->ulOrigin);
  m->ulRequest = request;
  copyName(m->cTarget, target);
  copyName(m->cSecondName, secondName);
}

MSG1* dataMessage(StatusBlock* st, const uint64_t* part2Length, const void* part2,
                  const uint64_t* part1Length, const void* part1, const char* target) {
  const uint32_t missing = part2Length == nullptr ? 2
                           : part2 == nullptr     ? 3
                           : target == nullptr    ? 4
                                                  : 0;
  if (missing != 0) {
    refuse(st, missing);
    return nullptr;
  }
  // Part 1 counts only when both its length and its data are given; otherwise its length is 0 and
  // part 2 directly follows the header. The caller owns the returned message and frees it with
  // VMFree.
  const uint64_t p1 = part1Length != nullptr && part1 != nullptr ? *part1Length : 0;
  MSG1* m = VMAlloc(st, p1, *part2Length);
  if (m == nullptr) return nullptr;
  m->ulMessageClass = MC_DATA;
  auto* bytes = reinterpret_cast<uint8_t*>(m);
  if (p1 > 0) std::memcpy(bytes + m->ulPart1Offset, part1, p1);
  if (*part2Length > 0) std::memcpy(bytes + m->ulPart2Offset, part2, *part2Length);
  return m;
}

int bufferedSend(StatusBlock* st, const char* routine, uint64_t* service, uint64_t* session,
                 uint64_t length, const void* data, uint32_t putMode) {
  SRV* srv = nullptr;
  SES* ses = nullptr;
  if (!GetServPtr(st, service, &srv) || !GetSessPtr(st, srv, session, &ses)) {
    logStatus(routine, __LINE__, *st);
    return 0;
  }
  // An unbuffered session hands over each message at once, and only here does the put mode choose
  // between VCPut1 and VCPut.
  if (!buffered(srv, ses)) {
    uint64_t sent = 0;
    if (putMode == 0 || putMode == 2) return VCPut1(st, service, session, &length, data, &sent);
    return VCPut(st, service, session, &length, data, &sent);
  }
  VcBufferControl* b = sendBuffer(st, ses, length);
  if (b == nullptr) {
    ZUK_VM_LOG(routine, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, st->SpcRC, "%s",
               "No send buffer for a buffered session");
    return 0;
  }
  // A flush may fill the buffer to the last byte, while the plain path below needs one byte to
  // spare. With size 4096, 3000 held and a message of 1096, a flush sends one block of 4096; a
  // plain put sends the 3000 and then holds the 1096.
  if (putMode == ZUK_VM_PUT_FLUSH) {
    if (b->ulSendFill == 0) return sendDirect(st, service, session, length, data);
    if (b->ulSendFill + length <= b->ulSendSize) {
      append(b, data, length);
      return sendHeld(st, service, session, b);
    }
    // Held bytes are older and must go first. If they fail, the new message is neither sent nor
    // kept, so the order on the session holds and the caller gets 0.
    if (!sendHeld(st, service, session, b)) return 0;
    return sendDirect(st, service, session, length, data);
  }
  if (b->ulSendFill + length < b->ulSendSize) {
    append(b, data, length);
    // Success here means stored, not sent: the message waits for a flush or for a later one that
    // no longer fits.
    return 1;
  }
  if (b->ulSendFill > 0 && !sendHeld(st, service, session, b)) return 0;
  if (length < b->ulSendSize) {
    append(b, data, length);
    return 1;
  }
  // Reached only with an empty buffer and a message at least as long as the buffer, so sending it
  // directly overtakes nothing.
  return sendDirect(st, service, session, length, data);
}

}  // namespace zuk::vm

using namespace zuk::vm;

extern "C" {

ZUK_API int VMPut(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* part2Length,
                  const void* part2, uint64_t* part1Length, const void* part1, const char* target,
                  const char* secondName, int32_t requestCode, uint32_t putMode, uint32_t origin0,
                  uint32_t origin1, uint32_t origin2, uint32_t origin3) {
  enter(st);
  MSG1* m = dataMessage(st, part2Length, part2, part1Length, part1, target);
  if (m == nullptr) return 0;
  const uint32_t origin[4] = {origin0, origin1, origin2, origin3};
  // Null pointers put zeros in the route pair; the look-up of service and session is left to
  // bufferedSend.
  addressHeader(m, service != nullptr ? *service : 0, session != nullptr ? *session : 0, MC_DATA,
                origin, static_cast<uint32_t>(requestCode), target, secondName);
  m->ulPutMode = putMode;
  // Read before VMEncode, since afterwards the length word is in network form.
  const uint64_t total = m->ulTotalLength;
  VMEncode(st, m, VMK_MSG1);
  int rc = bufferedSend(st, "VMPut", service, session, total, m, putMode);
  // A scratch status for the release, so that st still shows how the send went.
  StatusBlock ig;
  VMFree(&ig, m);
  return rc;
}

ZUK_API int VMExtPut(StatusBlock* st, uint64_t* service, uint64_t* session, const char* target,
                     const char* secondName, uint32_t extendedType, uint32_t, const uint32_t* value,
                     const uint32_t* origin) {
  enter(st);
  if (target == nullptr) return refuse(st, 4);
  MSG1* m = VMAlloc(st, 0, 0);
  if (m == nullptr) return 0;
  StatusBlock ig;
  SRV* srv = nullptr;
  SES* ses = nullptr;
  // The message is already allocated at this point, so a refusal is only noted here and returned
  // after the block has been freed.
  int refusal = 0;
  if (service == nullptr || !GetServPtr(&ig, service, &srv)) {
    refusal = 2;
  } else if (session == nullptr || !GetSessPtr(&ig, srv, session, &ses)) {
    refusal = 3;
  } else if (ses->pExtWord == nullptr) {
    refusal = 6;
  }
  if (refusal != 0) {
    VMFree(&ig, m);
    return refuse(st, refusal);
  }
  // These types succeed without sending anything, but only after the service and session have
  // passed the checks above.
  if (extendedType == 1 || extendedType == 4 || extendedType == 16) {
    VMFree(&ig, m);
    return 1;
  }
  // Cleared before the send, so it stays zero even if the send fails.
  if (extendedType == 128) ses->pExtWord->ulThird = 0;
  uint32_t words[4] = {};
  if (origin != nullptr) {
    std::memcpy(words, origin, sizeof words);
  } else {
    // Without a caller's origin, the first 16 bytes of the current GTID fill the four origin
    // words.
    GTID g{};
    VHCurrentGTID(&ig, &g);
    std::memcpy(words, &g, sizeof words);
  }
  addressHeader(m, *service, *session, MC_CONTROL, words, extendedType, target, secondName);
  m->ulPutMode = 0;
  // Type 2 reuses the part 1 offset as a value field, and checkHeader skips its offset test for
  // this class and request.
  if (extendedType == 2) m->ulPart1Offset = value != nullptr ? *value : 0;
  VMEncode(st, m, VMK_MSG1);
  // Flushing also sends the messages held earlier on a buffered session, ahead of this one.
  int rc = bufferedSend(st, "VMExtPut", service, session, ZUK_MSG1_SIZE, m, ZUK_VM_PUT_FLUSH);
  VMFree(&ig, m);
  return rc;
}

// Passes the caller's bytes on as they are, with no VMEncode as in VMPut. The message remains the
// caller's to free.
ZUK_API int VMMsgPut(StatusBlock* st, uint64_t* service, uint64_t* session, uint64_t* length,
                     const void* message, uint16_t flush) {
  enter(st);
  if (length == nullptr) return refuse(st, 2);
  if (message == nullptr) return refuse(st, 3);
  return bufferedSend(st, "VMMsgPut", service, session, *length, message,
                      flush != 0 ? ZUK_VM_PUT_FLUSH : 1);
}

}  // extern "C"
