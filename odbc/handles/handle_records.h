// The driver's four handle records (environment, connection, statement, descriptor) as they
// lie in the control pool. Every record begins with the common header; an ODBC handle is the
// address of its record. Plain layouts only: the code that works on them lives elsewhere.
#ifndef ZUK_ODBC_HANDLE_RECORDS_H
#define ZUK_ODBC_HANDLE_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "zuk_cvt.h"
#include "zuk_message.h"
#include "zuk_sie.h"
#include "zuk_storage.h"

struct TSK;
struct NlsHandle;

namespace zuk::odbc {

// The kind of a statement's text (StatementRecord::kind), by its first word.
enum StatementKind : uint8_t {
  kKindOther = 0,
  kKindSelect = 1,
  kKindInsert = 2,
  kKindUpdate = 3,
  kKindDelete = 4,
  kKindCall = 5,
  kKindCallReturn = 6,
  kKindGrant = 7,
  kKindRevoke = 8,
  kKindCommit = 9,
  kKindRollback = 10,
};

// Handle types: the ODBC SQL_HANDLE_* codes.
enum HandleType : uint8_t {
  kEnvironment = 1,
  kConnection = 2,
  kStatement = 3,
  kDescriptor = 4,
};

inline constexpr char kEyeCatcher[9] = "$ZUKHND$";
inline constexpr char kDeadMark[7] = "$dead$";

// Descriptor kinds, kept in a descriptor's state byte.
enum DescriptorKind : int8_t {
  kExplicitDescriptor = 1,
  kImplicitRowApp = 2,
  kImplicitParamApp = 3,
  kImplicitRowImp = 4,
  kImplicitParamImp = 5,
};

struct DiagRecord;

// The header every handle record begins with.
struct HandleHeader {
  char eyeCatcher[9];     // "$ZUKHND$" and a NUL; "$dead$" over the first 7 bytes once freed
  uint8_t type;           // HandleType
  uint8_t apiId;          // function that runs or last ran on the handle
  int8_t state;           // per type; a descriptor's kind
  uint64_t lock;          // SpinLock word: 0 free, else the holder's API id
  HandleHeader* parent;   // environment / connection / statement (implicit descriptors)
  HandleHeader* next;     // next sibling in the parent's list (environments: process list)
  PoolHeader* pool;       // the control pool; diagnostic records come from it too
  uint8_t progress;       // handler-dialogue progress bits; nothing reads them
  uint8_t ownSessionBusy; // 1 while the handle's own session is lent out
  uint8_t pad0[6];
  uint64_t sessionGuard;  // spin word guarding ownSessionBusy
  uint64_t handlerService;
  uint64_t handlerSession;
  uint32_t diagCount;
  int16_t returnCode;     // SQLRETURN of the current call
  uint16_t errorCursor;   // records SQLError has reported since the last clearing
  DiagRecord* diags;      // sorted list (diagnostics)
  // A handler request whose wait ran out: its sequence number (0: none) and the session its
  // answer is due on. The handler may still work on the handle until that answer comes.
  uint64_t lateSequence;  // read and written atomically
  uint64_t lateService;
  uint64_t lateSession;
};

// The API id of the function on a handle. SQLCancel and SQLGetDiagRec read and set it while
// another thread's call may be in its frame, so it is read and written atomically.
inline void SetApiId(HandleHeader* h, int api) {
  __atomic_store_n(&h->apiId, static_cast<uint8_t>(api), __ATOMIC_RELAXED);
}
inline uint8_t ApiIdOf(const HandleHeader* h) { return __atomic_load_n(&h->apiId, __ATOMIC_RELAXED); }


static_assert(offsetof(HandleHeader, type) == 9);
static_assert(offsetof(HandleHeader, apiId) == 10);
static_assert(offsetof(HandleHeader, state) == 11);
static_assert(offsetof(HandleHeader, lock) == 16);
static_assert(offsetof(HandleHeader, parent) == 24);
static_assert(offsetof(HandleHeader, diagCount) == 80);
static_assert(offsetof(HandleHeader, diags) == 88);
static_assert(offsetof(HandleHeader, lateSequence) == 96);
static_assert(sizeof(HandleHeader) == 120);

struct ConnectionRecord;
struct StatementRecord;
struct DescriptorRecord;

// Handle counters of an environment, by slot: all handles, then per type 1 to 4.
inline constexpr int kCounterSlots = 5;

inline constexpr size_t kClientNameBytes = 32;

struct EnvironmentRecord {
  HandleHeader h;
  ConnectionRecord* connections;
  uint64_t odbcVersion;           // SQL_ATTR_ODBC_VERSION; 0 while unset
  SIE* taskTemplate;              // points at connectionTaskTemplate (none in a failed one)
  char clientName[kClientNameBytes]; // fixed width: NUL-padded, no NUL when 32 characters
  uint64_t dataSourceCursor;      // next entry SQLDataSources returns
  CVT* controlTable;              // CTABLE at allocation
  uint64_t poolInUse;
  uint64_t poolInUseMax;
  uint64_t handleCount[kCounterSlots];
  uint64_t handleMax[kCounterSlots];
  SIE connectionTaskTemplate;     // absent in an environment whose initialisation failed
};

static_assert(offsetof(EnvironmentRecord, clientName) + kClientNameBytes ==
              offsetof(EnvironmentRecord, dataSourceCursor));

// The record of an environment whose process initialisation failed: no task template.
inline constexpr size_t kFailedEnvironmentSize =
    offsetof(EnvironmentRecord, connectionTaskTemplate);

inline constexpr uint64_t kStatementMapInitialCapacity = 31;
inline constexpr uint64_t kStatementMapGrowth = 32;
inline constexpr size_t kHandlerAddressBytes = 64;
// Lock requests of one connection's handles that may wait for its handler at the same time.
inline constexpr int kLockWaitSlots = 64;
inline constexpr size_t kCatalogOwnerBytes = 9;

struct ConnectionRecord {
  HandleHeader h;
  StatementRecord* statements;
  DescriptorRecord* descriptors;  // explicitly allocated ones
  TSK* handlerTask;
  SIE handlerInfo;                // the handler task's service-info entry (its element names it)
  // One word per waiting lock request: the request's sequence number while it waits, that
  // number with kLockGrantedBit once the handler granted it; 0 when free. The handler grants
  // and the waiter gives up with one compare-and-swap each, so a grant is never lost.
  uint64_t lockWait[kLockWaitSlots];
  uint64_t serverOptionFlags;
  uint64_t handlerAddressFlags;
  uint64_t handlerSessionBuffer;
  char handlerAddress[kHandlerAddressBytes]; // "lcl/" and the handler's service name
  // Values that connecting stores.
  char* dataSourceName;
  char* userId;
  char* password;
  char* location;
  uint64_t serverServiceFlags;
  uint64_t serverService;
  uint64_t serverSession;
  uint64_t correlation[2];
  uint8_t routeTable[112];
  uint64_t serverVersion;         // e.g. 0x90500; 0 when the server sent none
  uint64_t serverRelease;
  // Statement numbers: one character per number, 's' in use, NUL free.
  uint64_t statementMapCapacity;
  char* statementMap;
  uint8_t asyncEnable;
  uint8_t autocommit;
  uint8_t accessMode;
  uint8_t metadataId;
  uint8_t lockRequestsQueued;
  uint8_t osLoginRequired;        // 255 until read from the data source
  char catalogOwner[kCatalogOwnerBytes];
  uint8_t pad0[7];
  uint64_t connectionTimeoutMs;
  uint64_t loginTimeoutMs;
  uint64_t fetchBufferSize;
  uint64_t quietMode;             // window handle of SQL_ATTR_QUIET_MODE
  SQLCA lastSqlca;                // of the last connect or request reply
  NlsHandle* converters;
  uint64_t connectOption;         // attribute 999999
  uint16_t binaryMode;            // attribute 999998: 0 or 2
  uint16_t cancelFlag;
  uint32_t conversionBufferSize;
  void* conversionBuffer;
  // A statement or descriptor whose release left an error: kept readable by SQLGetDiagRec
  // until the next such release on this connection or the connection's own release.
  HandleHeader* parkedChild;
  // Spin word around every send on the server session: the cancel of an application thread
  // and the sends of the handler and fetch-ahead tasks never interleave their bytes.
  uint64_t serverSendLock;
  // 1 after a disconnect that failed once its server session was already given up: the
  // connection holds nothing of the server any more and may be disconnected again or freed.
  uint8_t serverReleased;
  // 1 once the dialogue on the server session broke (the session ended, a send or a receive
  // failed, a reply stopped before its end): the server has ended the session and its unit
  // of work, so nothing more is sent; read and written through LinkBroken/MarkLinkBroken.
  uint8_t linkBroken;
  uint8_t pad1[6];
};

struct DescRecord;

// Descriptor record: the header, whose state byte holds the kind, then the descriptor's header
// fields and its record list (descriptor_records.h).
struct DescriptorRecord {
  HandleHeader h;
  uint64_t arraySize;             // SQL_DESC_ARRAY_SIZE
  void* arrayStatusPtr;           // SQL_DESC_ARRAY_STATUS_PTR
  void* bindOffsetPtr;            // SQL_DESC_BIND_OFFSET_PTR
  uint32_t bindType;              // SQL_DESC_BIND_TYPE: 0 column-wise, else the row size
  int16_t count;                  // SQL_DESC_COUNT: the highest record number in use
  int16_t useCount;               // statements that took it as explicit row/parameter descriptor
  void* rowsProcessedPtr;         // SQL_DESC_ROWS_PROCESSED_PTR
  DescRecord* records;            // ascending record numbers
};

static_assert(offsetof(DescriptorRecord, arraySize) == sizeof(HandleHeader));
static_assert(offsetof(DescriptorRecord, count) == sizeof(HandleHeader) + 28);
static_assert(sizeof(DescriptorRecord) == sizeof(HandleHeader) + 48);

inline constexpr int kImplicitDescriptors = 4;
inline constexpr size_t kStatementNameBytes = 8;
inline constexpr size_t kCursorNameBytes = 16;

struct StatementRecord {
  HandleHeader h;
  DescriptorRecord* ard;          // the four implicit descriptors
  DescriptorRecord* apd;
  DescriptorRecord* ird;
  DescriptorRecord* ipd;
  DescriptorRecord* explicitArd;  // null when none
  DescriptorRecord* explicitApd;
  char* sqlText;
  uint16_t number;
  uint8_t kind;                   // StatementKind
  uint8_t catalogFlag;
  uint8_t asyncEnable;
  uint8_t metadataId;
  uint8_t noOdbcVersion;          // 1 when the environment had no ODBC version
  uint8_t endOfData;
  char* name;                     // "S%d"
  char* cursorName;               // "SQLCUR%d"
  uint64_t queryTimeoutMs;
  uint64_t rowNumber;
  uint64_t rowsLeft;
  int32_t rowCount;               // -1 when unknown
  uint16_t paramCount;
  uint8_t pendingFlag;
  uint8_t noscan;                 // SQL_ATTR_NOSCAN
  SQLCA lastSqlca;
  void* heldReply;                // reply message held for its rows
  void* rowBlockQueue;
  void* resultSqlda;
  void* paramSqlda;
  void* rowSqlda;
  void* pendingMessage;
  DescriptorRecord implicit[kImplicitDescriptors]; // ARD, APD, IRD, IPD
  // What the statement's requests and replies keep beside the fields above.
  uint64_t sqlTextLength;         // bytes of sqlText without its NUL
  uint64_t heldReplyBytes;        // bytes of the held reply that arrived
  uint64_t currentRowOffset;      // the current row message, from the held reply's first byte
  // What fetching keeps beside the fields above.
  uint64_t rowSqldaBytes;         // room of the row SQLDA, reused while each row fits
  uint8_t* scratchData;           // work storage of value conversions, kept for the statement
  uint64_t scratchSize;
  uint64_t getDataRow;            // row and column of the last SQLGetData, and how far it got
  uint64_t getDataOffset;
  uint16_t getDataColumn;
  uint8_t getDataDone;            // the last SQLGetData returned the value's last byte
  uint8_t pad1[5];
  void* stream;                   // the streamed result's queue and fetch-ahead task, or null
  void* heldPrepared;             // the held block's later rows as the handler prepares them, or null
  // What data at execution keeps.
  uint64_t currentParamSet;       // the parameter set data at execution is collected for
  // What a cancel from another thread reads without the statement's lock: the statement's
  // name (a copy of `name` made at allocation, which stays while the record lives) and the
  // sequence number of the request the statement has on its way to the server or running
  // there (0: none; read and written atomically).
  char cancelName[kStatementNameBytes];
  uint32_t requestSequence;
  uint32_t pad2;
};

inline HandleHeader* Header(void* handle) { return static_cast<HandleHeader*>(handle); }

}  // namespace zuk::odbc

#endif
