/* The capture program's records as the change-data senders read them: one set per
   subscription (SubscriptionContext with its SubscriptionRecord, SubscriptionStatistics and
   ChangeWorkArea), one per subscribed table (TableMapping, ChangeTableContext) and one set per
   change record (ChangeHeader, ChangePosition, ChangeIdentity, ChangeImages). The capture
   program builds and owns them; the senders write only the buffer fields of the work area and
   the cached length of a table mapping. Numbers are in the host's order; the row images are
   the rows as the source stores them (binary numbers big-endian, text in the source's code
   page). Fields marked reserved belong to the capture program. */
#ifndef ZUK_CAPTURE_H
#define ZUK_CAPTURE_H

#include "zuk_dp.h"
#include "zuk_qar.h"

ZUK_BEGIN_DECLS

#define CDC_CREDENTIAL_BYTES 256u
#define CDC_SIGN_ON_TEXT 64u
#define CDC_SUBSCRIPTION_NAME 12u
#define CDC_CHANGE_TEXT 64u
#define CDC_POSITION_BYTES 80u      /* the value a ChangePosition points to */
#define CDC_REPORT_POSITION_BYTES 90u /* the position of a position report */
#define CDC_WORK_MESSAGE_BUFFER 65536u

/* A sign-on credential: its length, then that many bytes. */
typedef struct CdcCredential {
  uint16_t length;
  uint8_t bytes[CDC_CREDENTIAL_BYTES];
} CdcCredential;
ZUK_STATIC_ASSERT(sizeof(CdcCredential) == 258, "CdcCredential");

/* One subscription: its name and id and what the sign-on sends. Texts are NUL-terminated
   within their arrays (a text that fills its array is read up to the array's end). */
typedef struct SubscriptionRecord {
  char name[CDC_SUBSCRIPTION_NAME];          /* 0: the object name of the events */
  uint32_t subscriptionId;                   /* 12: the caller value of every frame */
  char alternateText[CDC_SIGN_ON_TEXT];      /* 16: field 68 when signOnText68 is empty */
  char signOnText53[CDC_SIGN_ON_TEXT];       /* 80 */
  char signOnText68[CDC_SIGN_ON_TEXT];       /* 144 */
  uint16_t signOnNumber;                     /* 208: field 23 */
  char signOnText21[CDC_SIGN_ON_TEXT];       /* 210 */
  CdcCredential userId;                      /* 274: field 25 */
  CdcCredential password;                    /* 532: field 22 */
  uint8_t reserved790[2];
} SubscriptionRecord;
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, subscriptionId) == 12, "subscription id");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, alternateText) == 16, "alternate text");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, signOnText53) == 80, "sign-on text 53");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, signOnText68) == 144, "sign-on text 68");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, signOnNumber) == 208, "sign-on number");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, signOnText21) == 210, "sign-on text 21");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, userId) == 274, "user id");
ZUK_STATIC_ASSERT(offsetof(SubscriptionRecord, password) == 532, "password");
ZUK_STATIC_ASSERT(sizeof(SubscriptionRecord) == 792, "SubscriptionRecord");

/* The subscription's counters. */
typedef struct SubscriptionStatistics {
  uint32_t recordFormat;  /* 0: 4 for columns that take the whole record */
  uint32_t pad4;
  uint64_t bytesSent;     /* 8: grown by every successful commit and group refresh send */
} SubscriptionStatistics;
ZUK_STATIC_ASSERT(offsetof(SubscriptionStatistics, bytesSent) == 8, "bytes sent");
ZUK_STATIC_ASSERT(sizeof(SubscriptionStatistics) == 16, "SubscriptionStatistics");

struct ColumnRepairExitBlock;

/* The change-record builder's reusable buffers: null until first needed, then allocated from
   the anchor's pool and kept. */
