// The API frame: handle checks through the registry, handle locks (an environment is spun for
// rounds of 1000 tries until its holder is done, every other handle is tried once and then
// asked of the connection's handler task), the exit, the parent walks and the driver's trace
// lines.
#include "odbc/api/frame.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "odbc/api/api_ids.h"
#include "odbc/api/handler_lock_request.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handles/handle_registry.h"
#include "zuk_log.h"
#include "zuk_platform.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "frame";
constexpr uint16_t kDriverTraceFlags = 0x4000;

bool IsImplicitDescriptor(const HandleHeader* h) {
  return h->type == kDescriptor && h->state >= kImplicitRowApp && h->state <= kImplicitParamImp;
}

bool IntactHeader(const HandleHeader* h, int type) {
  return std::memcmp(h->eyeCatcher, kEyeCatcher, sizeof kEyeCatcher) == 0 && h->type == type;
}

// The single try of a connection, statement or explicit descriptor: a statement or descriptor
// also needs its connection idle, which its lock word, free at that moment, tells (nothing
// is taken there: taking and freeing it at once would tell no more).
bool TryOnce(HandleHeader* h, int value) {
  if (SpinLock(&h->lock, static_cast<uint64_t>(value), kSingleTry) == 0) return false;
  if (h->type == kConnection) return true;
  ConnectionRecord* c = ConnectionOf(h);
  if (c == nullptr || !LockWordHeld(&c->h.lock)) return true;
  SpinLock(&h->lock, 0, kSingleTry);
  return false;
}

// The part of the lock that never waits: the environment's spin or the single try. The
// caller holds the registry for reading, so the record cannot be released meanwhile.
bool LockWithoutHandler(HandleHeader* h, int value) {
  if (h->type == kEnvironment) {
    return SpinLock(&h->lock, static_cast<uint64_t>(value), kEnvironmentLockTries) != 0;
  }
  if (IsImplicitDescriptor(h)) h = h->parent;
  return TryOnce(h, value);
}

HandleHeader* LockOwner(HandleHeader* h) { return IsImplicitDescriptor(h) ? h->parent : h; }

