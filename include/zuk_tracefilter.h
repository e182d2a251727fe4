/* Trace filter: a short criteria text (F= function names, M= source members, L= lines,
   S= reason codes) compiled into a CFS block, and the evaluation of a log call against the
   include and exclude lists of compiled blocks that hang under control-table slot 54. Log
   lines of severity below 4 pass through it; while slot 54 is empty every line passes. */
#ifndef ZUK_TRACEFILTER_H
#define ZUK_TRACEFILTER_H

#include "zuk_status.h"

ZUK_BEGIN_DECLS

/* The compiled block. Integers in native (little-endian) order. The criteria follow the
   header at byte 56 in the order M, F, L, S, each present at most once:
     criterion: 16-bit size (a multiple of 16, zero fill), 8-bit type 'M' 'F' 'L' 'S',
                8-bit item count, then the items;
     L and S items: two 32-bit values, low then high;
     F and M items: a name pattern: 16-bit size (header included), 8-bit fragment count,
                8-bit fragment total, then per fragment: 8-bit size (length + 3), 8-bit kind
                ('h' head, 'n' anywhere, 't' tail, 'f' full), the characters, a NUL. */
typedef struct CFS {
  char eye[4];        /* 0: "CFS " */
  uint32_t length;    /* 4: 56 + the criteria */
  uint32_t one;       /* 8: 1 */
  uint32_t zero12;    /* 12 */
  struct CFS* self;   /* 16: the block's own address */
  struct CFS* next;   /* 24: next block of its list; null when compiled */
  uint32_t state;     /* 32: CFS_DISABLED skips the block */
  uint8_t zero36[20]; /* 36 */
} CFS;

ZUK_STATIC_ASSERT(sizeof(CFS) == 56, "CFS header is 56 bytes");
ZUK_STATIC_ASSERT(offsetof(CFS, length) == 4, "CFS length at 4");
ZUK_STATIC_ASSERT(offsetof(CFS, self) == 16, "CFS self address at 16");
ZUK_STATIC_ASSERT(offsetof(CFS, next) == 24, "CFS next block at 24");
ZUK_STATIC_ASSERT(offsetof(CFS, state) == 32, "CFS state word at 32");

#define CFS_HEADER_SIZE 56u
#define CFS_DISABLED 0x80000000u
#define CFS_MAX_CRITERION 256u

/* The anchor in control-table slot 54 (installed by server programs, never by the library):
   only the two list heads are read here. */
typedef struct TraceFilterAnchor {
  uint64_t reserved[3];
  CFS* include;       /* 24: first block of the include list */
  CFS* exclude;       /* 32: first block of the exclude list */
} TraceFilterAnchor;

ZUK_STATIC_ASSERT(offsetof(TraceFilterAnchor, include) == 24, "include list at 24");
ZUK_STATIC_ASSERT(offsetof(TraceFilterAnchor, exclude) == 32, "exclude list at 32");

/* SpcRC of a failed compile (usGenRC 4, usFlags 0x7FFF, ulData[0] the error code, ulData[1]
   the 1-based position in the text, 0 for eET_CFS_Alloc_Failed). */
#define ZUK_TRACEFILTER_COMPILE_FAILED 0x0065000Eu

enum TraceFilterError {
  eET_No_Error = 0,
  eET_Invalid_Keyword = 1,
  eET_Expected_Equal_Sign = 2,
  eET_Double_Range = 3,
  eET_RParen_Not_Allowed = 4,
  eET_LParen_Not_Allowed = 5,
  eET_RParen_Not_Found = 6,
  eET_Invalid_After_RParen = 7,
  eET_Invalid_Line_Value = 8,
  eET_Invalid_Line_Range = 9,
  eET_Invalid_SpcRC_Value = 10,
  eET_Invalid_SpcRC_Range = 11,
  eET_Empty_Value = 12,
  eET_Wildcard_In_Range = 13,
  eET_Member_Name_Too_Long = 14,
  eET_Null_Name_Fragment = 15,
  eET_Range_Invalid_In_Name = 16,
  eET_SpcRC_Too_Long = 17,
  eET_Line_Too_Long = 18,
  eET_Keyword_Seen_Twice = 19,
  eET_Criteria_Block_Overflow = 20,
  eET_CFS_Alloc_Failed = 21,
  eET_Name_Element_Too_Long = 22,
  eET_Name_Fragment_Too_Long = 23,
  eET_Name_String_Overrun = 24,
  eET_Invalid_eKeyType = 25,
  eET_Invalid_State = 26,
  eET_Invalid_Delimiter = 27,
  eET_Invalid_Final_State = 28,
  eET_InString_Overrun = 29,
  eET_Max_Num_Fragments_Exceeded = 30,
  eET_Max_Search_Length_Exceeded = 31,
  eET_Max_Name_Ele_Length_Exceeded = 32,
  eET_Embedded_Blank_Not_Allowed = 33
};

/* Compiles the text (upper-cased first; null counts as empty) into a new block from
   ASMemAlloc, which the caller owns and frees with ASMemFree. 1, or 0 with the status above
   and nothing returned. */
ZUK_API int fnCompileFilterString(StatusBlock* status, const char* text, CFS** result);

/* The error's name without "eET_" ("RParen_Not_Found"); "unknown" outside 0 to 33. */
ZUK_API const char* fnGetCompileErrorString(uint32_t code);

/* 1 when the log call passes the lists of slot 54, 0 when they refuse it. The status's
   SpcRC is the reason code that S criteria test. */
ZUK_API int fnTraceFilterPass(StatusBlock* status, const char* function, const char* file,
                              uint32_t line);

ZUK_END_DECLS

#endif
