// Data at execution. SQLExecute stops with SQL_NEED_DATA while a parameter asks for its value
// (indicator SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n)) and has no buffer; each SQLParamData
// then opens the buffer of the next such parameter (set by set, record by record) and hands
// out the parameter's bound data pointer, SQLPutData appends to that buffer, and the
// SQLParamData that finds nothing more to ask runs the execute, which reads the buffers like
// bound values. The buffers live until that execute's request has completed: a request still
// pending in the handler may read them. They are reset in every other case, so that a later
// execute asks for the data again and never sends values of an earlier one.
#include "odbc/statement/param_data.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/statement/execute.h"
#include "odbc/statement/stmt_attributes.h"
#include "zuk_storage.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeNoDefaultRecord = 0x560039;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeNullPointer = 0x560055;
constexpr uint32_t kNativeSequence = 0x560056;
constexpr uint32_t kNativeBusy = 0x56005C;
constexpr uint32_t kNativeFixedPieces = 0x560061;
constexpr uint32_t kNativeBadLength = 0x560074;

constexpr int kStateDataAtExecution = 9;
constexpr int kStatePrepared = 2;
constexpr int kStatePreparedQuery = 3;

constexpr int64_t kDataAtExec = -2;      // SQL_DATA_AT_EXEC
constexpr int64_t kLenDataAtExec = -100;  // SQL_LEN_DATA_AT_EXEC(0)
constexpr int64_t kNullData = -1;
constexpr int64_t kNts = -3;
constexpr int64_t kDefaultParam = -5;
constexpr uint32_t kDefaultCapacity = 4096;
constexpr uint32_t kLeastCapacity = 256;
// No value of the wire carries more than a 16-bit length: a larger declared length gets the
// most a value can hold, and more data than that is refused as truncated.
constexpr uint32_t kMostCapacity = 65535;
constexpr int16_t kParamOutput = 4;
constexpr int16_t kCDefault = 99;

bool IsExplicit(const DescriptorRecord* d) { return d->h.state == kExplicitDescriptor; }

// Locks an explicit descriptor for the call; false after posting.
bool LockParams(StatementRecord* s, DescriptorRecord* apd, int apiId) {
  if (!IsExplicit(apd) || LockHandle(&apd->h, apiId)) return true;
  PostDiag(&s->h, SqlState::kHY013, kError, kNativeBusy);
  return false;
}

void UnlockParams(DescriptorRecord* apd) {
  if (IsExplicit(apd)) UnlockHandle(&apd->h);
}

// The parameter sets data is asked for, and the first one to scan.
uint64_t ParameterSets(const StatementRecord* s, const DescriptorRecord* apd) {
  if (apd->arraySize == 0 || s->paramCount == 0 || apd->count <= 0) return 1;
  return apd->arraySize;
}

bool IsOutput(StatementRecord* s, int number) {
  const DescRecord* impl = FindDescRecord(s->ipd, number, false);
  return impl != nullptr && impl->parameterType == kParamOutput;
}

// The width of a value that comes in one piece, 0 for one that may come in several; -1 when
// SQL_C_DEFAULT has no implementation record to decide.
int FixedWidth(StatementRecord* s, const DescRecord& app) {
  switch (app.type != 0 ? app.type : app.conciseType) {
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_ULONG:
    case SQL_C_SLONG:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
      return 2;
    case SQL_C_DOUBLE:
      return 8;
    case kCDefault: {
      const DescRecord* impl = FindDescRecord(s->ipd, app.number, false);
      if (impl == nullptr) return -1;
      switch (impl->type != 0 ? impl->type : impl->conciseType) {
        case SQL_INTEGER:
        case SQL_REAL:
          return 4;
        case SQL_SMALLINT:
          return 2;
        case SQL_FLOAT:
        case SQL_DOUBLE:
          return 8;
        default:
          return 0;
      }
    }
    default:
      return 0;
  }
}

