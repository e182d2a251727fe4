// SQLBindCol and SQLBindParameter: the common check of a binding (statement state, number,
// application type, the server's own type of a parameter, a trial conversion of the pair of
// types), then the fields of the descriptor records. An explicit application descriptor is
// locked while it is written. SQLFreeStmt drops the bindings through SQLSetDescField.
#include "odbc/statement/binding.h"

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/convert/convert.h"
#include "odbc/descriptors/descriptor_functions.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/statement/stmt_attributes.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "binding";
constexpr uint32_t kNativeBadNumber = 0x560015;
constexpr uint32_t kNativeBadCType = 0x560051;
constexpr uint32_t kNativeBadSqlType = 0x560052;
constexpr uint32_t kNativeNoValue = 0x560055;
constexpr uint32_t kNativeRunning = 0x560057;
constexpr uint32_t kNativeBusy = 0x56005C;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr uint32_t kNativeBadSize = 0x56008A;
constexpr uint32_t kNativeBadIoType = 0x56008B;
constexpr uint32_t kNativeBadServerType = 0x560096;
constexpr int kStateDataAtExecution = 9;
constexpr int kApiFreeStmtId = kApiFreeStmt;
constexpr int kDescCount = 1001;
// TrialType has no case for this value, so a parameter whose SQL type is 0 ends in a refusal, with
// HY004 unless an earlier check stops it.
constexpr int kUnknownSqlType = 9999;
constexpr int64_t kLongestBuffer = 2147483647;

bool IsCharOrBinarySqlType(int t) { return t == 1 || t == 12 || (t >= -4 && t <= -1); }
// The SQL types a binary application value may go to: the raw form of SQL_BINARY that binary
// mode records is one of them.
bool TakesBinaryData(int t) { return IsCharOrBinarySqlType(t) || t == kSqlRawBinary; }
bool IsBinaryCType(int c) { return c == SQL_C_BINARY || c == SQL_C_CHAR || c == SQL_C_DEFAULT; }

// Returns false in every case, so that a check can post its diagnostic and leave in one return
// statement.
bool Refuse(StatementRecord* s, SqlState state, uint32_t native) {
  PostDiag(&s->h, state, kError, native);
  return false;
}

// A statement without a connection counts as not being in binary mode.
bool BinaryMode(StatementRecord* s) {
  ConnectionRecord* c = ConnectionOf(&s->h);
  return c != nullptr && c->binaryMode == 2;
}

// The server's own type of the parameter, when its description can be trusted for it.
uint16_t DescribedParamType(StatementRecord* s, int number) {
  // The description may cover fewer entries than the statement has parameters. With d the number
  // of missing entries, an entry is trusted when d is 0 or below the parameter's number: with 3
  // parameters and 2 described, d is 1, so number 2 gets its described type and number 1 gets 0,
  // meaning unknown.
  const int described = SqldaColumns(s->paramSqlda);
  const SQLVAR* v = SqldaEntry(s->paramSqlda, number);
  if (v == nullptr) return 0;
  const int d = static_cast<int>(s->paramCount) - described;
  if (d == 0 || (d <= number && d != number)) return v->sqltype;
  return 0;
}

// The server type and length the trial conversion converts into, 0 for an SQL type the
// driver does not bind.
uint16_t TrialType(StatementRecord* s, int number, int sqlType, uint16_t o, uint16_t* length) {
  *length = 254;
  // The types with a fixed server form ignore the description and o. The length of 254 set above
  // stays in force for the raw binary type and for a character or binary type without a
  // description entry.
  switch (sqlType) {
    case 3: *length = 31 << 8; return 485;
    case 4:
    case 5: *length = 4; return 497;
    case 6:
    case 7:
    case 8: *length = 8; return 481;
    case 91: *length = 10; return 384;
    case 92: *length = 8; return 388;
    case 93: *length = 26; return 392;
    case kSqlRawBinary: return 16837;
    default: break;
  }
  if (!IsCharOrBinarySqlType(sqlType)) return 0;
  // Character and binary types take type and length from the description entry when there is one;
  // otherwise the caller's o is used.
  if (const SQLVAR* v = SqldaEntry(s->paramSqlda, number)) {
    *length = v->sqllen;
    return v->sqltype;
  }
  return o;
}

