/* CVT: the per-process control table behind the exported pointer CTABLE.
   A zero-filled block of 64-bit slots; each process-wide anchor lives in a fixed slot, the
   table's own identity in slots 128 to 142, and its control pool from slot 145 to the end. */
#ifndef ZUK_CVT_H
#define ZUK_CVT_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

enum {
  CVT_SLOT_TASK_ANCHOR = 1,      /* TSA */
  CVT_SLOT_LOG_BUFFER = 5,       /* the log task's "LOG " block */
  CVT_SLOT_ENV_LIST = 8,         /* the driver's environment handles */
  CVT_SLOT_CONFIG_LINES = 10,    /* lines for VHGetNextCnfgValue */
  CVT_SLOT_SERVICE_REGISTRY = 12,/* SRA */
  CVT_SLOT_CATALOGUE = 14,       /* message catalogue anchor */
  CVT_SLOT_CONFIG_ANCHOR = 17,   /* CFGA */
  CVT_SLOT_DISPATCHERS = 18,     /* dispatcher list / workload-manager anchor */
  CVT_SLOT_TRACKED_MEMORY = 25,  /* TmmAnchor */
  CVT_SLOT_ENV_LIST_LOCK = 32,   /* spin-lock word of slot 8 */
  CVT_SLOT_CDC_RECEIVE = 40,
  CVT_SLOT_CDC_ANCHOR = 46,      /* "CDCCOMMS" */
  CVT_SLOT_LOG_EVENTS = 47,      /* "EVNT" */
  CVT_SLOT_XL_FUNCTIONS = 50,    /* XLFuncTable */
  CVT_SLOT_FORWARDER = 51,       /* "PVNANCHR" */
  CVT_SLOT_TRACE_FILTER = 54,    /* compiled trace filter CFS */
  CVT_SLOT_EYECATCHER = 128,     /* "CVT\0" */
  CVT_SLOT_USE_COUNT = 129,
  CVT_SLOT_NAME = 130,           /* 130..137: 64 characters */
  CVT_SLOT_SIZE = 138,
  CVT_SLOT_SEG_FILE = 139,
  CVT_SLOT_SEG_MAPPING = 140,
  CVT_SLOT_CONTROL_POOL = 141,
  CVT_SLOT_VERSION = 142,        /* "V11.3 02" */
  CVT_SLOT_POOL_AREA = 145       /* the control pool starts here */
};

/* The table itself: slots up to the control pool's area; the pool runs to the table's end. */
typedef struct CVT {
  uint64_t slot[CVT_SLOT_POOL_AREA];
} CVT;

ZUK_STATIC_ASSERT(sizeof(CVT) == 145 * 8, "CVT slots before the pool");
ZUK_STATIC_ASSERT(offsetof(CVT, slot[CVT_SLOT_EYECATCHER]) == 1024, "eye-catcher at slot 128");
ZUK_STATIC_ASSERT(offsetof(CVT, slot[CVT_SLOT_CONTROL_POOL]) == 1128, "control pool at 141");

#define CVT_DEFAULT_SIZE 0x100000u
#define CVT_VERSION_STAMP "V11.3 02"

/* Ordinal 1 of ZUKVHS111: null until VHLoadVectorTable creates the table. */
extern ZUK_API CVT* CTABLE;

ZUK_API int VHLoadVectorTable(StatusBlock* status, CVT** table, uint64_t size, const char* name);
ZUK_API int VHGrowVectorTable(StatusBlock* status, CVT** table, uint64_t bytes);
ZUK_API int VHUnLoadVectorTable(StatusBlock* status, CVT** table, void* unused);

/* The slot as a typed pointer; null when there is no table. */
static inline void* ZukCvtSlot(int n) {
  return CTABLE ? (void*)(uintptr_t)CTABLE->slot[n] : (void*)0;
}

ZUK_END_DECLS

#endif
