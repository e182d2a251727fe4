// SQLGetDescField and SQLSetDescField. Header fields are answered for any record number. The
// implementation row descriptor keeps no records: its record fields are computed on each call
// from the statement's result SQLDA, and it takes only the two pointers a fetch writes. Which
// record field a descriptor kind may read or write follows the table of FieldKinds.
#include <cstring>

#include "odbc/api/api_ids.h"
#include "odbc/api/attribute_values.h"
#include "odbc/api/frame.h"
#include "odbc/descriptors/descriptor_functions.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "zuk_codepage.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeBadNumber = 0x560015;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeNotPrepared = 0x560053;
constexpr uint32_t kNativeImplementationRow = 0x56005F;
constexpr uint32_t kNativeBadValue = 0x560062;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr uint32_t kNativeBadField = 0x560080;
constexpr uint32_t kNativeBadType = 0x560081;
constexpr uint32_t kNativeNameTooLong = 0x560094;
// Compared with "<" against the statement's state: a lower state makes GetDescField post "HY007"
// for a record field of the implementation row descriptor.
constexpr int kStatePrepared = 2;

// Unscoped, so that the plain int an application passes can be switched on directly. The parameter
// type has two identifiers, 33 and 1021, and the switches below treat both alike.
enum Field : int {
  kCount = 1001,
  kType = 1002,
  kLength = 1003,
  kOctetLengthPtr = 1004,
  kPrecision = 1005,
  kScale = 1006,
  kIntervalCode = 1007,
  kNullable = 1008,
  kIndicatorPtr = 1009,
  kDataPtr = 1010,
  kName = 1011,
  kUnnamed = 1012,
  kOctetLength = 1013,
  kParameterType2 = 1021,
  kAllocType = 1099,
  kConciseType = 2,
  kDisplaySize = 6,
  kUnsigned = 8,
  kFixedPrecScale = 9,
  kUpdatable = 10,
  kAutoUnique = 11,
  kCaseSensitive = 12,
  kSearchable = 13,
  kTypeName = 14,
  kTableName = 15,
  kSchemaName = 16,
  kCatalogName = 17,
  kLabel = 18,
  kArraySize = 20,
  kArrayStatusPtr = 21,
  kBaseColumnName = 22,
  kBaseTableName = 23,
  kBindOffsetPtr = 24,
  kBindType = 25,
  kIntervalPrecision = 26,
  kLiteralPrefix = 27,
  kLiteralSuffix = 28,
  kLocalTypeName = 29,
  kNumPrecRadix = 32,
  kParameterType = 33,
  kRowsProcessedPtr = 34,
  kRowver = 35,
};

// The kinds a record field is read on.
enum class Kinds { kAll, kIrd, kImplementation, kApplication, kIpd };

// For a descriptor, h.state holds its kind, and that is the value passed in here. The kApplication
// case is a range test, so it depends on the numeric order of the kind constants and takes in the
// explicit descriptor as well.
bool Accepts(Kinds k, int kind) {
  switch (k) {
    case Kinds::kAll: return true;
    case Kinds::kIrd: return kind == kImplicitRowImp;
    case Kinds::kImplementation: return kind == kImplicitRowImp || kind == kImplicitParamImp;
    case Kinds::kApplication: return kind >= kExplicitDescriptor && kind <= kImplicitParamApp;
    case Kinds::kIpd: return kind == kImplicitParamImp;
  }
  return false;
}

// T decides how many bytes of the caller's buffer are overwritten, so the calls name it
// explicitly: without Put<int16_t>, a conditional of int type would write four bytes into a
// two-byte output. The memcpy also makes the alignment of value irrelevant.
template <typename T>
void Put(void* value, T v) {
  std::memcpy(value, &v, sizeof v);
}

void BadField(DescriptorRecord* d) { PostDiag(&d->h, SqlState::kHY091, kError, kNativeBadField); }

