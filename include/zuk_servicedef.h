/* ServiceDefinition: the definition of a service that a server program starts with startNew,
   also kept in the configuration anchor's list. Fields that later components need are added
   behind the ones here. */
#ifndef ZUK_SERVICEDEF_H
#define ZUK_SERVICEDEF_H

#include "zuk_queue.h"

ZUK_BEGIN_DECLS

typedef struct ServiceDefinition {
  AAQueueElement links;  /* on the configuration anchor's list */
  char taskName[16];
  char serviceName[64];
  uint32_t priority;     /* stopAllServerTsks stops the highest first; 0 is never stopped */
  uint32_t sessionCount;
  uint32_t traceLevel;   /* the service's trace level: the minimum severity it logs */
  uint32_t waitTimeMs;   /* how long stops and controller exchanges of the task wait */
  uint32_t classNumber;  /* 0 for the controller */
  uint32_t pad0;
  char serviceClass[16]; /* "CAP..." marks a capture service */
} ServiceDefinition;

ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, taskName) == 16, "task name");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, priority) == 96, "priority");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, traceLevel) == 104, "trace level");
ZUK_STATIC_ASSERT(sizeof(ServiceDefinition) == 136, "ServiceDefinition foundation part");

ZUK_END_DECLS

#endif
