// The column repair exit: a site's module, loaded by name, asked what to do with a column
// value that does not fit its column. The block is allocated behind a small holder that keeps
// the module handle, so that the unload releases exactly the module the load took; the exit
// sees only the block, through the 26 arguments of its entry point.
#include "cdc/changes/repair_exit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdc/link/cdc_internal.h"
#include "zuk_platform.h"
#include "zuk_tsk.h"

namespace {

using namespace zuk::cdc::changes;

// Takes a loadable repair module through load, calls and unload. LoadColumnRepairExit hands out a
// pointer into a larger allocation, and the later functions step back from it to the holder and
// check its magic value before using the block. For a single value fnCallColumnRepairExit fills in
// the column's description and goes through CallColumnRepairExit with kind 3. Parameters and
// answers share that one block, so a caller must read the replacement and the codes before the
// next call overwrites them.
constexpr uint64_t kHolderMagic = 0x4352455849544844ull;  // "CREXITHD"

// The magic stays zero until a load has fully succeeded and is cleared again before the storage is
// freed.
struct Holder {
  uint64_t magic;
  uint64_t module;
  alignas(16) ColumnRepairExitBlock block;
};

// This reads memory in front of the block, so the pointer must come from LoadColumnRepairExit and
// not have been unloaded yet.
Holder* HolderOf(ColumnRepairExitBlock* block) {
  if (block == nullptr) return nullptr;
  auto* h = reinterpret_cast<Holder*>(reinterpret_cast<uint8_t*>(block) - offsetof(Holder, block));
  return h->magic == kHolderMagic ? h : nullptr;
}

// An event of this component, the text only ever a "%s" argument or a fixed format.
#define EXIT_EVENT(st, task, ...)                                                     \
  VHSysEvent((st), (task), __func__, kExitMember, __LINE__, nullptr, nullptr, __VA_ARGS__)

// Uses a status of its own, so tracing leaves the caller's status as it is.
void Entry(TSK* task, const char* function, uint32_t line, bool entry) {
  if (!zuk::cdc::Gate(task, 1)) return;
  StatusBlock t;
  ZukStatusSet(&t, 1, zuk::cdc::kEventFlags, entry ? 0xFFFFFFFCu : 0xFFFFFFFDu, 0, 0);
  VHSysEvent(&t, task, function, kExitMember, line, nullptr, nullptr, entry ? "Entry" : "Exit");
}

// A copy of a blank-padded text cut at its first blank (or NUL).
void CutAtBlank(char* out, const char* text, size_t n) {
  size_t i = 0;
  for (; i < n && text[i] != ' ' && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

// Works by byte offset and so depends on the block's exact layout: a field moved or resized in the
// structure needs these numbers changed too. Everything below offset 144 is left alone, as are the
// gaps at 214 to 219, 237 to 239 and 244 to 251.
void ResetParameters(ColumnRepairExitBlock* b) {
  auto* raw = reinterpret_cast<uint8_t*>(b);
  std::memset(raw + 144, ' ', 213 - 144 + 1);
  raw[236] = ' ';
  std::memset(raw + 220, 0, 236 - 220);
  std::memset(raw + 240, 0, 4);
  std::memset(raw + 252, 0, 340 - 252);
  std::memset(b->field, ' ', sizeof b->field);
  std::memset(b->replacement, ' ', sizeof b->replacement);
}

// The result is padded with blanks and has no terminator: "ABC" in an 8-byte field becomes ABC and
// five blanks, and longer text is cut.
void CopyBlank(char* to, size_t n, const char* from, size_t fromSize) {
  std::memset(to, ' ', n);
  size_t i = 0;
  for (; i < n && i < fromSize && from[i] != '\0'; ++i) to[i] = from[i];
}

}  // namespace

extern "C" {

ZUK_API uint16_t LoadColumnRepairExit(StatusBlock* status, TSK* task, const char* name,
                                      ColumnRepairExitBlock** block) {
  // Cleared first, so that every failing path leaves the caller with a null block.
  if (block != nullptr) *block = nullptr;
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  Entry(task, __func__, __LINE__, true);
  const char* shown = name != nullptr ? name : "";
  // The name field holds 11 characters and a terminator: a longer name cannot be the block's.
  if (name == nullptr || block == nullptr || std::strlen(name) == 0 ||
      std::strlen(name) >= CDC_EXIT_NAME) {
    ZukStatusSet(status, 8, 0x9002, kSpcExitNotLoaded, 0, 0);
    if (zuk::cdc::Gate(task, 8, 0x9002)) EXIT_EVENT(status, task, "%s %ld", shown, 0L);
    return 0;
  }
  auto* h = static_cast<Holder*>(std::calloc(1, sizeof(Holder)));
  if (h == nullptr) {
    ZukStatusSet(status, 8, 0x9002, kSpcExitNoStorage, 0, 0);
    if (zuk::cdc::Gate(task, 8, 0x9002))
      EXIT_EVENT(status, task, "%s %ld", name, static_cast<long>(CDC_EXIT_BLOCK_SIZE));
    return 0;
  }
  void* entry = nullptr;
  // These platform calls return 0 for failure, the reverse of a usual return code. The same name
  // serves for the module and for its entry point.
  int rc = fpLoadModule(&h->module, name);
  if (rc != 0) {
    rc = fpMapEntryPoint(h->module, 0, name, &entry);
    // The module was loaded but lacks the entry point; it is released here because the holder with
    // its handle is about to be freed.
    if (rc == 0) fpFreeModule(h->module);
  }
  if (rc == 0) {
    ZukStatusSet(status, 8, 0x9002, kSpcExitNotLoaded, 0, 0);
    if (zuk::cdc::Gate(task, 8, 0x9002)) EXIT_EVENT(status, task, "%s %ld", name, 0L);
    std::free(h);
    return 0;
  }
  h->magic = kHolderMagic;
  ColumnRepairExitBlock* b = &h->block;
  std::memcpy(b->eyeCatcher, "$CREXIT ", 8);
  std::memcpy(b->trailer, "$CREXITE", 8);
  // The length check at the top guarantees that name and terminator fit.
  std::strcpy(b->exitName, name);
  b->entry = entry;
  b->one = 1;
  // Blanks 104 bytes, offsets 40 to 143, only at load time. ResetParameters starts at 144, so text
  // a caller puts here lasts through later calls of kind 1 and 2.
  std::memset(b->callerText40, ' ', 143 - 40 + 1);
  ResetParameters(b);
  *block = b;
  Entry(task, __func__, __LINE__, false);
  return 1;
}

// The exit's own verdict comes back only as the return value; the status stays cleared even when
// the exit answers 8 or more.
ZUK_API int32_t CallColumnRepairExit(StatusBlock* status, TSK* task, int32_t kind,
                                     ColumnRepairExitBlock* b) {
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  Entry(task, __func__, __LINE__, true);
  if (HolderOf(b) == nullptr || b->entry == nullptr) {
    ZukStatusSet(status, 8, 0x9002, kSpcExitNotLoaded, 0, 0);
    return 8;
  }
  // Kinds 1 and 2 start from blank parameters. For other kinds the caller has already filled them
  // in, so only the previous answer is cleared; a full reset would wipe the value to be examined.
  if (kind == 1 || kind == 2) {
    ResetParameters(b);
  } else {
    b->callKind = kind;
    b->returnCode = 0;
    b->reasonCode = 0;
    std::memset(b->message, 0, sizeof b->message);
  }
  // The whole block is traced before and after the call, so the two records show what the exit
  // changed.
  CDC_DATA_TRACE(task, 1, kSpcExitBefore, b, sizeof *b);
  auto exit = reinterpret_cast<ColumnRepairExitEntry>(b->entry);
  exit(b->one, &b->area, &b->workWord1, &b->workWord2, kind, b->callerText40, b->callerText72,
       b->callerText136, b->sourceType, b->tableName, b->owner, b->columnName, b->storedType,
       b->signedColumn, b->fieldLength, b->field, b->sqlType, b->valueLength, b->precision,
       b->scale, b->replacement, b->nullsFlag, b->recordCode, &b->returnCode, &b->reasonCode,
       b->message);
  CDC_DATA_TRACE(task, 1, kSpcExitAfter, b, sizeof *b);
  const int32_t rc = b->returnCode;
  // An answer below 5 gets this trace, and any message text adds a warning. So 4 with text gives
  // both, 8 gives only the error, and 6 without text gives nothing.
  if (rc < 5 && zuk::cdc::Gate(task, 3)) {
    StatusBlock t;
    ZukStatusSet(&t, 3, zuk::cdc::kEventFlags, kSpcExitAnswer, 0, 0);
    EXIT_EVENT(&t, task, "%s %ld", b->exitName, static_cast<long>(rc));
  }
  if (rc >= 8 || b->message[0] != '\0') {
    // The exit may have filled the message to its last byte, and it is printed as a terminated
    // string below.
    b->message[sizeof b->message - 1] = '\0';
    // Each buffer is one byte longer than its blank-padded field, for the terminator.
    char t72[65], owner[9], table[21], column[33];
    CutAtBlank(t72, b->callerText72, 64);
    CutAtBlank(owner, b->owner, 8);
    CutAtBlank(table, b->tableName, 20);
    CutAtBlank(column, b->columnName, 32);
    const bool error = rc >= 8;
    const uint16_t severity = error ? 8 : 4;
    if (zuk::cdc::Gate(task, severity, 0x9002)) {
      StatusBlock t;
      // Only a call of kind 3 concerns one column, so only its message names owner, table and
      // column.
      if (kind == 3) {
        ZukStatusSet(&t, severity, 0x9002, error ? kSpcExitValueFailed : kSpcExitValueWarning, 0, 0);
        EXIT_EVENT(&t, task, "%s %s %s %s %s %ld %ld %ld %s", b->exitName, t72, owner, table,
                   column, 3L, static_cast<long>(rc), static_cast<long>(b->reasonCode),
                   b->message);
      } else {
        ZukStatusSet(&t, severity, 0x9002, error ? kSpcExitFailed : kSpcExitWarning, 0, 0);
        EXIT_EVENT(&t, task, "%s %s %ld %ld %ld %s", b->exitName, t72, static_cast<long>(kind),
                   static_cast<long>(rc), static_cast<long>(b->reasonCode), b->message);
      }
    }
  }
  Entry(task, __func__, __LINE__, false);
  return rc;
}

ZUK_API uint16_t UnloadColumnRepairExit(StatusBlock* status, TSK* task,
                                        ColumnRepairExitBlock** block) {
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  Entry(task, __func__, __LINE__, true);
  if (block == nullptr) return 0;
  Holder* h = HolderOf(*block);
  uint16_t released = 0;
  if (h != nullptr) {
    // Counts as released only when a module was held and the platform call succeeded. The holder
    // is freed either way, and a return of 0 is the caller's only sign of a failed release.
    released = (h->module != 0 && fpFreeModule(h->module) != 0) ? 1 : 0;
    if (released && zuk::cdc::Gate(task, 4, 0x9002)) {
      char t72[65];
      CutAtBlank(t72, h->block.callerText72, 64);
      // The notice goes into the caller's status, so a successful unload can leave severity 4
      // there.
      ZukStatusSet(status, 4, 0x9002, kSpcExitReleased, 0, 0);
      EXIT_EVENT(status, task, "%s %s", h->block.exitName, t72);
    }
    h->magic = 0;
    std::free(h);
  }
  *block = nullptr;
  Entry(task, __func__, __LINE__, false);
  return released;
}

int32_t fnCallColumnRepairExit(StatusBlock* status, uint32_t line, TSK* task,
                               ChangeWorkArea* workArea, const TableDescriptor* table,
                               const CatalogColumn* column, const uint8_t* position,
                               const uint8_t* imageEnd, const ChangeImages* images,
                               const uint8_t* proposal, uint16_t side) {
  // Without a work area or a loaded exit the answer is 0 and the status is not touched.
  ColumnRepairExitBlock* b = workArea != nullptr ? workArea->repairExit : nullptr;
  if (b == nullptr) return 0;
  // The catalogue's lengths are 16-bit signed: only those that fit the block's value areas go
  // to the exit.
  if (column->fieldLength < 0 || column->fieldLength > static_cast<int32_t>(CDC_EXIT_VALUE) ||
      column->valueLength < 0 || column->valueLength > static_cast<int32_t>(CDC_EXIT_VALUE)) {
    // The status carries the caller's line number, which tells the places that use this function
    // apart.
    ZukStatusSet(status, 8, zuk::cdc::kEventFlags, 0x00920019, static_cast<uint32_t>(line), 0);
    CDC_REPORT(status, task, "%s", "Column lengths do not fit the repair exit's block");
    return 8;
  }
  CopyBlank(b->sourceType, sizeof b->sourceType, table->dataSourceType, sizeof table->dataSourceType);
  CopyBlank(b->tableName, sizeof b->tableName, table->name, sizeof table->name);
  CopyBlank(b->owner, sizeof b->owner, table->owner, sizeof table->owner);
  CopyBlank(b->columnName, sizeof b->columnName, column->name, sizeof column->name);
  b->storedType = column->storedType;
  b->signedColumn = column->isSigned == 1 ? 'Y' : 'N';
  b->fieldLength = column->fieldLength;
  b->sqlType = column->sqlType;
  b->valueLength = column->valueLength;
  b->precision = column->precision;
  b->scale = column->scale;
  b->nullsFlag = static_cast<char>(column->nullsFlag);
  const int32_t kind = images != nullptr ? static_cast<int32_t>(images->kind) : 0;
  // The change kind is scaled by the side: kind 2 gives 20 for side 1 and 200 for any other side.
  // Without images the code is 0.
  b->recordCode = kind * (side == 1 ? 10 : 100);
  // The field as found, never beyond its image.
  const int64_t avail = imageEnd - position;
  // With a field of 10 bytes and 6 left in the image, 6 are copied and the rest of the area stays
  // blank. The upper bound cannot be negative, because the length check above has refused such
  // columns.
  const size_t found = static_cast<size_t>(std::clamp<int64_t>(avail, 0, column->fieldLength));
  std::memset(b->field, ' ', sizeof b->field);
  if (found > 0) std::memcpy(b->field, position, found);
  // The proposal must hold at least valueLength bytes; the exit gets this area by address and can
  // change it in place.
  std::memcpy(b->replacement, proposal, static_cast<size_t>(column->valueLength));
  const int32_t rc = CallColumnRepairExit(status, task, 3, b);
  // Traces the answer a second time, under the caller's line number instead of one from this file.
  if (zuk::cdc::Gate(task, 3, 0x9002)) {
    StatusBlock t;
    ZukStatusSet(&t, 3, 0x9002, kSpcExitAnswer, 0, 0);
    VHSysEvent(&t, task, __func__, kExitMember, line, nullptr, nullptr, "%s %ld", b->exitName,
               static_cast<long>(rc));
  }
  return rc;
}

}  // extern "C"