const char* TypeName(int concise) {
  switch (concise) {
    case 3: return "DECIMAL";
    case 4: return "INTEGER";
    case 5: return "SMALLINT";
    case 7: return "REAL";
    case 8: return "DOUBLE PRECISION";
    case 9: return "DATE";
    case 10: return "TIME";
    case 11: return "TIMESTAMP";
    case 12: return "VARCHAR";
    case -1: return "LONG VARCHAR";
    case -2: return "BINARY";
    case -3: return "VARBINARY";
    default: return "CHAR";
  }
}

// A DECIMAL of precision 7 gives 10. The two binary types take two hexadecimal characters per
// byte, so 8 octets give 16; the remaining types show one character per octet.
int32_t DisplaySize(const DescRecord& r) {
  switch (r.conciseType) {
    case 5: return 6;
    case 4: return 11;
    case 7: return 14;
    case 8: return 23;
    case 3: return r.precision + 3;
    case -2:
    case -3: return static_cast<int32_t>(2 * r.octetLength);
    default: return static_cast<int32_t>(r.octetLength);
  }
}

// The stored precision is used for DECIMAL alone. The other numeric types have fixed answers, and
// the rest answer with the low 16 bits of the octet length, so a precision written to a VARCHAR
// record is not what a read returns.
int16_t Precision(const DescRecord& r) {
  switch (r.conciseType) {
    case 5: return 5;
    case 4: return 10;
    case 7: return 24;
    case 8: return 53;
    case 3: return r.precision;
    default: return static_cast<int16_t>(r.octetLength & 0xFFFF);
  }
}

// The literal suffix by SQLDA type, or null where the type has none to tell.
const char* LiteralSuffix(uint16_t sqltype) {
  // Cases match the type with its nullable bit already removed by DescribeColumn; with the bit
  // left in, a nullable column would fall to the default. Null makes ReadRecordField post "HY091".
  switch (sqltype) {
    case 384: case 388: case 392: case 448: case 452: case 456: case 464: case 468: case 472:
      return "'";
    case 480: case 484: case 496: case 500: case 908: case 912: case 16832: case 16836: case 16840:
      return "";
    default: return nullptr;
  }
}

// The name fields: an empty name sets only the length output.
void PutName(DescriptorRecord* d, const char* name, void* value, int bufferLength, int32_t* length) {
  // Returning here skips PutDescString, so the value buffer stays untouched and a negative buffer
  // length is not reported for such a name.
  if (name == nullptr || name[0] == '\0') {
    if (length != nullptr) *length = 0;
    return;
  }
  PutDescString(&d->h, name, value, bufferLength, length);
}

