// Reading diagnostic records. SQLGetDiagRec composes the text the way the record was made
// (the data server's form may rewrite the SQLSTATE) and gives ODBC 2 SQLSTATEs to ODBC 2
// applications; SQLGetDiagField gives the stored SQLSTATE and always the driver's text form.
#include "odbc/diagnostics/diag_read.h"

#include <cstring>
#include <string_view>

#include "odbc/api/api_ids.h"
#include "odbc/api/char_result.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_text.h"

namespace zuk::odbc {

namespace {

// Field identifiers of SQLGetDiagField.
enum DiagField : int {
  // The values are ODBC's own SQL_DIAG_ identifiers, passed in by the application as plain
  // integers, so they cannot be renumbered. The driver-neutral header and record fields are
  // positive, the later row and column ones negative.
  kReturnCode = 1,
  kNumber = 2,
  kRowCount = 3,
  kSqlState = 4,
  kNative = 5,
  kMessageText = 6,
  kDynamicFunction = 7,
  kClassOrigin = 8,
  kSubclassOrigin = 9,
  kConnectionName = 10,
  kServerName = 11,
  kDynamicFunctionCode = 12,
  kCursorRowCount = -1249,
  kRowNumber = -1248,
  kColumnNumber = -1247,
};

// Rewrites the state in place, so the buffer must hold five characters and a NUL. Only the prefix
// changes and the rest is kept: "42S02" becomes "S0002" and "HY010" becomes "S1010". A state that
// matches no branch, such as "37000", passes through unchanged.
void MapToOdbc2(char* state) {
  if (std::memcmp(state, "07002", 6) == 0) {
    std::memcpy(state, "07001", 6);
  } else if (std::memcmp(state, "42S", 3) == 0) {
    std::memcpy(state, "S00", 3);
  } else if (std::memcmp(state, "HY", 2) == 0) {
    std::memcpy(state, "S1", 2);
  }
}

// GetDiagField uses this to decide whether a record must exist. A field whose case reads the
// record has to be listed here, or that case would dereference null.
bool IsRecordField(int field) {
  switch (field) {
    case kSqlState: case kNative: case kMessageText: case kClassOrigin: case kSubclassOrigin:
    case kConnectionName: case kServerName: case kRowNumber: case kColumnNumber:
      return true;
    default:
      return false;
  }
}

// Only the two class characters are compared, so "42S02" gives "ODBC 3.0" while "22001" falls
// through to "ISO 9075".
const char* SubclassOrigin(const char* state) {
  static constexpr const char* kOdbcClasses[] = {"01", "07", "08", "21", "25", "42", "HY", "IM"};
  for (const char* cls : kOdbcClasses) {
    if (std::strncmp(state, cls, 2) == 0) return "ODBC 3.0";
  }
  return "ISO 9075";
}

// The caller names T explicitly because it fixes how many bytes are written to the application's
// buffer; no length is checked. The copy through memcpy makes no demand on the alignment of that
// buffer.
template <typename T>
int Number(void* value, T v) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
  return kSuccess;
}

// String fields: the stored length, then the driver's copy rule.
int String(std::string_view v, void* value, int length, int16_t* stringLength, bool emptyIsAnswer) {
  // Callers choose whether an empty text is a valid answer or an error; on the error path neither
  // output is touched.
  if (v.empty() && !emptyIsAnswer) return kError;
  // The full length is stored before any copying, so the application learns the size it needs even
  // when its buffer is null or too short.
  if (stringLength != nullptr) *stringLength = static_cast<int16_t>(v.size());
  if (value == nullptr) return kSuccessWithInfo;
  // The buffer is zeroed first when the text and its NUL do not fit. For the 8 characters of "ISO
  // 9075" that happens with a length of 1 to 8, but not with 9.
  if (length > 0 && static_cast<size_t>(length) <= v.size()) {
    std::memset(value, 0, static_cast<size_t>(length));
  }
  return CopyCharResult(v, value, length) ? kSuccessWithInfo : kSuccess;
}

// The view points at the connection's own string without copying it. A missing connection or name
// gives an empty view, which the caller reports as a valid empty answer.
std::string_view ServerName(HandleHeader* h) {
  ConnectionRecord* c = ConnectionOf(h);
  if (c == nullptr || c->dataSourceName == nullptr) return {};
  return std::string_view(c->dataSourceName);
}

}  // namespace

