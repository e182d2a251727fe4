// The steps every payload sender takes, the process's payload context and the generic sender
// of a message without fields.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "cdc/senders/sender.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace zuk::cdc::senders {

namespace {

// The payload context is created once per anchor under this lock; the allocator it keeps
// reports into a status block of its own, never into a caller's (a stack object that is
// gone when the context allocates again).
std::mutex g_contextLock;
StatusBlock g_contextStatus;
// Number of payload allocations still to fail, shared by the whole process. At 0 the allocator
// goes straight to the pool.
std::atomic<uint32_t> g_failAllocations{0};

bool TakeFailure() {
  // Takes one pending failure. A lost exchange reloads n and tries again, so concurrent callers
  // never use the same failure twice and the counter never wraps below 0. With 2 pending, the
  // exchange stores 1 and n stays 2, giving true; with 0 the loop is skipped and the result is
  // false.
  uint32_t n = g_failAllocations.load();
  while (n > 0 && !g_failAllocations.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

void* PayloadAllocate(uint64_t size, StatusBlock* st, void* pool) {
  if (TakeFailure()) {
    // A forced failure sets an error status and returns null without touching the pool. The size
    // is cut to 32 bits for the status only.
    ZukStatusSet(st, ZUK_RC_ERROR, 0x0008, 0x005E0001, static_cast<uint32_t>(size), 0);
    return nullptr;
  }
  return ASPoolAlloc(st, static_cast<PoolHeader*>(pool), size);
}

int PayloadFree(StatusBlock* st, void* pool, void* block) {
  return ASPoolFree(st, static_cast<PoolHeader*>(pool), block);
}

}  // namespace

DPContext* PayloadContext(StatusBlock* st, CdcAnchor* a) {
  // Fast path without the lock. The acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the context behind it fully set up.
  DPContext* c = __atomic_load_n(&a->payloadContext, __ATOMIC_ACQUIRE);
  if (c != nullptr) return c;
  std::lock_guard<std::mutex> g(g_contextLock);
  // Another thread may have made the context while this one waited for the lock; without this
  // second look it would be created twice.
  c = __atomic_load_n(&a->payloadContext, __ATOMIC_ACQUIRE);
  if (c != nullptr) return c;
  // The allocator table lives in the anchor, not on the stack, because the context keeps using it
  // after this call. It must be filled before the context is initialised with it.
  a->payloadAllocator.allocate = PayloadAllocate;
  a->payloadAllocator.status = &g_contextStatus;
  a->payloadAllocator.pool = a->pool;
  DPContext* made = nullptr;
  if (dpInitWithAllocator(&made, &a->payloadAllocator, PayloadFree) != DP_RC_OK || made == nullptr) {
    // Nothing is published on failure, so the next sender tries the creation again.
    ZukStatusSet(st, ZUK_RC_ERROR, kEventFlags, kSpcPayload, 0, 0);
    return nullptr;
  }
  __atomic_store_n(&a->payloadContext, made, __ATOMIC_RELEASE);
  return made;
}

void* PoolBlock(StatusBlock* st, CdcAnchor* a, uint64_t size) {
  return ASPoolAlloc(st, a->pool, size);
}

void PoolRelease(CdcAnchor* a, void* block) {
  // The release reports into a throwaway status, so cleaning up cannot overwrite the error the
  // caller is about to see. A null block is ignored.
  StatusBlock ig;
  if (block != nullptr) ASPoolFree(&ig, a->pool, block);
}

// The cast to unsigned keeps bytes from 0x80 up significant where char is signed. "AB CD" with max
// 5 gives 2, and a null text gives 0. No terminator is needed if max bytes are readable.
uint32_t Significant(const char* text, uint32_t max) {
  uint32_t n = 0;
  if (text == nullptr) return 0;
  while (n < max && static_cast<uint8_t>(text[n]) > 0x20) ++n;
  return n;
}

// A null bytesSent is replaced by the object's own ignored_ word, so later steps write through
// bytes_ without a test. A Sender must therefore not be copied or moved: the copy's pointer would
// still lead into the first object.
Sender::Sender(StatusBlock* st, TSK* task, const char* name, uint32_t* bytesSent)
    : st_(st), task_(task), name_(name), bytes_(bytesSent != nullptr ? bytesSent : &ignored_) {
  // Only what is read before a message is started is set: the rest is the message's.
  record_.buffer = nullptr;
  record_.used = 0;
  record_.fieldsSet = 0;
}

void Sender::StatusEvent(const char* tag) {
  // A zero severity raises nothing, which lets callers use this after successful steps as well. A
  // tag given here takes precedence over the one from SetTag.
  if (st_->usGenRC != 0 && Gate(task_, st_->usGenRC)) {
    st_->usFlags = kEventFlags;
    VHSysEvent(st_, task_, name_, kSenderMember, __LINE__, tag != nullptr ? tag : tag_, nullptr,
               nullptr);
  }
}

void Sender::PayloadFailure(int code) {
  // The status is the same for every payload failure; the code itself appears only in the event
  // text. The severity stays in the caller's status, so Finish sees it too.
  ZukStatusSet(st_, ZUK_RC_ERROR, kEventFlags, kSpcPayload, 0, 0);
  if (Gate(task_, ZUK_RC_ERROR))
    VHSysEvent(st_, task_, name_, kSenderMember, __LINE__, nullptr, nullptr, "DP API failed: %i", code);
}

bool Sender::Start() {
  // Until an anchor with a pool is found, the caller's bytes-sent word is left untouched.
  anchor_ = VNGetAnchor(st_, task_);
  if (anchor_ == nullptr) {
    StatusEvent();
    return false;
  }
  if (anchor_->pool == nullptr) return false;
  *bytes_ = 0;
  if (Gate(task_, 1)) {
    // The entry trace uses its own status block, so it does not disturb what the caller's status
    // holds.
    StatusBlock t;
    ZukStatusSet(&t, 1, kEventFlags, 0xFFFFFFFCu, 0, 0);
    VHSysEvent(&t, task_, name_, kSenderMember, __LINE__, nullptr, nullptr, "Entry");
  }
  // A severity left in the status although the anchor was found gets its event here, and the run
  // goes on.
  StatusEvent();
  return true;
}

bool Sender::Session(uint32_t sessionSlot) {
  session_ = VNGetSessCBBySlot(st_, task_, sessionSlot);
  if (session_ == nullptr) StatusEvent();
  return session_ != nullptr;
}

bool Sender::SessionLink(uint32_t sessionSlot) {
  // The link slot is read from the session just found, so the session lookup has to come first and
  // succeed.
  return Session(sessionSlot) && Link(session_->linkSlot);
}

bool Sender::Link(uint32_t linkSlot) {
  link_ = VNGetLinkCBBySlot(st_, task_, linkSlot);
  if (link_ == nullptr) StatusEvent();
  return link_ != nullptr;
}

bool Sender::Conversation(uint32_t convSlot) {
  conv_ = VNGetConvCBBySlot(st_, task_, convSlot);
  if (conv_ == nullptr) StatusEvent();
  return conv_ != nullptr;
}

bool Sender::Message(uint32_t messageId) {
  // Needs a successful Link before it, as the buffer belongs to that link's direction 1.
  CdcLinkDirection& d = link_->direction[1];
  if (!EnsureFrameBuffer(st_, anchor_, &d, kFrameRoom, kFrameAlloc)) {
    StatusEvent();
    quiet_ = true;  // no exit trace after a failed frame buffer
    return false;
  }
  DPContext* context = PayloadContext(st_, anchor_);
  if (context == nullptr) {
    if (Gate(task_, ZUK_RC_ERROR))
      VHSysEvent(st_, task_, name_, kSenderMember, __LINE__, nullptr, nullptr, nullptr);
    return false;
  }
  // The buffer pointer is taken only after EnsureFrameBuffer, which may have changed it. The
  // message gets the room behind the header: with 26 header bytes, a buffer of 66048 leaves 66022.
  frame_ = d.frameBuffer;
  const int rc = dpNewMessage(context, &record_, messageId, frame_ + kFrameHeader,
                              static_cast<int32_t>(d.frameBufferLength - kFrameHeader));
  if (rc != DP_RC_OK) {
    PayloadFailure(rc);
    return false;
  }
  started_ = true;
  return true;
}

bool Sender::Field(uint32_t fieldId, const void* value, int32_t length) {
  const int rc = dpSetField(&record_, fieldId, value, length);
  if (rc != DP_RC_OK) PayloadFailure(rc);
  return rc == DP_RC_OK;
}

bool Sender::Text(uint32_t fieldId, const char* text, size_t room) {
  // The length leaves out the terminator and stops at room: "ABC" gives 3, null gives 0.
  return Field(fieldId, text, static_cast<int32_t>(TextLength(text, room)));
}

bool Sender::AddArray(uint32_t fieldId, DPArrayRecord* array) {
  const int rc = dpAddArrayField(&record_, fieldId, array);
  if (rc != DP_RC_OK) PayloadFailure(rc);
  return rc == DP_RC_OK;
}

bool Sender::TextArray(uint32_t fieldId, const char* const* texts, uint32_t count,
                       int32_t largest) {
  auto array = std::make_unique<DPArrayRecord>();
  int rc = dpNewArrayField(array.get(), fieldId, count, largest, &record_);
  // The first failing element ends the loop, and its code is the one reported below. The array
  // joins the message only when every element was set.
  for (uint32_t i = 0; rc == DP_RC_OK && i < count; ++i) {
    // A slot without a text is an empty element.
    const char* t = texts[i] != nullptr ? texts[i] : "";
    rc = dpSetArrayElement(array.get(), i, t, static_cast<int32_t>(std::strlen(t)), DP_MODE_CONVERT);
  }
  if (rc != DP_RC_OK) {
    PayloadFailure(rc);
    return false;
  }
  return AddArray(fieldId, array.get());
}

int Sender::Send(uint16_t code, uint32_t callerValue) {
  int32_t total = 0;
  const int rc = dpEndMessage(&record_, &total);
  if (rc != DP_RC_OK) {
    PayloadFailure(rc);
    return 0;
  }
  // The length is kept before the send, so it is available even if the send fails. The send gets
  // the payload address, with the frame header's room directly in front of it.
  length_ = total;
  return VNV5Send(st_, task_, code, conv_, link_, frame_ + kFrameHeader,
                  static_cast<uint32_t>(total), record_.messageId, callerValue, bytes_);
}

int Sender::Finish(int rc) {
  // After a failed frame buffer the event has already been raised, so neither a second event nor
  // an exit trace follows.
  if (quiet_) return rc;
  StatusEvent();
  if (Gate(task_, 1)) {
    StatusBlock t;
    ZukStatusSet(&t, 1, kEventFlags, 0xFFFFFFFDu, 0, 0);
    VHSysEvent(&t, task_, name_, kSenderMember, __LINE__, nullptr, nullptr, "Exit");
  }
  return rc;
}

Utf8Names::~Utf8Names() {
  // Runs after a partly failed Make too: a null block or converter is skipped. The Sender must
  // outlive this object, since its anchor and task are used here.
  PoolRelease(s_.anchor(), block_);
  if (converter_ != nullptr) {
    StatusBlock ig;
    CnvTerm(&ig, s_.task(), &converter_, level_);
  }
}

bool Utf8Names::Convert(const char* name, char* out, const char* tag) {
  // The name and what follows it in its 21-byte buffer are handed over; the buffer is
  // zero-filled behind the name, so no byte past it is read.
  char source[kNameRoom + 1] = {};
  std::memcpy(source, name, TextLength(name, kNameRoom));
  // The block is reused for both names, so it is cleared first; otherwise the end of a longer
  // earlier name could follow a shorter one.
  std::memset(block_, 0, kConvertBlock);
  uint64_t produced = 0;
  if (!CnvConvert(s_.status(), s_.task(), &converter_, source, kNameRoom, block_, kConvertBlock,
                  &produced, level_)) {
    s_.StatusEvent(tag);
    return false;
  }
  // The text's length is found by its first zero byte, not from produced. At most 21 bytes are
  // copied into the 22-byte zeroed member, so the last zero remains.
  std::memcpy(out, block_, strnlen(reinterpret_cast<const char*>(block_), kNameRoom));
  return true;
}

// Call this once per object: a second call would overwrite the converter and block that the
// destructor releases.
bool Utf8Names::Make(const char* tag) {
  char page[22] = {};
  VNCcsidCodePageName(page, 37);
  const char* converterName = nullptr;
  VNCcsidConverterName(37, &converterName);
  const TSK* task = s_.task();
  level_ = task != nullptr && task->serviceDef != nullptr ? task->serviceDef->traceLevel : 0;
  const uint32_t from = ZukCdcControllerWord(s_.anchor()->controllerParameters,
                                             ZUK_CONTROLLER_LOCAL_CODEPAGE);
  if (!CnvInit(s_.status(), s_.task(), &converter_, from, 1208, level_)) {
    // Cleared so that the destructor does not terminate a converter that was never opened.
    converter_ = nullptr;
    s_.StatusEvent(tag);
    return false;
  }
  block_ = static_cast<uint8_t*>(PoolBlock(s_.status(), s_.anchor(), kConvertBlock));
  if (block_ == nullptr) {
    s_.StatusEvent(tag);
    return false;
  }
  if (!Convert(page, pageText, tag)) return false;
  // Without a converter name the text stays empty, and the result is still true.
  if (converterName != nullptr && !Convert(converterName, converterText, tag)) return false;
  return true;
}

}  // namespace zuk::cdc::senders

using namespace zuk::cdc::senders;

extern "C" {

// Replaces the pending count instead of adding to it: after 2, the next two allocations fail and
// the third reaches the pool. Storing 0 ends the forcing.
void CdcFailPayloadAllocations(uint32_t n) { g_failAllocations.store(n); }

ZUK_API int VNSend_Simple_GWD_Msg(StatusBlock* status, TSK* task, uint32_t linkSlot,
                                  uint32_t convSlot, uint32_t messageId, uint32_t callerValue,
                                  uint16_t channel, uint32_t* bytesSent) {
  Sender s(status, task, __func__, bytesSent);
  if (!s.Start()) return 0;
  // No session is involved; the caller names the link directly. Channel 1 becomes send code 2 and
  // every other value code 4.
  if (!s.Conversation(convSlot) || !s.Link(linkSlot)) return 0;
  if (!s.Message(messageId)) return s.Finish(0);
  return s.Finish(s.Send(channel == 1 ? 2 : 4, callerValue));
}

}  // extern "C"