// Element width of an application parameter value, 0 for a refused combination.
int64_t ElementSize(int cType, int sqlType, int64_t bufferLength) {
  // Fixed-size C types ignore bufferLength, while character and binary ones are as wide as the
  // caller's buffer. A refused combination gives -1; 0 is a valid width and comes from a
  // bufferLength of 0.
  switch (cType) {
    case SQL_C_NUMERIC: return 19;
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_SLONG:
    case SQL_C_ULONG: return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    case SQL_C_DOUBLE: return 8;
    case SQL_C_CHAR:
    case SQL_C_BINARY: return bufferLength;
    case SQL_C_DEFAULT:
      if (sqlType == 1 || (sqlType >= 3 && sqlType <= 8) || sqlType == 12 ||
          (sqlType >= 91 && sqlType <= 93) || (sqlType >= -4 && sqlType <= -1)) {
        return bufferLength;
      }
      return -1;
    default: return -1;
  }
}

// The column size limit of an SQL type, 0 for a type that takes any size: the longest value
// the server holds in a column of that type, so that a size the driver describes is a size it
// takes.
int64_t ColumnSizeLimit(int sqlType) {
  // BindParameter skips its range check when this gives 0, so a type missing here accepts any
  // column size.
  switch (sqlType) {
    case 1: return 254;
    case 12: return 32672;
    case 3: return 31;
    case -1: return 65536;
    case -2:
    case -3:
    case -4: return 32704;
    default: return 0;
  }
}

// Runs the write on the descriptor, holding its lock when it is an explicit one.
template <typename Write>
void WriteDescriptor(StatementRecord* s, DescriptorRecord* d, int apiId, Write&& write) {
  // An explicit descriptor can serve several statements, so the statement's own lock does not
  // protect it. When its lock cannot be had, the write is skipped and the diagnostic goes to the
  // statement, not to the descriptor.
  const bool isExplicit = d->h.state == kExplicitDescriptor;
  if (isExplicit && !LockHandle(&d->h, apiId)) {
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeBusy);
    return;
  }
  // An early return inside the write leaves only the lambda, so the unlock below still runs after
  // a failed write.
  write();
  if (isExplicit) UnlockHandle(&d->h);
}

}  // namespace

// Runs the cheap checks first and the trial conversion last, and stops at the first refusal, so
// one diagnostic at most is posted here. A column needs only the state, number and C type checks;
// its buffer length is not examined.
bool CheckBinding(StatementRecord* s, int number, int cType, int sqlType, const void* data,
                  int64_t bufferLength, bool column, int ioType) {
  if (s->h.state >= kStateDataAtExecution) return Refuse(s, SqlState::kHY010, kNativeRunning);
  if (number == 0) return Refuse(s, SqlState::k07009, kNativeBadNumber);
  // Without a result description the upper bound is unknown, so any nonzero column number passes.
  if (column && s->resultSqlda != nullptr && number > SqldaColumns(s->resultSqlda)) {
    return Refuse(s, SqlState::k07009, kNativeBadNumber);
  }
  if (!fnIsBindableCType(static_cast<int16_t>(cType))) return Refuse(s, SqlState::kHY003, kNativeBadCType);
  if (column) return true;
  uint16_t o = DescribedParamType(s, number);
  // For the SQL types -4 to -2 an unknown server type starts as 913, and the ZUK_SQLT_BIN flag is
  // masked off before the ranges are compared. What passes is 448 to 461 and 908 to 913; 464 to
  // 473 get a different native code from the other refusals.
  if (sqlType >= -4 && sqlType <= -2) {
    if (!IsBinaryCType(cType)) return Refuse(s, SqlState::kHYC00, kNativeBadServerType);
    if (o == 0) o = 913;
    o = static_cast<uint16_t>(o & ~ZUK_SQLT_BIN);
    if (o >= 464 && o <= 473) return Refuse(s, SqlState::kHYC00, static_cast<uint32_t>(kNativeUnsupported));
    if (o < 448 || (o >= 462 && o <= 907) || o > 913) return Refuse(s, SqlState::kHYC00, kNativeBadServerType);
  }
  // An undescribed parameter still has o at 0 here and passes. A described type from 908 to 913
  // needs both a C type and an SQL type that can carry binary data.
  if (o >= 908 && o <= 913 && (!IsBinaryCType(cType) || !TakesBinaryData(sqlType))) {
    return Refuse(s, SqlState::kHYC00, static_cast<uint32_t>(kNativeUnsupported));
  }
  // The same rule seen from the application's side: SQL_C_BINARY needs a suitable SQL type and,
  // where the server type is known, one of the two accepted ranges. An INTEGER parameter (4) is
  // therefore refused for it.
  if (cType == SQL_C_BINARY &&
      (!TakesBinaryData(sqlType) || (o != 0 && !((o >= 448 && o <= 461) || (o >= 908 && o <= 913))))) {
    return Refuse(s, SqlState::kHYC00, static_cast<uint32_t>(kNativeUnsupported));
  }
  // Must follow the range checks above, which read 0 as "unknown". From here on o is only
  // TrialType's fallback.
  if (o == 0) o = 453;
  uint16_t length = 0;
  const uint16_t trial = TrialType(s, number, sqlType, o, &length);
  if (trial == 0) return Refuse(s, SqlState::kHY004, kNativeBadSqlType);
  ParamAppRecord app;
  app.type = static_cast<int16_t>(cType);
  app.octetLength = bufferLength;
  ParamImplRecord impl;
  impl.sqlType = static_cast<int16_t>(sqlType);
  impl.parameterType = static_cast<int16_t>(ioType);
  WireValue wire;
  wire.type = trial;
  wire.length = length;
  char state[6] = {};
  int32_t native = 0;
  // The conversion gets no data pointer, only the pair of types, lengths and the parameter
  // direction. On failure its own SQLSTATE and native code become the statement's diagnostic.
  if (fnConvertParameter(app, nullptr, wire, state, &native, true, impl) < 0) {
    PostDiagState(&s->h, state, kError, 0, static_cast<uint32_t>(native), nullptr, -1, Here());
    return false;
  }
  // Only character, binary and decimal (3) parameters with a data pointer are held to a
  // non-negative length here. BindParameter has already replaced a -1 from an ODBC application
  // whose version is set.
  if ((IsCharOrBinarySqlType(sqlType) || sqlType == 3) && data != nullptr && bufferLength < 0) {
    return Refuse(s, SqlState::kHY090, kNativeBadLength);
  }
  return true;
}