typedef struct ChangeWorkArea {
  DPArrayRecord* beforeArray;        /* 0: before-image array */
  DPArrayRecord* afterArray;         /* 8: after-image array */
  DPArrayRecord* groupArray;         /* 16: group array of a group refresh */
  uint8_t* afterData;                /* 24: storage of an update's after-image array */
  uint32_t afterDataSize;            /* 32 */
  uint32_t pad36;
  DPArrayRecord* flagArray;          /* 40: column-flag array */
  uint8_t* flagData;                 /* 48: storage of the column-flag array */
  uint32_t flagDataSize;             /* 56 */
  uint32_t pad60;
  DPMessageRecord* groupMessage;     /* 64: the group refresh's message record */
  uint8_t* messageBuffer;            /* 72: 65536 bytes in which a message is built */
  struct ColumnRepairExitBlock* repairExit; /* 80: the subscription's exit, or null */
} ChangeWorkArea;
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, afterData) == 24, "after data");
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, afterDataSize) == 32, "after data size");
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, flagArray) == 40, "flag array");
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, flagDataSize) == 56, "flag data size");
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, groupMessage) == 64, "group message");
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, messageBuffer) == 72, "message buffer");
ZUK_STATIC_ASSERT(offsetof(ChangeWorkArea, repairExit) == 80, "repair exit");
ZUK_STATIC_ASSERT(sizeof(ChangeWorkArea) == 88, "ChangeWorkArea");

/* One per subscription. */
typedef struct SubscriptionContext {
  SubscriptionRecord* subscription;      /* 0 */
  SubscriptionStatistics* statistics;    /* 8 */
  ChangeWorkArea* workArea;              /* 16 */
  uint8_t reserved24[72];
} SubscriptionContext;
ZUK_STATIC_ASSERT(offsetof(SubscriptionContext, statistics) == 8, "statistics");
ZUK_STATIC_ASSERT(offsetof(SubscriptionContext, workArea) == 16, "work area");
ZUK_STATIC_ASSERT(sizeof(SubscriptionContext) == 96, "SubscriptionContext");

/* One per subscribed table. */
typedef struct TableMappingState {
  uint32_t mappedRowLength;  /* 0 until the table's first change record stores it */
} TableMappingState;
ZUK_STATIC_ASSERT(sizeof(TableMappingState) == 4, "TableMappingState");

typedef struct TableMapping {
  TableMappingState* state;  /* 0 */
} TableMapping;
ZUK_STATIC_ASSERT(sizeof(TableMapping) == 8, "TableMapping");

typedef struct ChangeTableContext {
  TableDescriptor* table;      /* 0 */
  CatalogColumn* columns;      /* 8: by column number - 1, 720 bytes apart */
  RecordFragment* fragments;   /* 16: by fragment number - 1 */
} ChangeTableContext;
ZUK_STATIC_ASSERT(offsetof(ChangeTableContext, columns) == 8, "columns");
ZUK_STATIC_ASSERT(offsetof(ChangeTableContext, fragments) == 16, "fragments");
ZUK_STATIC_ASSERT(sizeof(ChangeTableContext) == 24, "ChangeTableContext");

/* One set per change record. The texts are NUL-terminated, named by the payload fields that
   carry them. */
typedef struct ChangeHeader {
  uint8_t value[8];                 /* 0: field 19 */
  char text36[CDC_CHANGE_TEXT];     /* 8 */
  char text38[CDC_CHANGE_TEXT];     /* 72 */
  char text83[CDC_CHANGE_TEXT];     /* 136 */
  char text55[CDC_CHANGE_TEXT];     /* 200 */
  char text84[CDC_CHANGE_TEXT];     /* 264 */
} ChangeHeader;
ZUK_STATIC_ASSERT(offsetof(ChangeHeader, text36) == 8, "text 36");
ZUK_STATIC_ASSERT(offsetof(ChangeHeader, text38) == 72, "text 38");
ZUK_STATIC_ASSERT(offsetof(ChangeHeader, text83) == 136, "text 83");
ZUK_STATIC_ASSERT(offsetof(ChangeHeader, text55) == 200, "text 55");
ZUK_STATIC_ASSERT(offsetof(ChangeHeader, text84) == 264, "text 84");
ZUK_STATIC_ASSERT(sizeof(ChangeHeader) == 328, "ChangeHeader");