// A new buffer for the record and set, appended to the record's chain; null without room.
DataAtExecBuffer* OpenBuffer(DescriptorRecord* apd, DescRecord* r, uint64_t set, int64_t indicator) {
  uint64_t capacity = kDefaultCapacity;
  if (indicator <= kLenDataAtExec) {
    const uint64_t declared = static_cast<uint64_t>(kLenDataAtExec) - static_cast<uint64_t>(indicator);
    capacity = declared < kLeastCapacity ? kLeastCapacity : declared > kMostCapacity ? kMostCapacity : declared;
  }
  StatusBlock st;
  auto* b = static_cast<DataAtExecBuffer*>(ASPoolAlloc(&st, apd->h.pool, sizeof(DataAtExecBuffer) + capacity));
  if (b == nullptr) return nullptr;
  std::memset(b, 0, sizeof *b);
  b->record = *r;
  b->record.next = nullptr;
  b->record.name = nullptr;
  b->record.dataPtr = nullptr;
  b->record.octetLengthPtr = nullptr;
  b->record.indicatorPtr = nullptr;
  b->record.dataAtExecChain = nullptr;
  b->record.currentBuffer = nullptr;  // in a buffer: the next of the chain
  b->record.dataAtExecRow = set;
  b->received = 0;
  b->capacity = static_cast<uint32_t>(capacity);
  if (r->dataAtExecChain == nullptr) {
    r->dataAtExecChain = b;
  } else {
    auto* tail = static_cast<DataAtExecBuffer*>(r->dataAtExecChain);
    while (tail->record.currentBuffer != nullptr) tail = static_cast<DataAtExecBuffer*>(tail->record.currentBuffer);
    tail->record.currentBuffer = b;
  }
  r->currentBuffer = b;
  return b;
}

// One step of the dialogue: true when every buffer holds its data and the execute is to run.
bool NextParameter(StatementRecord* s, void** valuePtr) {
  if (s->h.state != kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return false;
  }
  if (valuePtr == nullptr) {
    PostDiag(&s->h, SqlState::kHY009, kError, kNativeNullPointer);
    return false;
  }
  DescriptorRecord* apd = AppParamDescriptor(s);
  if (!LockParams(s, apd, kApiParamData)) return false;
  const uint64_t sets = ParameterSets(s, apd);
  uint64_t set = sets == 1 && (apd->arraySize == 0 || s->paramCount == 0 || apd->count <= 0) ? 0 : s->currentParamSet;
  for (; set < sets; ++set) {
    s->currentParamSet = set;
    for (DescRecord* r = apd->records; r != nullptr; r = r->next) {
      if (r->number == 0) continue;
      auto* current = static_cast<DataAtExecBuffer*>(r->currentBuffer);
      if (current != nullptr && current->record.octetLengthPtr == nullptr) {
        // The parameter handed out last got no SQLPutData.
        UnlockParams(apd);
        PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
        return false;
      }
      if (IsOutput(s, r->number)) continue;
      const int64_t* indicator = ParamIndicator(apd, r, set);
      if (indicator == nullptr || !AsksForData(*indicator) || DataAtExecBufferOf(r, set) != nullptr) continue;
      if (OpenBuffer(apd, r, set, *indicator) == nullptr) {
        UnlockParams(apd);
        PostDiag(&s->h, SqlState::kHY001, kError, kNativeNoStorage);
        return false;
      }
      *valuePtr = r->dataPtr;
      UnlockParams(apd);
      s->h.returnCode = kNeedData;
      return false;
    }
  }
  s->currentParamSet = sets;
  for (DescRecord* r = apd->records; r != nullptr; r = r->next) r->currentBuffer = r->dataAtExecChain;
  UnlockParams(apd);
  s->h.state = s->kind == kKindSelect ? kStatePreparedQuery : kStatePrepared;
  return true;
}

}  // namespace

const int64_t* ParamIndicator(const DescriptorRecord* apd, const DescRecord* r, uint64_t set) {
  const int64_t* base = r->octetLengthPtr != nullptr ? r->octetLengthPtr : r->indicatorPtr;
  if (base == nullptr) return nullptr;
  uint64_t step = 0;
  if (apd->arraySize != 0) step = apd->bindType != 0 ? apd->bindType : sizeof(int64_t);
  int64_t offset = static_cast<int64_t>(set * step);
  if (apd->bindOffsetPtr != nullptr) offset += *static_cast<const int64_t*>(apd->bindOffsetPtr);
  return reinterpret_cast<const int64_t*>(reinterpret_cast<const uint8_t*>(base) + offset);
}

bool AsksForData(int64_t indicator) { return indicator == kDataAtExec || indicator <= kLenDataAtExec; }

