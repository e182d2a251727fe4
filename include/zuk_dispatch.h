/* The event dispatcher of server tasks and its helper threads: the dispatcher block DISP, the
   event block EVTB, the helper block D_HT and the work item DSWE, in that order of fields,
   then the exported functions. Words that a helper thread and the dispatching thread share
   (the stop count, a helper's counters, clocks and stop flag) are read and written as atomics
   by the library; a C caller reads them as plain words. Clocks are TOD values (8 bytes as
   VHGSTime stores them) kept in 64-bit words. */
#ifndef ZUK_DISPATCH_H
#define ZUK_DISPATCH_H

#include "zuk_queue.h"
#include "zuk_status.h"

ZUK_BEGIN_DECLS

struct TSK;
struct DISP;
struct EVTB;

/* An event's callback: (status, the event, the dispatching task); 0 stops the loop. */
typedef uint16_t (*ZukEventCallback)(StatusBlock* status, struct EVTB* event, struct TSK* task);
/* A work item's function: (the item's status, the owner event, the helper's task copy). */
typedef uint16_t (*ZukWorkFunction)(StatusBlock* status, struct EVTB* owner, struct TSK* task);

#define ZUK_DISP_TIMEOUT_SLOT 0xFFFFFFFFu
#define ZUK_EVTB_NAME 32u
#define ZUK_DSWE_NAME 32u

enum { ZUK_EVTB_ACTIVE = 1, ZUK_EVTB_SUSPENDED = 2 };
enum { ZUK_DISP_SRB_MODE = 0, ZUK_DISP_TCB_MODE = 1 };

/* Reasons (component 0x0C). */
#define ZUK_DISP_NO_DISPATCHER 0x000C0002u
#define ZUK_DISP_RANGE 0x000C0003u
#define ZUK_DISP_NO_EVENT 0x000C0004u
#define ZUK_DISP_NO_EVENT_REF 0x000C0007u
#define ZUK_DISP_TRACE 0x000C000Fu
#define ZUK_DISP_DUMP 0x000C0012u
#define ZUK_DISP_GZR_DISCONNECT 0x000C0015u
#define ZUK_DISP_HELPER_MAXIMUM 0x000C0017u
#define ZUK_DISP_HELPER_MINIMUM 0x000C0018u
#define ZUK_DISP_HELPER_QUEUE 0x000C0019u
#define ZUK_DISP_HELPER_PAUSE 0x000C001Au
/* Detail word 2 of the refusal to remove the event being dispatched. */
#define ZUK_DISP_CURRENT_EVENT 1788u

typedef struct DISP {
  char eye[4];               /* 0: "DISP" */
  uint32_t waitCount;        /* 4 */
  uint64_t stopCount;        /* 8: the loop ends while it is not 0 */
  uint64_t phase;            /* 16: 0 at the top of a pass, 6 once it has an event */
  uint32_t capacity;         /* 24: entries of each array */
  uint32_t registeredCount;  /* 28 */
  uint64_t** waitSemaphores; /* 32: semaphore references of the waited events */
  struct EVTB** waitEvents;  /* 40 */
  struct EVTB** slots;       /* 48: registered events, in registration order */
  uint16_t rebuild;          /* 56 */
  uint16_t returnRequest;    /* 58: 1 makes Dispatcher return */
  uint8_t pad60[4];
  struct EVTB* timeoutEvent; /* 64 */
  uint64_t timeout;          /* 72: milliseconds of each wait */
  uint32_t* traceWord;       /* 80 */
  uint32_t currentSlot;      /* 88 */
  uint8_t pad92[4];
  uint64_t totalDispatches;      /* 96 */
  uint64_t totalCpuTime;         /* 104: not measured, 0 */
  uint64_t totalCallbackTime;    /* 112: TOD units */
  struct TSK* task;              /* 120: the owning task */
  uint16_t wlmFlag;              /* 128 */
  uint16_t rebuildAfterCallback; /* 130 */
  uint8_t pad132[4];
  AAQueueHead helpers; /* 136: D_HT blocks; its count is the helper count */
  AAQueueHead work;    /* 168: DSWE items waiting for a helper */
  uint32_t minHelpers; /* 200 */
  uint8_t pad204[4];
  uint32_t* maxHelpers; /* 208: the maximum in the task's service definition */
  uint32_t helperMode;  /* 216: 1 TCB mode (with helpers), 0 SRB mode */
  uint8_t pad220[4];
  /* The library's own words. */
  struct EVTB* dispatching;   /* 224: the event whose callback runs, or null */
  uint64_t nextHelperOrdinal; /* 232: ordinals handed to helpers so far */
  uint64_t keptByHelpers;     /* 240: 1 when a live helper kept the block from being freed */
  uint64_t reserved[5];       /* 248 */
} DISP;