typedef struct ChangePosition {
  void* reserved0;             /* 0 */
  void* reserved8;             /* 8 */
  uint8_t* position;           /* 16: the 80-byte position value */
  uint8_t reserved24[168];
} ChangePosition;
ZUK_STATIC_ASSERT(offsetof(ChangePosition, position) == 16, "position");
ZUK_STATIC_ASSERT(sizeof(ChangePosition) == 192, "ChangePosition");

typedef struct ChangeIdentity {
  uint32_t value;              /* 0: fields 40 and 112 */
  uint8_t reserved4[92];
} ChangeIdentity;
ZUK_STATIC_ASSERT(sizeof(ChangeIdentity) == 96, "ChangeIdentity");

#define CDC_CHANGE_DELETE 1u
#define CDC_CHANGE_INSERT 2u
#define CDC_CHANGE_UPDATE 3u

typedef struct ChangeImages {
  uint32_t kind;               /* 0: 1 delete, 2 insert, 3 update */
  uint32_t lengthA;            /* 4 */
  uint32_t lengthB;            /* 8 */
  uint32_t pad12;
  const uint8_t* imageA;       /* 16: before image of a delete or update, after image of an insert */
  const uint8_t* imageB;       /* 24: after image of an update */
  const uint8_t* nullIndicators; /* 32: one byte per column, 1 null; or null */
  uint8_t reserved40[16];
} ChangeImages;
ZUK_STATIC_ASSERT(offsetof(ChangeImages, lengthA) == 4, "length A");
ZUK_STATIC_ASSERT(offsetof(ChangeImages, lengthB) == 8, "length B");
ZUK_STATIC_ASSERT(offsetof(ChangeImages, imageA) == 16, "image A");
ZUK_STATIC_ASSERT(offsetof(ChangeImages, imageB) == 24, "image B");
ZUK_STATIC_ASSERT(offsetof(ChangeImages, nullIndicators) == 32, "null indicators");
ZUK_STATIC_ASSERT(sizeof(ChangeImages) == 56, "ChangeImages");

/* The active side's link registry that the capture program publishes in control-table slot
   40: at CDC_REGISTRY_LIST of the block a pointer to a keyed list whose keys are the sub ids;
   in the entry found, at CDC_REGISTRY_RECORD, a pointer to the capture program's link record;
   in that record, at CDC_REGISTRY_STARTED, the 16-bit started flag set when both directions of
   the data link have started. */
#define CDC_REGISTRY_LIST 32u
#define CDC_REGISTRY_RECORD 40u
#define CDC_REGISTRY_STARTED 548u

/* Credential forms of the sign-on (the word passed by address). */
#define CDC_CREDENTIALS_HEX 1u

/* ==== The payload senders ===================================================================
   Each takes the caller's status block and task element first, builds one message of the
   payload set in the out direction's frame buffer of the link it looks up and sends it; the
   result is 1 when the message was sent or coalesced, 0 on failure (the reason in the status)
   or when the transport would block (finish with VNV5ReSend before anything else goes on that
   link). bytesSent receives the bytes the transport took. Slots of 0xFFFFFFFF name nothing. */
struct TSK;

/* Any message of the set without fields; channel 1 sends on the control link's out direction
   (code 2), any other value on the data link's (code 4). */
ZUK_API int VNSend_Simple_GWD_Msg(StatusBlock* status, struct TSK* task, uint32_t linkSlot,
                                  uint32_t convSlot, uint32_t messageId, uint32_t callerValue,
                                  uint16_t channel, uint32_t* bytesSent);

/* Hand-shake, on the session's control link. form: CDC_CREDENTIALS_HEX sends the credentials
   as hexadecimal text, any other value passes them through the decipher step. The frame's
   copy of the credentials is wiped once it has gone out whole. */
