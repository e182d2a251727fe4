// SQLGetDescRec, SQLSetDescRec and SQLCopyDesc. A record set through SQLSetDescRec with a data
// pointer is tested for consistency before anything changes. A copy replaces every record of
// the target with its own copies (names included); the target takes the copy's diagnostics.
#include <cstring>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/descriptors/descriptor_functions.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"

namespace zuk::odbc {

namespace {

constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeBadNumber = 0x560015;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeNotPrepared = 0x560053;
constexpr uint32_t kNativeSequence = 0x560056;
constexpr uint32_t kNativeBusy = 0x56005C;
constexpr uint32_t kNativeImplementationRow = 0x56005F;
constexpr uint32_t kNativeBadValue = 0x560062;
constexpr uint32_t kNativeNameTooLong = 0x560094;
constexpr int kStatePrepared = 2;
// From this state on, a statement counts as busy for SetDescRec, which then refuses with "HY010".
constexpr int kStateDataAtExecution = 9;

// The implementation row record of a column with its converted name in `name`; false after
// posting why there is none to give.
bool DescribedRecord(DescriptorRecord* d, const SQLVAR& v, int number, bool forRec, char* name,
                     DescribedColumn* out) {
  *out = DescribeColumn(v, number, forRec);
  bool cut = false;
  StatusBlock st;
  ZukStatusClear(&st);
  if (ColumnName(ConnectionOf(&d->h), v, name, kNameWorkBytes, &cut, &st) < 0) {
    PostDiag(&d->h, SqlState::kHY001, kError, st.SpcRC);
    return false;
  }
  if (cut) {
    PostDiag(&d->h, SqlState::k01004, kError, kNativeNameTooLong);
    return false;
  }
  // The record borrows the caller's buffer, so that buffer must hold kNameWorkBytes and live as
  // long as the record is used.
  out->record.name = name;
  return true;
}

// A statement of the connection in state 9 or above that uses the explicit descriptor.
bool UsedByBusyStatement(DescriptorRecord* d, bool* lockFailed) {
  *lockFailed = false;
  ConnectionRecord* c = ConnectionOf(&d->h);
  // A descriptor that no statement uses needs no search, which saves taking the connection's lock.
  if (c == nullptr || d->useCount <= 0) return false;
  // The lock is held while the connection's statement list is walked. A failure to get it is
  // reported through lockFailed, because a plain false would read as "not busy".
  if (!LockHandle(&c->h, kApiSetDescRec)) {
    *lockFailed = true;
    return false;
  }
  bool busy = false;
  for (StatementRecord* s = c->statements; s != nullptr && !busy;
       s = reinterpret_cast<StatementRecord*>(s->h.next)) {
    busy = s->h.state >= kStateDataAtExecution && (s->explicitArd == d || s->explicitApd == d);
  }
  UnlockHandle(&c->h);
  return busy;
}

// One record of the source into the target; false after posting why the copy ends.
bool CopyRecord(DescriptorRecord* target, const DescRecord& r) {
  DescRecord* t = FindDescRecord(target, r.number, true);
  if (t == nullptr) {
    PostDiag(&target->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  // The whole record is overwritten below, its link included. Without saving and restoring the
  // link, the target's list would continue into the source's records.
  DescRecord* next = t->next;
  std::memcpy(t, &r, sizeof *t);
  t->next = next;
  // The name and the data-at-execution buffers belong to the source. Keeping their pointers would
  // free them twice, and SetRecordName frees the name it finds. The pointers are dropped without
  // being freed, so the target must have been emptied beforehand, as Copy does.
  t->dataAtExecChain = nullptr;
  t->currentBuffer = nullptr;
  t->name = nullptr;
  if (r.name != nullptr && !SetRecordName(target, t, r.name, std::strlen(r.name))) {
    PostDiag(&target->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  // The target may be of a stricter kind than the source, so a bound record is tested again under
  // the target's rules. On failure the record stays in the target.
  if (t->dataPtr != nullptr && !CheckDescRecord(target, *t)) {
    PostDiag(&target->h, SqlState::kHY021, kError, kNativeBadValue);
    return false;
  }
  return true;
}

// The records of an implementation row descriptor are those its statement's result describes.
// Their value pointers point into the driver's own storage and are not copied.
void CopyDescribedColumns(DescriptorRecord* source, DescriptorRecord* target, const void* sqlda) {
  for (int n = 1; n <= SqldaColumns(sqlda); ++n) {
    // The loop bound is the same count SqldaEntry tests against, so the pointer is not null here.
    const SQLVAR& v = *SqldaEntry(sqlda, n);
    DescribedColumn c = DescribeColumn(v, n, false);
    char name[kNameWorkBytes];
    bool cut = false;
    StatusBlock st;
    ZukStatusClear(&st);
    if (ColumnName(ConnectionOf(&source->h), v, name, sizeof name, &cut, &st) < 0) {
      PostDiag(&target->h, SqlState::kHY001, kError, st.SpcRC);
      return;
    }
    c.record.name = name;
    // With a null data pointer CopyRecord leaves out its consistency test, so a column whose type
    // the target kind could not bind is copied all the same.
    c.record.dataPtr = nullptr;
    c.record.indicatorPtr = nullptr;
    if (!CopyRecord(target, c.record)) return;
  }
}

void Copy(DescriptorRecord* source, DescriptorRecord* target) {
  StatementRecord* s = source->h.state == kImplicitRowImp ? StatementOf(source) : nullptr;
  if (source->h.state == kImplicitRowImp && (s == nullptr || s->h.state < kStatePrepared)) {
    PostDiag(&target->h, SqlState::kHY007, kError, kNativeNotPrepared);
    return;
  }
  if (target->h.state == kImplicitRowImp) {
    PostDiag(&target->h, SqlState::kHY016, kError, kNativeImplementationRow);
    return;
  }
  // Copying a descriptor onto itself changes nothing (freeing first would lose its records).
  if (source == target) return;
  // The same flag decides the unlock at the end, so a return added in between would leave the
  // target locked.
  bool lock = source->h.parent != target->h.parent || target->h.state == kExplicitDescriptor;
  if (lock && !LockHandle(&target->h, kApiCopyDesc)) {
    PostDiag(&target->h, SqlState::kHY013, kError, kNativeBusy);
    return;
  }
  // Resets the target's count to 0; it grows again as CopyRecord creates records. From here on the
  // old records are gone, so a copy that fails midway leaves the target with the records copied so
  // far.
  FreeDescRecords(target);
  if (s != nullptr && s->resultSqlda != nullptr) {
    CopyDescribedColumns(source, target, s->resultSqlda);
  } else {
    // Also reached for a prepared statement that has no result SQLDA; with no records kept in that
    // source, the target ends up empty.
    for (const DescRecord* r = source->records; r != nullptr; r = r->next) {
      if (!CopyRecord(target, *r)) break;
    }
  }
  if (lock) UnlockHandle(&target->h);
}

}  // namespace

void GetDescRec(DescriptorRecord* d, int recNumber, char* name, int bufferLength,
                int16_t* nameLength, int16_t* type, int16_t* subType, int64_t* length,
                int16_t* precision, int16_t* scale, int16_t* nullable) {
  if (recNumber < 0) {
    PostDiag(&d->h, SqlState::k07009, kError, kNativeBadNumber);
    return;
  }
  // Declared outside the branch because r may point into described, whose name points into work;
  // both must last until the outputs are written.
  DescribedColumn described;
  char work[kNameWorkBytes];
  const DescRecord* r = nullptr;
  if (d->h.state == kImplicitRowImp) {
    StatementRecord* s = StatementOf(d);
    if (s == nullptr || s->h.state < kStatePrepared) {
      PostDiag(&d->h, SqlState::kHY007, kError, kNativeNotPrepared);
      return;
    }
    if (const SQLVAR* v = SqldaEntry(s->resultSqlda, recNumber)) {
      // Passing true selects the mapping that gives date, time and timestamp columns the types 9,
      // 10 and 11, where GetDescField reports 1 for them.
      if (!DescribedRecord(d, *v, recNumber, true, work, &described)) return;
      r = &described.record;
    }
  }
  if (r == nullptr) r = FindDescRecord(d, recNumber, false);
  if (r == nullptr) {
    d->h.returnCode = kNoData;
    return;
  }
  const size_t nameSize = r->name != nullptr ? std::strlen(r->name) : 0;
  // A missing name buffer is a warning, posted even when the record has no name; the other outputs
  // are still filled.
  if (name == nullptr || bufferLength < 1) {
    PostDiag(&d->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  } else {
    name[0] = '\0';
    if (r->name != nullptr) {
      // An equal length is already too small because of the NUL: a 5-byte name in a 5-byte buffer
      // returns 4 bytes and "01004", while nameLength still reports 5.
      if (static_cast<size_t>(bufferLength) <= nameSize) {
        std::memcpy(name, r->name, static_cast<size_t>(bufferLength));
        name[bufferLength - 1] = '\0';
        PostDiag(&d->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
      } else {
        std::memcpy(name, r->name, nameSize + 1);
      }
    }
  }
  if (nameLength != nullptr) *nameLength = static_cast<int16_t>(nameSize);
  if (type != nullptr) *type = r->type;
  if (subType != nullptr) *subType = 0;
  if (length != nullptr) *length = r->length;
  if (precision != nullptr) *precision = r->precision;
  if (scale != nullptr) *scale = r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
}

void SetDescRec(DescriptorRecord* d, int recNumber, int type, int subType, int64_t length,
                int precision, int scale, void* data, int64_t* octetLengthPtr,
                int64_t* indicatorPtr) {
  (void)subType;
  const int kind = d->h.state;
  // Record 0 is refused for the two parameter kinds and accepted for the others.
  if (recNumber < 0 || (recNumber == 0 && (kind == kImplicitParamApp || kind == kImplicitParamImp))) {
    PostDiag(&d->h, SqlState::k07009, kError, kNativeBadNumber);
    return;
  }
  bool busy = false;
  // An implicit descriptor has one statement to ask. For an explicit one StatementOf gives null,
  // and the statements of the connection are searched instead.
  if (StatementRecord* s = StatementOf(d)) {
    busy = s->h.state >= kStateDataAtExecution;
  } else {
    bool lockFailed = false;
    busy = UsedByBusyStatement(d, &lockFailed);
    if (lockFailed) {
      PostDiag(&d->h, SqlState::kHY013, kError, kNativeBusy);
      return;
    }
  }
  if (busy) {
    PostDiag(&d->h, SqlState::kHY010, kError, kNativeSequence);
    return;
  }
  if (kind == kImplicitRowImp) {
    PostDiag(&d->h, SqlState::kHY016, kError, kNativeImplementationRow);
    return;
  }
  // Shared by the trial and the real record, so what was tested is exactly what is stored.
  auto apply = [&](DescRecord& r) {
    r.octetLength = length;
    r.precision = static_cast<int16_t>(precision);
    r.scale = static_cast<int16_t>(scale);
    r.type = r.conciseType = static_cast<int16_t>(type);
    r.dataPtr = data;
    r.octetLengthPtr = octetLengthPtr;
    r.indicatorPtr = indicatorPtr;
  };
  // The test runs on a copy, so a refused call neither alters an existing record nor creates one.
  // For an explicit descriptor, type 3 with precision 5 and scale 2 passes, while scale 7 is
  // refused with "HY021". The trial borrows the existing record's name and buffers and must not
  // free them. Without a data pointer there is no test.
  if (data != nullptr) {
    DescRecord trial{};
    if (const DescRecord* existing = FindDescRecord(d, recNumber, false)) trial = *existing;
    apply(trial);
    if (!CheckDescRecord(d, trial)) {
      PostDiag(&d->h, SqlState::kHY021, kError, kNativeBadValue);
      return;
    }
  }
  DescRecord* r = FindDescRecord(d, recNumber, true);
  if (r == nullptr) {
    PostDiag(&d->h, SqlState::kHY001, kError, kNativeNoStorage);
    return;
  }
  apply(*r);
}

int CopyDesc(void* source, void* target) {
  if (CheckHandle(source, kDescriptor, true, kApiCopyDesc) != 0) return kInvalidHandle;
  auto* src = static_cast<DescriptorRecord*>(source);
  SetApiId(&src->h, kApiCopyDesc);
  if (CheckHandle(target, kDescriptor, true, -kApiCopyDesc) != 0) {
    // This path does not reach ApiExit, so the source has to be released by hand.
    UnlockHandle(&src->h);
    return kInvalidHandle;
  }
  auto* dst = static_cast<DescriptorRecord*>(target);
  try {
    Copy(src, dst);
  } catch (const std::bad_alloc&) {
    // Catching here keeps the exception from leaving the call and lets ApiExit run for the source.
    PostNoMemory(&dst->h);
  }
  ApiExit(&src->h);
  // Copy posts its diagnostics on the target, so the result is read from there and not from the
  // source.
  return dst->h.returnCode;
}

}  // namespace zuk::odbc