bool NeedsDataAtExecution(StatementRecord* s, DescriptorRecord* apd) {
  if (apd->count <= 0 || s->paramCount == 0) return false;
  const uint64_t sets = ParameterSets(s, apd);
  for (uint64_t set = 0; set < sets; ++set) {
    for (const DescRecord* r = apd->records; r != nullptr; r = r->next) {
      if (r->number == 0 || IsOutput(s, r->number)) continue;
      const int64_t* indicator = ParamIndicator(apd, r, set);
      if (indicator != nullptr && AsksForData(*indicator) && DataAtExecBufferOf(r, set) == nullptr) return true;
    }
  }
  return false;
}

int ParamData(void* statement, void** valuePtr) {
  bool run = false;
  int rc = InFrame<StatementRecord>(statement, kStatement, kApiParamData, true,
                                    [&](StatementRecord* s) { run = NextParameter(s, valuePtr); });
  if (!run) return rc;
  rc = ExecuteWithCollectedData(statement);
  if (CheckHandle(statement, kStatement, false, kApiParamData) != 0) {
    // Left for the next execute, which discards what an earlier dialogue collected.
    return rc;
  }
  auto* s = static_cast<StatementRecord*>(statement);
  SetApiId(&s->h, kApiParamData);
  // A request still pending in the handler may yet read the buffers.
  if (s->pendingFlag == 0) {
    DescriptorRecord* apd = AppParamDescriptor(s);
    if (!IsExplicit(apd) || LockHandle(&apd->h, kApiParamData)) {
      ReleaseDataAtExecution(apd);
      UnlockParams(apd);
    }
  }
  return ApiExit(&s->h);
}

void PutData(StatementRecord* s, const void* data, int64_t length) {
  if (s->h.state != kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  DescriptorRecord* apd = AppParamDescriptor(s);
  if (!LockParams(s, apd, kApiPutData)) return;
  auto refuse = [&](SqlState state, uint32_t native) {
    UnlockParams(apd);
    PostDiag(&s->h, state, kError, native);
  };
  DescRecord* served = nullptr;
  for (DescRecord* r = apd->records; r != nullptr; r = r->next) {
    auto* b = static_cast<DataAtExecBuffer*>(r->currentBuffer);
    if (b != nullptr && b->record.dataAtExecRow == s->currentParamSet) served = r;
  }
  if (served == nullptr) return refuse(SqlState::kHY010, kNativeSequence);
  auto* b = static_cast<DataAtExecBuffer*>(served->currentBuffer);
  if (data == nullptr && length != kNullData && length != kDefaultParam && !IsOutput(s, served->number))
    return refuse(SqlState::kHY009, kNativeNullPointer);
  if (length < 0 && length != kNullData && length != kNts && length != kDefaultParam)
    return refuse(SqlState::kHY090, kNativeBadLength);
  const int width = FixedWidth(s, b->record);
  if (width < 0) return refuse(SqlState::kHY000, kNativeNoDefaultRecord);
  const bool received = b->record.octetLengthPtr != nullptr;
  if (width > 0 && received) return refuse(SqlState::kHY019, kNativeFixedPieces);
  // A NULL or default value already given takes no further pieces.
  if (received && static_cast<int64_t>(b->received) < 0) return refuse(SqlState::kHY019, kNativeFixedPieces);
  b->record.octetLengthPtr = reinterpret_cast<int64_t*>(&b->received);
  b->record.indicatorPtr = reinterpret_cast<int64_t*>(&b->received);
  b->record.dataPtr = b->data();
  if (length == kNullData || length == kDefaultParam) {
    if (b->received != 0) return refuse(SqlState::kHY019, kNativeFixedPieces);
    b->received = static_cast<uint64_t>(length);
  } else if (data == nullptr) {
    // An output parameter: nothing to take.
  } else if (width > 0) {
    std::memcpy(b->data(), data, static_cast<size_t>(width));
    b->received = static_cast<uint64_t>(width);
  } else {
    const uint64_t n = length == kNts ? std::strlen(static_cast<const char*>(data)) : static_cast<uint64_t>(length);
    if (n != 0) {
      if (b->received + n > b->capacity) return refuse(SqlState::k22001, kNativeTruncated);
      std::memcpy(b->data() + b->received, data, n);
      b->received += n;
    }
  }
  UnlockParams(apd);
}

}  // namespace zuk::odbc
