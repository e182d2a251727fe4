// Descriptor records: the 128-byte blocks a descriptor keeps per column or parameter, linked
// in ascending record number from the descriptor's header, with the walks that find, create
// and drop them; the consistency tests of their types; and the column descriptions that the
// implementation descriptors compute from a statement's SQLDA entries on each call.
#ifndef ZUK_ODBC_DESCRIPTOR_RECORDS_H
#define ZUK_ODBC_DESCRIPTOR_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "odbc/handles/handle_records.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc {

// One descriptor record. Zeroed when created; record 0 is the bookmark record.
struct DescRecord {
  DescRecord* next;
  int16_t number;           // 0 (bookmark) or 1 .. 32767
  int16_t conciseType;      // SQL_DESC_CONCISE_TYPE
  uint8_t pad0[4];
  void* dataPtr;            // SQL_DESC_DATA_PTR
  uint32_t fixedPrecScale;  // SQL_DESC_FIXED_PREC_SCALE, nonzero is true
  uint8_t pad1[4];
  int64_t* indicatorPtr;    // SQL_DESC_INDICATOR_PTR
  int32_t length;           // SQL_DESC_LENGTH
  uint8_t pad2[4];
  char* name;               // SQL_DESC_NAME: a NUL-terminated pool string, or null
  int16_t nullable;         // SQL_DESC_NULLABLE
  uint8_t pad3[6];
  int64_t octetLength;      // SQL_DESC_OCTET_LENGTH
  int64_t* octetLengthPtr;  // SQL_DESC_OCTET_LENGTH_PTR
  int16_t parameterType;    // SQL_DESC_PARAMETER_TYPE: 1 input, 2 input/output, 4 output
  int16_t precision;        // SQL_DESC_PRECISION
  int16_t scale;            // SQL_DESC_SCALE
  int16_t type;             // SQL_DESC_TYPE
  uint32_t elementSize;     // width of one application value (SQLBindParameter)
  uint8_t pad4[4];
  uint64_t dataAtExecRow;   // in a data-at-execution buffer: its parameter set
  uint64_t pieceOffset;     // in the record SQLGetData builds: bytes already returned
  void* dataAtExecChain;    // first data-at-execution buffer of the parameter
  void* currentBuffer;      // buffer being filled or read; in a buffer: the next of the chain
};

static_assert(sizeof(DescRecord) == 128, "a descriptor record is one 128-byte block");
static_assert(offsetof(DescRecord, number) == 8);
static_assert(offsetof(DescRecord, dataPtr) == 16);
static_assert(offsetof(DescRecord, indicatorPtr) == 32);
static_assert(offsetof(DescRecord, name) == 48);
static_assert(offsetof(DescRecord, octetLength) == 64);
static_assert(offsetof(DescRecord, parameterType) == 80);
static_assert(offsetof(DescRecord, type) == 86);
static_assert(offsetof(DescRecord, dataAtExecRow) == 96);
static_assert(offsetof(DescRecord, currentBuffer) == 120);

// A data-at-execution buffer: a copy of the parameter's application record, the bytes
// received, the capacity, then the data area of that capacity.
struct DataAtExecBuffer {
  DescRecord record;
  uint64_t received;
  uint32_t capacity;
  uint8_t pad0[4];
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

static_assert(sizeof(DataAtExecBuffer) == 144);

inline constexpr int16_t kMaxRecordNumber = 32767;

// The record of that number, or null. With create, a missing record is allocated (zeroed),
// linked in its place and the count raised to its number; null when the pool has no room.
DescRecord* FindDescRecord(DescriptorRecord* d, int number, bool create);
// Frees every record with its name and data-at-execution chain; list and count become empty.
void FreeDescRecords(DescriptorRecord* d);
// Unlinks and frees the records numbered above the number.
void DropDescRecordsAbove(DescriptorRecord* d, int number);
// Frees the data-at-execution chain of one record.
void FreeDataAtExecChain(DescriptorRecord* d, DescRecord* r);
// Frees what a descriptor's fields own (its records) when it or its statement is released.
void ReleaseDescriptorFields(DescriptorRecord* d);
// Frees the data-at-execution buffers of every record of a parameter descriptor.
void ReleaseDataAtExecution(DescriptorRecord* d);
// A pool copy of a NUL-terminated name; false when the pool has no room.
bool SetRecordName(DescriptorRecord* d, DescRecord* r, const char* name, size_t length);

// The type test of SQLSetDescField: the type when the descriptor's kind accepts it, else 0.
int CheckDescType(const DescriptorRecord* d, int type);
// The consistency test of a record that gets a data pointer: true when consistent.
bool CheckDescRecord(const DescriptorRecord* d, const DescRecord& r);

// The statement of an implicit descriptor, null for an explicit one.
StatementRecord* StatementOf(DescriptorRecord* d);

// ---- Descriptions from SQLDA entries ---------------------------------------------------

// The entries a statement's SQLDA describes (never more than it allocates); 0 without one.
int SqldaColumns(const void* sqlda);
// Entry n (1-based) of the SQLDA, or null.
const SQLVAR* SqldaEntry(const void* sqlda, int n);

// The values of the column description table, from one entry.
int16_t DescribedSqlType(const SQLVAR& v);
uint64_t DescribedColumnSize(const SQLVAR& v);
int16_t DescribedDecimalDigits(const SQLVAR& v);
int16_t DescribedNullable(const SQLVAR& v);

// The implementation row record of a column: the description's fields, the entry's value
// pointers and its type. The name is not filled (see ColumnName).
struct DescribedColumn {
  DescRecord record;
  uint16_t sqltype;  // the entry's type without its nullable bit and null-value mark
};

// The record SQLGetDescField reads; forRec: the mapping of SQLGetDescRec.
DescribedColumn DescribeColumn(const SQLVAR& v, int number, bool forRec);

// The column's name in the client code page. Fills room bytes at most (NUL included) and
// returns its length, or -1 after a failed conversion (status filled). *cut is set when the
// converted name was truncated or filled the room.
inline constexpr size_t kNameWorkBytes = 64;
inline constexpr size_t kMaxNameRoom = 256;
int ColumnName(ConnectionRecord* c, const SQLVAR& v, char* out, size_t room, bool* cut,
               StatusBlock* st);

// The record's data-at-execution buffer of that parameter set, or null.
DataAtExecBuffer* DataAtExecBufferOf(const DescRecord* r, uint64_t set);

}  // namespace zuk::odbc

#endif
