// The frame every exported ODBC function runs in: the handle check (registry, eye-catcher,
// type, lock, clearing of diagnostics), the handle locks, the exit, and the driver's own trace
// lines. Also the walks from a handle to its connection and root environment.
#ifndef ZUK_ODBC_FRAME_H
#define ZUK_ODBC_FRAME_H

#include <atomic>
#include <cstdint>
#include <new>

#include "odbc/handles/handle_records.h"
#include "odbc/handles/handle_registry.h"
#include "zuk_status.h"

namespace zuk::odbc {

inline constexpr int kInvalidHandle = -2;  // SQL_INVALID_HANDLE
inline constexpr int kError = -1;          // SQL_ERROR
inline constexpr int kSuccess = 0;
inline constexpr int kSuccessWithInfo = 1;
inline constexpr int kNoData = 100;

inline constexpr uint64_t kEnvironmentLockTries = 1000;
inline constexpr uint64_t kSingleTry = 1;

// 0 when the handle may be used (and is locked when apiId is positive), -2 for a null or
// unknown handle, a freed one or one of another type, -1 when the lock could not be had.
int CheckHandle(void* handle, int type, bool clear, int apiId);
// The check of SQLGetDiagRec: also accepts a freed record that is still kept; no lock, no
// clearing.
int CheckDiagHandle(void* handle, int type, int apiId);

// Unlocks, writes the exit trace, returns the handle's return code.
int ApiExit(HandleHeader* h);

// A handle's state byte. A connection's is also written by its handler task while a statement
// request of another thread runs, so it is read and written atomically wherever threads meet.
inline int8_t StateOf(const HandleHeader* h) {
  return std::atomic_ref<int8_t>(const_cast<HandleHeader*>(h)->state).load(std::memory_order_acquire);
}
inline int8_t ConnectionStateOf(const ConnectionRecord* c) { return StateOf(&c->h); }
inline void SetConnectionState(ConnectionRecord* c, int state) {
  std::atomic_ref<int8_t>(c->h.state).store(static_cast<int8_t>(state), std::memory_order_release);
}

// For a call that may run beside the one holding the handle (SQLCancel): when the handle is
// known and another call holds its own lock word, runs work on it while the registry keeps
// the record (it cannot be released meanwhile) and returns true; no lock is taken, nothing is
// cleared. False otherwise: the caller goes through its frame.
template <typename Work>
bool WhileHeldElsewhere(void* handle, int type, Work&& work);

bool LockHandle(HandleHeader* h, int value);
void UnlockHandle(HandleHeader* h);
// True while the word is held by someone.
bool LockWordHeld(const uint64_t* word);

// The connection a handle belongs to (itself for a connection), or null.
ConnectionRecord* ConnectionOf(HandleHeader* h);
// The environment at the root of a handle's parents, or null when that record is gone.
EnvironmentRecord* RootEnvironment(HandleHeader* h);

// One driver trace line (flags 0x4000) through the log calls when the level passes
// usTraceLevel.
void Trace(int level, const char* member, uint32_t line, const StatusBlock* status,
           const char* text);
// The same, composing the text only when usTraceLevel is below 8 and the level passes.
void TraceF(int level, const char* member, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool TracingOn();

// Posts "HY001" native 0x560050 when the work of a call ran out of memory.
void PostNoMemory(HandleHeader* h);

// The whole frame around a function's work on its handle: the check (any failure returns -2),
// the API id, the work (which posts and sets the return code), the exit.
template <typename Record, typename Work>
int InFrame(void* handle, int type, int apiId, bool clear, Work&& work) {
  if (CheckHandle(handle, type, clear, apiId) != 0) return kInvalidHandle;
  HandleHeader* h = Header(handle);
  SetApiId(h, static_cast<uint8_t>(apiId));
  try {
    work(reinterpret_cast<Record*>(handle));
  } catch (const std::bad_alloc&) {
    PostNoMemory(h);
  }
  return ApiExit(h);
}

namespace detail {
// The registry look-up of WhileHeldElsewhere: the handle when it is known, alive, of the type
// and its own lock word is held; null otherwise.
HandleHeader* HeldElsewhere(const registry::Reader& reader, void* handle, int type);
}  // namespace detail

template <typename Work>
bool WhileHeldElsewhere(void* handle, int type, Work&& work) {
  registry::Reader reader;
  HandleHeader* h = detail::HeldElsewhere(reader, handle, type);
  if (h == nullptr) return false;
  work(h);
  return true;
}

}  // namespace zuk::odbc

#endif
