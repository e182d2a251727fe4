// The handler request header in host form, the sequence numbers of requests, the dialogue's
// timing and the progress byte of a handle.
#include "odbc/handler/handler_protocol.h"

#include "odbc/api/handler_lock_request.h"

#include <atomic>
#include <cstring>

namespace zuk::odbc {

// Packs a request into a header without parts and unpacks it again, so both sides agree on where
// each field lies. The same header comes back as the answer with only its code changed, which
// keeps the sequence number that matches it to its request. Sequence numbers and timing are shared
// by the whole process.
void FillRequest(MSG1* m, const RequestFields& f) {
  std::memset(m, 0, sizeof *m);
  m->ulTotalLength = ZUK_MSG1_SIZE;
  std::memcpy(m->cEyeCatcher, "MSG1", 4);
  m->ulOrigin[0] = static_cast<uint32_t>(f.sequence);
  m->ulOrigin[1] = static_cast<uint32_t>(f.sequence >> 32);
  m->ulOrigin[2] = f.lockValue;
  m->ulOrigin[3] = f.waitSlot < 0 ? 0u : static_cast<uint32_t>(f.waitSlot) + 1u;
  m->ulMessageClass = MC_DATA;
  m->ulPutMode = ZUK_MSG1_PUTMODE_ALLOC;
  m->ulRequest = static_cast<uint32_t>(f.code);
  m->ulPart1Offset = ZUK_MSG1_SIZE;
  m->ulPart2Offset = ZUK_MSG1_SIZE;
  m->ulVersion = ZUK_MSG1_VERSION;
  // Copied bytewise because offset 244 is not a multiple of 8, so a direct 64-bit access would be
  // misaligned.
  uint64_t address = reinterpret_cast<uintptr_t>(f.handle);
  std::memcpy(reinterpret_cast<char*>(m) + kHandleWordOffset, &address, sizeof address);
}

RequestFields ReadRequest(const MSG1& m) {
  RequestFields f;
  f.code = static_cast<int>(m.ulRequest);
  uint64_t address = 0;
  std::memcpy(&address, reinterpret_cast<const char*>(&m) + kHandleWordOffset, sizeof address);
  f.handle = reinterpret_cast<HandleHeader*>(static_cast<uintptr_t>(address));
  f.sequence = static_cast<uint64_t>(m.ulOrigin[1]) << 32 | m.ulOrigin[0];
  f.lockValue = m.ulOrigin[2];
  // Undoes the shift by one: slot 0 travels as 1 and comes back as 0, while a word of 0 gives
  // kNoWaitSlot.
  f.waitSlot = m.ulOrigin[3] == 0 ? kNoWaitSlot : static_cast<int>(m.ulOrigin[3] - 1);
  return f;
}

void SetRequestCode(MSG1* m, int code) { m->ulRequest = static_cast<uint32_t>(code); }

uint64_t NextSequence() {
  // Starting at 1 leaves 0 free to mean an unused wait word or no late answer. Relaxed order is
  // enough, as only uniqueness matters.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

uint32_t HandlerLockWaitMs() { return Timing().lockWaitMs; }

HandlerTiming& Timing() {
  static HandlerTiming timing;
  return timing;
}

void SetProgress(HandleHeader* h, uint8_t value) {
  std::atomic_ref<uint8_t>(h->progress).store(value, std::memory_order_relaxed);
}

void AddProgress(HandleHeader* h, uint8_t bits) {
  std::atomic_ref<uint8_t>(h->progress).fetch_or(bits, std::memory_order_relaxed);
}

}  // namespace zuk::odbc
