// SQLDescribeCol, SQLDescribeParam and SQLColAttribute: the descriptions of a prepared
// statement's result columns and parameters, taken from the SQLDAs its prepare reply gave.
// SQLColAttribute reads through SQLGetDescField on the implementation row descriptor, with
// the statement's lock given up for the nested call.
#include <cstring>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/descriptors/descriptor_functions.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "descriptor_describe";
constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeNoDescription = 0x560014;
constexpr uint32_t kNativeBadNumber = 0x560015;
constexpr uint32_t kNativeSequence = 0x560056;
constexpr uint32_t kNativeRunning = 0x560057;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr uint32_t kNativeBadField = 0x560080;
constexpr int kStatePrepared = 2;
constexpr int kStateDataAtExecution = 9;

// Gate for the describe calls: it posts its own diagnostic, so a caller that gets false just
// leaves. States 2 to 8 pass; 1 fails as out of sequence, and 9 or above as still running. Both
// failures carry HY010 and differ only in the native code.
bool Described(StatementRecord* s) {
  if (s->h.state >= kStateDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeRunning);
    return false;
  }
  if (s->h.state < kStatePrepared) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return false;
  }
  return true;
}

// Each output is optional: a null pointer skips that item and leaves the others unaffected.
void PutDescription(const SQLVAR& v, int16_t* dataType, uint64_t* size, int16_t* digits,
                    int16_t* nullable) {
  if (dataType != nullptr) *dataType = DescribedSqlType(v);
  if (size != nullptr) *size = DescribedColumnSize(v);
  if (digits != nullptr) *digits = DescribedDecimalDigits(v);
  if (nullable != nullptr) *nullable = DescribedNullable(v);
}

// Tells ColAttribute how to read the nested call's result: as a 16-bit or 32-bit integer from its
// local buffer, or as text already in the caller's buffer. kNone rejects the field.
enum class Width { k16, k32, kString, kNone };

// The field SQLGetDescField reads for a column attribute, and how its value comes back.
Width Classify(int field, int* mapped) {
  *mapped = field == 4 ? 1005 : field == 5 ? 1006 : field == 3 ? 1003 : field;
  // The switch tests the caller's number, not the mapped one. Field 4, for example, is classed k16
  // here while *mapped already holds 1005, the number the nested call gets.
  switch (field) {
    case 2: case 4: case 5: case 8: case 10: case 13: case 1001: case 1002: case 1005: case 1006:
    case 1008: case 1012:
      return Width::k16;
    case 3: case 6: case 9: case 11: case 12: case 32: case 1003: case 1013:
      return Width::k32;
    case 14: case 15: case 16: case 17: case 18: case 22: case 23: case 27: case 28: case 29:
    case 1011:
      return Width::kString;
    default: return Width::kNone;
  }
}

// The nested call's diagnostics and return code become the statement's.
void MoveDiags(HandleHeader* from, HandleHeader* to) {
  // Walking the address of each link lets the append work on an empty list too, where tail still
  // points at to->diags.
  DiagRecord** tail = &to->diags;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = from->diags;
  to->diagCount += from->diagCount;
  to->returnCode = from->returnCode;
  // The records now belong to the target's list. Leaving them here as well would put the same
  // chain under two handles.
  from->diags = nullptr;
  from->diagCount = 0;
  from->errorCursor = 0;
}

}  // namespace