// Writes one record field into value, or posts "HY091" when the kind does not read it.
void ReadRecordField(DescriptorRecord* d, const DescRecord& r, uint16_t sqltype, int field,
                     void* value, int bufferLength, int32_t* length) {
  const int kind = d->h.state;
  // Posts the diagnostic itself when the kind is refused, so a case has nothing more to do than
  // return.
  auto only = [&](Kinds k) {
    if (Accepts(k, kind)) return true;
    BadField(d);
    return false;
  };
  switch (field) {
    case kConciseType: return Put<int16_t>(value, r.conciseType);
    case kDisplaySize: if (only(Kinds::kIrd)) Put<int32_t>(value, DisplaySize(r)); return;
    case kUnsigned:
      if (only(Kinds::kIrd)) {
        // All types outside these four answer 1, character and decimal ones included.
        bool isSigned = sqltype == 480 || sqltype == 484 || sqltype == 496 || sqltype == 500;
        Put<int16_t>(value, isSigned ? 0 : 1);
      }
      return;
    case kFixedPrecScale:
      if (only(Kinds::kImplementation)) Put<int32_t>(value, r.fixedPrecScale != 0 ? 1 : 0);
      return;
    case kUpdatable: if (only(Kinds::kIrd)) Put<int16_t>(value, 2); return;
    case kAutoUnique: if (only(Kinds::kIrd)) Put<int32_t>(value, 0); return;
    case kCaseSensitive: if (only(Kinds::kImplementation)) Put<int32_t>(value, 1); return;
    case kSearchable:
      if (only(Kinds::kIrd)) {
        int c = r.conciseType;
        // Character types (1, 12, -1) give 3, binary types (-2, -3) give 0 and the rest 2;
        // INTEGER, type 4, therefore gives 2.
        Put<int16_t>(value, (c == 1 || c == 12 || c == -1) ? 3 : (c == -2 || c == -3) ? 0 : 2);
      }
      return;
    case kTypeName:
      if (only(Kinds::kImplementation)) PutDescString(&d->h, TypeName(r.conciseType), value, bufferLength, length);
      return;
    case kTableName:
    case kSchemaName:
    case kCatalogName:
    case kBaseColumnName:
    case kBaseTableName:
      if (only(Kinds::kIrd)) PutDescString(&d->h, "", value, bufferLength, length);
      return;
    case kLabel: if (only(Kinds::kIrd)) PutName(d, r.name, value, bufferLength, length); return;
    case kIntervalPrecision: return Put<int32_t>(value, r.conciseType == 11 ? 6 : 0);
    case kLiteralPrefix:
    case kLiteralSuffix: {
      if (!only(Kinds::kIrd)) return;
      // The binary bit matters for the prefix alone. Other prefixes come from the suffix table,
      // since a quoted literal has the same mark at both ends; a null from that table ends in
      // "HY091" for either field.
      const char* text = field == kLiteralPrefix && (sqltype & ZUK_SQLT_BIN) != 0 ? "0x" : LiteralSuffix(sqltype);
      if (text == nullptr) return BadField(d);
      return PutDescString(&d->h, text, value, bufferLength, length);
    }
    case kLocalTypeName:
      if (only(Kinds::kImplementation)) PutDescString(&d->h, "", value, bufferLength, length);
      return;
    case kNumPrecRadix: {
      int c = r.conciseType;
      // This is the base in which Precision() counts: INTEGER has 10 decimal digits with radix 10,
      // DOUBLE has 53 binary digits with radix 2. The two must be changed together.
      return Put<int32_t>(value, (c == 3 || c == 4 || c == 5) ? 10 : (c == 7 || c == 8) ? 2 : 0);
    }
    case kParameterType:
    case kParameterType2: if (only(Kinds::kIpd)) Put<int16_t>(value, r.parameterType); return;
    case kRowver: if (only(Kinds::kImplementation)) Put<int16_t>(value, 0); return;
    case kType: return Put<int16_t>(value, r.type);
    case kLength: return Put<int32_t>(value, r.length);
    case kOctetLengthPtr: if (only(Kinds::kApplication)) Put<void*>(value, r.octetLengthPtr); return;
    case kPrecision: return Put<int16_t>(value, Precision(r));
    // A scale stored on a record of another type is hidden: the read gives 0 unless the concise
    // type is DECIMAL.
    case kScale: return Put<int16_t>(value, r.conciseType == 3 ? r.scale : 0);
    case kIntervalCode:
      return Put<int16_t>(value, r.type == 9 ? 1 : r.type == 10 ? 2 : r.type == 11 ? 3 : 0);
    case kNullable: if (only(Kinds::kImplementation)) Put<int16_t>(value, r.nullable); return;
    case kIndicatorPtr: if (only(Kinds::kApplication)) Put<void*>(value, r.indicatorPtr); return;
    case kDataPtr: return Put<void*>(value, r.dataPtr);
    case kName: if (only(Kinds::kImplementation)) PutName(d, r.name, value, bufferLength, length); return;
    case kUnnamed: if (only(Kinds::kImplementation)) Put<int16_t>(value, 1); return;
    case kOctetLength: return Put<int32_t>(value, static_cast<int32_t>(r.octetLength & 0xFFFFFFFF));
    default: return BadField(d);
  }
}

