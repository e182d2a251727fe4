// Growable byte buffers: appends of bytes, texts and formatted texts at the next position,
// growth in whole growth units (the storage is reallocated and the used bytes copied), and
// offsets that survive the reallocation. Failures leave the buffer as it was and are logged
// through the gate of the caller's service definition.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "messaging/wire_bytes.h"
#include "zuk_buffer.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace {

// Keeps a control block (BCTL) over one contiguous storage block, in which next marks the end of
// the used bytes and freeBytes counts what follows. Each entry point builds a Call, which clears
// the status, and all but the creating one then check the block with isBuffer before touching it.
// Appends go through makeRoom, write at next and finish with advance, which returns the offset
// where the data began. Growth replaces the storage, so pointers handed out earlier die with it
// while offsets stay good. A caller can also write in place, either by reserving at once or by
// ensuring space first and consuming it afterwards.
constexpr const char* kMember = "aaacbuff";
constexpr uint64_t kMaxSize = 0xFFFFFFFEull;  // every offset must stay a 32-bit result
constexpr uint32_t kBinaryData = 1;

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFu); }
uint32_t low32(const void* p) { return low32(reinterpret_cast<uintptr_t>(p)); }

// The gate of the failure lines: the trace level of the caller's service definition (or the
// process's trace level for a task without one) and the trace filter.
bool gateOpen(const TSK* task, uint16_t severity, uint16_t flags) {
  if (task != nullptr && task->serviceDef != nullptr) {
    // The level is a lower bound on severity: with a trace level of 8, severity 8 passes and
    // severity 4 is dropped. The flags must share a bit with the filter as well.
    return task->serviceDef->traceLevel <= severity && (flags & usTraceFilter) != 0;
  }
  return ZukLogGate(severity, flags);
}

// Expects a status that is already filled in, because the gate reads its severity and flags. A
// binary line carries the control block itself, not the storage it points to.
void logLine(StatusBlock* st, const TSK* task, const char* function, uint32_t line,
             const BCTL* binary) {
  if (!gateOpen(task, st->usGenRC, st->usFlags)) return;
  GTID g{};
  if (task != nullptr && task->gtid.node != 0) {
    g = task->gtid;
  } else {
    // A separate status keeps this look-up from overwriting the failure that is about to be
    // logged.
    StatusBlock ig;
    VHCurrentGTID(&ig, &g);
  }
  if (binary != nullptr) {
    VHPutBinLog(function, kMember, line, st, &g, &hInitPH, &hLogPH, sizeof(BCTL), binary,
                kBinaryData);
  } else {
    VHPutLog(function, kMember, line, st, &g, &hInitPH, &hLogPH, 0, "");
  }
}

// One call: its status (cleared on entry), the task element and the function's name.
class Call {
 public:
  // A null status is replaced by the member block, so the rest of the code can write to st_
  // without testing it.
  Call(StatusBlock* st, TSK* task, const char* function)
      : st_(st != nullptr ? st : &local_), task_(task), function_(function) {
    ZukStatusClear(st_);
  }
  // st_ may point at this object's own local_; a copy would keep pointing into the original.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void fail(uint32_t spcRC, uint32_t d0, uint32_t d1, uint32_t line,
            const BCTL* binary = nullptr) {
    // The status has to be set before logging, since logLine takes its gate values and its content
    // from it.
    ZukStatusSet(st_, ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, spcRC, d0, d1);
    logLine(st_, task_, function_, line, binary);
  }
  // A warning that is only logged: the caller's status stays clear.
  void warn(uint32_t spcRC, uint32_t d0, uint32_t d1, uint32_t line) {
    StatusBlock w;
    ZukStatusSet(&w, ZUK_RC_WARNING, ZUK_FLAGS_CLEARED, spcRC, d0, d1);
    logLine(&w, task_, function_, line, nullptr);
  }
  StatusBlock* status() const { return st_; }

 private:
  StatusBlock local_;
  StatusBlock* st_;
  TSK* task_;
  const char* function_;
};

