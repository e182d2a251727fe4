/* Platform services: threads, modules, processes, named locks, semaphores and waits,
   one-shot timers, spin locks, task identity, process memory and the host-only stubs.
   Semaphores have the layer's own sense: "set" blocks waiters, "clear" (posted) lets every
   waiter pass until the next set. No function here logs. */
#ifndef ZUK_PLATFORM_H
#define ZUK_PLATFORM_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* Global task id: process id word, then thread id word. */
typedef struct GTID {
  uint64_t node; /* process id */
  uint64_t task; /* thread id */
} GTID;
ZUK_STATIC_ASSERT(sizeof(GTID) == 16, "GTID is two words");

/* The block through which a new thread receives its argument. */
typedef struct ThreadStartBlock {
  uint64_t reserved[33]; /* callers zero them; the layer does not read them */
  uint64_t argument;     /* handed to the entry */
} ThreadStartBlock;
ZUK_STATIC_ASSERT(offsetof(ThreadStartBlock, argument) == 264, "argument after 33 words");

/* A thread entry: receives the start block's argument. */
typedef void (*ZukThreadEntry)(void* argument);

/* Wait results. */
#define ZUK_WAIT_POSTED 0u
#define ZUK_WAIT_NOMEM 1u
#define ZUK_WAIT_FAILED 157u
#define ZUK_WAIT_TIMEOUT 159u
#define ZUK_WAIT_FOREVER 0xFFFFFFFFu
#define ZUK_TRIES_FOREVER 0xFFFFFFFFFFFFFFFFull

/* Threads. pEntry points to a word that holds the entry function's address. startWord points to
   a word that holds either an entry function's address or the address of a module name.
   Every thread gets a stack of at least 1 MiB. No thread is killed: DetachThread forgets the
   thread (it runs on to its own end) and clears the word; DetachSelf ends the calling thread. */
ZUK_API int AttachThread(uint64_t* threadWord, void* notNull, const void* pEntry,
                         ThreadStartBlock* start);
ZUK_API int AttachWaitThread(uint64_t* threadWord, uint64_t* endedSem, uint64_t* startedSem,
                             uint64_t* waitCount, const void* startWord, ThreadStartBlock* start);
ZUK_API int DetachThread(uint64_t* threadWord);
ZUK_API int DetachSelf(void* notNull);
/* Waits up to timeoutMs for the thread to end and releases its handle: 1 when it ended (the
   word is then 0), 0 when it still runs (the word is kept). */
ZUK_API int ZukThreadJoin(uint64_t* threadWord, uint32_t timeoutMs);

/* Modules. */
ZUK_API int fpLoadModule(uint64_t* moduleWord, const char* name);
ZUK_API int fpMapEntryPoint(uint64_t module, uint16_t ordinal, const char* name, void** entry);
ZUK_API int fpFreeModule(uint64_t module);
/* The system's own: the install directory, searched last for modules by name (the
   configuration's VZINSTALLPATH). An absolute path; null or empty clears it; 0 when refused. */
ZUK_API int ZukSetInstallPath(const char* path);

/* Processes. parts: three text parts (each may be null) joined by single blanks. */
ZUK_API int StartProcess(uint64_t* processWord, const char* program, void* reserved,
                         const char* const* parts);
ZUK_API int StopProcess(uint64_t* processWord);

/* Named locks (per user). RequestLock returns 1 only when the caller owns the lock. */
ZUK_API int CreateLock(const char* name, uint64_t* lockWord);
ZUK_API int OpenLock(const char* name, uint64_t* lockWord);
ZUK_API uint32_t RequestLock(uint64_t* lockWord, uint32_t timeoutMs);
ZUK_API int ReleaseLock(uint64_t* lockWord);
ZUK_API int CloseLock(uint64_t* lockWord);

/* Semaphores (manual-reset events). */
ZUK_API int SemOpenSet(uint64_t* sem);
ZUK_API int SemOpenClear(uint64_t* sem);
ZUK_API int SemSet(uint64_t* sem, void* reserved);
ZUK_API int SemClear(uint64_t* sem);
ZUK_API int isPosted(uint64_t semHandle);
ZUK_API int SemClose(uint64_t* sem);
ZUK_API int SemOpen(void);
/* The system's own: the eventfd behind a semaphore handle, readable exactly while the semaphore
   is posted, so that a transport module can poll it beside its sockets (poll only; never read,
   write or close it). Valid until SemClose; -1 for a handle that names no semaphore. */
ZUK_API int ZukSemFd(uint64_t semHandle);

/* Waits. */
ZUK_API uint32_t EventWait(uint32_t timeoutMs, uint64_t* sem);
ZUK_API uint32_t EventMuxWait(uint32_t count, uint32_t timeoutMs, uint64_t** sems,
                              uint32_t* index, void* reserved);
ZUK_API void TimeWait(uint32_t ms);

/* One-shot timers: post the semaphore when the delay has passed. */
ZUK_API uint32_t fpSetATimer(void* reserved, uint32_t delayMs, uint64_t* sem);
ZUK_API int fpClrATimer(void* reserved, uint32_t* timerId, void* reserved2, uint64_t* sem);

/* Spin locks: 0 free; acquire with value 1, release with value 0 and tries 1. */
ZUK_API int SpinLock(uint64_t* word, uint64_t value, uint64_t tries);
ZUK_API int SpinSwap(uint64_t* word, uint64_t expected, uint64_t newValue, uint64_t tries);
ZUK_API int SpinSwap32(uint32_t* word, uint32_t expected, uint32_t newValue, uint32_t tries);
ZUK_API int SpinWait(uint64_t* word, uint64_t value, uint64_t* sem, uint32_t timeoutMs);

/* Identity and time. */
ZUK_API int VHCurrentGTID(StatusBlock* status, GTID* gtid);
ZUK_API int LLGetUserID(StatusBlock* status, char* buffer32);
ZUK_API int fpGetCPUTime(void* reserved, void* reserved2, uint64_t* seconds);

/* Memory. */
ZUK_API void* fpAllocSharedMemory(uint64_t size);
ZUK_API int fpFreeSharedMemory(void* address);
ZUK_API void* fpAllocNamedSegment(void* notNull, uint64_t size);
ZUK_API int fpFreeNamedSegment(void* view);

/* Host-only entry points kept so that the exported names stay complete. */
ZUK_API int CHAP(void);
ZUK_API int JNWREQ48(void);
ZUK_API int MSLACRNX(void);
ZUK_API int VHOBQTest(void);
ZUK_API int MSLACCRE(void);
ZUK_API int MSLACDEL(void);
ZUK_API int MSLACREA(void);
ZUK_API int MSLACWRI(void);
ZUK_API int MSLACLKU(void* unused1, void* unused2, uint64_t* code, char* text16);
ZUK_API void VHEnqDeq(void* a1, void* a2, void* a3, void* a4, uint32_t* result);
ZUK_API int VHGetJobname(char* buffer);
ZUK_API int VHGetDalmireName(char* buffer);

ZUK_END_DECLS

#endif
