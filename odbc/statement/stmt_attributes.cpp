// Statement attributes. A statement waiting for data at execution or running a request takes
// no new setting. Writes through an explicit application descriptor hold that descriptor's
// lock; the parameter-array attributes need a server of version 9.5 or later. Every integer
// answer is written as an SQLULEN and every pointer as a pointer, the widths 64-bit ODBC gives
// statement attributes.
#include "odbc/statement/stmt_attributes.h"

#include "odbc/api/api_ids.h"
#include "odbc/api/attribute_values.h"
#include "odbc/api/frame.h"

namespace zuk::odbc {

namespace {

// The numbers are the SQL_ATTR_* identifiers of ODBC. The application's attribute argument is
// matched against them directly in both switches below, so they must not be renumbered.
enum StmtAttribute : int {
  kCursorSensitivity = -2,
  kCursorScrollable = -1,
  kQueryTimeout = 0,
  kMaxRows = 1,
  kNoscan = 2,
  kMaxLength = 3,
  kAsyncEnable = 4,
  kRowBindType = 5,
  kCursorType = 6,
  kConcurrency = 7,
  kKeysetSize = 8,
  kRowsetSize = 9,
  kSimulateCursor = 10,
  kRetrieveData = 11,
  kUseBookmarks = 12,
  kRowNumber = 14,
  kEnableAutoIpd = 15,
  kFetchBookmarkPtr = 16,
  kParamBindOffsetPtr = 17,
  kParamBindType = 18,
  kParamOperationPtr = 19,
  kParamStatusPtr = 20,
  kParamsProcessedPtr = 21,
  kParamsetSize = 22,
  kRowBindOffsetPtr = 23,
  kRowOperationPtr = 24,
  kRowStatusPtr = 25,
  kRowsFetchedPtr = 26,
  kRowArraySize = 27,
  kAppRowDesc = 10010,
  kAppParamDesc = 10011,
  kImpRowDesc = 10012,
  kImpParamDesc = 10013,
  kMetadataId = 10014,
};

// Compared with >=, so this state and every higher one refuse a new setting, while state 8 still
// takes one.
constexpr int kDataAtExecution = 9;
// The largest value of the int16_t useCount; one more would wrap to -32768.
constexpr int16_t kMaxUseCount = 32767;
// Associate hands this negated id to CheckHandle and takes the lock itself afterwards. A bad
// handle (HY024) and a busy one (HY013) thus get different answers.
constexpr int kCheckWithoutLock = -kApiSetStmtAttr;

void BadValue(StatementRecord* s) { PostDiag(&s->h, SqlState::kHY024, kError, kNativeAttrBadValue); }
void Unsupported(StatementRecord* s) {
  PostDiag(&s->h, SqlState::kHYC00, kError, kNativeAttrUnsupported);
}
// A warning, not a refusal: the call succeeds, but the requested value is stored nowhere and
// GetStmtAttr keeps reporting the fixed one.
void Changed(StatementRecord* s) { PostDiag(&s->h, SqlState::k01S02, kSuccessWithInfo, kNativeAttrChanged); }

// The one accepted value; the values listed as unsupported get "HYC00", any other "HY024".
void OnlyValue(StatementRecord* s, uintptr_t value, uintptr_t accepted, uintptr_t firstUnsupported,
               uintptr_t lastUnsupported) {
  // For kConcurrency (accepted 1, unsupported 2 to 4), 1 passes silently, 3 gets HYC00, and 0 or 5
  // gets HY024. Nothing is stored in any of these cases.
  if (value == accepted) return;
  if (value >= firstUnsupported && value <= lastUnsupported) Unsupported(s);
  else BadValue(s);
}

void SetFlag(StatementRecord* s, uint8_t* field, uintptr_t value) {
  // The range is tested before the cast, since 256 would otherwise narrow to 0 and pass as "off".
  // A refused value leaves the field as it was.
  if (value <= 1) *field = static_cast<uint8_t>(value);
  else BadValue(s);
}

bool ArraysAllowed(StatementRecord* s) {
  ConnectionRecord* c = ConnectionOf(&s->h);
  // A statement without a connection record counts as one whose server takes no arrays.
  return c != nullptr && c->serverVersion >= kArrayServerVersion;
}

// Runs the write on the descriptor, holding its lock when it is an explicit one.
template <typename Write>
void WriteDescriptor(StatementRecord* s, DescriptorRecord* d, Write&& write) {
  // An explicit descriptor can be associated with several statements of one connection, so the
  // statement's own frame does not protect it. The implicit one is written without a further lock.
  bool isExplicit = d->h.state == kExplicitDescriptor;
  if (isExplicit && !LockHandle(&d->h, kApiSetStmtAttr)) {
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeAttrBusy);
    return;
  }
  // The callback must return normally, because the unlock below is a plain call and not a scope
  // guard. The callbacks here each assign a single field.
  write(d);
  if (isExplicit) UnlockHandle(&d->h);
}

// SQL_ATTR_APP_ROW_DESC and SQL_ATTR_APP_PARAM_DESC.
void Associate(StatementRecord* s, DescriptorRecord** slot, DescriptorRecord* implicit, void* value) {
  // Null and the statement's own implicit descriptor both mean "back to the implicit one", which
  // an empty slot stands for.
  if (value == nullptr || value == implicit) {
    *slot = nullptr;
    return;
  }
  auto* d = static_cast<DescriptorRecord*>(value);
  // The order matters: state and parent are read only once CheckHandle has accepted the pointer as
  // a descriptor. The descriptor must also have the same parent as the statement.
  if (CheckHandle(value, kDescriptor, false, kCheckWithoutLock) != 0 ||
      d->h.state != kExplicitDescriptor || d->h.parent != s->h.parent) {
    BadValue(s);
    return;
  }
  // The lock comes before the slot is written, so a busy descriptor leaves the earlier association
  // in place.
  if (!LockHandle(&d->h, kApiSetStmtAttr)) {
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeAttrBusy);
    return;
  }
  *slot = d;
  // The count stops at 32767 instead of overflowing; from there on it no longer tells the exact
  // number of associations.
  if (d->useCount < kMaxUseCount) d->useCount = static_cast<int16_t>(d->useCount + 1);
  UnlockHandle(&d->h);
}