uint64_t used(const BCTL* b) { return static_cast<uint64_t>(b->next - b->start); }

// The invariant that the arithmetic elsewhere relies on: without storage all values are zero,
// otherwise used plus free equals size, as in size 1024, used 24, free 1000. The order of the
// tests matters, because next below start would wrap to a huge used length, and used above size
// would wrap the subtraction.
bool consistent(const BCTL* b) {
  if (b->start == nullptr) return b->next == nullptr && b->size == 0 && b->freeBytes == 0;
  return b->next >= b->start && used(b) <= b->size && b->freeBytes == b->size - used(b);
}

// Tests one eye-catcher byte plus the invariant. A destroyed block is all zeros and therefore
// fails here, which makes a second destroy an error instead of a double release.
bool isBuffer(Call& c, const BCTL* b, uint32_t line) {
  if (b != nullptr && b->eye[0] == 'B' && consistent(b)) return true;
  uint32_t first = 0;
  // Loaded big-endian so that the four bytes appear in the log value in their memory order.
  if (b != nullptr) first = zuk::wire::loadBE32(reinterpret_cast<const uint8_t*>(b));
  c.fail(BUF_RC_NOT_BCTL, low32(b), first, line);
  return false;
}

// The context decides which allocator is used, and release decides the same way, so storage goes
// back to where it came from. The context must therefore not change while the buffer holds
// storage. The allocator's status is dropped because callers report a code of their own.
uint8_t* allocate(const BCTL* b, uint64_t size, uint64_t shortfall) {
  StatusBlock ig;
  void* p = b->context != nullptr ? b->alloc(&ig, b->context, size, shortfall)
                                  : ASMemAlloc(&ig, size);
  return static_cast<uint8_t*>(p);
}

void release(const BCTL* b, void* storage) {
  if (storage == nullptr) return;
  StatusBlock ig;
  if (b->context != nullptr) {
    b->freeFn(&ig, b->context, storage);
  } else {
    ASMemFree(&ig, storage);
  }
}

// Makes room for n bytes at next: grows by the shortfall rounded up to whole growth units.
bool makeRoom(Call& c, BCTL* b, uint64_t n, uint32_t line) {
  if (n <= b->freeBytes) return true;
  uint64_t shortfall = n - b->freeBytes;
  uint64_t unit = uint64_t{b->growthKB} * 1024u;
  // Example with growthKB 4, 100 bytes free and n = 5000: the shortfall is 4900, which rounds up
  // to two units, 8192 bytes. Growth 0 marks a refusal, either because the unit is 0 and the
  // buffer has a fixed size, or because the shortfall is already over the limit; testing that
  // first keeps the rounding from overflowing.
  uint64_t growth = unit == 0 || shortfall > kMaxSize ? 0 : (shortfall + unit - 1) / unit * unit;
  uint64_t newSize = b->size + growth;
  uint8_t* p = nullptr;
  if (growth != 0 && newSize <= kMaxSize) p = allocate(b, newSize, shortfall);
  if (p == nullptr) {
    c.fail(BUF_RC_NO_GROWTH, low32(growth != 0 ? newSize : b->size), 0, line);
    return false;
  }
  // The new block is in hand before the old one is released, which is why a failed allocation
  // loses nothing. Bytes beyond next are not carried over.
  uint64_t u = used(b);
  if (u > 0) std::memcpy(p, b->start, u);
  release(b, b->start);
  b->start = p;
  b->next = p + u;
  b->size = newSize;
  b->freeBytes += growth;
  return true;
}

// Takes n bytes at next (they are already written); returns their offset.
uint32_t advance(BCTL* b, uint64_t n) {
  uint32_t off = low32(used(b));
  b->next += n;
  b->freeBytes -= n;
  b->reserved = 0;
  return off;
}

// Where a source lies inside the buffer's own storage, as an offset (growth moves it).
bool inside(const BCTL* b, const void* p, uint64_t* offset) {
  auto* q = static_cast<const uint8_t*>(p);
  if (b->start == nullptr || q < b->start || q >= b->start + b->size) return false;
  *offset = static_cast<uint64_t>(q - b->start);
  return true;
}

