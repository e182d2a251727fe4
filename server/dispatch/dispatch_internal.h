// What the dispatcher's files share: the trace frame of the source member "aaacdisp", the
// status values of the dispatcher, atomic access to the words a helper thread shares with
// the dispatching thread, TOD clock readings and the semaphore handle of an event.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zuk_dispatch.h"
#include "zuk_status.h"

struct TSK;

namespace zuk::disp {

inline constexpr const char* kMember = "aaacdisp";
inline constexpr uint16_t kEventFlags = 0x8801;
inline constexpr uint16_t kDataFlags = 0xA001;
inline constexpr uint16_t kDispFlags = 0x0800;
inline constexpr uint32_t kEntry = 0xFFFFFFFCu;
inline constexpr uint32_t kExit = 0xFFFFFFFDu;
inline constexpr uint32_t kPlainTrace = 0xFFFFFFFEu;
inline constexpr uint32_t kStatsTrace = 0x00007FFFu;

template <typename T>
inline T load(const T& word) {
  return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void store(T& word, T value) {
  __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}
template <typename T>
inline T addTo(T& word, T value) {
  return __atomic_add_fetch(&word, value, __ATOMIC_ACQ_REL);
}

// The success status of the dispatcher: severity 0, flags 0x0800.
inline void setSuccess(StatusBlock* st) {
  ZukStatusSet(st, 0, kDispFlags, 0, 0, 0);
}

// The task-level gate at that severity for the dispatcher's event flags.
bool gate(const TSK* task, uint16_t severity);

// A text trace of severity 3 (SpcRC 0x000C000F), written at task trace level 3 or below.
void trace(TSK* task, const char* function, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A text record of the given severity, flags and SpcRC, written when the task's trace level
// lets that severity pass.
void traceAs(TSK* task, const char* function, uint32_t line, uint16_t severity, uint32_t spcRC,
             const char* format, ...) __attribute__((format(printf, 6, 7)));
void vtraceAs(TSK* task, const char* function, uint32_t line, uint16_t severity, uint32_t spcRC,
              const char* format, va_list ap);
// "Entry" or "Exit" at trace level 1.
void traceFrame(TSK* task, const char* function, uint32_t line, bool entry);
// Traces the status when it holds a severity that the task's trace level lets pass (the
// status flags become 0x8801 first).
void echo(StatusBlock* st, TSK* task, const char* function, uint32_t line);
// A data trace of a block (severity 4, flags 0xA001, SpcRC 0x000C0012).
void dump(TSK* task, const char* function, uint32_t line, const void* block, uint32_t length);
// A warning line through the process log gate, whatever the task's trace level.
void logLine(const char* function, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The TOD clock now, as a number (for differences) and as the 8 bytes VHGSTime stores.
uint64_t todNow();
uint64_t todWord();
inline constexpr uint64_t kTodPerSecond = 4096000000ull;

// The semaphore handle of an event; 0 for one registered without a semaphore.
inline uint64_t semaphoreOf(const EVTB* e) {
  if (e == nullptr || e->semaphore == nullptr ||
      reinterpret_cast<const void*>(e->semaphore) == static_cast<const void*>(&e->placeholder))
    return 0;
  return *e->semaphore;
}

// Frees an event block that addEvent allocated (no status echo).
void freeEventBlock(EVTB* e);
// Frees an owned event block now, or marks it for later when something may still touch it:
// the callback that removed it is running (freed after the dispatch), or work items name it
// (freed when the last of them is collected). Returns true when freed now.
bool releaseOwnedEvent(DISP* d, EVTB* e);
// A work item naming the event was collected (an event removed meanwhile stays kept).
void dropItemReference(EVTB* e);

// The rebuild of the wait arrays (internal).
uint16_t reprocessArrays(StatusBlock* st, TSK* task, DISP* d);

// Frees the three arrays and the block (no checks).
void freeDispatcherStorage(DISP* d);

// The helper maximum of a dispatcher whose task has no service definition: 0.
uint32_t* noHelpersWord();
// How long a stop waits for a helper thread to end (ms); tests shorten it.
uint32_t helperJoinBound();
void setHelperJoinBound(uint32_t ms);

}  // namespace zuk::disp
