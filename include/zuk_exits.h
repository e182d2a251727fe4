/* Exit interfaces of the server facilities: the apply modules' entry vector and target
   definition, the AVA exit block (AXPE with its parameter list AXPL) and the security exit
   block (KWTE with its parameter list). The blocks are the library's; the exits receive the
   address of the parameter list inside them, so the byte layout below is the interface. */
#ifndef ZUK_EXITS_H
#define ZUK_EXITS_H

#include "zuk_platform.h"

ZUK_BEGIN_DECLS

struct TSK;

/* ---- Apply modules ---------------------------------------------------------------------- */

#define ZUK_APPLY_TARGET_HRB 2u  /* targets in the hierarchical database: "WUQHRBAP" */
#define ZUK_APPLY_TARGET_FENK 3u /* targets in FENK files: "WUQFNKAP" */
#define ZUK_APPLY_ENTRIES 16u

/* A target of the apply service, supplied by the caller. */
typedef struct ApplyTargetDefinition {
  char name[64];        /* 0: NUL-ended */
  uint32_t identifier;  /* 64 */
  uint32_t targetType;  /* 68: 2 or 3 */
} ApplyTargetDefinition;
ZUK_STATIC_ASSERT(offsetof(ApplyTargetDefinition, identifier) == 64, "target identifier");
ZUK_STATIC_ASSERT(offsetof(ApplyTargetDefinition, targetType) == 68, "target type");
ZUK_STATIC_ASSERT(sizeof(ApplyTargetDefinition) == 72, "ApplyTargetDefinition");

/* The apply context handed to VHLoadApply: the caller's, of which only the target is read. */
typedef struct ApplyContext {
  ApplyTargetDefinition* target;
} ApplyContext;

/* Slot 0 the module handle (nonzero: loaded), slots 1 to 16 the entries in the order of
   ZukApplyEntryName. */
typedef struct ApplyExitVector {
  uint64_t module;
  void* entry[ZUK_APPLY_ENTRIES];
} ApplyExitVector;
ZUK_STATIC_ASSERT(sizeof(ApplyExitVector) == 17 * 8, "17 pointer-size slots");

/* ---- The AVA exit ----------------------------------------------------------------------- */

#define ZUK_AVA_ENTRY "ZUKSX03"

/* AXPL function codes and event codes. */
#define ZUK_AXPL_INITIALISE 0u
#define ZUK_AXPL_EVENT 4u
#define ZUK_AXPL_TERMINATE 8u
#define ZUK_AXPL_EVENT_INIT 0u
#define ZUK_AXPL_EVENT_TASK 1u
#define ZUK_AXPL_EVENT_USER 2u
#define ZUK_AXPL_EVENT_SQL 3u
#define ZUK_AXPL_EVENT_MACHINE 4u
#define ZUK_AXPL_EVENT_AUDIT 5u

typedef struct AXPL {
  char eye[4];            /* 0: "AXPL" */
  uint8_t zero4[4];
  void* work;             /* 8: zero at creation, the exit's own afterwards */
  uint8_t zero16[16];
  uint32_t eventCode;     /* 32 */
  uint32_t argument1;     /* 36 */
  uint32_t argument2;     /* 40 */
  char userId[8];         /* 44: blank padded */
  uint8_t zero52[4];
  void* pointer;          /* 56: the task event's pointer argument, else 0 */
  const void* text;       /* 64: parameter text, event text, or the SQL event's result word */
  uint32_t textLength;    /* 72 */
  uint32_t thirdNumber;   /* 76: the SQL event's second number */
  uint16_t function;      /* 80: 0 initialise, 4 event, 8 terminate */
  uint8_t zero82[6];
} AXPL;
ZUK_STATIC_ASSERT(offsetof(AXPL, work) == 8, "AXPL work pointer");
ZUK_STATIC_ASSERT(offsetof(AXPL, eventCode) == 32, "AXPL event code");
ZUK_STATIC_ASSERT(offsetof(AXPL, userId) == 44, "AXPL user id");
ZUK_STATIC_ASSERT(offsetof(AXPL, pointer) == 56, "AXPL pointer");
ZUK_STATIC_ASSERT(offsetof(AXPL, text) == 64, "AXPL text");
ZUK_STATIC_ASSERT(offsetof(AXPL, textLength) == 72, "AXPL text length");
ZUK_STATIC_ASSERT(offsetof(AXPL, thirdNumber) == 76, "AXPL third number");
ZUK_STATIC_ASSERT(offsetof(AXPL, function) == 80, "AXPL function");
ZUK_STATIC_ASSERT(sizeof(AXPL) == 88, "AXPL");

typedef struct AXPE {
  char eye[4];            /* 0: "AXPE" */
  char module[8];         /* 4: NUL padded */
  uint8_t zero12[4];
  const GTID* identity;   /* 16: the caller's, passed to the log calls */
  int32_t (*entry)(AXPL* list); /* 24: "ZUKSX03" */
  uint64_t moduleHandle;  /* 32 */
  AXPL list;              /* 40 */
} AXPE;
ZUK_STATIC_ASSERT(offsetof(AXPE, module) == 4, "AXPE module name");
ZUK_STATIC_ASSERT(offsetof(AXPE, identity) == 16, "AXPE identity");
ZUK_STATIC_ASSERT(offsetof(AXPE, entry) == 24, "AXPE entry");
ZUK_STATIC_ASSERT(offsetof(AXPE, moduleHandle) == 32, "AXPE module handle");
ZUK_STATIC_ASSERT(offsetof(AXPE, list) == 40, "AXPE parameter list");
ZUK_STATIC_ASSERT(sizeof(AXPE) == 128, "AXPE");