// Appends n bytes from the source; a source inside the buffer is found again after a growth.
uint32_t append(Call& c, BCTL* b, const void* source, uint64_t n, uint64_t room, uint32_t line) {
  uint64_t at = 0;
  // Must be worked out before makeRoom, which may release the storage the source points into.
  bool own = inside(b, source, &at);
  if (!makeRoom(c, b, room, line)) return BUF_NO_OFFSET;
  const void* from = own ? b->start + at : source;
  // A source in the same storage may overlap the target, hence memmove. The length test covers a
  // zero-length append to a buffer without storage, where both pointers can be null.
  if (n > 0) std::memmove(b->next, from, n);
  return advance(b, n);
}

bool offsetWithin(Call& c, const BCTL* b, uint64_t offset, uint32_t line) {
  // An offset equal to the used length is accepted and names the end position, where the next
  // append goes.
  if (offset <= used(b)) return true;
  c.fail(BUF_RC_OFFSET, low32(offset), 0, line, b);
  return false;
}

}  // namespace

extern "C" {

ZUK_API int fnBuffer_Create(StatusBlock* status, TSK* task, BCTL* buffer, const char* owner,
                            uint16_t initialKB, uint16_t growthKB, void* context,
                            BufferAllocFn alloc, BufferFreeFn freeFn) {
  Call c(status, task, "fnBuffer_Create");
  if (buffer == nullptr) {
    c.fail(BUF_RC_NOT_BCTL, 0, 0, __LINE__);
    return 0;
  }
  // Clears the block without looking at it, so calling this on a live buffer would lose its
  // storage.
  std::memset(buffer, 0, sizeof *buffer);
  // Callbacks without a context are ignored; a context without both callbacks is refused.
  if (context != nullptr && (alloc == nullptr || freeFn == nullptr)) {
    c.fail(BUF_RC_NO_STORAGE, low32(context), 0, __LINE__);
    return 0;
  }
  buffer->context = context;
  if (context != nullptr) {
    buffer->alloc = alloc;
    buffer->freeFn = freeFn;
  }
  uint64_t size = uint64_t{initialKB} * 1024u;
  // With initialKB 0 no storage is taken and start stays null. The first append then allocates:
  // with growthKB 1, ten bytes lead to a block of 1024.
  uint8_t* p = size > 0 ? allocate(buffer, size, size) : nullptr;
  if (size > 0 && p == nullptr) {
    std::memset(buffer, 0, sizeof *buffer);
    c.fail(BUF_RC_NO_STORAGE, low32(context), 0, __LINE__);
    return 0;
  }
  // The eye-catcher is written after the allocation has succeeded, so a failed creation leaves a
  // block that isBuffer rejects.
  std::memcpy(buffer->eye, "BCTL", 4);
  // The owner is cut to the field's width and gets no terminator when it fills the field.
  if (owner != nullptr) std::memcpy(buffer->owner, owner, strnlen(owner, sizeof buffer->owner));
  buffer->initialKB = initialKB;
  buffer->growthKB = growthKB;
  buffer->start = buffer->next = p;
  buffer->size = buffer->freeBytes = size;
  return 1;
}

ZUK_API int fnBuffer_Destroy(StatusBlock* status, TSK* task, BCTL* buffer) {
  Call c(status, task, "fnBuffer_Destroy");
  if (!isBuffer(c, buffer, __LINE__)) return 0;
  release(buffer, buffer->start);
  std::memset(buffer, 0, sizeof *buffer);
  return 1;
}

ZUK_API int fnBuffer_Init(StatusBlock* status, TSK* task, BCTL* buffer) {
  Call c(status, task, "fnBuffer_Init");
  if (!isBuffer(c, buffer, __LINE__)) return 0;
  // Clears the whole storage, including bytes past next, and keeps its size, so a buffer can be
  // reused without another allocation.
  if (buffer->start != nullptr) std::memset(buffer->start, 0, buffer->size);
  buffer->next = buffer->start;
  buffer->freeBytes = buffer->size;
  buffer->reserved = 0;
  return 1;
}

ZUK_API void* fnBuffer_GetpStart(StatusBlock* status, TSK* task, BCTL* buffer) {
  Call c(status, task, "fnBuffer_GetpStart");
  // Null can also mean a valid buffer without storage; the status tells the two apart. The pointer
  // holds until the next growth.
  return isBuffer(c, buffer, __LINE__) ? buffer->start : nullptr;
}

ZUK_API uint64_t fnBuffer_GetUsedLength(StatusBlock* status, TSK* task, BCTL* buffer) {
  Call c(status, task, "fnBuffer_GetUsedLength");
  return isBuffer(c, buffer, __LINE__) ? used(buffer) : 0;
}

ZUK_API void* fnBuffer_GetPointerFromOffset(StatusBlock* status, TSK* task, BCTL* buffer,
                                            uint64_t offset) {
  Call c(status, task, "fnBuffer_GetPointerFromOffset");
  if (!isBuffer(c, buffer, __LINE__) || !offsetWithin(c, buffer, offset, __LINE__)) return nullptr;
  return buffer->start + offset;
}

ZUK_API int fnBuffer_ResetpNextFromOffset(StatusBlock* status, TSK* task, BCTL* buffer,
                                          uint64_t offset) {
  Call c(status, task, "fnBuffer_ResetpNextFromOffset");
  if (!isBuffer(c, buffer, __LINE__) || !offsetWithin(c, buffer, offset, __LINE__)) return 0;
  // Since the offset cannot exceed the used length, this moves next backwards or leaves it in
  // place. With size 1024 and used 300, offset 100 gives 924 free bytes; the dropped bytes are not
  // cleared.
  buffer->next = buffer->start + offset;
  buffer->freeBytes = buffer->size - offset;
  buffer->reserved = 0;
  return 1;
}

ZUK_API uint32_t fnBuffer_AddByte(StatusBlock* status, TSK* task, BCTL* buffer, uint8_t byte) {
  Call c(status, task, "fnBuffer_AddByte");
  if (!isBuffer(c, buffer, __LINE__)) return BUF_NO_OFFSET;
  return append(c, buffer, &byte, 1, 1, __LINE__);
}

ZUK_API uint32_t fnBuffer_memcpy(StatusBlock* status, TSK* task, BCTL* buffer,
                                 const void* source, uint64_t length) {
  Call c(status, task, "fnBuffer_memcpy");
  if (!isBuffer(c, buffer, __LINE__)) return BUF_NO_OFFSET;
  // A null source is accepted with length 0, which returns the current offset.
  if (source == nullptr && length > 0) {
    c.fail(BUF_RC_FORMAT, 0, 0, __LINE__);
    return BUF_NO_OFFSET;
  }
  return append(c, buffer, source, length, length, __LINE__);
}

ZUK_API uint32_t fnBuffer_strcpy(StatusBlock* status, TSK* task, BCTL* buffer,
                                 const char* text) {
  Call c(status, task, "fnBuffer_strcpy");
  if (!isBuffer(c, buffer, __LINE__)) return BUF_NO_OFFSET;
  if (text == nullptr) {
    c.fail(BUF_RC_FORMAT, 0, 0, __LINE__);
    return BUF_NO_OFFSET;
  }
  uint64_t n = std::strlen(text);
  // The NUL is copied too, but next stops on it so that the next append overwrites it.
  uint64_t at = 0;
  bool own = inside(buffer, text, &at);
  // The length was measured before this call because the text may lie in the storage being
  // replaced. Appending "abc" asks for 4 bytes but advances by 3, so even an empty text needs one
  // free byte.
  if (!makeRoom(c, buffer, n + 1, __LINE__)) return BUF_NO_OFFSET;
  std::memmove(buffer->next, own ? buffer->start + at : reinterpret_cast<const uint8_t*>(text), n);
  buffer->next[n] = '\0';
  return advance(buffer, n);
}

ZUK_API uint32_t fnBuffer_sprintf(StatusBlock* status, TSK* task, BCTL* buffer,
                                  const char* format, ...) {
  Call c(status, task, "fnBuffer_sprintf");
  if (!isBuffer(c, buffer, __LINE__)) return BUF_NO_OFFSET;
  if (format == nullptr) {
    c.fail(BUF_RC_FORMAT, 0, 0, __LINE__);
    return BUF_NO_OFFSET;
  }
  va_list ap;
  va_start(ap, format);
  va_list again;  // a second pass after growing needs arguments of its own
  va_copy(again, ap);
  uint32_t result = BUF_NO_OFFSET;
  // The first pass formats straight into the free space and yields the full length without the
  // NUL. With 10 bytes free, 9 characters fit, while 10 need 11 bytes and take the growth path. A
  // cut-off first pass leaves stray bytes after next, which the second pass overwrites.
  int n = std::vsnprintf(reinterpret_cast<char*>(buffer->next), buffer->freeBytes, format, ap);
  if (n < 0) {
    c.fail(BUF_RC_FORMAT, static_cast<uint32_t>(n), 0, __LINE__);
  } else if (static_cast<uint64_t>(n) < buffer->freeBytes) {
    result = advance(buffer, static_cast<uint64_t>(n));
  } else if (makeRoom(c, buffer, static_cast<uint64_t>(n) + 1, __LINE__)) {
    int m = std::vsnprintf(reinterpret_cast<char*>(buffer->next), buffer->freeBytes, format, again);
    if (m < 0 || static_cast<uint64_t>(m) >= buffer->freeBytes) {
      c.fail(BUF_RC_FORMAT, static_cast<uint32_t>(m), 0, __LINE__);
    } else {
      result = advance(buffer, static_cast<uint64_t>(m));
    }
  }
  va_end(again);
  va_end(ap);
  return result;
}

ZUK_API void* fnBuffer_ReserveSpace(StatusBlock* status, TSK* task, BCTL* buffer,
                                    uint64_t length, uint32_t* offset) {
  Call c(status, task, "fnBuffer_ReserveSpace");
  if (!isBuffer(c, buffer, __LINE__) || !makeRoom(c, buffer, length, __LINE__)) return nullptr;
  // The bytes count as used at once but hold whatever was there before, so the caller has to fill
  // them. After a later append the offset is the reliable way back to them.
  uint8_t* p = buffer->next;
  uint32_t off = advance(buffer, length);
  if (offset != nullptr) *offset = off;
  return p;
}

ZUK_API void* fnBuffer_EnsureSpace(StatusBlock* status, TSK* task, BCTL* buffer,
                                   uint64_t length, uint32_t* offset) {
  Call c(status, task, "fnBuffer_EnsureSpace");
  if (!isBuffer(c, buffer, __LINE__) || !makeRoom(c, buffer, length, __LINE__)) return nullptr;
  // next stays where it is: the space is promised, not taken. A second call replaces the promise
  // instead of adding to it.
  buffer->reserved = length;
  if (offset != nullptr) *offset = low32(used(buffer));
  return buffer->next;
}

ZUK_API void* fnBuffer_ConsumeSpace(StatusBlock* status, TSK* task, BCTL* buffer,
                                    uint64_t length, uint32_t* offset) {
  Call c(status, task, "fnBuffer_ConsumeSpace");
  if (!isBuffer(c, buffer, __LINE__)) return nullptr;
  // Consuming does not grow the buffer, because the caller has already written to the old address.
  if (length > buffer->freeBytes) {
    c.fail(BUF_RC_OVER_FREE, low32(length), low32(buffer->freeBytes), __LINE__);
    return nullptr;
  }
  // After ensuring 100 bytes with 500 free, consuming 120 logs a warning and still takes all 120.
  if (length > buffer->reserved) {
    c.warn(BUF_RC_OVER_PROMISE, low32(length), low32(buffer->reserved), __LINE__);
  }
  uint8_t* p = buffer->next;
  uint32_t off = advance(buffer, length);
  if (offset != nullptr) *offset = off;
  return p;
}

}  // extern "C"