void* AsPointer(uintptr_t value) { return reinterpret_cast<void*>(value); }

}  // namespace

DescriptorRecord* AppRowDescriptor(StatementRecord* s) {
  return s->explicitArd != nullptr ? s->explicitArd : s->ard;
}

// The choice is made anew at each call and Associate copies no fields. Values set on the implicit
// descriptor therefore stay there while an explicit one is in use, and apply again once the slot
// is cleared.
DescriptorRecord* AppParamDescriptor(StatementRecord* s) {
  return s->explicitApd != nullptr ? s->explicitApd : s->apd;
}

void SetStmtAttr(StatementRecord* s, int attribute, uintptr_t value) {
  if (s->h.state >= kDataAtExecution) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeAttrSequence);
    return;
  }
  // On a server without arrays, the two integer array attributes still take their default (bind
  // type 0, set size 1) as a no-op. The three pointer attributes are refused whatever the value,
  // null included.
  const bool arrays = ArraysAllowed(s);
  switch (attribute) {
    case kCursorSensitivity: return OnlyValue(s, value, 0, 1, 2);
    case kCursorScrollable: return OnlyValue(s, value, 0, 1, 1);
    case kQueryTimeout: s->queryTimeoutMs = TimeoutMs(&s->h, value); return;
    // These are refused for every value, even the one that GetStmtAttr reports for them.
    case kMaxRows:
    case kMaxLength:
    case kKeysetSize:
    case kSimulateCursor:
    case kRetrieveData:
    case kUseBookmarks:
    case kRowNumber:
    case kFetchBookmarkPtr:
    case kRowOperationPtr:
    case kImpRowDesc:
    case kImpParamDesc: return Unsupported(s);
    case kNoscan: return SetFlag(s, &s->noscan, value);
    case kAsyncEnable: return OnlyValue(s, value, 0, 1, 1);
    case kRowBindType:
      if (value > 1) Changed(s);
      return;
    case kCursorType: return OnlyValue(s, value, 0, 1, 3);
    case kConcurrency: return OnlyValue(s, value, 1, 2, 4);
    // A request for 10 rows gets 01S02, and the size read back is still 1.
    case kRowsetSize:
    case kRowArraySize:
      if (value != 1) Changed(s);
      return;
    case kEnableAutoIpd: return OnlyValue(s, value, 0, 1, 1);
    case kParamBindOffsetPtr:
      return WriteDescriptor(s, AppParamDescriptor(s),
                             [&](DescriptorRecord* d) { d->bindOffsetPtr = AsPointer(value); });
    case kParamBindType:
      if (!arrays) {
        if (value != 0) Unsupported(s);
        return;
      }
      return WriteDescriptor(s, AppParamDescriptor(s),
                             [&](DescriptorRecord* d) { d->bindType = static_cast<uint32_t>(value); });
    case kParamOperationPtr:
      if (!arrays) return Unsupported(s);
      // arrayStatusPtr has a different meaning on each descriptor: the operation array here, the
      // parameter status array on the ipd and the row status array on the ird.
      return WriteDescriptor(s, AppParamDescriptor(s),
                             [&](DescriptorRecord* d) { d->arrayStatusPtr = AsPointer(value); });
    case kParamStatusPtr:
      if (!arrays) return Unsupported(s);
      // Written directly, without WriteDescriptor: this attribute goes to the statement's ipd,
      // which no explicit descriptor can replace, as kImpParamDesc is refused above.
      s->ipd->arrayStatusPtr = AsPointer(value);
      return;
    case kParamsProcessedPtr:
      if (!arrays) return Unsupported(s);
      s->ipd->rowsProcessedPtr = AsPointer(value);
      return;
    case kParamsetSize:
      if (!arrays) {
        if (value != 1) Unsupported(s);
        return;
      }
      return WriteDescriptor(s, AppParamDescriptor(s), [&](DescriptorRecord* d) { d->arraySize = value; });
    case kRowBindOffsetPtr:
      return WriteDescriptor(s, AppRowDescriptor(s),
                             [&](DescriptorRecord* d) { d->bindOffsetPtr = AsPointer(value); });
    case kRowStatusPtr: s->ird->arrayStatusPtr = AsPointer(value); return;
    case kRowsFetchedPtr: s->ird->rowsProcessedPtr = AsPointer(value); return;
    case kAppRowDesc: return Associate(s, &s->explicitArd, s->ard, AsPointer(value));
    case kAppParamDesc: return Associate(s, &s->explicitApd, s->apd, AsPointer(value));
    case kMetadataId: return SetFlag(s, &s->metadataId, value);
    default: PostDiag(&s->h, SqlState::kHY092, kError, kNativeAttrUnknown); return;
  }
}

