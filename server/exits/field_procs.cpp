// Field procedures: a column's exit module, loaded by its name on first use for the calling
// task and kept on the task's list (most recently used first), called with the work area,
// the function block and the column and field value descriptors; and the unloading of all of
// a task's modules.
#include <cstdio>
#include <cstring>
#include <string>

#include "server/exits/exit_names.h"
#include "zuk_exits.h"
#include "zuk_connection.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_tsk.h"

namespace zuk::server {

namespace {

constexpr int32_t kNoModule = -682;
constexpr int32_t kLengthChanged = -681;
constexpr int32_t kFailed = -9999;
constexpr uint32_t kLimitReason = 0x570005;
constexpr uint32_t kNoEntryReason = 0x570001;
// The low half is the SQLCODE in 16-bit two's complement: 0x10000 - 682 = 0xFD56.
constexpr uint32_t kNotLoaded = 0x002FFD56;  // -682
constexpr uint32_t kProcedureFailed = 0x002FFD57;  // -681
constexpr uint16_t kFlags = 0x0080;
constexpr const char* kFunction = "FLDP";
constexpr const char* kMember = "MSLCFLDP";

// Fills the block's SQL fields and its status together and hands the code back, so a caller can
// fail in a single return statement.
int32_t sqlError(TableAccessBlock* b, int32_t sqlcode, uint32_t reason) {
  b->sqlCode = sqlcode;
  b->sqlReason = reason;
  b->sqlDetail = 0;
  b->sqlSeverity = ZUK_RC_ERROR;
  ZukStatusSet(&b->status, ZUK_RC_ERROR, kFlags, reason, 0, 0);
  return sqlcode;
}

// The low bit of an SQL type marks the nullable form; masking it lets both forms match one
// constant. The cast to 16 bits keeps a negative value from spreading its sign.
bool graphic(const CatalogColumn* c) {
  const unsigned t = static_cast<uint16_t>(c->sqlType) & ~1u;
  return t == ZUK_SQLT_GRAPHIC || t == ZUK_SQLT_VARGRAPHIC;
}

uint16_t columnTypeCode(const CatalogColumn* c) {
  switch (static_cast<uint16_t>(c->sqlType) & ~1u) {
    case ZUK_SQLT_INTEGER: return ZUK_FPT_INTEGER;
    case ZUK_SQLT_SMALLINT: return ZUK_FPT_SMALLINT;
    case ZUK_SQLT_FLOAT: return ZUK_FPT_FLOAT;
    case ZUK_SQLT_DECIMAL: return ZUK_FPT_DECIMAL;
    case ZUK_SQLT_CHAR: return ZUK_FPT_CHAR;
    case ZUK_SQLT_VARCHAR: return ZUK_FPT_VARCHAR;
    case ZUK_SQLT_GRAPHIC: return ZUK_FPT_GRAPHIC;
    case ZUK_SQLT_VARGRAPHIC: return ZUK_FPT_VARGRAPHIC;
    default: return 0;
  }
}

// A stored 'F' counts as floating point only when the column itself is a float, otherwise the code
// is 0. Stored types not listed fall to 16.
uint16_t fieldTypeCode(const CatalogColumn* c, uint16_t columnCode) {
  switch (c->storedType) {
    case 'D': return 8;
    case 'F': return columnCode == ZUK_FPT_FLOAT ? 8 : 0;
    case 'H': return 4;
    case 'P': return 12;
    case 'V': return 20;
    default: return 16;
  }
}

bool isDecimal(const CatalogColumn* c) {
  return (static_cast<uint16_t>(c->sqlType) & ~1u) == ZUK_SQLT_DECIMAL;
}

// Bytes of the column value and of the field value.
size_t columnBytes(const CatalogColumn* c) {
  // A decimal's size follows from its precision, not from valueLength. For graphic columns the
  // length counts two-byte characters, so 10 means 20 bytes.
  if (isDecimal(c)) return ZukPackedBytes(static_cast<unsigned>(c->precision));
  return static_cast<size_t>(c->valueLength) * (graphic(c) ? 2 : 1);
}
size_t fieldBytes(const CatalogColumn* c) {
  return static_cast<size_t>(c->fieldLength) * (graphic(c) ? 2 : 1);
}

TSK* taskOf(const TableAccessBlock* b) {
  return b->connection != nullptr ? ZukConnectionTask(b->connection) : nullptr;
}

// The task's entry for the module, moved to the front; a new one loaded when missing.
// Null with the block's status set when none can be had.
FieldProcEntry* moduleEntry(TableAccessBlock* b, TSK* task, const CatalogColumn* column) {
  // The task holds the list as an untyped pointer. Viewing its address as a link lets the loop
  // below treat the head like the `next` of an entry, with no special case for the first one.
  FieldProcEntry** head = reinterpret_cast<FieldProcEntry**>(&task->fieldProcList);
  char name[9] = {};
  // The catalog name is eight bytes, perhaps unterminated; the ninth stays zero. The list is
  // searched with these nine bytes, blanks included, while the load uses the trimmed name.
  std::memcpy(name, column->fieldProcName, 8);
  for (FieldProcEntry** at = head; *at != nullptr; at = &(*at)->next) {
    if (std::memcmp((*at)->name, name, 9) == 0) {
      FieldProcEntry* e = *at;
      *at = e->next;
      // The entry was unlinked just before. If it was already first, the head now holds its
      // successor, and relinking restores the same order.
      e->next = *head;
      *head = e;
      return e;
    }
  }
  StatusBlock st;
  FieldProcEntry* e = static_cast<FieldProcEntry*>(ASMemAlloc(&st, sizeof(FieldProcEntry)));
  if (e == nullptr) {
    sqlError(b, kNoModule, kNoEntryReason);
    return nullptr;
  }
  std::memset(e, 0, sizeof *e);
  std::memcpy(e->name, name, 9);
  // Linked before the load is tried, so the failure path has to unlink the entry before freeing
  // it.
  e->next = *head;
  *head = e;
  // The entry bears the module's name; a name outside the rules never reaches the search.
  const std::string module = ExitModuleName(name, 8);
  void* entry = nullptr;
  // The entry point is looked up under the module's own name.
  bool loaded = !module.empty() && fpLoadModule(&e->module, module.c_str()) != 0;
  // A module without a usable entry is unloaded at once, which leaves the failure path only the
  // list entry to undo.
  if (loaded && (fpMapEntryPoint(e->module, 0, module.c_str(), &entry) == 0 || entry == nullptr)) {
    fpFreeModule(e->module);
    loaded = false;
  }
  // No trace of a failed load stays on the list, so the next call for this module tries again.
  if (!loaded) {
    *head = e->next;
    ASMemFree(&st, e);
    ZukStatusSet(&b->status, ZUK_RC_ERROR, kFlags, kNotLoaded, 0, 0);
    if (ZukTaskGate(task, ZUK_RC_ERROR, kFlags)) {
      VHPutLog(kFunction, kMember, __LINE__, &b->status, &task->gtid, &hInitPH, &hLogPH, 512,
               "Error loading fieldproc '%.8s' for column '%.32s'", name, column->name);
    }
    return nullptr;
  }
  // The pointer's bytes are copied, which avoids a cast between object and function pointer types.
  std::memcpy(&e->entry, &entry, sizeof entry);
  return e;
}

uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void traceCall(TableAccessBlock* b, TSK* task, const FieldProcEntry* e, bool decode,
               const uint8_t* info, const ColumnValueDescriptor& cv,
               const FieldValueDescriptor& fv, bool failed) {
  // A successful call is logged under a status of its own with severity 1, so the block's status
  // stays as it was.
  StatusBlock ok;
  ZukStatusSet(&ok, 1, kFlags, 0xFFFFFFFFu, 0, 0);
  StatusBlock* st = failed ? &b->status : &ok;
  if (!ZukTaskGate(task, st->usGenRC, st->usFlags)) return;
  const char* message = static_cast<const char*>(ZukRawPtr(info, ZUK_FPI_MESSAGE));
  // The codes are fixed-width characters without a terminator; the spare zero byte in each array
  // ends them.
  char rc[3] = {}, reason[5] = {};
  std::memcpy(rc, info + ZUK_FPI_RETURN_CODE, 2);
  std::memcpy(reason, info + ZUK_FPI_REASON_CODE, 4);
  VHPutLog(kFunction, kMember, __LINE__, st, &task->gtid, &hInitPH, &hLogPH, 1024,
           "FLDPROC %s %s RC(%2.2s,%4.4s),COLUMN(TYPE=x%04x,LEN=x%04x,DATA=x%08x %08x %08x "
           "%08x),FIELD (TYPE=x%04x,LEN=x%04x,DATA=x%08x %08x %08x %08x),MSG(%.40s)",
           e->name, decode ? "DECODE" : "ENCODE", rc, reason, cv.type, cv.length,
           word(cv.value), word(cv.value + 4), word(cv.value + 8), word(cv.value + 12), fv.type,
           fv.length, word(fv.value), word(fv.value + 4), word(fv.value + 8),
           word(fv.value + 12), message != nullptr ? message : "null");
}

int32_t callFieldProc(TableAccessBlock* b, uint32_t function, const CatalogColumn* c,
                      void* columnValue, void* fieldValue) {
  ZukStatusSet(&b->status, 0, kFlags, 0, 0, 0);
  // Functions 0 and 1 encode, any other value decodes. Function 1 also shows the exit the present
  // field value and marks the work area 'U' instead of 'Q'.
  const bool decode = function != 0 && function != 1;
  const size_t cbytes = columnBytes(c), fbytes = fieldBytes(c);
  // This must precede the copies below, because the descriptors' value buffers have a fixed size.
  // A graphic column may have 127 characters, which is 254 bytes.
  if (c->valueLength > 254 || c->valueLength < 0 || (graphic(c) && c->valueLength >= 128) ||
      c->fieldLength < 0 || cbytes > ZUK_FIELDPROC_VALUE_MAX || fbytes > ZUK_FIELDPROC_VALUE_MAX) {
    return sqlError(b, kFailed, kLimitReason);
  }
  TSK* task = taskOf(b);
  if (task == nullptr) {
    ZukStatusSet(&b->status, ZUK_RC_ERROR, kFlags, kNotLoaded, 0, 0);
    return kNoModule;
  }
  // The work area lives for this one call and starts as zeros apart from its first byte, so an
  // exit cannot keep state in it.
  uint8_t work[ZUK_FIELDPROC_WORK_AREA] = {};
  work[0] = function == 1 ? 'U' : 'Q';
  uint8_t info[ZUK_FPI_SIZE] = {};
  ZukRawPutU16(info, ZUK_FPI_FUNCTION, decode ? ZUK_FIELDPROC_DECODE : ZUK_FIELDPROC_ENCODE);
  ZukRawPutU16(info, ZUK_FPI_WORK_LENGTH, ZUK_FIELDPROC_WORK_AREA);
  ColumnValueDescriptor cv{};
  FieldValueDescriptor fv{};
  cv.type = columnTypeCode(c);
  // A decimal's length word has the precision in the high byte and the scale in the low one:
  // precision 7, scale 2 gives 7 * 256 + 2 = 0x0702.
  cv.length = isDecimal(c) ? static_cast<uint16_t>(c->precision * 256 + c->scale)
                           : static_cast<uint16_t>(c->valueLength);
  fv.type = fieldTypeCode(c, cv.type);
  fv.length = c->storedType == 'P' ? cv.length : static_cast<uint16_t>(c->fieldLength);
  // Remembered because the exit gets the descriptor by address and could change its length.
  const uint16_t setLength = cv.length;
  if (!decode) {
    if (cbytes != 0) std::memcpy(cv.value, columnValue, cbytes);
    if (function == 1 && fbytes != 0) std::memcpy(fv.value, fieldValue, fbytes);
  } else if (fbytes != 0) {
    std::memcpy(fv.value, fieldValue, fbytes);
  }
  FieldProcEntry* e = moduleEntry(b, task, c);
  if (e == nullptr) return kNoModule;
  // The exit works on copies, so the caller's buffers stay untouched until the checks below have
  // passed.
  e->entry(work, info, &cv, &fv, nullptr);
  // Success is the character zero followed by a blank. The block starts as binary zeros, so an
  // exit that sets no return code counts as failed.
  const bool failed = std::memcmp(info + ZUK_FPI_RETURN_CODE, "0 ", 2) != 0;
  if (failed) {
    const uint8_t* rc = info + ZUK_FPI_RETURN_CODE;
    const uint8_t* reason = info + ZUK_FPI_REASON_CODE;
    // The two characters of the return code are padded to four with blanks: in ASCII "4 " becomes
    // 0x34202020. The reason code fills the second word, "0012" as 0x30303132.
    ZukStatusSet(&b->status, ZUK_RC_ERROR, kFlags, kProcedureFailed,
                 (static_cast<uint32_t>(rc[0]) << 24 | static_cast<uint32_t>(rc[1]) << 16) | 0x2020u,
                 static_cast<uint32_t>(reason[0]) << 24 | static_cast<uint32_t>(reason[1]) << 16 |
                     static_cast<uint32_t>(reason[2]) << 8 | reason[3]);
  }
  // Below level 2 each call is traced, at 2 and 3 only failures, and from 4 on only failures of a
  // decode or of function 1. Without a service definition the level is the maximum, the quietest
  // case. The gate in traceCall can still drop the line.
  const uint32_t level = task->serviceDef != nullptr ? task->serviceDef->traceLevel : UINT32_MAX;
  if (level < 2 || (failed && (level < 4 || function == 1 || decode))) {
    traceCall(b, task, e, decode, info, cv, fv, failed);
  }
  if (failed) return kFailed;
  // A changed column length is refused even though the exit reported success, and no value is
  // passed back.
  if (cv.length != setLength) return sqlError(b, kLengthChanged, kLimitReason);
  if (decode) {
    if (cbytes != 0) std::memcpy(columnValue, cv.value, cbytes);
    return 0;
  }
  if (fbytes != 0) {
    uint8_t* out = static_cast<uint8_t*>(fieldValue);
    std::memcpy(out, fv.value, fbytes);
    // An unsigned packed value gets the sign nibble F in its last byte, 0x5C becoming 0x5F. For a
    // decimal stored as characters the sign is in the high nibble, so 0xC5 becomes 0xF5.
    if (!c->isSigned && c->storedType == 'P') out[fbytes - 1] |= 0x0F;
    if (!c->isSigned && c->storedType == 'C' && isDecimal(c)) out[fbytes - 1] |= 0xF0;
  }
  return 0;
}

}  // namespace

}  // namespace zuk::server