// True means the field was a header field and is answered; false sends GetDescField on to the
// records. Because this runs before the record number is looked at, a negative number does no harm
// to a header read.
bool ReadHeaderField(DescriptorRecord* d, int field, void* value) {
  switch (field) {
    case kArraySize: Put<uint64_t>(value, d->arraySize); return true;
    case kArrayStatusPtr: Put<void*>(value, d->arrayStatusPtr); return true;
    case kBindOffsetPtr: Put<void*>(value, d->bindOffsetPtr); return true;
    case kRowsProcessedPtr: Put<void*>(value, d->rowsProcessedPtr); return true;
    case kBindType: Put<uint32_t>(value, d->bindType); return true;
    case kCount:
      if (d->h.state == kImplicitRowImp) {
        StatementRecord* s = StatementOf(d);
        // The implementation row descriptor's count is refreshed from the SQLDA at this moment and
        // kept in the descriptor. Without a statement or an SQLDA the stored count is returned,
        // and no "HY007" is posted for this field.
        if (s != nullptr && s->resultSqlda != nullptr) d->count = static_cast<int16_t>(SqldaColumns(s->resultSqlda));
      }
      Put<int16_t>(value, d->count);
      return true;
    case kAllocType: Put<int16_t>(value, d->h.state == kExplicitDescriptor ? 2 : 1); return true;
    default: return false;
  }
}

// A descriptor whose connection cannot be found counts as one without array support.
bool ArraysAllowed(DescriptorRecord* d) {
  ConnectionRecord* c = ConnectionOf(&d->h);
  return c != nullptr && c->serverVersion >= kArrayServerVersion;
}

// The result says whether the field belongs to the header, not whether the write succeeded. A
// refused write also returns true; with false, SetDescField would go on to WriteRecordField and
// post a second diagnostic.
bool WriteHeaderField(DescriptorRecord* d, int field, uintptr_t value) {
  const int kind = d->h.state;
  switch (field) {
    case kArraySize:
      if (!ArraysAllowed(d)) BadField(d);
      else d->arraySize = value;
      return true;
    case kArrayStatusPtr: d->arrayStatusPtr = reinterpret_cast<void*>(value); return true;
    case kBindOffsetPtr:
      if (kind == kImplicitParamImp) BadField(d);
      else d->bindOffsetPtr = reinterpret_cast<void*>(value);
      return true;
    case kBindType:
      if (!ArraysAllowed(d)) BadField(d);
      else d->bindType = static_cast<uint32_t>(value);
      return true;
    case kRowsProcessedPtr:
      if (kind != kImplicitRowImp && kind != kImplicitParamImp) BadField(d);
      else d->rowsProcessedPtr = reinterpret_cast<void*>(value);
      return true;
    case kCount: {
      // The value arrives as an unsigned, pointer-sized integer. Read as signed, a count of -1 is
      // caught by the range test instead of appearing as a huge number.
      auto n = static_cast<intptr_t>(value);
      if (n < 0 || n > kMaxRecordNumber) {
        PostDiag(&d->h, SqlState::kHY021, kError, kNativeBadValue);
        return true;
      }
      // Lowering the count from 5 to 3 frees records 4 and 5 with their names and buffers; a count
      // of 0 still leaves record 0. Raising it creates no records. DropDescRecordsAbove leaves the
      // count alone, so it is set here afterwards.
      if (n < d->count) DropDescRecordsAbove(d, static_cast<int>(n));
      d->count = static_cast<int16_t>(n);
      return true;
    }
    case kAllocType: BadField(d); return true;
    default: return false;
  }
}

// Creating a record can also raise the descriptor's count. Null comes back both when the pool has
// no room and when the number is above kMaxRecordNumber, and both are posted as "HY001".
DescRecord* Created(DescriptorRecord* d, int number) {
  DescRecord* r = FindDescRecord(d, number, true);
  if (r == nullptr) PostDiag(&d->h, SqlState::kHY001, kError, kNativeNoStorage);
  return r;
}

