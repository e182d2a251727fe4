// Descriptor records in the control pool (find, create, drop, name strings, data-at-execution
// chains), the type and consistency tests that guard the fields binding relies on, and the
// column descriptions read from SQLDA entries: the SQL type, size, digits and nullability the
// describing functions report, and the implementation row record built for one column.
#include "odbc/descriptors/descriptor_records.h"

#include <algorithm>
#include <cstring>

#include "zuk_codepage.h"
#include "zuk_storage.h"

namespace zuk::odbc {

namespace {

// Null is accepted, so callers can pass a name that was never set. The status of the pool call is
// not examined.
void FreeBlock(DescriptorRecord* d, void* block) {
  StatusBlock st;
  if (block != nullptr) ASPoolFree(&st, d->h.pool, block);
}

// The chain and the name are reached through the record, so they go first. The caller must already
// have taken the record off the list or saved its link.
void FreeRecord(DescriptorRecord* d, DescRecord* r) {
  FreeDataAtExecChain(d, r);
  FreeBlock(d, r->name);
  FreeBlock(d, r);
}

bool In(int value, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool IsApplicationType(int type) { return In(type, {1, 4, 5, 7, 8, -2, -15, -16, -17, -18}); }
bool IsSqlType(int type) {
  return type == 1 || (type >= 3 && type <= 12) || (type >= 91 && type <= 93) ||
         (type >= -4 && type <= -1);
}

// The entry's type without its nullable bit and the null-value mark of the row it came from:
// a null first value says nothing about the column.
uint16_t EntryType(const SQLVAR& v) {
  return static_cast<uint16_t>(v.sqltype & ~(ZUK_SQLT_NULLABLE | ZUK_SQLT_NULL));
}

// For a DECIMAL entry, sqllen holds two numbers: the precision in the high byte and the scale in
// the low byte. DECIMAL(7,2) is 0x0702, which gives 7 and 2.
int Precision(const SQLVAR& v) { return v.sqllen >> 8; }
int Scale(const SQLVAR& v) { return v.sqllen & 0xFF; }

}  // namespace

DescRecord* FindDescRecord(DescriptorRecord* d, int number, bool create) {
  // The list is kept in ascending order by number, and DropDescRecordsAbove relies on that.
  // Walking with a pointer to the link makes an insertion at the head the same as one in the
  // middle: with records 1 and 3, a search for 2 stops at the link of 1, where the new record goes
  // in.
  DescRecord** link = &d->records;
  while (*link != nullptr && (*link)->number < number) link = &(*link)->next;
  if (*link != nullptr && (*link)->number == number) return *link;
  // Posts nothing; a caller cannot tell a missing record, a number out of range and a full pool
  // apart by the result.
  if (!create || number < 0 || number > kMaxRecordNumber) return nullptr;
  StatusBlock st;
  auto* r = static_cast<DescRecord*>(ASPoolAlloc(&st, d->h.pool, sizeof(DescRecord)));
  if (r == nullptr) return nullptr;
  // Zeroed memory gives null name and chain pointers, which SetRecordName and FreeRecord depend
  // on.
  std::memset(r, 0, sizeof *r);
  r->number = static_cast<int16_t>(number);
  r->next = *link;
  *link = r;
  if (d->count < number) d->count = static_cast<int16_t>(number);
  return r;
}

void FreeDescRecords(DescriptorRecord* d) {
  DescRecord* r = d->records;
  // The list is detached before the freeing starts, so the descriptor does not point at freed
  // records in the meantime.
  d->records = nullptr;
  d->count = 0;
  while (r != nullptr) {
    DescRecord* next = r->next;
    FreeRecord(d, r);
    r = next;
  }
}

// As the list is sorted, everything from the first higher number on can be cut off in one piece.
// The count is left for the caller to set.
void DropDescRecordsAbove(DescriptorRecord* d, int number) {
  DescRecord** link = &d->records;
  while (*link != nullptr && (*link)->number <= number) link = &(*link)->next;
  DescRecord* r = *link;
  *link = nullptr;
  while (r != nullptr) {
    DescRecord* next = r->next;
    FreeRecord(d, r);
    r = next;
  }
}

void FreeDataAtExecChain(DescriptorRecord* d, DescRecord* r) {
  auto* b = static_cast<DataAtExecBuffer*>(r->dataAtExecChain);
  r->dataAtExecChain = nullptr;
  r->currentBuffer = nullptr;
  while (b != nullptr) {
    // Buffers are chained through the currentBuffer member of the record inside them, so the next
    // one must be read before the block is freed.
    auto* next = static_cast<DataAtExecBuffer*>(b->record.currentBuffer);
    FreeBlock(d, b);
    b = next;
  }
}

void ReleaseDescriptorFields(DescriptorRecord* d) { FreeDescRecords(d); }

// The records and their bindings stay; just the buffers collected for them are released.
void ReleaseDataAtExecution(DescriptorRecord* d) {
  for (DescRecord* r = d->records; r != nullptr; r = r->next) FreeDataAtExecChain(d, r);
}

bool SetRecordName(DescriptorRecord* d, DescRecord* r, const char* name, size_t length) {
  char* copy = nullptr;
  if (name != nullptr) {
    StatusBlock st;
    // The new copy is made before the old name is freed, so a failed allocation leaves the
    // record's name as it was, and the argument may even be that old name. A null name clears it.
    copy = static_cast<char*>(ASPoolAlloc(&st, d->h.pool, length + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
  }
  FreeBlock(d, r->name);
  r->name = copy;
  return true;
}

// Returns the type itself when it is allowed and 0 when not. That is unambiguous, because 0 is in
// neither list. The implementation row descriptor falls to the default and accepts none.
int CheckDescType(const DescriptorRecord* d, int type) {
  switch (d->h.state) {
    case kImplicitRowApp:
    case kImplicitParamApp: return IsApplicationType(type) ? type : 0;
    case kImplicitParamImp: return IsSqlType(type) ? type : 0;
    case kExplicitDescriptor: return IsApplicationType(type) || IsSqlType(type) ? type : 0;
    default: return 0;
  }
}

bool CheckDescRecord(const DescriptorRecord* d, const DescRecord& r) {
  if (r.length < 0 || r.precision < 0 || r.scale < 0) return false;
  const int kind = d->h.state;
  const bool isExplicit = kind == kExplicitDescriptor;
  // A range test that depends on the order of the kind constants. Implicit kinds in the range are
  // decided inside this block; an explicit descriptor goes on to the SQL type tests below, as do
  // the kinds outside it.
  if (kind >= kExplicitDescriptor && kind <= kImplicitRowImp) {
    if (r.type == 1) {
      // A character binding of the application row descriptor needs a buffer size above 0; for the
      // other kinds the size is not tested here.
      if (kind == kImplicitRowApp && r.octetLength <= 0) return false;
    } else if (!IsApplicationType(r.type) && !isExplicit) {
      return false;
    }
    if (!isExplicit) return true;
  }
  if (r.type == 1 || (r.type >= 4 && r.type <= 12) || (r.type >= 91 && r.type <= 93) ||
      (r.type >= -4 && r.type <= -1)) {
    return true;
  }
  // DECIMAL is left out of the list above because its digits matter: precision 31 with scale 2
  // passes, precision 32 fails, and so does precision 5 with scale 7.
  if (r.type == 3) return r.precision > 0 && r.precision < 32 && r.precision >= r.scale;
  return isExplicit && r.type == r.conciseType && r.type >= -18 && r.type <= -15;
}

StatementRecord* StatementOf(DescriptorRecord* d) {
  // Explicit descriptors are turned away before the cast, which holds only where the parent is a
  // statement. Callers use the null to recognise them.
  if (d->h.state == kExplicitDescriptor || d->h.parent == nullptr) return nullptr;
  return reinterpret_cast<StatementRecord*>(d->h.parent);
}

int SqldaColumns(const void* sqlda) {
  const auto* s = static_cast<const SQLDA*>(sqlda);
  if (s == nullptr) return 0;
  // sqld counts the columns described and sqln the entries allocated. When a result has more
  // columns than there was room for, the entries beyond sqln do not exist and must not be read.
  return std::min(s->sqld, s->sqln);
}

const SQLVAR* SqldaEntry(const void* sqlda, int n) {
  // Columns count from 1, so column 1 is sqlvar[0]; number 0 gives null like one past the end.
  if (n < 1 || n > SqldaColumns(sqlda)) return nullptr;
  return &static_cast<const SQLDA*>(sqlda)->sqlvar[n - 1];
}

int16_t DescribedSqlType(const SQLVAR& v) {
  switch (EntryType(v)) {
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_VARGRAPHIC: return 12;
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_LONGVARGRAPHIC: return -1;
    case ZUK_SQLT_GRAPHIC: return 1;
    case ZUK_SQLT_FLOAT: return v.sqllen == 4 ? 7 : 8;
    case ZUK_SQLT_DECIMAL: return 3;
    case ZUK_SQLT_INTEGER: return 4;
    case ZUK_SQLT_SMALLINT: return 5;
    case ZUK_SQLT_VARBINARY:
    // EntryType keeps the binary bit, and that bit alone separates these cases from the character
    // ones above.
    case ZUK_SQLT_VARCHAR | ZUK_SQLT_BIN:
    case ZUK_SQLT_LONGVARCHAR | ZUK_SQLT_BIN: return -3;
    case ZUK_SQLT_BINARY:
    case ZUK_SQLT_CHAR | ZUK_SQLT_BIN: return -2;
    default: return 1;
  }
}

uint64_t DescribedColumnSize(const SQLVAR& v) {
  switch (EntryType(v)) {
    case ZUK_SQLT_VARGRAPHIC:
    case ZUK_SQLT_LONGVARGRAPHIC:
    // For graphic types sqllen counts double-byte characters, so a length of 10 is reported as 20.
    case ZUK_SQLT_GRAPHIC: return 2ull * v.sqllen;
    case ZUK_SQLT_FLOAT: return v.sqllen == 4 ? 7 : 15;
    case ZUK_SQLT_DECIMAL: return static_cast<uint64_t>(Precision(v));
    case ZUK_SQLT_INTEGER: return 10;
    case ZUK_SQLT_SMALLINT: return 5;
    default: return v.sqllen;
  }
}

int16_t DescribedDecimalDigits(const SQLVAR& v) {
  return EntryType(v) == ZUK_SQLT_DECIMAL ? static_cast<int16_t>(Scale(v)) : 0;
}

int16_t DescribedNullable(const SQLVAR& v) { return static_cast<int16_t>(v.sqltype & ZUK_SQLT_NULLABLE); }

namespace {

// The type field of SQLGetDescRec's own mapping.
int16_t RecType(const SQLVAR& v) {
  // Differs from DescribedSqlType in giving dates and times their own types, where that function
  // lets them fall to its default of 1.
  switch (EntryType(v)) {
    case ZUK_SQLT_DATE: return 9;
    case ZUK_SQLT_TIME: return 10;
    case ZUK_SQLT_TIMESTAMP: return 11;
    case ZUK_SQLT_VARCHAR:
    case ZUK_SQLT_VARGRAPHIC: return 12;
    case ZUK_SQLT_LONGVARCHAR:
    case ZUK_SQLT_LONGVARGRAPHIC: return -1;
    case ZUK_SQLT_FLOAT: return v.sqllen == 4 ? 7 : 8;
    case ZUK_SQLT_DECIMAL: return 3;
    case ZUK_SQLT_INTEGER: return 4;
    case ZUK_SQLT_SMALLINT: return 5;
    case ZUK_SQLT_VARBINARY: return -3;
    case ZUK_SQLT_BINARY: return -2;
    default: return 1;
  }
}

}  // namespace

DescribedColumn DescribeColumn(const SQLVAR& v, int number, bool forRec) {
  DescribedColumn c;
  // The record is free-standing: in no list, with a null name that the caller fills in after
  // ColumnName.
  std::memset(&c, 0, sizeof c);
  DescRecord& r = c.record;
  const uint16_t t = EntryType(v);
  c.sqltype = t;
  r.number = static_cast<int16_t>(number);
  r.type = r.conciseType = forRec ? RecType(v) : DescribedSqlType(v);
  const bool decimal = t == ZUK_SQLT_DECIMAL;
  // Packed decimal stores two digits per byte plus half a byte for the sign: precision 7 takes 4
  // bytes, precision 8 takes 5. The value means something for DECIMAL entries alone.
  const int packed = (Precision(v) + 2) / 2;
  r.length = decimal ? packed : v.sqllen;
  if (decimal) {
    r.octetLength = packed;
  } else if (t == ZUK_SQLT_VARGRAPHIC || t == ZUK_SQLT_GRAPHIC || t == ZUK_SQLT_LONGVARGRAPHIC) {
    // The length above stays in characters while this one is in bytes: a graphic column of 10 has
    // length 10 and octet length 20.
    r.octetLength = 2ll * v.sqllen;
  } else {
    r.octetLength = v.sqllen;
  }
  r.precision = decimal ? static_cast<int16_t>(Precision(v)) : 0;
  r.scale = decimal ? static_cast<int16_t>(Scale(v)) : 0;
  r.fixedPrecScale = (decimal || t == ZUK_SQLT_INTEGER || t == ZUK_SQLT_SMALLINT) ? 1 : 0;
  // Borrowed from the SQLDA, so the pointer is no longer valid than that storage is.
  r.dataPtr = v.sqldata;
  r.indicatorPtr = reinterpret_cast<int64_t*>(v.sqlind);
  r.nullable = DescribedNullable(v);
  return c;
}

// Returns the bytes written without the NUL, or -1 with the cause in st when the conversion fails.
// A shortened name is not a failure; it is reported through cut, and the caller decides.
int ColumnName(ConnectionRecord* c, const SQLVAR& v, char* out, size_t room, bool* cut,
               StatusBlock* st) {
  *cut = false;
  if (room == 0) return 0;
  // The length word is limited to the size of the name field, so a larger value cannot make the
  // copies read past it.
  const size_t length = std::min<size_t>(v.sqlname.length, sizeof v.sqlname.data);
  NlsHandle* nls = c != nullptr ? c->converters : nullptr;
  // Without a converter that has this flag, the server's bytes are handed over unchanged.
  if (nls == nullptr || (nls->flags & NLS_FLAGS_SPECIAL) == 0) {
    const size_t n = std::min(length, room - 1);
    std::memcpy(out, v.sqlname.data, n);
    out[n] = '\0';
    *cut = n < length;
    return static_cast<int>(n);
  }
  // The server's bytes as a varying value of at most the name field's size, converted into a
  // varying value, whose length word tells the bytes written on every conversion path.
  SQLNAME source{};
  source.length = static_cast<uint16_t>(length);
  std::memcpy(source.data, v.sqlname.data, length);
  uint8_t converted[2 + kMaxNameRoom] = {};
  const size_t limit = std::min(room, kMaxNameRoom);
  uint16_t truncated = 0;
  if (VHNLSDVC(st, nls, &source, sizeof source, converted, &truncated, static_cast<uint32_t>(limit),
               nullptr, nullptr) != 1) {
    return -1;
  }
  uint16_t written = 0;
  // The first two bytes of the converted value are its length word and the text starts after them;
  // memcpy reads it from a byte array without an alignment demand.
  std::memcpy(&written, converted, sizeof written);
  size_t n = std::min<size_t>(written, limit);
  // A length equal to room leaves no place for the NUL: with room 10 and 10 bytes written, 9 are
  // kept and cut is set.
  if (truncated != 0 || n >= room) {
    *cut = true;
    n = room - 1;
  }
  std::memcpy(out, converted + 2, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

DataAtExecBuffer* DataAtExecBufferOf(const DescRecord* r, uint64_t set) {
  for (auto* b = static_cast<DataAtExecBuffer*>(r->dataAtExecChain); b != nullptr;
       b = static_cast<DataAtExecBuffer*>(b->record.currentBuffer)) {
    // The set number is kept in the record inside the buffer. Null means that nothing was
    // collected for this set.
    if (b->record.dataAtExecRow == set) return b;
  }
  return nullptr;
}

}  // namespace zuk::odbc
