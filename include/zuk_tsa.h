/* TSA: the task anchor in control-table slot 1; its queue holds the task elements and its
   queue lock is the anchor's lock. */
#ifndef ZUK_TSA_H
#define ZUK_TSA_H

#include "zuk_queue.h"

ZUK_BEGIN_DECLS

typedef struct TSA {
  char eye[4];       /* "TSA" */
  char name[16];     /* "ANCHOR" */
  uint8_t pad0[4];
  uint64_t users;    /* 1 at creation, +1 per start, -1 per stop or failed start */
  AAQueueHead queue; /* of TSK */
} TSA;

ZUK_STATIC_ASSERT(offsetof(TSA, users) == 24, "TSA users");
ZUK_STATIC_ASSERT(offsetof(TSA, queue) == 32, "TSA queue");
ZUK_STATIC_ASSERT(sizeof(TSA) == 64, "TSA size");

ZUK_END_DECLS

#endif