void WriteRecordField(DescriptorRecord* d, int number, int field, uintptr_t value) {
  const int kind = d->h.state;
  const auto asInt = static_cast<intptr_t>(value);
  DescRecord* r = nullptr;
  switch (field) {
    case kConciseType:
    case kType:
      // CheckDescType sees the value cut to an int, so 4294967300 would pass there as type 4; the
      // second comparison refuses what does not fit 16 bits. Both tests come before Created, so a
      // refused type leaves no new record behind.
      if (CheckDescType(d, static_cast<int>(asInt)) == 0 || asInt != static_cast<int16_t>(asInt)) {
        PostDiag(&d->h, SqlState::kHY092, kError, kNativeBadType);
        return;
      }
      // Either field sets both members, so the type and the concise type of a record written here
      // agree.
      if ((r = Created(d, number)) != nullptr) r->type = r->conciseType = static_cast<int16_t>(asInt);
      return;
    case kParameterType:
    case kParameterType2:
      if (kind != kImplicitParamImp) return BadField(d);
      if (asInt != 1 && asInt != 2 && asInt != 4) {
        PostDiag(&d->h, SqlState::kHY021, kError, kNativeBadValue);
        return;
      }
      if ((r = Created(d, number)) != nullptr) r->parameterType = static_cast<int16_t>(asInt);
      return;
    case kLength:
      // Zero is also what a new record holds, so writing it clears an existing record but does not
      // create one, which would raise the count for nothing.
      if (value != 0) {
        if ((r = Created(d, number)) != nullptr) r->length = static_cast<int32_t>(value & 0xFFFFFFFF);
      } else if ((r = FindDescRecord(d, number, false)) != nullptr) {
        r->length = 0;
      }
      return;
    case kOctetLengthPtr:
    case kIndicatorPtr: {
      if (kind == kImplicitParamImp) return BadField(d);
      // A null pointer removes a binding. Where there is no record there is nothing to remove, and
      // the call ends without a diagnostic.
      r = value != 0 ? Created(d, number) : FindDescRecord(d, number, false);
      if (r == nullptr) return;
      auto* p = reinterpret_cast<int64_t*>(value);
      (field == kOctetLengthPtr ? r->octetLengthPtr : r->indicatorPtr) = p;
      return;
    }
    case kPrecision:
      if ((r = Created(d, number)) != nullptr) r->precision = static_cast<int16_t>(asInt);
      return;
    case kScale:
      if ((r = Created(d, number)) != nullptr) r->scale = static_cast<int16_t>(asInt);
      return;
    case kDataPtr:
      // The data pointer does not create a record, so the type and its lengths have to be set
      // first. In an explicit descriptor, type 3 with precision 0 fails the test and gets "HY021",
      // as does a missing record. A null pointer skips the test, so unbinding works on an
      // inconsistent record too.
      r = FindDescRecord(d, number, false);
      if (value == 0) {
        if (r != nullptr) r->dataPtr = nullptr;
        return;
      }
      if (r == nullptr || !CheckDescRecord(d, *r)) {
        PostDiag(&d->h, SqlState::kHY021, kError, kNativeBadValue);
        return;
      }
      r->dataPtr = reinterpret_cast<void*>(value);
      return;
    case kOctetLength:
      if (value != 0) {
        if ((r = Created(d, number)) != nullptr) r->octetLength = static_cast<int32_t>(value & 0xFFFFFFFF);
      } else if ((r = FindDescRecord(d, number, false)) != nullptr) {
        r->octetLength = 0;
      }
      return;
    default: return BadField(d);
  }
}

}  // namespace

void PutDescString(HandleHeader* h, std::string_view text, void* buffer, int bufferLength,
                   int32_t* length) {
  // Set before the buffer is examined, so the caller learns the full length even when the call
  // then fails or cuts the text.
  if (length != nullptr) *length = static_cast<int32_t>(text.size());
  if (bufferLength < 0) {
    PostDiag(h, SqlState::kHY090, kError, kNativeBadLength);
    return;
  }
  // Comes after the negative test, so a null buffer with a negative length is still "HY090".
  if (buffer == nullptr) bufferLength = 0;
  auto* out = static_cast<char*>(buffer);
  // Strictly less, to leave room for the NUL: "INTEGER" has 7 characters and needs a buffer of 8.
  // With 7, the caller gets "INTEGE" and "01004".
  if (text.size() < static_cast<size_t>(bufferLength)) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return;
  }
  if (bufferLength > 0) {
    // Zeroing the whole buffer first supplies the terminator, as the copy stops one byte short.
    // With a length of 1 nothing is copied and the NUL is all that is written.
    std::memset(out, 0, static_cast<size_t>(bufferLength));
    std::memcpy(out, text.data(), static_cast<size_t>(bufferLength) - 1);
  }
  if (!text.empty()) PostDiag(h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
}