ZUK_STATIC_ASSERT(offsetof(DISP, stopCount) == 8, "DISP stop count");
ZUK_STATIC_ASSERT(offsetof(DISP, capacity) == 24, "DISP capacity");
ZUK_STATIC_ASSERT(offsetof(DISP, waitSemaphores) == 32, "DISP wait semaphores");
ZUK_STATIC_ASSERT(offsetof(DISP, rebuild) == 56, "DISP rebuild flag");
ZUK_STATIC_ASSERT(offsetof(DISP, returnRequest) == 58, "DISP return request");
ZUK_STATIC_ASSERT(offsetof(DISP, timeoutEvent) == 64, "DISP time-out event");
ZUK_STATIC_ASSERT(offsetof(DISP, traceWord) == 80, "DISP trace word");
ZUK_STATIC_ASSERT(offsetof(DISP, totalDispatches) == 96, "DISP totals");
ZUK_STATIC_ASSERT(offsetof(DISP, task) == 120, "DISP task");
ZUK_STATIC_ASSERT(offsetof(DISP, rebuildAfterCallback) == 130, "DISP rebuild after callback");
ZUK_STATIC_ASSERT(offsetof(DISP, helpers) == 136, "DISP helper queue");
ZUK_STATIC_ASSERT(offsetof(DISP, work) == 168, "DISP work queue");
ZUK_STATIC_ASSERT(offsetof(DISP, maxHelpers) == 208, "DISP helper maximum");
ZUK_STATIC_ASSERT(offsetof(DISP, helperMode) == 216, "DISP helper mode");
ZUK_STATIC_ASSERT(sizeof(DISP) == 288, "DISP size");

typedef struct EVTB {
  char eye[4];              /* 0: "EVTB" */
  uint32_t waitIndex;       /* 4 */
  uint32_t slot;            /* 8 */
  uint32_t placeholder;     /* 12: zero; the semaphore of an event registered without one */
  uint64_t* semaphore;      /* 16 */
  uint64_t userWord1;       /* 24 */
  uint64_t userWord2;       /* 32 */
  uint16_t bOneShot;        /* 40 */
  uint16_t removeRequest;   /* 42 */
  uint32_t state;           /* 44: 1 active, 2 suspended */
  uint32_t option;          /* 48 */
  uint32_t currentPriority; /* 52 */
  uint32_t basePriority;    /* 56: 0 to 10 */
  uint16_t bMore;           /* 60 */
  uint8_t pad62[2];
  ZukEventCallback callback; /* 64 */
  uint16_t timeoutFlag;      /* 72 */
  uint16_t owned;            /* 74: 1 when addEvent allocated the block */
  char name[ZUK_EVTB_NAME];  /* 76: zero-padded, no NUL at 32 characters */
  uint32_t eventsProcessed;  /* 108 */
  struct DISP* dispatcher;   /* 112 */
  uint64_t dispatchCount;    /* 120 */
  uint64_t cpuTime;          /* 128: not measured, 0 */
  uint64_t callbackTime;     /* 136: TOD units */
  AAQueueHead completion;    /* 144: finished work items */
  uint64_t itemsCreated;     /* 176 */
  uint64_t itemsCollected;   /* 184 */
  /* The library's own words. */
  uint64_t itemReferences; /* 192: work items naming the block that a helper may touch */
  uint16_t freePending;    /* 200: removed during its own callback, freed after it */
  uint8_t pad202[6];
} EVTB;

