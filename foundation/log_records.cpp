// The outgoing log record: a class-64 message whose part 2 is a LOGM record (the 252-byte
// header, then the data), zeroed before it is filled, and the cap on binary and event data
// that keeps one record within the log task's buffer.
#include <sched.h>

#include <cstring>

#include "foundation/log_internal.h"
#include "zuk_cvt.h"
#include "zuk_msgapi.h"
#include "zuk_time.h"

namespace zuk {
namespace {

constexpr char kTimeText[] = "use tSysClock";  // the receiver formats the clock itself
constexpr char kSendOptsEye[8] = {'S', 'E', 'N', 'D', 'O', 'P', 'T', 'S'};

}  // namespace

void CopyField(char* field, size_t size, const char* text) {
  if (text == nullptr) return;
  std::memcpy(field, text, strnlen(text, size));
}

// Log calls reading the "LOG " block of slot 5 at this moment: the log task frees the block
// only once the slot is empty and none of them is left (ZukRetireLogBlock).
uint64_t g_logBlockReaders = 0;

uint64_t LogDataCap(uint16_t flags) {
  if (CTABLE == nullptr) return ZUK_LOG_DATA_CAP_NO_TASK;
  __atomic_fetch_add(&g_logBlockReaders, 1, __ATOMIC_SEQ_CST);
  const auto* block = reinterpret_cast<const uint8_t*>(
      __atomic_load_n(&CTABLE->slot[CVT_SLOT_LOG_BUFFER], __ATOMIC_SEQ_CST));
  uint64_t bufferSize = 0;
  if (block != nullptr) {
    bufferSize = __atomic_load_n(
        reinterpret_cast<const uint64_t*>(block + ZUK_LOG_BLOCK_BUFFER_SIZE), __ATOMIC_RELAXED);
  }
  __atomic_fetch_sub(&g_logBlockReaders, 1, __ATOMIC_RELEASE);
  if (block == nullptr) return ZUK_LOG_DATA_CAP_NO_TASK;
  return (flags & 0xC000u) == 0xC000u ? bufferSize / 2 : bufferSize / 64;
}

OutRecord::~OutRecord() {
  if (message_ != nullptr) {
    StatusBlock ig;
    VMFree(&ig, message_);
  }
}

bool OutRecord::Allocate(uint64_t recordSize) {
  StatusBlock st;
  message_ = VMAlloc(&st, 0, recordSize);
  if (message_ == nullptr) return false;
  message_->ulMessageClass = MC_DATA;
  record_ = reinterpret_cast<LOGM*>(reinterpret_cast<uint8_t*>(message_) + message_->ulPart2Offset);
  size_ = recordSize;
  std::memset(record_, 0, recordSize);
  return true;
}

void OutRecord::Fill(const StatusBlock& status, const GTID& gtid, const char* function,
                     const char* file, uint32_t line) {
  LOGM* h = record_;
  h->node = gtid.node;
  h->task = gtid.task;
  h->usGenRC = status.usGenRC;
  h->usFlags = status.usFlags;
  h->SpcRC = status.SpcRC;
  h->ulData[0] = status.ulData[0];
  h->ulData[1] = status.ulData[1];
  h->line = line;
  CopyField(h->file, sizeof h->file, file);
  CopyField(h->function, sizeof h->function, function);
  CopyField(h->timeText, sizeof h->timeText, kTimeText);
  uint8_t clock[8] = {};
  VHGSTime(clock);
  std::memcpy(h->clock, clock, sizeof clock);
}

void OutRecord::SetEvent(const char* eye, const char* eventId, const void* sendOpts,
                         uint32_t parmCount) {
  LOGM* h = record_;
  std::memcpy(h->eye, eye, sizeof h->eye);
  CopyField(h->eventId, sizeof h->eventId, eventId);
  const auto* opts = static_cast<const SENDOPTS*>(sendOpts);
  if (opts != nullptr && std::memcmp(opts->eye, kSendOptsEye, sizeof kSendOptsEye) == 0) {
    if (opts->option1 != nullptr) h->sendOption1 = *opts->option1;
    if (opts->option2 != nullptr) h->sendOption2 = *opts->option2;
  }
  h->parmCount = parmCount;
}

SendResult OutRecord::Send(uint64_t* service, uint64_t* session) {
  const uint64_t total = message_->ulTotalLength;
  StatusBlock st;
  if (!VMEncode(&st, message_, VMK_MSG1)) return SendResult::kEncodeFailed;
  return PutOnLogConnection(message_, total, service, session) ? SendResult::kDelivered
                                                               : SendResult::kNotDelivered;
}

}  // namespace zuk

extern "C" ZUK_API void ZukRetireLogBlock(uint64_t* slot) {
  if (slot == nullptr) return;
  __atomic_store_n(slot, 0, __ATOMIC_SEQ_CST);
  // A reader that saw the old block counted itself before it looked: wait for it to leave.
  while (__atomic_load_n(&zuk::g_logBlockReaders, __ATOMIC_SEQ_CST) != 0) sched_yield();
}