// There is no state test here, so attributes stay readable while the statement waits for data or
// runs a request.
void GetStmtAttr(StatementRecord* s, int attribute, void* value) {
  switch (attribute) {
    case kQueryTimeout: return PutULen(value, TimeoutSeconds(s->queryTimeoutMs));
    // The constants answered here and in the group of ones below must agree with what SetStmtAttr
    // accepts; a change to one side needs the other.
    case kMaxRows:
    case kMaxLength:
    case kKeysetSize:
    case kCursorSensitivity:
    case kCursorScrollable:
    case kRowBindType:
    case kCursorType:
    case kSimulateCursor:
    case kUseBookmarks:
    case kEnableAutoIpd: return PutULen(value, 0);
    case kFetchBookmarkPtr:
    case kRowOperationPtr: return PutPointer(value, nullptr);
    case kNoscan: return PutULen(value, s->noscan);
    case kAsyncEnable: return PutULen(value, s->asyncEnable);
    case kMetadataId: return PutULen(value, s->metadataId);
    case kConcurrency:
    case kRetrieveData:
    case kRowsetSize:
    case kRowArraySize: return PutULen(value, 1);
    case kRowNumber: return PutULen(value, s->rowNumber);
    case kParamBindOffsetPtr: return PutPointer(value, AppParamDescriptor(s)->bindOffsetPtr);
    case kParamOperationPtr: return PutPointer(value, AppParamDescriptor(s)->arrayStatusPtr);
    case kParamsetSize: return PutULen(value, AppParamDescriptor(s)->arraySize);
    case kParamBindType: return PutULen(value, AppParamDescriptor(s)->bindType);
    case kParamStatusPtr: return PutPointer(value, s->ipd->arrayStatusPtr);
    case kParamsProcessedPtr: return PutPointer(value, s->ipd->rowsProcessedPtr);
    case kRowBindOffsetPtr: return PutPointer(value, AppRowDescriptor(s)->bindOffsetPtr);
    case kRowStatusPtr: return PutPointer(value, s->ird->arrayStatusPtr);
    case kRowsFetchedPtr: return PutPointer(value, s->ird->rowsProcessedPtr);
    // With no explicit descriptor this yields the implicit one, not null. An application can save
    // the answer and set it again later, which Associate takes as clearing the slot.
    case kAppRowDesc: return PutPointer(value, AppRowDescriptor(s));
    case kAppParamDesc: return PutPointer(value, AppParamDescriptor(s));
    case kImpRowDesc: return PutPointer(value, s->ird);
    case kImpParamDesc: return PutPointer(value, s->ipd);
    default: PostDiag(&s->h, SqlState::kHY024, kError, kNativeAttrBadValue); return;
  }
}

}  // namespace zuk::odbc