/* ---- The security exit ------------------------------------------------------------------ */

#define ZUK_KWT_CREATED 0u
#define ZUK_KWT_VALIDATE 4u
#define ZUK_KWT_TERMINATED 8u

typedef struct KWTParameterList {
  char eye[4];                /* 0: "KWT2" */
  uint8_t zero4[12];
  uint32_t functionCode;      /* 16 */
  uint8_t zero20[4];
  const char* userId;         /* 24: 8 characters, blank padded */
  const char* name;           /* 32: 32 bytes, NUL padded */
  const char* text;           /* 40: the request text (the exit's parameter text until then) */
  uint16_t callCode;          /* 48: 0 created, 4 validate, 8 terminated */
  uint8_t zero50[14];
  char blanks[8];             /* 64: eight blanks */
  const uint64_t* callerWords;/* 72: the two words at 152 */
  uint8_t zero80[72];
  uint64_t words[2];          /* 152: given by the caller at creation */
  uint8_t zero168[8];
} KWTParameterList;
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, functionCode) == 16, "KWT function code");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, userId) == 24, "KWT user id");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, name) == 32, "KWT name");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, text) == 40, "KWT text");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, callCode) == 48, "KWT call code");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, blanks) == 64, "KWT blanks");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, callerWords) == 72, "KWT caller words pointer");
ZUK_STATIC_ASSERT(offsetof(KWTParameterList, words) == 152, "KWT caller words");
ZUK_STATIC_ASSERT(sizeof(KWTParameterList) == 176, "KWT parameter list");

/* The security exit function: 0 allows the request, anything else refuses it. */
typedef int32_t (*ZukSecurityExit)(KWTParameterList* list);

typedef struct KWTE {
  char eye[4];                /* 0: "KWTE" */
  char exitName[8];           /* 4: NUL padded */
  uint8_t zero12[4];
  const GTID* identity;       /* 16 */
  ZukSecurityExit exit;       /* 24: the function SAKWTValidate calls */
  KWTParameterList list;      /* 32 */
} KWTE;
ZUK_STATIC_ASSERT(offsetof(KWTE, identity) == 16, "KWTE identity");
ZUK_STATIC_ASSERT(offsetof(KWTE, exit) == 24, "KWTE exit function");
ZUK_STATIC_ASSERT(offsetof(KWTE, list) == 32, "KWTE parameter list");
ZUK_STATIC_ASSERT(sizeof(KWTE) == 208, "KWTE");

/* ---- Status codes ----------------------------------------------------------------------- */

#define ZUK_COMP_APPLY 0x45u
#define ZUK_COMP_EXITS 0x4Du
#define ZUK_APPLY_UNKNOWN_TARGET 0x450001u
#define ZUK_APPLY_NOT_LOADED 0x450002u
#define ZUK_APPLY_NO_ENTRY 0x450003u
#define ZUK_EXIT_NOT_LOADED 0x4D0002u
#define ZUK_EXIT_NO_STORAGE 0x4D0005u
#define ZUK_EXIT_NAME_TOO_LONG 0x4D0008u
#define ZUK_EXIT_NO_TEXT 0x4D0009u

/* ---- Exports ---------------------------------------------------------------------------- */

/* The entry name of apply slot n (1 to 16), or null. */
ZUK_API const char* ZukApplyEntryName(uint32_t slot);

ZUK_API int VHLoadApply(StatusBlock* status, struct TSK* task, ApplyContext* context,
                        ApplyExitVector* vector);

ZUK_API int VHAVACreate(StatusBlock* status, AXPE** block, const char* value, const char* userId,
                        const GTID* identity);
ZUK_API int VHAVAUser(StatusBlock* status, AXPE* block, uint32_t value, const char* userId,
                      const char* text);
ZUK_API int VHAVATCB(StatusBlock* status, AXPE* block, uint32_t value, void* pointer,
                     const char* text);
ZUK_API int VHAVASQL(StatusBlock* status, AXPE* block, uint32_t argument1, uint32_t argument2,
                     uint64_t* result, uint32_t number1, uint32_t number2);
ZUK_API int VHAVAMachine(StatusBlock* status, AXPE* block, uint32_t argument1,
                         uint32_t argument2);
ZUK_API int VHAVAAudit(StatusBlock* status, AXPE* block, uint32_t value, const char* text);
ZUK_API int VHAVATerminate(StatusBlock* status, AXPE* block);

/* The security exit. A block serves one request at a time. */
ZUK_API int SAKWTCreate(StatusBlock* status, KWTE** block, const char* value, const char* userId,
                        const char* name, const GTID* identity, const uint64_t* callerWords);
ZUK_API int SAKWTValidate(StatusBlock* status, KWTE* block, uint32_t functionCode,
                          const char* userId, const char* name, const char* text);
ZUK_API int SAKWTTerminate(StatusBlock* status, KWTE* block);

ZUK_END_DECLS

#endif
