/* SIE and DSE: the 416-byte service-info and data-source entries of a configuration record's
   entry table. Task control reads an SIE's names, its third number and its session count. */
#ifndef ZUK_SIE_H
#define ZUK_SIE_H

#include "zuk_export.h"

ZUK_BEGIN_DECLS

#define ZUK_SIE_SIZE 416
#define ZUK_SIE_FREE 999u /* first number of a free entry */

typedef struct SIE {
  char eye[4];           /* "SIE" */
  char taskName[16];     /* first byte 0 in an unused slot */
  char serviceName[64];
  uint8_t pad0[4];
  uint64_t number1;      /* 0 controller, 1 logger, 2 others, 999 free */
  uint64_t number2;
  uint64_t number3;      /* 0: left running by stopAllTsks */
  uint64_t sessionCount; /* fourth number */
  uint64_t unused[2];
  uint64_t traceLevel;   /* fifth number */
  uint64_t time1Ms;
  uint64_t time2Ms;
  char text[256];
} SIE;

ZUK_STATIC_ASSERT(sizeof(SIE) == ZUK_SIE_SIZE, "SIE is 416 bytes");
ZUK_STATIC_ASSERT(offsetof(SIE, taskName) == 4, "SIE task name");
ZUK_STATIC_ASSERT(offsetof(SIE, serviceName) == 20, "SIE service name");
ZUK_STATIC_ASSERT(offsetof(SIE, number1) == 88, "SIE first number");
ZUK_STATIC_ASSERT(offsetof(SIE, number3) == 104, "SIE third number");
ZUK_STATIC_ASSERT(offsetof(SIE, sessionCount) == 112, "SIE session count");
ZUK_STATIC_ASSERT(offsetof(SIE, traceLevel) == 136, "SIE trace level");
ZUK_STATIC_ASSERT(offsetof(SIE, time1Ms) == 144, "SIE first time");
ZUK_STATIC_ASSERT(offsetof(SIE, text) == 160, "SIE text");

typedef struct DSE {
  char eye[4]; /* "DSE" */
  uint8_t pad0[16];
  char name[64]; /* upper-cased data-source name */
  uint8_t pad1[4];
  uint64_t number1; /* 2 */
  uint8_t pad2[64];
  char value[256]; /* location and options */
} DSE;

ZUK_STATIC_ASSERT(sizeof(DSE) == ZUK_SIE_SIZE, "DSE is 416 bytes");
ZUK_STATIC_ASSERT(offsetof(DSE, name) == 20, "DSE name");
ZUK_STATIC_ASSERT(offsetof(DSE, number1) == 88, "DSE number");
ZUK_STATIC_ASSERT(offsetof(DSE, value) == 160, "DSE value");

ZUK_END_DECLS

#endif