ZUK_STATIC_ASSERT(offsetof(EVTB, semaphore) == 16, "EVTB semaphore");
ZUK_STATIC_ASSERT(offsetof(EVTB, userWord1) == 24, "EVTB user words");
ZUK_STATIC_ASSERT(offsetof(EVTB, bOneShot) == 40, "EVTB one-shot");
ZUK_STATIC_ASSERT(offsetof(EVTB, removeRequest) == 42, "EVTB remove request");
ZUK_STATIC_ASSERT(offsetof(EVTB, bMore) == 60, "EVTB more");
ZUK_STATIC_ASSERT(offsetof(EVTB, callback) == 64, "EVTB callback");
ZUK_STATIC_ASSERT(offsetof(EVTB, name) == 76, "EVTB name");
ZUK_STATIC_ASSERT(offsetof(EVTB, eventsProcessed) == 108, "EVTB events processed");
ZUK_STATIC_ASSERT(offsetof(EVTB, completion) == 144, "EVTB completion queue");
ZUK_STATIC_ASSERT(offsetof(EVTB, itemsCollected) == 184, "EVTB items collected");
ZUK_STATIC_ASSERT(sizeof(EVTB) == 208, "EVTB size");

typedef struct D_HT {
  AAQueueElement links; /* 0: on the helper queue */
  char eye[4];          /* 16: "D_HT" */
  uint8_t pad20[4];
  struct TSK* taskCopy;      /* 24 */
  struct DISP* dispatcher;   /* 32 */
  StatusBlock status;        /* 40 */
  uint64_t idleClock;        /* 56 */
  uint64_t stopRequestClock; /* 64 */
  uint64_t loopCount;        /* 72 */
  uint64_t itemsTaken;       /* 80 */
  uint64_t itemsCompleted;   /* 88 */
  uint64_t startClock;       /* 96 */
  uint64_t endClock;         /* 104: 0 until the thread has left its loop */
  uint16_t stopFlag;         /* 112 */
  uint8_t pad114[6];
  uint64_t threadHandle;     /* 120 */
  uint64_t startedSemaphore; /* 128 */
  uint64_t workSemaphore;    /* 136 */
  uint32_t waitTimeouts;     /* 144 */
  uint8_t pad148[4];
  uint64_t waitSteps;       /* 152 */
  struct DSWE* currentItem; /* 160 */
  /* The library's own words. */
  uint64_t waiting; /* 168: 1 once the helper has reached its first wait for work */
  uint64_t ordinal; /* 176 */
} D_HT;

ZUK_STATIC_ASSERT(offsetof(D_HT, eye) == 16, "D_HT eye-catcher");
ZUK_STATIC_ASSERT(offsetof(D_HT, status) == 40, "D_HT status");
ZUK_STATIC_ASSERT(offsetof(D_HT, endClock) == 104, "D_HT end clock");
ZUK_STATIC_ASSERT(offsetof(D_HT, threadHandle) == 120, "D_HT thread handle");
ZUK_STATIC_ASSERT(offsetof(D_HT, workSemaphore) == 136, "D_HT work semaphore");
ZUK_STATIC_ASSERT(offsetof(D_HT, currentItem) == 160, "D_HT current item");
ZUK_STATIC_ASSERT(sizeof(D_HT) == 184, "D_HT size");