extern "C" {

ZUK_API int32_t LDFldProc(TableAccessBlock* block, uint32_t function, const CatalogColumn* column,
                          void* columnValue, void* fieldValue) {
  // Without a block there is nowhere to put a status, so the return code alone reports it.
  if (block == nullptr) return zuk::server::kNoModule;
  if (column == nullptr) {
    ZukStatusSet(&block->status, ZUK_RC_ERROR, 0x0080, zuk::server::kNotLoaded, 0, 0);
    return zuk::server::kNoModule;
  }
  // Building the module name can throw, and no exception may cross the C interface; it is turned
  // into an ordinary failure.
  try {
    return zuk::server::callFieldProc(block, function, column, columnValue, fieldValue);
  } catch (...) {
    return zuk::server::sqlError(block, zuk::server::kFailed, zuk::server::kLimitReason);
  }
}

ZUK_API void ULDFldProcs(TSK* task) {
  if (task == nullptr) return;
  FieldProcEntry* e = static_cast<FieldProcEntry*>(task->fieldProcList);
  StatusBlock st;
  while (e != nullptr) {
    // The link is read before its entry is freed.
    FieldProcEntry* next = e->next;
    fpFreeModule(e->module);
    ASMemFree(&st, e);
    e = next;
  }
  // With the list empty a second call does nothing, and a later LDFldProc loads its module afresh.
  task->fieldProcList = nullptr;
}

}  // extern "C"