ZUK_API int VNSend_GWD_SIGN_ON(StatusBlock* status, struct TSK* task, uint32_t unused,
                               uint32_t sessionSlot, uint32_t convSlot,
                               const SubscriptionRecord* record, const uint32_t* form,
                               uint32_t* bytesSent);
/* form 2: the host form on the control link (callerWord set to 1 and sent); form 6: code page
   37's names in UTF-8 on the data link; any other form: 0, nothing sent. */
ZUK_API int VNSend_GWD_MY_CODE_PAGE(StatusBlock* status, struct TSK* task, uint32_t form,
                                    uint32_t sessionSlot, uint32_t convSlot,
                                    uint32_t callerValue, uint32_t* callerWord,
                                    uint32_t* bytesSent);
ZUK_API int VNSend_GWD_USE_THIS_CODE_PAGE(StatusBlock* status, struct TSK* task, uint32_t form,
                                          uint32_t sessionSlot, uint32_t convSlot,
                                          uint32_t callerValue, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_CAPS_REPORT(StatusBlock* status, struct TSK* task, uint32_t unused,
                                   uint32_t sessionSlot, uint32_t convSlot,
                                   uint32_t callerValue, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_END_HANDSHAKE(StatusBlock* status, struct TSK* task, uint32_t unused,
                                     uint32_t sessionSlot, uint32_t convSlot,
                                     uint32_t callerValue, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_START_DATA_CHANNEL(StatusBlock* status, struct TSK* task,
                                          uint32_t unused, uint32_t sessionSlot,
                                          uint32_t convSlot, uint32_t channelValue,
                                          uint32_t callerValue, uint32_t* bytesSent);
/* Caller value 0xFFFFFFFF. */
ZUK_API int VNSend_GWD_HEARTBEAT(StatusBlock* status, struct TSK* task, uint32_t sessionSlot,
                                 uint32_t convSlot, uint32_t* bytesSent);

/* Positions and table identifiers. Time stamps are 26-character texts
   "YYYY-MM-DD-HH.MM.SS.NNNNNN"; names are NUL-terminated. The position report's link slot
   0xFFFFFFFF names the session's link; on the session's link it goes with code 2, else 4. */
ZUK_API int VNSend_GWD_REPORT_POSITION(StatusBlock* status, struct TSK* task,
                                       const uint8_t* position, uint32_t sessionSlot,
                                       uint32_t linkSlot, uint32_t convSlot,
                                       uint32_t callerValue, const char* timestamp,
                                       uint32_t* bytesSent);
ZUK_API int VNSend_GWD_GET_POSITION(StatusBlock* status, struct TSK* task, uint32_t sessionSlot,
                                    uint32_t convSlot, const SubscriptionRecord* record,
                                    uint32_t* bytesSent);
ZUK_API int VNSend_GWD_REPORT_TABLE_ID(StatusBlock* status, struct TSK* task, uint32_t tableId,
                                       const char* firstName, const char* secondName,
                                       const char* timestamp, uint32_t sessionSlot,
                                       uint32_t linkSlot, uint32_t convSlot,
                                       uint32_t callerValue, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_REPORT_JOURNAL_NO(StatusBlock* status, struct TSK* task,
                                         const char* journal, uint32_t journalNumber,
                                         uint32_t sessionSlot, uint32_t linkSlot,
                                         uint32_t convSlot, uint32_t callerValue,
                                         uint32_t* bytesSent);
/* Seconds of local standard time ahead of UTC. */
ZUK_API int VNSend_GWD_REPORT_UTC_OFFSET(StatusBlock* status, struct TSK* task,
                                         uint32_t sessionSlot, uint32_t linkSlot,
                                         uint32_t convSlot, const SubscriptionRecord* record,
                                         uint32_t* bytesSent);

/* Table descriptions, on the given link of the conversation (code 4). */
ZUK_API int VNSend_GWD_SKIP_TBL_DESC(StatusBlock* status, struct TSK* task, uint32_t convSlot,
                                     uint32_t linkSlot, uint32_t callerValue,
                                     DPArrayRecord* first, DPArrayRecord* second,
                                     DPArrayRecord* third, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_START_TABLE_DESCRIBE(StatusBlock* status, struct TSK* task,
                                            uint32_t unused, uint32_t linkSlot,
                                            uint32_t convSlot, uint32_t callerValue,
                                            const char* secondName, const char* firstName,
                                            const char* timestamp, uint32_t tableId,
                                            uint32_t* bytesSent);
/* A column of a type that is not described (DATE, TIME, TIMESTAMP, ...): 0 with severity 8
   and SpcRC 0x00920019, nothing sent. */
ZUK_API int VNSend_GWD_COLUMN_DESCRIBE(StatusBlock* status, struct TSK* task,
                                       const SubscriptionRecord* record, uint32_t linkSlot,
                                       uint32_t convSlot, uint32_t subscriptionId,
                                       uint32_t tableId, uint32_t columnValue,
                                       const CatalogColumn* column, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_END_TABLE_DESCRIBE(StatusBlock* status, struct TSK* task,
                                          uint32_t linkSlot, uint32_t convSlot,
                                          uint32_t callerValue, uint32_t tableId,
                                          uint32_t* bytesSent);

/* Replication, refreshes, commit, shut-down and sign-off. */
ZUK_API int VNSend_GWD_START_REPLICATE(StatusBlock* status, struct TSK* task,
                                       uint32_t sessionSlot, uint32_t linkSlot,
                                       uint32_t convSlot, const uint32_t* value,
                                       const SubscriptionRecord* record, uint32_t* bytesSent);
/* refreshText null: no field 126. */
ZUK_API int VNSend_GWD_START_TBL_REFRESH(StatusBlock* status, struct TSK* task,
                                         uint32_t sessionSlot, uint32_t linkSlot,
                                         uint32_t convSlot, uint32_t tableId,
                                         uint32_t refreshValue, const char* refreshText,
                                         const SubscriptionRecord* record,
                                         uint32_t* bytesSent);
ZUK_API int VNSend_GWD_END_TBL_REFRESH(StatusBlock* status, struct TSK* task,
                                       uint32_t sessionSlot, uint32_t linkSlot,
                                       uint32_t convSlot, uint32_t tableId,
                                       const SubscriptionRecord* record, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_ACTIVE_REFRESH(StatusBlock* status, struct TSK* task,
                                      uint32_t sessionSlot, uint32_t linkSlot,
                                      uint32_t convSlot, uint32_t tableId,
                                      const SubscriptionRecord* record, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_END_ACTIVE_REFRESH(StatusBlock* status, struct TSK* task,
                                          uint32_t sessionSlot, uint32_t linkSlot,
                                          uint32_t convSlot, uint32_t tableId,
                                          const SubscriptionRecord* record,
                                          uint32_t* bytesSent);
/* Flushes the change records waiting on the direction with the commit; the bytes the send
   reports are added to the statistics' bytesSent. */
ZUK_API int VNSend_GWD_COMMIT(StatusBlock* status, struct TSK* task,
                              const ChangePosition* position, uint32_t unused1,
                              uint32_t unused2, const ChangeHeader* header,
                              uint32_t sessionSlot, uint32_t linkSlot, uint32_t convSlot,
                              SubscriptionContext* context, const char* timestamp);
ZUK_API int VNSend_GWD_SHUT_DOWN(StatusBlock* status, struct TSK* task, uint32_t unused,
                                 uint32_t sessionSlot, uint32_t convSlot,
                                 const SubscriptionRecord* record, uint32_t first,
                                 uint32_t second, uint32_t* bytesSent);
ZUK_API int VNSend_GWD_SIGN_OFF(StatusBlock* status, struct TSK* task, uint32_t unused,
                                uint32_t sessionSlot, uint32_t convSlot,
                                const SubscriptionRecord* record, uint32_t* bytesSent);

/* The internal helpers are reached through ZukTestHook by these names and types:
   "VNCcsidConverterName" void (*)(uint32_t ccsid, const char** name)
   "VNCcsidCodePageName"  void (*)(char* out22, uint32_t ccsid)
   "VNHexEncode"          int (*)(const uint8_t*, const uint32_t* length, char* out,
                                  uint32_t* capacity)
   "VNSignificantLength"  uint32_t (*)(const char*, uint32_t max)
   "CdcFailPayloadAllocations" void (*)(uint32_t n): the next n allocations of the payload
                          context's allocator fail */
/* ==== End of the payload senders ============================================================ */

/* ==== Change records, group refresh and the column repair exit =============================
   VNBuild_InsUpdDelMsg builds a GWD_INSERT (0x201A), GWD_UPDATE (0x2032) or GWD_DELETE
   (0x200B) message in the work area's message buffer; VNSend_InsUpdDelMsg sends it (message
   block: the 32-bit offset of the message from the block's start, then its 32-bit length).
   VNSend_GrpRefreshRecMsg collects refreshed rows into group refresh messages (0x2039) built
   in the link's frame buffer and sends each when full, or on a flush. A result of 0 with the
   would-block indication is finished with VNV5ReSend before anything else is sent. */
#define CDC_GWD_DELETE 0x200Bu
#define CDC_GWD_INSERT 0x201Au
#define CDC_GWD_UPDATE 0x2032u
#define CDC_GWD_GROUP_REFRESH 0x2039u

struct TSK;

ZUK_API uint16_t VNBuild_InsUpdDelMsg(StatusBlock* status, struct TSK* task,
                                      const ChangePosition* position,
                                      const ChangeIdentity* identity, const ChangeImages* images,
                                      const ChangeHeader* header, uint32_t messageId,
                                      uint32_t tableId, const uint8_t* changeFlag,
                                      SubscriptionContext* context, TableMapping* mapping,
                                      const char* timestamp, ChangeTableContext* table,
                                      uint16_t* messageFlag, uint8_t** message,
                                      uint32_t* length);
ZUK_API uint16_t VNSend_InsUpdDelMsg(StatusBlock* status, struct TSK* task, void* unused3,
                                     const void* messageBlock, void* unused5, void* unused6,
                                     uint32_t messageId, void* unused8, void* unused9,
                                     uint32_t sessionSlot, uint32_t linkSlot, uint32_t convSlot,
                                     SubscriptionContext* context, void* unused14,
                                     void* unused15, void* unused16, uint16_t* messageFlag);
ZUK_API uint16_t VNSend_GrpRefreshRecMsg(StatusBlock* status, struct TSK* task,
                                         const ChangePosition* position,
                                         const ChangeIdentity* identity,
                                         const ChangeImages* images, const ChangeHeader* header,
                                         uint32_t messageId, uint32_t tableId, void* unused9,
                                         uint32_t sessionSlot, uint32_t linkSlot,
                                         uint32_t convSlot, SubscriptionContext* context,
                                         TableMapping* mapping, const char* timestamp,
                                         ChangeTableContext* table, uint16_t flush);

/* The column repair exit's control block, 65760 bytes; numbers in the host's order, texts
   blank-padded. The exit sees it only through the 26 arguments of its entry point. */
#define CDC_EXIT_NAME 12u
#define CDC_EXIT_VALUE 32704u
#define CDC_EXIT_BLOCK_SIZE 65760u
typedef struct ColumnRepairExitBlock {
  char eyeCatcher[8];          /* 0: "$CREXIT " */
  char exitName[CDC_EXIT_NAME];/* 8: module and entry name, NUL-terminated */
  uint32_t moduleReference;    /* 20: 0 (the module handle is kept by the loader) */
  void* entry;                 /* 24 */
  int16_t one;                 /* 32: 1 */
  int16_t area;                /* 34: 0; argument 2 points here */
  int32_t callKind;            /* 36: the last kind other than 1 and 2 */
  char callerText40[32];       /* 40 */
  char callerText72[64];       /* 72: shown in the messages up to its first blank */
  char callerText136[8];       /* 136 */
  char sourceType[8];          /* 144 */
  char tableName[20];          /* 152 */
  char owner[8];               /* 172 */
  char columnName[32];         /* 180 */
  char storedType;             /* 212 */
  char signedColumn;           /* 213: "Y" or "N" */
  uint8_t pad214[2];
  int32_t fieldLength;         /* 216 */
  int32_t sqlType;             /* 220 */
  int32_t valueLength;         /* 224 */
  int32_t precision;           /* 228 */
  int32_t scale;               /* 232 */
  char nullsFlag;              /* 236 */
  uint8_t pad237[3];
  int32_t recordCode;          /* 240: kind x 100 (before image) or x 10 (after image) */
  int32_t workWord1;           /* 244: the exit's own */
  int32_t workWord2;           /* 248 */
  int32_t returnCode;          /* 252: written by the exit */
  int32_t reasonCode;          /* 256 */
  char message[80];            /* 260: NUL-terminated unless it fills all 80 bytes */
  uint8_t field[CDC_EXIT_VALUE];       /* 340: the stored field as found */
  uint8_t replacement[CDC_EXIT_VALUE]; /* 33044: the proposal in, the exit's value out */
  char trailer[8];             /* 65748: "$CREXITE" */
  uint8_t pad65756[4];
} ColumnRepairExitBlock;
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, entry) == 24, "exit entry");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, callKind) == 36, "call kind");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, callerText72) == 72, "caller text 72");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, sourceType) == 144, "source type");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, columnName) == 180, "column name");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, storedType) == 212, "stored type");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, fieldLength) == 216, "field length");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, nullsFlag) == 236, "nulls flag");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, recordCode) == 240, "record code");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, returnCode) == 252, "return code");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, message) == 260, "message");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, field) == 340, "field as found");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, replacement) == 33044, "replacement");
ZUK_STATIC_ASSERT(offsetof(ColumnRepairExitBlock, trailer) == 65748, "trailer");
ZUK_STATIC_ASSERT(sizeof(ColumnRepairExitBlock) == CDC_EXIT_BLOCK_SIZE, "exit block");