void BindCol(StatementRecord* s, int column, int cType, void* data, int64_t bufferLength,
             int64_t* indicator) {
  if (TracingOn()) {
    TraceF(1, kMember, __LINE__,
           "StatementHandle '%016lx', ColumnNumber '%d', TargetType '%d', TargetValue '%ld', "
           "BufferLength '%ld', StrLen_or_Ind '%016lx'",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)), column, cType,
           static_cast<long>(reinterpret_cast<intptr_t>(data)), static_cast<long>(bufferLength),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(indicator)));
  }
  // Done after the trace, which thus shows the caller's own type, and before the check, so that
  // the type checked is the type stored.
  cType = fnBoundCType(static_cast<int16_t>(cType), BinaryMode(s));
  if (!CheckBinding(s, column, cType, 0, data, bufferLength, true)) return;
  DescriptorRecord* ard = AppRowDescriptor(s);
  WriteDescriptor(s, ard, kApiBindCol, [&] {
    DescRecord* r = FindDescRecord(ard, column, true);
    if (r == nullptr) {
      PostDiag(&s->h, SqlState::kHY001, kError, static_cast<uint32_t>(kNativeNoStorage));
      return;
    }
    // SQLBindCol has a single length-or-indicator argument, so both descriptor pointers get the
    // same address.
    r->type = static_cast<int16_t>(cType);
    r->dataPtr = data;
    r->octetLength = bufferLength;
    r->octetLengthPtr = indicator;
    r->indicatorPtr = indicator;
  });
}

