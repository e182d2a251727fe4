/* StatusBlock: the 16-byte status that nearly every service function takes first.
   The callee clears it on entry and fills it when it fails. */
#ifndef ZUK_STATUS_H
#define ZUK_STATUS_H

#include "zuk_export.h"

ZUK_BEGIN_DECLS

typedef struct StatusBlock {
  uint16_t usGenRC;   /* severity: 0 ok, 3 info, 4 warning, 8 error, 12/16 severe */
  uint16_t usFlags;   /* event-class bits; 0x7FFF when cleared */
  uint32_t SpcRC;     /* component << 16 | reason */
  uint32_t ulData[2]; /* detail words */
} StatusBlock;

ZUK_STATIC_ASSERT(sizeof(StatusBlock) == 16, "StatusBlock is 16 bytes");
ZUK_STATIC_ASSERT(offsetof(StatusBlock, usFlags) == 2, "usFlags at 2");
ZUK_STATIC_ASSERT(offsetof(StatusBlock, SpcRC) == 4, "SpcRC at 4");
ZUK_STATIC_ASSERT(offsetof(StatusBlock, ulData) == 8, "ulData at 8");

#define ZUK_FLAGS_CLEARED 0x7FFFu

/* Severities. */
#define ZUK_RC_OK 0
#define ZUK_RC_INFO 3
#define ZUK_RC_WARNING 4
#define ZUK_RC_ERROR 8
#define ZUK_RC_SEVERE 12
#define ZUK_RC_FATAL 16

/* Components of SpcRC. */
#define ZUK_COMP_FILES 0x02u
#define ZUK_COMP_CATALOGUE 0x05u
#define ZUK_COMP_SQL 0x2Fu
#define ZUK_COMP_RECCHAN 0x50u
#define ZUK_COMP_DRIVER 0x56u
#define ZUK_COMP_STORAGE 0x5Eu
#define ZUK_COMP_CONFIG 0x65u
#define ZUK_COMP_MESSAGE 0x66u
#define ZUK_COMP_TRANSPORT 0x69u
#define ZUK_COMP_CODEPAGE 0x6Fu
#define ZUK_COMP_CDC 0x92u
#define ZUK_COMP_KEYEDLIST 0x93u

#define ZUK_SPCRC(comp, reason) ((((uint32_t)(comp)) << 16) | ((uint32_t)(reason)&0xFFFFu))

static inline void ZukStatusClear(StatusBlock* s) {
  if (s) {
    s->usGenRC = 0;
    s->usFlags = ZUK_FLAGS_CLEARED;
    s->SpcRC = 0;
    s->ulData[0] = 0;
    s->ulData[1] = 0;
  }
}

static inline void ZukStatusSet(StatusBlock* s, uint16_t rc, uint16_t flags, uint32_t spc,
                                uint32_t d0, uint32_t d1) {
  if (s) {
    s->usGenRC = rc;
    s->usFlags = flags;
    s->SpcRC = spc;
    s->ulData[0] = d0;
    s->ulData[1] = d1;
  }
}

ZUK_END_DECLS

#endif
