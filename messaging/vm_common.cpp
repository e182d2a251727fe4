// What every routine of the message API shares: its log lines, the check of a received header
// against itself and against the bytes received, the configured largest message, which
// transports deliver whole messages, which sessions are buffered, and follow-up waits.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "messaging/vm_internal.h"
#include "zuk_log.h"

namespace zuk::vm {
namespace {

// The ceiling that checkHeader compares a decoded total with. It is a lone number that guards no
// other data, so relaxed ordering is enough, and a change counts from the next check on.
std::atomic<uint64_t> g_maxMessage{ZUK_VM_MAX_MESSAGE_DEFAULT};

void putLine(const char* routine, uint32_t line, StatusBlock* st, const char* text) {
  StatusBlock ig;
  GTID g{};
  VHCurrentGTID(&ig, &g);
  VHPutLog(routine, kMember, line, st, &g, &hInitPH, &hLogPH, 4096u, "%s", text);
}

}  // namespace

void logLine(const char* routine, uint32_t line, uint16_t rc, uint16_t flags, uint32_t spcRC,
             const char* format, ...) {
  // The gate comes before the formatting, so a suppressed line costs no vsnprintf. Text beyond 511
  // characters is cut.
  if (!ZukLogGate(rc, flags)) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  StatusBlock st;
  ZukStatusSet(&st, rc, flags, spcRC, 0, 0);
  putLine(routine, line, &st, text);
}

void logStatus(const char* routine, uint32_t line, const StatusBlock& st) {
  if (st.usGenRC < ZUK_RC_ERROR || !ZukLogGate(st.usGenRC, st.usFlags)) return;
  // The log call takes a status it may write to, so it gets a copy and the caller's status stays
  // as it was.
  StatusBlock copy = st;
  putLine(routine, line, &copy, "");
}

void logDump(const char* routine, uint32_t line, const void* data, uint64_t length) {
  StatusBlock st;
  ZukStatusSet(&st, 2, 0x2001, 0, 0, 0);
  if (!ZukLogGate(st.usGenRC, st.usFlags) || data == nullptr) return;
  StatusBlock ig;
  GTID g{};
  VHCurrentGTID(&ig, &g);
  VHPutBinLog(routine, kMember, line, &st, &g, &hInitPH, &hLogPH,
              static_cast<uint32_t>(std::min<uint64_t>(length, 256)), data, 1);
}

uint64_t maxMessage() {
  return g_maxMessage.load(std::memory_order_relaxed);
}

// Reads the header words before it looks at held, so the caller must already have a whole header
// at m, in host form.
int checkHeader(StatusBlock* st, const void* m, uint64_t held) {
  const uint64_t total = word(m, offsetof(MSG1, ulTotalLength));
  const uint64_t part1 = word(m, offsetof(MSG1, ulPart1Length));
  const uint64_t part2 = word(m, offsetof(MSG1, ulPart2Length));
  const uint64_t offset1 = word(m, offsetof(MSG1, ulPart1Offset));
  const uint64_t offset2 = word(m, offsetof(MSG1, ulPart2Offset));
  // An extended message of type 2 carries a caller's value in the part 1 offset word.
  const bool valueInOffset1 = word(m, offsetof(MSG1, ulMessageClass)) == MC_CONTROL &&
                              word(m, offsetof(MSG1, ulRequest)) == 2;
  // The status data name the failing word by its offset in the header, then give its value.
  auto bad = [&](size_t at, uint64_t v) {
    return fail(st, ZUK_RC_SEVERE, ZUK_VM_BAD_LENGTHS, at, v);
  };
  // The sum is 64 bits wide. With part lengths 0xFFFFFFFF and 1, a 32-bit sum would wrap round to
  // the bare header size and match a total of just that.
  if (total < ZUK_MSG1_SIZE || total != ZUK_MSG1_SIZE + part1 + part2)
    return bad(offsetof(MSG1, ulTotalLength), total);
  if (!valueInOffset1 && offset1 != ZUK_MSG1_SIZE)
    return bad(offsetof(MSG1, ulPart1Offset), offset1);
  if (offset2 != ZUK_MSG1_SIZE + part1) return bad(offsetof(MSG1, ulPart2Offset), offset2);
  if (total > maxMessage()) return fail(st, ZUK_RC_SEVERE, ZUK_VM_TOO_LONG, total, maxMessage());
  // Comes last, so a total above the configured maximum is reported as too long even when few
  // bytes are held. Surplus held bytes are accepted.
  if (total > held) return bad(offsetof(MSG1, ulTotalLength), total);
  return 1;
}

const MessageForm kMsg1Form{
    offsetof(MSG1, ulTotalLength),
    [](StatusBlock* st, void* m, uint64_t held) { return VMDecodeLen(st, m, held, VMK_MSG1); },
    checkHeader};

bool wholeMessages(const SRV* srv) {
  switch (srv->ulProtocol) {
    case VC_PROTO_LOCAL:
    case VC_PROTO_OVK:
    case VC_PROTO_XM1:
    case VC_PROTO_BWT:
    case VC_PROTO_XM64:
      return true;
    // A protocol not listed above is treated as a stream, so VMGet passes it to streamGet for
    // reassembly.
    default:
      return false;
  }
}

bool buffered(const SRV* srv, const SES* ses) {
  return ((srv->ulOptions | ses->ulOptions) & ZUK_VCOPT_BUFFERED) != 0;
}

uint32_t followUpWait(const uint32_t* waitMs) {
  // Without a caller's wait the default applies; a shorter wait than the least, zero included, is
  // raised to it.
  if (waitMs == nullptr) return ZUK_VM_FOLLOW_UP_DEFAULT;
  return std::max<uint32_t>(*waitMs, ZUK_VM_FOLLOW_UP_LEAST);
}

}  // namespace zuk::vm

extern "C" {

// Returns the previous limit, so a caller can put it back later; 0 restores the default. The
// exchange is one atomic step, so each of two concurrent callers gets the value it really
// replaced.
ZUK_API uint64_t VMSetMaxMessage(uint64_t bytes) {
  uint64_t next = bytes == 0 ? ZUK_VM_MAX_MESSAGE_DEFAULT : bytes;
  return zuk::vm::g_maxMessage.exchange(next, std::memory_order_relaxed);
}

}  // extern "C"