int GetDiagRec(int type, void* handle, int n, char* state, int32_t* native, char* text,
               int length, int16_t* textLength) {
  if (CheckDiagHandle(handle, type, -kApiGetDiagRec) != 0) return kInvalidHandle;
  HandleHeader* h = Header(handle);
  // A number below 1 is an error, while one past the last record is SQL_NO_DATA, which ends an
  // application's reading loop.
  if (n < 1) return kError;
  DiagRecord* r = NthDiag(h, static_cast<uint32_t>(n));
  if (r == nullptr) return kNoData;
  char sqlState[6];
  // Composition and the ODBC 2 mapping both may rewrite the state, so they work on a copy and the
  // stored record keeps its original for later reads.
  std::memcpy(sqlState, r->sqlState, sizeof sqlState);
  sqlState[5] = '\0';
  char composed[kDiagTextArea];
  size_t composedLength = ComposeRecordText(h, r, sqlState, composed);
  EnvironmentRecord* env = RootEnvironment(h);
  // The mapping must follow composition, which can itself set the state. With SQLCODE -204,
  // composition of a server error record yields "42S02", which becomes "S0002" here for an ODBC 2
  // application.
  if (env != nullptr && env->odbcVersion == 2) MapToOdbc2(sqlState);
  if (state != nullptr) std::memcpy(state, sqlState, sizeof sqlState);
  if (native != nullptr) *native = static_cast<int32_t>(r->nativeCode);
  if (textLength != nullptr) *textLength = static_cast<int16_t>(composedLength);
  if (text == nullptr) return kSuccessWithInfo;
  return CopyCharResult(std::string_view(composed, composedLength), text, length)
             ? kSuccessWithInfo
             : kSuccess;
}

int GetDiagField(int type, void* handle, int n, int field, void* value, int length,
                 int16_t* stringLength) {
  if (CheckHandle(handle, type, false, -kApiGetDiagField) != 0) return kInvalidHandle;
  HandleHeader* h = Header(handle);
  // Negative numbers are refused before the cast below, which would turn -1 into 4294967295 and
  // report SQL_NO_DATA instead of an error.
  if (n < 0) return kError;
  if (static_cast<uint32_t>(n) > h->diagCount) return kNoData;
  bool statement = h->type == kStatement;
  if (IsRecordField(field) && n < 1) return kError;
  // Header fields leave the record null and accept number 0; record fields are sure of a non-null
  // record once the next check has passed.
  const DiagRecord* r = IsRecordField(field) ? NthDiag(h, static_cast<uint32_t>(n)) : nullptr;
  if (IsRecordField(field) && r == nullptr) return kError;
  switch (field) {
    case kReturnCode: return Number<int16_t>(value, h->returnCode);
    case kNumber: return Number<int32_t>(value, static_cast<int32_t>(h->diagCount));
    // The handle is viewed as a statement record only after its type has been checked, since other
    // handle types have a different layout.
    case kRowCount:
      if (!statement) return kError;
      return Number<int64_t>(value, reinterpret_cast<StatementRecord*>(h)->rowCount);
    case kDynamicFunction:
      if (!statement) return kError;
      return String({}, value, length, stringLength, true);
    case kDynamicFunctionCode:
      if (!statement) return kError;
      return Number<int32_t>(value, 0);
    case kCursorRowCount:
      if (!statement) return kError;
      return Number<int64_t>(value, 0);
    // The length is bounded at five characters, so the read stays inside the stored state.
    case kSqlState:
      return String(std::string_view(r->sqlState, strnlen(r->sqlState, 5)), value, length,
                    stringLength, false);
    case kNative: return Number<int32_t>(value, static_cast<int32_t>(r->nativeCode));
    case kMessageText: {
      char composed[kDiagTextArea];
      size_t composedLength = FormatDiagText(h, r, composed);
      return String(std::string_view(composed, composedLength), value, length, stringLength, false);
    }
    case kClassOrigin: return String("ISO 9075", value, length, stringLength, false);
    case kSubclassOrigin: return String(SubclassOrigin(r->sqlState), value, length, stringLength, false);
    case kConnectionName: return String({}, value, length, stringLength, true);
    case kServerName: return String(ServerName(h), value, length, stringLength, true);
    // The row number is widened to 64 bits with its sign, so -1, not tied to a row, stays -1.
    case kRowNumber: return Number<int64_t>(value, r->rowNumber);
    case kColumnNumber: return Number<int32_t>(value, r->columnNumber);
    default: return kError;
  }
}

int Error(void* env, void* dbc, void* stmt, char* state, int32_t* native, char* text,
          int length, int16_t* textLength) {
  // The most specific handle given wins: statement, then connection, then environment. With all
  // three null, the type is 0 and the handle null when they reach the handle check.
  int type = stmt != nullptr ? kStatement : dbc != nullptr ? kConnection : env != nullptr ? kEnvironment : 0;
  void* handle = stmt != nullptr ? stmt : dbc != nullptr ? dbc : env;
  if (CheckDiagHandle(handle, type, -kApiGetDiagRec) != 0) return kInvalidHandle;
  // Each call reports the next record and SQL_NO_DATA after the last, as ODBC 2 applications
  // (and Driver Managers) loop on it; the records themselves stay for SQLGetDiagRec.
  HandleHeader* h = Header(handle);
  // The cursor counts the records already reported. With two records, the calls read numbers 1 and
  // 2, then 3, which gives SQL_NO_DATA and leaves the cursor at 2 until ClearDiags resets it.
  int rc = GetDiagRec(type, handle, h->errorCursor + 1, state, native, text, length, textLength);
  if (rc != kNoData && rc != kInvalidHandle && h->errorCursor < UINT16_MAX) h->errorCursor += 1;
  return rc;
}

}  // namespace zuk::odbc