void DescribeCol(StatementRecord* s, int column, char* name, int bufferLength, int16_t* nameLength,
                 int16_t* dataType, uint64_t* columnSize, int16_t* decimalDigits, int16_t* nullable) {
  if (!Described(s)) return;
  const SQLVAR* v = SqldaEntry(s->resultSqlda, column);
  if (v == nullptr) {
    PostDiag(&s->h, SqlState::k07009, kError, kNativeBadNumber);
    return;
  }
  if (bufferLength < 0) {
    PostDiag(&s->h, SqlState::kHY090, kError, kNativeBadLength);
    return;
  }
  // Converted into a work area first: a conversion may need more room than the caller has.
  char work[kMaxNameRoom];
  bool cut = false;
  StatusBlock st;
  ZukStatusClear(&st);
  int n = ColumnName(ConnectionOf(&s->h), *v, work, sizeof work, &cut, &st);
  if (n < 0) {
    PostDiag(&s->h, SqlState::kHY001, kError, st.SpcRC);
    return;
  }
  // With nowhere to put the name this is still only a warning: the length and the other outputs
  // are filled in below.
  if (name == nullptr || bufferLength == 0) {
    PostDiag(&s->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  } else {
    // Clearing the whole buffer supplies the terminator, since the copy below writes at most
    // bufferLength - 1 bytes.
    std::memset(name, 0, static_cast<size_t>(bufferLength));
    // With bufferLength 8, a name of 7 bytes fits whole; one of 8 is cut to 7 and posts the
    // truncation warning, because the terminator needs the last byte.
    const int copied = n < bufferLength ? n : bufferLength - 1;
    std::memcpy(name, work, static_cast<size_t>(copied));
    if (n >= bufferLength) PostDiag(&s->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  }
  // This is the length ColumnName returned, not the number of bytes copied, so a caller whose
  // buffer was too small can see that from it.
  if (nameLength != nullptr) *nameLength = static_cast<int16_t>(n);
  PutDescription(*v, dataType, columnSize, decimalDigits, nullable);
}

void DescribeParam(StatementRecord* s, int parameter, int16_t* dataType, uint64_t* parameterSize,
                   int16_t* decimalDigits, int16_t* nullable) {
  if (!Described(s)) return;
  // A statement with no parameter description at all gets 07005, kept apart from the 07009 for a
  // parameter number without an entry.
  if (s->paramSqlda == nullptr) {
    PostDiag(&s->h, SqlState::k07005, kError, kNativeNoDescription);
    return;
  }
  const SQLVAR* v = SqldaEntry(s->paramSqlda, parameter);
  if (v == nullptr) {
    PostDiag(&s->h, SqlState::k07009, kError, kNativeBadNumber);
    return;
  }
  PutDescription(*v, dataType, parameterSize, decimalDigits, nullable);
}

int ColAttribute(void* statement, int column, int field, void* character, int bufferLength,
                 int16_t* stringLength, int64_t* numeric) {
  // A bad handle returns at once, without ApiExit, because there is no valid statement to post to.
  if (CheckHandle(statement, kStatement, true, kApiColAttribute) != 0) return kInvalidHandle;
  auto* s = static_cast<StatementRecord*>(statement);
  SetApiId(&s->h, kApiColAttribute);
  if (!Described(s)) return ApiExit(&s->h);
  if ((s->kind != kKindSelect && s->kind != kKindCall && s->kind != kKindCallReturn) ||
      s->resultSqlda == nullptr) {
    PostDiag(&s->h, SqlState::k07005, kError, kNativeNoDescription);
    return ApiExit(&s->h);
  }
  int mapped = 0;
  const Width width = Classify(field, &mapped);
  if (width == Width::kNone) {
    TraceF(8, kMember, __LINE__, "Invalid descriptor field identifier (%d)", field);
    PostDiag(&s->h, SqlState::kHY091, kError, kNativeBadField);
    return ApiExit(&s->h);
  }
  // From here until LockHandle succeeds the statement must not be posted to or changed; the checks
  // above all leave while it is still locked.
  UnlockHandle(&s->h);
  alignas(8) unsigned char value[8] = {};
  int32_t length = 0;
  DescriptorRecord* ird = s->ird;
  // Text goes straight into the caller's buffer, while numbers land in value, whose width the
  // descriptor call decides by field.
  const int rc = InFrame<DescriptorRecord>(ird, kDescriptor, kApiGetDescField, true, [&](DescriptorRecord* d) {
    GetDescField(d, column, mapped, width == Width::kString ? character : value, bufferLength, &length);
  });
  // Without the lock, the statement is left alone: no diagnostics are moved and ApiExit is
  // skipped.
  if (!LockHandle(&s->h, kApiColAttribute)) return kError;
  MoveDiags(&ird->h, &s->h);
  // On an error or no data the caller's outputs stay untouched.
  if (rc >= 0 && rc != kNoData) {
    if (width == Width::kString) {
      if (stringLength != nullptr) *stringLength = static_cast<int16_t>(length);
    } else if (numeric != nullptr) {
      // Both widths are read from the start of value, but only the one Classify chose is used. A
      // 16-bit -1 must be widened from v16 to stay -1; read as 32 bits on a little-endian machine,
      // it would come out as 65535.
      int16_t v16;
      int32_t v32;
      std::memcpy(&v16, value, sizeof v16);
      std::memcpy(&v32, value, sizeof v32);
      *numeric = width == Width::k16 ? v16 : v32;
    }
  }
  return ApiExit(&s->h);
}

}  // namespace zuk::odbc