void GetDescField(DescriptorRecord* d, int recNumber, int field, void* value, int bufferLength,
                  int32_t* length) {
  alignas(8) char scratch[kNameWorkBytes];
  // With no output buffer, fixed-size fields are written to the scratch area and strings see a
  // length of 0, so their length output is still filled. A negative length is kept so that it is
  // still reported.
  if (value == nullptr) {
    value = scratch;
    bufferLength = bufferLength < 0 ? bufferLength : 0;
  }
  if (ReadHeaderField(d, field, value)) return;
  if (recNumber < 0) {
    PostDiag(&d->h, SqlState::k07009, kError, kNativeBadNumber);
    return;
  }
  if (d->h.state == kImplicitRowImp) {
    StatementRecord* s = StatementOf(d);
    if (s == nullptr || s->h.state < kStatePrepared) {
      PostDiag(&d->h, SqlState::kHY007, kError, kNativeNotPrepared);
      return;
    }
    // A number outside the result's columns gives null here and falls through to the record lookup
    // below, which ends in kNoData for a descriptor that keeps no records.
    if (const SQLVAR* v = SqldaEntry(s->resultSqlda, recNumber)) {
      DescribedColumn c = DescribeColumn(*v, recNumber, false);
      char name[kNameWorkBytes];
      bool cut = false;
      StatusBlock st;
      ZukStatusClear(&st);
      // The name is converted whichever field is asked for, so a failed or cut conversion also
      // ends the read of a field that has nothing to do with the name.
      if (ColumnName(ConnectionOf(&d->h), *v, name, sizeof name, &cut, &st) < 0) {
        PostDiag(&d->h, SqlState::kHY001, kError, st.SpcRC);
        return;
      }
      if (cut) {
        PostDiag(&d->h, SqlState::k01004, kError, kNativeNameTooLong);
        return;
      }
      // The record borrows the local buffer, so it must be read before this block ends;
      // ReadRecordField copies what it needs.
      c.record.name = name;
      return ReadRecordField(d, c.record, c.sqltype, field, value, bufferLength, length);
    }
  }
  const DescRecord* r = FindDescRecord(d, recNumber, false);
  // Sets the return code directly and posts no diagnostic record.
  if (r == nullptr) {
    d->h.returnCode = kNoData;
    return;
  }
  // There is no SQLDA type to pass. The fields that look at it are answered for the implementation
  // row descriptor alone, so the 0 is not used.
  ReadRecordField(d, *r, 0, field, value, bufferLength, length);
}

void SetDescField(DescriptorRecord* d, int recNumber, int field, uintptr_t value) {
  // The two fields let through are header fields and finish in WriteHeaderField, so
  // WriteRecordField does not have to deal with an implementation row descriptor. This test also
  // precedes the record number test.
  if (d->h.state == kImplicitRowImp && field != kArrayStatusPtr && field != kRowsProcessedPtr) {
    PostDiag(&d->h, SqlState::kHY016, kError, kNativeImplementationRow);
    return;
  }
  if (WriteHeaderField(d, field, value)) return;
  if (recNumber < 0) {
    PostDiag(&d->h, SqlState::k07009, kError, kNativeBadNumber);
    return;
  }
  WriteRecordField(d, recNumber, field, value);
}

int SetDescFieldCall(DescriptorRecord* d, int recNumber, int field, uintptr_t value) {
  return InFrame<DescriptorRecord>(d, kDescriptor, kApiSetDescField, true,
                                   [&](DescriptorRecord* r) { SetDescField(r, recNumber, field, value); });
}

}  // namespace zuk::odbc