// An environment is held for the whole allocation of a connection, which starts the
// connection's handler task: other threads that allocate or free connections on it meanwhile
// spin their tries again, with a pause between rounds, until the holder is done or the wait
// runs out (the wait of a lock asked of a handler). Each round finds the handle in the registry again (outside it the handle may go),
// and waits outside the registry, whose writers the holder may need.
bool LockEnvironmentWaiting(HandleHeader* h, int value, bool* known) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HandlerLockWaitMs());
  for (;;) {
    {
      registry::Reader reader;
      registry::Entry entry;
      if (!reader.Find(h, &entry) || entry.dead || entry.type != kEnvironment) {
        *known = false;
        return false;
      }
      if (LockWithoutHandler(h, value)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

bool TracingOn() { return usTraceLevel < 8; }

void PostNoMemory(HandleHeader* h) { PostDiag(h, SqlState::kHY001, kError, 0x560050); }

void Trace(int level, const char* member, uint32_t line, const StatusBlock* status,
           const char* text) {
  if (static_cast<int>(usTraceLevel) > level) return;
  StatusBlock st;
  if (status != nullptr) {
    st = *status;
  } else {
    ZukStatusClear(&st);
    st.usGenRC = static_cast<uint16_t>(level);
  }
  st.usFlags = kDriverTraceFlags;
  StatusBlock ignored;
  GTID gtid{};
  VHCurrentGTID(&ignored, &gtid);
  VHPutLog("", member, line, &st, &gtid, &hInitPH, &hLogPH, 0, text);
}

void TraceF(int level, const char* member, uint32_t line, const char* format, ...) {
  if (!TracingOn() || static_cast<int>(usTraceLevel) > level) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  Trace(level, member, line, nullptr, text);
}

bool LockWordHeld(const uint64_t* word) {
  return std::atomic_ref<const uint64_t>(*word).load(std::memory_order_acquire) != 0;
}

bool LockHandle(HandleHeader* h, int value) {
  bool locked;
  bool environment;
  {
    registry::Reader reader;
    if (!reader.Find(h, nullptr)) return false;
    locked = LockWithoutHandler(h, value);
    environment = h->type == kEnvironment;
  }
  if (locked) return true;
  if (environment) {
    bool known = true;
    return LockEnvironmentWaiting(h, value, &known);
  }
  return RequestLockFromHandler(LockOwner(h), value);
}

void UnlockHandle(HandleHeader* h) { SpinLock(&LockOwner(h)->lock, 0, kSingleTry); }

HandleHeader* detail::HeldElsewhere(const registry::Reader& reader, void* handle, int type) {
  if (handle == nullptr) return nullptr;
  registry::Entry entry;
  if (!reader.Find(handle, &entry) || entry.dead || entry.type != type) return nullptr;
  HandleHeader* h = Header(handle);
  return LockWordHeld(&h->lock) ? h : nullptr;
}

int CheckHandle(void* handle, int type, bool clear, int apiId) {
  if (handle == nullptr) {
    TraceF(8, kMember, __LINE__, "A null %s handle was passed to %s\n", HandleTypeName(type),
           ApiName(apiId));
    return kInvalidHandle;
  }
  HandleHeader* h = Header(handle);
  bool locked = false;
  {
    registry::Reader reader;
    registry::Entry entry;
    if (!reader.Find(handle, &entry) || entry.dead || entry.type != type ||
        !IntactHeader(h, type)) {
      TraceF(8, kMember, __LINE__, "An invalid %s handle was passed to %s\n",
             HandleTypeName(type), ApiName(apiId));
      return kInvalidHandle;
    }
    if (apiId > 0) locked = LockWithoutHandler(h, apiId);
  }
  if (apiId > 0 && !locked && type == kEnvironment) {
    bool known = true;
    locked = LockEnvironmentWaiting(h, apiId, &known);
    if (!known) {
      TraceF(8, kMember, __LINE__, "An invalid %s handle was passed to %s\n",
             HandleTypeName(type), ApiName(apiId));
      return kInvalidHandle;
    }
  }
  if (apiId > 0 && !locked &&
      (type == kEnvironment || !RequestLockFromHandler(LockOwner(h), apiId))) {
    TraceF(8, kMember, __LINE__, "A lock failed for a %s Handle in %s\n", HandleTypeName(type),
           ApiName(apiId));
    return kError;
  }
  if (clear && StateOf(h) != 0) ClearDiags(h);
  if (usTraceLevel < 2) {
    TraceF(1, kMember, __LINE__, "%s called with %s handle x%08x\n", ApiName(apiId),
           HandleTypeName(type), static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  }
  return kSuccess;
}

int CheckDiagHandle(void* handle, int type, int apiId) {
  if (handle == nullptr) {
    TraceF(8, kMember, __LINE__, "A null %s handle was passed to %s\n", HandleTypeName(type),
           ApiName(apiId));
    return kInvalidHandle;
  }
  registry::Reader reader;
  registry::Entry entry;
  const HandleHeader* h = Header(handle);
  bool known = reader.Find(handle, &entry) && entry.type == type && h->type == type;
  bool intact = known && (entry.dead ? std::memcmp(h->eyeCatcher, kDeadMark, 7) == 0
                                     : IntactHeader(h, type));
  if (!intact) {
    TraceF(8, kMember, __LINE__, "An invalid %s handle was passed to %s\n",
           HandleTypeName(type), ApiName(apiId));
    return kInvalidHandle;
  }
  return kSuccess;
}

int ApiExit(HandleHeader* h) {
  // The call's return code and function are read while the handle is still held: once it is
  // let go, another thread's call on the same handle may clear and set them.
  const int rc = h->returnCode;
  const uint8_t api = ApiIdOf(h);
  UnlockHandle(h);
  if (TracingOn()) {
    TraceF(rc < 0 ? 8 : 1, kMember, __LINE__, "%s returning %s", ApiName(api), ReturnCodeName(rc));
  }
  return rc;
}

ConnectionRecord* ConnectionOf(HandleHeader* h) {
  // Parents of a live record are live: a parent cannot be released while it has children.
  for (int depth = 0; h != nullptr && depth < 4; ++depth) {
    if (h->type == kConnection) return reinterpret_cast<ConnectionRecord*>(h);
    if (h->type == kEnvironment) return nullptr;
    h = h->parent;
  }
  return nullptr;
}

EnvironmentRecord* RootEnvironment(HandleHeader* h) {
  // A released connection keeps its record, but its environment may be gone: every step is
  // checked against the registry.
  registry::Reader reader;
  for (int depth = 0; h != nullptr && depth < 5; ++depth) {
    registry::Entry entry;
    if (!reader.Find(h, &entry)) return nullptr;
    if (h->type == kEnvironment) {
      return entry.dead ? nullptr : reinterpret_cast<EnvironmentRecord*>(h);
    }
    h = h->parent;
  }
  return nullptr;
}

}  // namespace zuk::odbc