void BindParameter(StatementRecord* s, int number, int ioType, int cType, int sqlType,
                   uint64_t columnSize, int decimalDigits, void* data, int64_t bufferLength,
                   int64_t* indicator) {
  // Mapped before anything else, so every later check and the descriptor see the same SQL type.
  sqlType = fnBoundSqlType(static_cast<int16_t>(sqlType), BinaryMode(s));
  if (ioType != SQL_PARAM_INPUT && ioType != SQL_PARAM_INPUT_OUTPUT && ioType != SQL_PARAM_OUTPUT) {
    PostDiag(&s->h, SqlState::kHY105, kError, kNativeBadIoType);
    return;
  }
  // Both pointers may be null only for a pure output parameter, and not for SQL_C_CHAR with a
  // positive length: with length 10 it is refused, with length 0 it goes on.
  if (data == nullptr && indicator == nullptr &&
      !(ioType == SQL_PARAM_OUTPUT && (bufferLength <= 0 || cType != SQL_C_CHAR))) {
    PostDiag(&s->h, SqlState::kHY009, kError, kNativeNoValue);
    return;
  }
  EnvironmentRecord* env = RootEnvironment(&s->h);
  // Turned into the longest buffer before CheckBinding, which would refuse -1 for character data.
  // With no environment or a version of 0 the -1 stays.
  if (bufferLength == -1 && env != nullptr && env->odbcVersion != 0) bufferLength = kLongestBuffer;
  if (sqlType == 0) sqlType = kUnknownSqlType;
  if (!CheckBinding(s, number, cType, sqlType, data, bufferLength, false, ioType)) return;
  const auto size = static_cast<int64_t>(columnSize);
  const int64_t limit = ColumnSizeLimit(sqlType);
  // A size of 0 means none was given and passes. A columnSize too large for int64_t turns negative
  // in the cast and is refused for types with a limit.
  if (size != 0 && limit != 0 && (size < 0 || size > limit)) {
    PostDiag(&s->h, SqlState::kHY104, kError, kNativeBadSize);
    return;
  }
  // Digits are allowed for decimal only, from 0 to the column size: size 5 with 2 digits passes,
  // while size 0 with 2 digits is refused.
  if (decimalDigits != 0 && (sqlType != 3 || decimalDigits > size || decimalDigits < 0)) {
    PostDiag(&s->h, SqlState::kHY104, kError, kNativeBadSize);
    return;
  }
  DescriptorRecord* apd = AppParamDescriptor(s);
  WriteDescriptor(s, apd, kApiBindParameter, [&] {
    DescRecord* app = FindDescRecord(apd, number, true);
    // The implementation record is looked up only once the application record exists, so the
    // single null test below covers both.
    DescRecord* imp = app != nullptr ? FindDescRecord(s->ipd, number, true) : nullptr;
    if (imp == nullptr) {
      PostDiag(&s->h, SqlState::kHY001, kError, static_cast<uint32_t>(kNativeNoStorage));
      return;
    }
    const int64_t element = ElementSize(cType, sqlType, bufferLength);
    // Catches what CheckBinding lets through, such as SQL_C_CHAR with length -5 for an INTEGER
    // parameter, before the width is narrowed to 32 bits.
    if (element < 0 || element > UINT32_MAX) {
      PostDiag(&s->h, SqlState::kHY003, kError, kNativeBadCType);
      return;
    }
    app->type = app->conciseType = static_cast<int16_t>(cType);
    app->dataPtr = data;
    app->octetLength = bufferLength;
    app->octetLengthPtr = indicator;
    app->indicatorPtr = indicator;
    app->elementSize = static_cast<uint32_t>(element);
    imp->parameterType = static_cast<int16_t>(ioType);
    imp->type = imp->conciseType = static_cast<int16_t>(sqlType);
    // The narrowing loses nothing, since the limit check has kept a decimal's size between 0 and
    // 31.
    imp->precision = sqlType == 3 ? static_cast<int16_t>(size) : 0;
    imp->scale = static_cast<int16_t>(decimalDigits);
    imp->length = IsCharOrBinarySqlType(sqlType) ? static_cast<int32_t>(size) : 0;
  });
}

int ResetDescriptorsForFreeStmt(StatementRecord* s, bool unbind) {
  // Both descriptor pointers are read while the statement is still locked; after the unlock below
  // another thread may change the statement.
  DescriptorRecord* first = unbind ? AppRowDescriptor(s) : AppParamDescriptor(s);
  DescriptorRecord* ipd = s->ipd;
  UnlockHandle(&s->h);
  // A count of 0 drops all bound records of the descriptor. Parameters have records in two
  // descriptors, so the second call follows unless the first failed, and its result then replaces
  // the first one's.
  int rc = SetDescFieldCall(first, 0, kDescCount, 0);
  if (!unbind && rc >= 0) rc = SetDescFieldCall(ipd, 0, kDescCount, 0);
  SetApiId(&s->h, kApiFreeStmtId);
  return rc;
}

}  // namespace zuk::odbc
