// The driver's value conversions: one SQL value of an SQLDA entry into an application buffer
// of an SQL_C_* type (results, output parameters, SQLGetData), and an application's
// parameter value into the form of an argument block (parameters). The functions read plain
// records that the descriptor code fills from its descriptor records and connection, and
// answer with an SQLSTATE, a native code and a return code for the caller to post.
#ifndef ZUK_ODBC_CONVERT_H
#define ZUK_ODBC_CONVERT_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc/convert/convert_numeric.h"
#include "odbc/convert/converted_text.h"
#include "odbc/descriptors/descriptor_records.h"
#include "zuk_codepage.h"
#include "zuk_sqlcodec.h"
#include "zuk_storage.h"

namespace zuk::odbc {

// The driver's own application type: a CHAR column's bytes exactly as the server sent them.
// The binding functions record SQL_C_BINARY as this type while the connection's binary mode
// (attribute 999998) is 2, and the SQL type SQL_BINARY of a parameter as kSqlRawBinary.
inline constexpr int16_t SQL_C_RAWBINARY = -32768;
inline constexpr int16_t kSqlRawBinary = -32768;

// Results of the conversions (the ODBC return codes they may give).
inline constexpr int kConvertOk = SQL_SUCCESS;
inline constexpr int kConvertInfo = SQL_SUCCESS_WITH_INFO;
inline constexpr int kConvertError = SQL_ERROR;

// A growable work buffer that a statement keeps for code-page conversions of values; it is
// reused from call to call and freed with the statement.
struct ScratchBuffer {
  PoolHeader* pool = nullptr;  // the statement's pool; null: the process heap
  uint8_t* data = nullptr;
  uint64_t size = 0;
};

// Makes room for size bytes (the contents are not kept). False when there is no storage.
bool fnReserveScratch(ScratchBuffer& scratch, uint64_t size);
void fnReleaseScratch(ScratchBuffer& scratch);

// What the conversions read from the connection and its statement.
struct ConvertConnection {
  NlsHandle* nls = nullptr;          // the connection's converters; may be null
  ScratchBuffer* scratch = nullptr;  // the statement's scratch buffer
  bool binaryMode = false;           // attribute 999998 is 2
  const ConvertedText* converted = nullptr;  // the current row's texts converted ahead
  uint32_t convertedCount = 0;
};

// Converts a value of type base (without the marks) and entry length len whose conversion the
// converters defer, the n server bytes at p, whole into the scratch buffer with the decoder of
// its type and room to grow: a CHAR value keeps at least its own length (the decoder pads it
// with blanks). text and textBytes receive the converted text (in the scratch buffer). Returns
// kConvertOk, or kConvertError with sqlstate and native set.
int fnConvertDeferredText(NlsHandle* nls, ScratchBuffer& scratch, uint16_t base, uint16_t len,
                          const uint8_t* p, uint64_t n, const uint8_t** text, uint64_t* textBytes,
                          char* sqlstate, int32_t* native);

// The binding functions' form of an application type and of a parameter's SQL type under the
// connection's binary mode.
inline int16_t fnBoundCType(int16_t cType, bool binaryMode) {
  return (binaryMode && cType == SQL_C_BINARY) ? SQL_C_RAWBINARY : cType;
}
inline int16_t fnBoundSqlType(int16_t sqlType, bool binaryMode) {
  return (binaryMode && sqlType == SQL_BINARY) ? kSqlRawBinary : sqlType;
}

// The target of a result conversion, from a descriptor record (the application row
// descriptor's for a column, the application parameter descriptor's for an output parameter,
// the record SQLGetData builds).
struct ConvertTarget {
  int16_t type = SQL_C_DEFAULT;  // SQL_DESC_TYPE: the application data type
  void* data = nullptr;          // SQL_DESC_DATA_PTR
  int64_t octetLength = 0;       // SQL_DESC_OCTET_LENGTH: the buffer length
  SQLLEN* indicator = nullptr;   // SQL_DESC_INDICATOR_PTR: the length/indicator
  uint64_t pieceOffset = 0;      // bytes of a long value already returned (SQLGetData);
                                 // the conversion advances it past what it returns
};

// The application buffer an application record names, as the conversions take it: the
// indicator is the length pointer when no indicator pointer is bound.
inline ConvertTarget BoundTarget(const DescRecord& r) {
  ConvertTarget t;
  t.type = r.type != 0 ? r.type : r.conciseType;
  t.data = r.dataPtr;
  t.octetLength = r.octetLength;
  t.indicator = reinterpret_cast<SQLLEN*>(r.indicatorPtr != nullptr ? r.indicatorPtr : r.octetLengthPtr);
  return t;
}

// Whether the binding functions accept an application data type.
bool fnIsBindableCType(int16_t cType);

// Converts the SQLDA entry `source` into the target. bindOffset (may be null) points at the
// descriptor's bind offset, added to the data and indicator pointers. sqlstate receives 6
// bytes, native the native code. checkOnly: only tells whether the pair of types is
// accepted, writing nothing. deliver: 1 for results (code-page conversion of deferred
// values, hexadecimal text of binary values), 0 in the parameter direction (application
// text read as numbers or hexadecimal). connection may be null in the parameter direction.
// rowMessage (may be null) is the host-form row message the value came from and column its
// index there: SQL_C_BINARY takes character values from it as the server sent them.
// Returns 0, 1 (SQL_SUCCESS_WITH_INFO, sqlstate set) or -1 (SQL_ERROR, sqlstate set).
int fnConvertResult(const SQLVAR& source, ConvertTarget& target, const SQLLEN* bindOffset,
                    char* sqlstate, int32_t* native, bool checkOnly, bool deliver,
                    const ConvertConnection* connection, const void* rowMessage, uint32_t column);

// One value of a row to its record: a NULL value sets the indicator to SQL_NULL_DATA, or
// gives "22002" without an indicator; any other value sets the indicator to 0 and is
// converted (a bound column starts at offset 0; piece mode keeps the record's offset, as
// SQLGetData does). Returns as fnConvertResult.
int fnDeliverValue(const SQLVAR& source, ConvertTarget& target, const SQLLEN* bindOffset,
                   char* sqlstate, int32_t* native, bool pieceMode,
                   const ConvertConnection* connection, const void* rowMessage, uint32_t column);

// ---- Parameters ------------------------------------------------------------------------

// What the parameter conversion reads from an application parameter descriptor record (or
// from a data-at-execution buffer, which looks the same).
struct ParamAppRecord {
  int16_t type = SQL_C_DEFAULT;       // SQL_DESC_TYPE
  void* data = nullptr;               // SQL_DESC_DATA_PTR
  int64_t octetLength = 0;            // SQL_DESC_OCTET_LENGTH
  SQLLEN* lengthIndicator = nullptr;  // SQL_DESC_OCTET_LENGTH_PTR / SQL_DESC_INDICATOR_PTR
  uint32_t elementSize = 0;           // width of one value (column-wise arrays)
};

// ... and from its implementation parameter descriptor record.
struct ParamImplRecord {
  int16_t sqlType = 0;                      // SQL_DESC_TYPE (kSqlRawBinary in binary mode)
  int16_t parameterType = SQL_PARAM_INPUT;  // SQL_DESC_PARAMETER_TYPE
};

// A parameter's value in the making: its wire type and length, and the area the converted
// value goes to with the bytes available there.
struct WireValue {
  uint16_t type = 0;    // the argument entry's type (flags kept)
  uint16_t length = 0;  // the entry's length (DECIMAL: precision << 8 | scale)
  uint8_t* buffer = nullptr;
  uint64_t room = 0;
};

// Length of an application value: the length/indicator (1 for SQL_NULL_DATA and
// SQL_DEFAULT_PARAM, the string length for SQL_NTS), else the string length of the value
// (within its octet length when that is positive), -1 without data at all.
int64_t fnValueLength(const ParamAppRecord& app, const SQLLEN* bindOffset);

// The application type that SQL_C_DEFAULT stands for with a parameter of this SQL type.
int16_t fnDefaultParamCType(int16_t sqlType);

// Converts the application's value into wire.buffer in the form the wire type asks
// (character text, a 16-bit length and text for varying types, a float or double for FLOAT,
// packed decimal, a 32-bit or 16-bit integer, bytes). checkOnly only tells whether the pair
// of types is accepted. Returns as fnConvertResult; on success wire.length may change (the
// bytes of a varying value).
int fnConvertParameter(const ParamAppRecord& app, const SQLLEN* bindOffset, WireValue& wire,
                       char* sqlstate, int32_t* native, bool checkOnly,
                       const ParamImplRecord& impl);

// Where fnEncodeParameters finds the records of a statement's parameters and posts what it
// reports. Record numbers count from 1.
class ParameterSource {
 public:
  virtual ~ParameterSource() = default;
  virtual const ParamAppRecord* application(uint16_t number) = 0;
  virtual const ParamImplRecord* implementation(uint16_t number) = 0;
  // The data-at-execution buffer of the parameter for this parameter set, if any.
  virtual const ParamAppRecord* executionBuffer(uint16_t number, uint64_t set) {
    (void)number;
    (void)set;
    return nullptr;
  }
  // A diagnostic record (the statement's row number is the parameter set + 1).
  virtual void post(const char* sqlstate, int returnCode, int32_t native) = 0;
  // A trace line at a level of the driver's trace.
  virtual void trace(int level, const char* text) {
    (void)level;
    (void)text;
  }
};

// The statement's side of a parameter encoding.
struct ParamStatement {
  uint8_t kind = 0;                           // StatementKind (1 SELECT, 5 CALL, 6 {?=call})
  uint16_t recordCount = 0;                   // the application parameter descriptor's count
  uint32_t parameterCount = 0;                // the statement's parameter count
  uint64_t arraySize = 0;                     // SQL_DESC_ARRAY_SIZE
  const SQLUSMALLINT* arrayStatus = nullptr;  // SQL_DESC_ARRAY_STATUS_PTR
  uint32_t bindType = 0;                      // SQL_DESC_BIND_TYPE: 0 column-wise
  const SQLLEN* bindOffset = nullptr;         // SQL_DESC_BIND_OFFSET_PTR
  const SQLDA* described = nullptr;           // the server's parameter description
  NlsHandle* nls = nullptr;                   // the connection's converters
  ScratchBuffer* scratch = nullptr;           // work storage for converted texts
};

inline constexpr uint8_t kStatementSelect = 1;
inline constexpr uint8_t kStatementCall = 5;
inline constexpr uint8_t kStatementCallReturn = 6;

// Appends one parameter row (argument block) per parameter set to the host-form body, whose
// allocation holds allocatedSize bytes; the first row's offset goes to body offset 40 and the
// body's total grows by the rows. *setsSent receives the number of rows written. 1 on
// success, 0 after posting an error (nothing is written beyond the allocation).
int fnEncodeParameters(void* body, const ParamStatement& statement, ParameterSource& source,
                       uint64_t allocatedSize, uint64_t* setsSent);

}  // namespace zuk::odbc

#endif
