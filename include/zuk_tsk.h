/* TSK: the task element handed to every task entry. The fields of task control come first,
   then the words of the logger, dispatcher and server facilities, then one 32-byte session
   slot per session plus one. */
#ifndef ZUK_TSK_H
#define ZUK_TSK_H

#include "zuk_platform.h"
#include "zuk_queue.h"
#include "zuk_servicedef.h"
#include "zuk_sie.h"
#include "zuk_tsa.h"

ZUK_BEGIN_DECLS

enum {
  TSK_STATE_NEW = 0,
  TSK_STATE_ACTIVE = 1,
  TSK_STATE_QUIESCE = 100,
  TSK_STATE_STOP = 101
};

#define TSK_FLAGS1_CONTROLLER 1u
#define TSK_FLAGS1_SERVER 2u

typedef struct TskSessionSlot {
  uint64_t service;
  uint64_t session;
  uint64_t word[2];
} TskSessionSlot;

/* A task's command handler: (status, argument, buffer, buffer size, task, needed size). */
typedef uint16_t (*ZukCommandHandler)(void* status, void* argument, void* buffer,
                                      uint64_t bufferSize, void* tsk, uint64_t* needed);

typedef struct TSK {
  AAQueueElement links;          /* 0: on the anchor's queue */
  char eye[4];                   /* 16: "TSK" */
  uint8_t pad0[4];
  struct TSK* parent;            /* 24 */
  uint64_t Flags1;               /* 32: 1 controller, 2 server task */
  uint64_t lastSpcRC;            /* 40: the task's last logged SpcRC */
  uint64_t usage;                /* 48 */
  GTID gtid;                     /* 56: written by VHMainLineInit */
  uint64_t startedSem;           /* 72 */
  uint64_t wakeupSem;            /* 80 */
  uint64_t endedSem;             /* 88 */
  uint64_t state;                /* 96: read and written with ZukTaskState/ZukTaskSetState */
  char serviceName[64];          /* 104 */
  char taskName[64];             /* 168 */
  char address[64];              /* 232 */
  TSA* anchor;                   /* 296 */
  uint64_t extraWord;            /* 304 */
  uint64_t userParm;             /* 312: connection, statement or ConfigRecord */
  SIE* sie;                      /* 320 */
  uint64_t sessionCount;         /* 328 */
  uint64_t serverWord;           /* 336 */
  ServiceDefinition* serviceDef; /* 344 */
  /* Kept apart from the GTID, which the task itself writes. */
  uint64_t threadHandle;         /* 352: the handle the start stored */
  uint64_t threadId;             /* 360: printed by dispatcher statistics */
  uint64_t serverRecord;         /* 368: the server-wide record */
  uint64_t sessionList;          /* 376: handed to VCReg */
  /* The log task's own words, zero at creation. */
  uint64_t logMonitorService;    /* 384 */
  uint64_t logMonitorSession;    /* 392 */
  uint64_t logStartTrigger;      /* 400 */
  uint64_t logStopTrigger;       /* 408 */
  uint64_t logBufferSize;        /* 416 */
  uint64_t logFileName;          /* 424 */
  ZukCommandHandler commandHandler; /* 432 */
  void* dispatcher;              /* 440 */
  uint16_t* statsSwitch;         /* 448 */
  void* fieldProcList;           /* 456 */
  void* invalidDataHistory;      /* 464 */
  uint64_t reserved[98];         /* 472 */
  uint64_t listenService;        /* 1256 */
  uint64_t listenSession;        /* 1264 */
  TskSessionSlot sessions[];     /* 1272: sessionCount + 1 slots */
} TSK;

ZUK_STATIC_ASSERT(offsetof(TSK, eye) == 16, "TSK eye-catcher behind the links");
ZUK_STATIC_ASSERT(offsetof(TSK, usage) == 48, "TSK usage");
ZUK_STATIC_ASSERT(offsetof(TSK, gtid) == 56, "TSK GTID");
ZUK_STATIC_ASSERT(offsetof(TSK, state) == 96, "TSK state");
ZUK_STATIC_ASSERT(offsetof(TSK, serviceName) == 104, "TSK service name");
ZUK_STATIC_ASSERT(offsetof(TSK, serviceDef) == 344, "TSK service definition");
ZUK_STATIC_ASSERT(offsetof(TSK, logMonitorService) == 384, "TSK log words");
ZUK_STATIC_ASSERT(offsetof(TSK, listenService) == 1256, "TSK listening handles");
ZUK_STATIC_ASSERT(offsetof(TSK, sessions) == 1272, "TSK session slots");
/* The state is written by whoever stops the task and read by the task itself. */
static inline uint64_t ZukTaskState(const TSK* t) {
  return __atomic_load_n(&t->state, __ATOMIC_ACQUIRE);
}
static inline void ZukTaskSetState(TSK* t, uint64_t state) {
  __atomic_store_n(&t->state, state, __ATOMIC_RELEASE);
}

/* One element: 1304 bytes plus 32 per session. */
#define ZUK_TSK_SIZE(n) ((uint64_t)offsetof(TSK, sessions) + 32u * ((uint64_t)(n) + 1u))

ZUK_END_DECLS

#endif
