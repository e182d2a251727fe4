/* CFGA: the configuration anchor in control-table slot 17. It holds the process's default
   configuration record, the cache of records built per source name (buckets of AA queues,
   each queue head's lock word being the bucket lock) and the list of service definitions of
   a server program. The file and server-registry builders make it with 101 buckets (960
   bytes); the client-registry builder makes a smaller one of 160 + 8n bytes with n buckets. */
#ifndef ZUK_CFGA_H
#define ZUK_CFGA_H

#include "zuk_cvt.h"
#include "zuk_queue.h"

ZUK_BEGIN_DECLS

struct ConfigRecord;

#define ZUK_CFGA_EYE "CFGA"
#define ZUK_CFGA_BUCKETS 101u
#define ZUK_CFGA_SIZE 960u
/* The client-registry builder's anchor for n entries. */
#define ZUK_CFGA_CLIENT_SIZE(n) (160u + 8u * (uint64_t)(n))

/* The block that the current-entry word names carries an option text this many bytes in; a
   text holding "LOCKTRKS=ON" switches lock tracking on for pools and keyed lists. The text
   ends at its NUL, and is not searched past ZUK_CFGA_OPTION_TEXT_MAX characters. */
#define ZUK_CFGA_OPTION_TEXT_OFFSET 196u
#define ZUK_CFGA_OPTION_TEXT_MAX (416u - ZUK_CFGA_OPTION_TEXT_OFFSET) /* to the end of a 416-byte entry */
#define ZUK_CFGA_LOCK_TRACKING "LOCKTRKS=ON"

typedef struct CFGA {
  char eye[4];                        /* 0: "CFGA", no NUL */
  uint8_t pad0[4];
  uint64_t lock;                      /* 8: anchor lock (spin-lock word) */
  uint64_t size;                      /* 16: bytes of the anchor */
  struct ConfigRecord* defaultRecord; /* 24: the process's default record */
  uint64_t bucketCount;               /* 32: 101, or n in the client-registry anchor */
  void* currentEntry;                 /* 40: set by a host program; no builder sets it */
  AAQueueHead serviceDefinitions;     /* 48: ServiceDefinition records of a server program */
  AAQueueHead queue2;                 /* 80 */
  uint8_t pad1[8];
  AAQueueHead queue3;                 /* 120 */
  AAQueueHead* bucket[];              /* 152: bucketCount heads, each null until needed */
} CFGA;

ZUK_STATIC_ASSERT(offsetof(CFGA, lock) == 8, "CFGA lock");
ZUK_STATIC_ASSERT(offsetof(CFGA, size) == 16, "CFGA size");
ZUK_STATIC_ASSERT(offsetof(CFGA, defaultRecord) == 24, "CFGA default record");
ZUK_STATIC_ASSERT(offsetof(CFGA, bucketCount) == 32, "CFGA bucket count");
ZUK_STATIC_ASSERT(offsetof(CFGA, currentEntry) == 40, "CFGA current entry");
ZUK_STATIC_ASSERT(offsetof(CFGA, serviceDefinitions) == 48, "CFGA first queue head");
ZUK_STATIC_ASSERT(offsetof(CFGA, queue2) == 80, "CFGA second queue head");
ZUK_STATIC_ASSERT(offsetof(CFGA, queue3) == 120, "CFGA third queue head");
ZUK_STATIC_ASSERT(offsetof(CFGA, bucket) == 152, "CFGA buckets");
ZUK_STATIC_ASSERT(152 + 8 * ZUK_CFGA_BUCKETS == ZUK_CFGA_SIZE, "CFGA of 101 buckets");

/* The anchor of the process's control table, or null. */
static inline CFGA* ZukConfigAnchor(void) {
  return (CFGA*)ZukCvtSlot(CVT_SLOT_CONFIG_ANCHOR);
}

ZUK_END_DECLS

#endif