typedef struct DSWE {
  AAQueueElement links; /* 0: work queue, then completion queue */
  char eye[4];          /* 16: "DSWE" */
  uint8_t pad20[4];
  struct TSK* creator;      /* 24 */
  struct DISP* dispatcher;  /* 32 */
  ZukWorkFunction work;     /* 40 */
  StatusBlock status;       /* 48 */
  struct EVTB* owner;       /* 64 */
  struct EVTB* completion;  /* 72 */
  uint64_t createdClock;    /* 80 */
  uint64_t startedClock;    /* 88 */
  uint64_t destroyedClock;  /* 96 */
  char name[ZUK_DSWE_NAME]; /* 104: at most 31 characters and a NUL */
} DSWE;

ZUK_STATIC_ASSERT(offsetof(DSWE, eye) == 16, "DSWE eye-catcher");
ZUK_STATIC_ASSERT(offsetof(DSWE, status) == 48, "DSWE status");
ZUK_STATIC_ASSERT(offsetof(DSWE, owner) == 64, "DSWE owner");
ZUK_STATIC_ASSERT(offsetof(DSWE, name) == 104, "DSWE name");
ZUK_STATIC_ASSERT(sizeof(DSWE) == 136, "DSWE size");

/* The dispatcher. */
ZUK_API DISP* createDispatcher(StatusBlock* status, struct TSK* task, uint32_t capacity,
                               uint32_t timeout);
ZUK_API uint16_t addEvent(StatusBlock* status, DISP* dispatcher, uint32_t slotRequest,
                          ZukEventCallback callback, const char* name, uint64_t* semaphore,
                          uint64_t userWord1, uint64_t userWord2, uint32_t option, EVTB** eventRef);
ZUK_API uint16_t setEventPriority(StatusBlock* status, DISP* dispatcher, uint32_t priority,
                                  EVTB* event);
ZUK_API uint16_t increaseEventPriority(StatusBlock* status, DISP* dispatcher, EVTB* event);
ZUK_API uint16_t decreaseEventPriority(StatusBlock* status, DISP* dispatcher, EVTB* event);
ZUK_API uint16_t remEvent(StatusBlock* status, DISP* dispatcher, uint32_t slot, EVTB** eventRef);
ZUK_API void suspendEvent(StatusBlock* status, DISP* dispatcher, EVTB* event, struct TSK* task);
ZUK_API void resumeEvent(StatusBlock* status, DISP* dispatcher, EVTB* event, struct TSK* task);
ZUK_API uint16_t Dispatcher(StatusBlock* status, DISP* dispatcher, uint32_t* traceWord,
                            struct TSK* task);
ZUK_API uint16_t destroyDispatcher(StatusBlock* status, DISP** dispatcherRef);

/* Helper threads and work items. */
ZUK_API DISP* createDispatcherWithHTs(StatusBlock* status, struct TSK* task, uint32_t capacity,
                                      uint32_t timeout, uint32_t helpers);
ZUK_API uint16_t dispAddHT(StatusBlock* status, struct TSK* task, DISP* dispatcher);
ZUK_API uint16_t dispRemHT(StatusBlock* status, struct TSK* task, DISP* dispatcher);
ZUK_API void dispHTFn(void* helper);
ZUK_API uint16_t dispCreateHTWorkItem(StatusBlock* status, EVTB* ownerEvent, struct TSK* task,
                                      ZukWorkFunction work, EVTB* completionEvent,
                                      const char* name);
ZUK_API uint16_t dispGetCompletedHTWorkItem(StatusBlock* status, EVTB* event, void* reserved,
                                            DSWE** itemRef);
ZUK_API uint16_t dispDestroyHTWorkItem(StatusBlock* status, void* reserved, struct TSK* task,
                                       DSWE* item);

/* One routine that does nothing, under eleven names. */
ZUK_API void dummyHTFn(void);
ZUK_API void GetTime(void);
ZUK_API void MapDate(void);
ZUK_API void MapTime(void);
ZUK_API void OpCancelTask(void);
ZUK_API void OpCompress(void);
ZUK_API void OpFlush(void);
ZUK_API void OpRefresh(void);
ZUK_API void OpRefreshDir(void);
ZUK_API void OpStartTask(void);
ZUK_API void OpStopTask(void);

ZUK_END_DECLS

#endif
