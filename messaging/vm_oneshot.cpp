// The one-shot exchanges of the message API with a service named by its address: VMNotify
// sends one message, VMTransact sends a request and waits for its reply. Each registers a
// client-only service of its own under the target address, opens one session, and closes and
// deregisters again whatever happened, with a scratch status so the caller sees the first
// failure.
#include <algorithm>
#include <cstring>

#include "messaging/vm_internal.h"
#include "zuk_log.h"
#include "zuk_xlate.h"

namespace zuk::vm {
namespace {

constexpr uint64_t kNotifyOptions = ZUK_VCOPT_ONESHOT | ZUK_VCOPT_CLIENT;  // 17

// A service and one session to the target, for the length of one exchange.
class OneShot {
 public:
  ~OneShot() {
    StatusBlock ig;
    if (opened_) VCClose(&ig, &service_, &session_);
    if (service_ != 0) VCDeReg(&ig, &service_);
  }
  bool open(StatusBlock* st, const char* target, uint64_t options, uint64_t size) {
    uint64_t sessions = 1;
    if (!VCReg(st, &service_, target, &options, &sessions, "CTABLE")) return false;
    uint64_t openOptions = 0;
    opened_ = VCOpen(st, &service_, &session_, target, &size, &openOptions) != 0;
    return opened_;
  }
  uint64_t* service() { return &service_; }
  uint64_t* session() { return &session_; }

 private:
  uint64_t service_ = 0;
  uint64_t session_ = 0;
  bool opened_ = false;
};

uint8_t* part2Of(MSG1* m) {
  return reinterpret_cast<uint8_t*>(m) + m->ulPart2Offset;
}

int sendWhole(StatusBlock* st, OneShot& c, MSG1* m, uint64_t* sent) {
  uint64_t total = m->ulTotalLength;
  VMEncode(st, m, VMK_MSG1);
  return VCPut(st, c.service(), c.session(), &total, m, sent);
}

void trace(const char* text, long a, long b) {
  if (usTraceLevel < 4)
    ZUK_VM_LOG("VMTransact", ZUK_RC_INFO, ZUK_FLAGS_CLEARED, 0x6000, text, a, b);
}

// The reply into the message of capacity bytes (its header is in network form by now): a
// larger one that a message transport keeps waiting replaces the message and is taken then.
int receiveReply(StatusBlock* st, OneShot& c, MSG1** m, uint64_t capacity, uint64_t* kind,
                 const uint32_t* waitMs, uint64_t receiveWord) {
  uint64_t length = 0;
  int rc = VMGet(st, c.service(), c.session(), &capacity, m, &length, kind, waitMs, receiveWord);
  if (rc == 0 && *kind == ZUK_EV_DATA && st->usGenRC == 0 && length > capacity) {
    if (!replaceBuffer(st, m, 0, length)) return 0;
    capacity = length;
    rc = VMGet(st, c.service(), c.session(), &capacity, m, &length, kind, waitMs, receiveWord);
  }
  return rc;
}

}  // namespace
}  // namespace zuk::vm

using namespace zuk::vm;

extern "C" {

ZUK_API int VMNotify(StatusBlock* st, uint64_t* part2Length, const void* part2,
                     uint64_t* part1Length, const void* part1, const char* target,
                     const char* secondName, int32_t requestCode, uint32_t origin0,
                     uint32_t origin1, uint32_t origin2, uint32_t origin3) {
  enter(st);
  MSG1* m = dataMessage(st, part2Length, part2, part1Length, part1, target);
  if (m == nullptr) return 0;
  int rc = 0;
  {
    OneShot c;
    if (c.open(st, target, kNotifyOptions, m->ulTotalLength)) {
      const uint32_t origin[4] = {origin0, origin1, origin2, origin3};
      addressHeader(m, *c.service(), *c.session(), MC_DATA, origin,
                    static_cast<uint32_t>(requestCode), target, secondName);
      if (requestCode != -1) A1xHtoN(part2Of(m), part2Of(m), m->ulPart2Length);
      uint64_t sent = 0;
      rc = sendWhole(st, c, m, &sent);
    }
  }
  StatusBlock ig;
  VMFree(&ig, m);
  return rc;
}

ZUK_API int VMTransact(StatusBlock* st, uint64_t* length, void* buffer, const char* target,
                       uint32_t origin0, uint32_t origin1, uint32_t origin2, uint32_t origin3,
                       const uint32_t* waitMs, uint64_t receiveWord) {
  enter(st);
  if (length == nullptr) return refuse(st, 2);
  if (buffer == nullptr) return refuse(st, 3);
  if (target == nullptr) return refuse(st, 4);
  MSG1* m = VMAlloc(st, 0, *length);
  if (m == nullptr) return 0;
  int rc = 0;
  {
    OneShot c;
    if (c.open(st, target, ZUK_VCOPT_CLIENT, m->ulTotalLength)) {
      const uint32_t origin[4] = {origin0, origin1, origin2, origin3};
      addressHeader(m, *c.service(), *c.session(), MC_DATA, origin, 0, target, nullptr);
      std::memcpy(part2Of(m), buffer, *length);
      A1xHtoN(part2Of(m), part2Of(m), m->ulPart2Length);
      uint64_t sent = 0;
      rc = sendWhole(st, c, m, &sent);
      trace("\nVMTransact Put Returned %ld %ld", rc, static_cast<long>(sent));
      if (rc) {
        uint64_t kind = 0;
        rc = receiveReply(st, c, &m, ZUK_MSG1_SIZE + *length, &kind, waitMs, receiveWord);
        trace("\nVMGet Returned %ld %x", rc, static_cast<long>(kind));
        if (rc && kind == ZUK_EV_DATA) {
          const uint32_t p2 = m->ulPart2Length;
          A1xNtoH(part2Of(m), part2Of(m), p2);
          std::memset(buffer, 0, *length);
          std::memcpy(buffer, part2Of(m), std::min<uint64_t>(p2, *length));
        } else if (rc) {
          st->ulData[1] = static_cast<uint32_t>(kind);
          rc = 0;
          if (st->usGenRC >= ZUK_RC_WARNING)
            ZUK_VM_LOG("VMTransact", st->usGenRC, st->usFlags, st->SpcRC,
                       "VMTransact got no reply, event %d", static_cast<int>(kind));
        } else if (st->usGenRC >= ZUK_RC_WARNING) {
          ZUK_VM_LOG("VMTransact", st->usGenRC, st->usFlags, st->SpcRC,
                     "VMTransact receive failed, event %d", static_cast<int>(kind));
        }
      }
    }
  }
  StatusBlock ig;
  VMFree(&ig, m);
  return rc;
}

}  // extern "C"
