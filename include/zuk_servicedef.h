/* ServiceDefinition: the definition of a service that a server program starts with startNew,
   also kept in the configuration anchor's list. The 136-byte foundation part comes first; the
   parameter area, its lock and the service parameter list follow, then the fields of the
   server facilities. A zero-filled record is valid: no parameters, lock free. */
#ifndef ZUK_SERVICEDEF_H
#define ZUK_SERVICEDEF_H

#include "zuk_queue.h"

ZUK_BEGIN_DECLS

struct TSK;

#define ZUK_SERVICE_PARAMETERS_SIZE 1024u
#define ZUK_SERVICE_PARAMETER_KEY 16u
#define ZUK_SERVICE_PARAMETER_VALUE 256u

/* One value text of a service parameter, in the order they were set. */
typedef struct ServiceParameterValue {
  struct ServiceParameterValue* next;
  char text[ZUK_SERVICE_PARAMETER_VALUE]; /* NUL-terminated, cut to 255 characters */
} ServiceParameterValue;
ZUK_STATIC_ASSERT(sizeof(ServiceParameterValue) == 8 + ZUK_SERVICE_PARAMETER_VALUE,
                  "ServiceParameterValue");

/* A service parameter ("MSGLIST", "PVNEVENTSERVERS", ...): a key, its values and a version
   stamp (two words: a change counter and the clock tick of the change) that readers compare
   to see that the values changed since they last looked. */
typedef struct ServiceParameter {
  struct ServiceParameter* next;
  char key[ZUK_SERVICE_PARAMETER_KEY];  /* 8: NUL-padded, cut to 15 characters */
  ServiceParameterValue* values;        /* 24 */
  uint32_t count;                       /* 32 */
  uint32_t pad36;
  uint64_t stamp[2];                    /* 40: written last, under the lock */
} ServiceParameter;
ZUK_STATIC_ASSERT(offsetof(ServiceParameter, key) == 8, "parameter key");
ZUK_STATIC_ASSERT(offsetof(ServiceParameter, values) == 24, "parameter values");
ZUK_STATIC_ASSERT(offsetof(ServiceParameter, stamp) == 40, "parameter stamp");
ZUK_STATIC_ASSERT(sizeof(ServiceParameter) == 56, "ServiceParameter");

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
  char serviceClass[16]; /* the "second name": "CAP..." marks a capture service */
  /* 136: the parameter area, read by service kind: the logger's configuration from its start,
     the controller's local code page at 516 and double-byte code page at 520, a capture
     service's parameters from its start. */
  uint8_t parameters[ZUK_SERVICE_PARAMETERS_SIZE] __attribute__((aligned(8)));
  uint64_t parameterLock;               /* 1160: spin word over parameters and parameterList */
  ServiceParameter* parameterList;      /* 1168 */
  uint32_t maxHelpers;                  /* 1176: dispatcher helper threads at most */
  uint8_t applyOptions[2];              /* 1180: the apply service's two option bytes */
  uint8_t pad1182[2];
} ServiceDefinition;

ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, taskName) == 16, "task name");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, priority) == 96, "priority");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, traceLevel) == 104, "trace level");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, serviceClass) == 120, "service class");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, parameters) == 136, "parameter area");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, parameterLock) == 1160, "parameter lock");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, parameterList) == 1168, "parameter list");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, maxHelpers) == 1176, "helper maximum");
ZUK_STATIC_ASSERT(offsetof(ServiceDefinition, applyOptions) == 1180, "apply options");
ZUK_STATIC_ASSERT(sizeof(ServiceDefinition) == 1184, "ServiceDefinition");

/* Offsets in the parameter area of the controller ("ZUKCNTL") definition. */
#define ZUK_CONTROLLER_LOCAL_CODEPAGE 516u
#define ZUK_CONTROLLER_DBCS_CODEPAGE 520u

/* The first definition on the configuration anchor's list whose task name begins with the
   prefix, or null (no anchor, no prefix, none found). */
ZUK_API ServiceDefinition* ZukFindServiceDefinition(const char* prefix);
/* The definition's parameter of that key (compared whole, at most 15 characters), or null.
   The record stays valid while the definition lives: a set replaces values, never the
   record; readers of its values hold parameterLock. */
ZUK_API ServiceParameter* ZukFindServiceParameter(ServiceDefinition* def, const char* key);
/* Replaces the parameter's values by count texts (each cut to 255 characters), creating the
   parameter when it is missing, under parameterLock, the stamp written last. 1 on success,
   0 without a definition or key, for a null text, or when storage fails (values unchanged). */
ZUK_API int ZukSetServiceParameter(ServiceDefinition* def, const char* key,
                                   const char* const* values, uint32_t count);
/* Frees every parameter of the definition (for a server program that frees the record). */
ZUK_API void ZukFreeServiceParameters(ServiceDefinition* def);

/* The parameter lock: a spin word, taken for as long as it takes. */
ZUK_API void ZukLockServiceParameters(ServiceDefinition* def);
ZUK_API void ZukUnlockServiceParameters(ServiceDefinition* def);

ZUK_END_DECLS

#endif