/* The exit's entry point: module and entry bear the exit's name. */
typedef void (*ColumnRepairExitEntry)(int16_t one, int16_t* area, int32_t* work1,
                                      int32_t* work2, int32_t kind, char* text40, char* text72,
                                      char* text136, char* sourceType, char* tableName,
                                      char* owner, char* columnName, char storedType,
                                      char signedColumn, int32_t fieldLength, uint8_t* field,
                                      int32_t sqlType, int32_t valueLength, int32_t precision,
                                      int32_t scale, uint8_t* replacement, char nullsFlag,
                                      int32_t recordCode, int32_t* returnCode,
                                      int32_t* reasonCode, char* message);

/* Loads the exit (a name of at most 11 characters): 1 with the block, 0 with null. */
ZUK_API uint16_t LoadColumnRepairExit(StatusBlock* status, struct TSK* task, const char* name,
                                      ColumnRepairExitBlock** block);
/* Calls the exit with that kind (1 and 2: the block's parameters reset first); returns the
   exit's return code. */
ZUK_API int32_t CallColumnRepairExit(StatusBlock* status, struct TSK* task, int32_t kind,
                                     ColumnRepairExitBlock* block);
/* Releases the module the load took and frees the block (*block null afterwards): 1 when
   the module was released. */
ZUK_API uint16_t UnloadColumnRepairExit(StatusBlock* status, struct TSK* task,
                                        ColumnRepairExitBlock** block);
/* ==== End of change records, group refresh and the column repair exit ===================== */

ZUK_END_DECLS

#endif
