// Posting and clearing diagnostic records. A record is one control-pool block: the fixed part,
// then a copy of its own text. The post trace composes the text as SQLGetDiagRec would.
#include "odbc/diagnostics/diag_records.h"

#include <cstdio>
#include <cstring>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_text.h"
#include "zuk_log.h"

namespace zuk::odbc {

namespace {

// Indexed by the value of SqlState, so both lists must change together and in the same order. The
// order is not strictly ascending: "HY103" and "HY104" stand at 79 and 80, after "HY106". Too few
// entries would still compile and leave null pointers at the end.
constexpr const char* kStates[kSqlStateCount] = {
    "01000", "01001", "01002", "01003", "01004", "01006", "01007", "01S01",
    "01S02", "01S07", "07002", "07005", "07006", "07009", "07S01", "08001",
    "08002", "08003", "08004", "08007", "08S01", "21S01", "21S02", "22001",
    "22002", "22003", "22007", "22008", "22012", "22015", "22018", "22019",
    "22025", "23000", "24000", "25000", "25S01", "25S02", "25S03", "28000",
    "34000", "3C000", "40001", "40002", "40003", "42000", "42S02", "42S22",
    "44000", "HY000", "HY001", "HY003", "HY004", "HY007", "HY008", "HY009",
    "HY010", "HY011", "HY012", "HY013", "HY014", "HY015", "HY016", "HY017",
    "HY019", "HY021", "HY024", "HY090", "HY091", "HY092", "HY095", "HY096",
    "HY097", "HY098", "HY099", "HY100", "HY101", "HY105", "HY106", "HY103",
    "HY104", "HY107", "HY109", "HY110", "HYC00", "HYT00", "HYT01", "IM001",
    "IM002", "IM003", "IM004", "IM005", "IM006", "IM007", "IM008", "IM009",
    "IM010",
};

// Returns a pointer into the given path, not a copy, so the result lives only as long as the path
// does.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Walks the links rather than the records, so insertion at the head needs no special case. Given
// records (-1, row -1) and (1, row 2), a new (-1, row 5) passes the first and stops at the second.
// Records with equal keys keep their order of posting.
void Insert(HandleHeader* h, DiagRecord* r) {
  DiagRecord** link = &h->diags;
  while (*link != nullptr) {
    const DiagRecord* at = *link;
    bool after = at->returnCode < r->returnCode ||
                 (at->returnCode == r->returnCode && at->rowNumber <= r->rowNumber);
    if (!after) break;
    link = &(*link)->next;
  }
  r->next = *link;
  *link = r;
  h->diagCount += 1;
}

void TracePost(HandleHeader* h, const DiagRecord* r) {
  // From trace level 4 upward only records with a negative return code are traced, and the costly
  // text composition is skipped for the others.
  if (!TracingOn() || (usTraceLevel >= 4 && r->returnCode >= 0)) return;
  char state[6];
  // Composition may rewrite the state, so it gets a copy and the record stays as posted.
  std::memcpy(state, r->sqlState, sizeof state);
  char text[kDiagTextArea];
  ComposeRecordText(h, r, state, text);
  char line[kDiagTextArea + 128];
  std::snprintf(line, sizeof line, "DIAG Severity(%s), State(%s), Native(%ld),Text(%s)",
                ReturnCodeName(r->returnCode), state, static_cast<long>(r->nativeCode), text);
  Trace(r->returnCode < 0 ? 8 : 3, r->sourceMember, r->sourceLine, nullptr, line);
}

}  // namespace

// A value outside the table falls back to the general error state instead of reading past the end.
const char* SqlStateText(SqlState state) {
  auto i = static_cast<unsigned>(state);
  return i < kSqlStateCount ? kStates[i] : "HY000";
}

PostWhere Here(std::source_location at) { return PostWhere{BaseName(at.file_name()), at.line()}; }

// The record block, filled but not yet in the handle's list.
static DiagRecord* NewRecord(HandleHeader* h, const char* state, int rc, uint8_t serverFlag,
                      uint32_t native, const char* text, int32_t row, PostWhere where) {
  // Set before the allocation, so a full pool still leaves the handle with the right return code.
  // Once it is -1, later posts leave it alone until ClearDiags; otherwise the latest post wins.
  if (h->returnCode != -1) h->returnCode = static_cast<int16_t>(rc);
  // The count includes the NUL, so an empty text takes one byte and gives a non-null pointer,
  // while a null text takes none and stays null.
  size_t textBytes = text != nullptr ? std::strlen(text) + 1 : 0;
  StatusBlock st;
  auto* r = static_cast<DiagRecord*>(ASPoolAlloc(&st, h->pool, sizeof(DiagRecord) + textBytes));
  if (r == nullptr) return nullptr;
  // Zeroing also settles the fields not filled below: no tokens, and no severity letter, which the
  // text composition treats as an error.
  std::memset(r, 0, sizeof(DiagRecord) + textBytes);
  std::snprintf(r->sqlState, sizeof r->sqlState, "%s", state);
  r->returnCode = static_cast<int8_t>(rc);
  r->serverFlag = serverFlag;
  r->nativeCode = native;
  if (text != nullptr) {
    // The text starts right behind the 128-byte fixed part, so freeing the record frees it too.
    r->text = reinterpret_cast<char*>(r + 1);
    std::memcpy(r->text, text, textBytes);
  }
  r->rowNumber = row;
  r->columnNumber = 0;
  // Only the pointer is kept, so the member name must outlive the record.
  r->sourceMember = where.member;
  r->sourceLine = where.line;
  return r;
}

DiagRecord* PostDiagState(HandleHeader* h, const char* state, int rc, uint8_t serverFlag,
                          uint32_t native, const char* text, int32_t row, PostWhere where) {
  DiagRecord* r = NewRecord(h, state, rc, serverFlag, native, text, row, where);
  if (r == nullptr) return nullptr;
  Insert(h, r);
  TracePost(h, r);
  return r;
}

DiagRecord* PostDiag(HandleHeader* h, SqlState state, int rc, uint32_t native, const char* text,
                     int32_t row, PostWhere where) {
  return PostDiagState(h, SqlStateText(state), rc, 0, native, text, row, where);
}

DiagRecord* PostServerDiag(HandleHeader* h, SqlState state, int rc, uint32_t native,
                           const char* text, int32_t row, int32_t tokenLength,
                           const char* tokens70, PostWhere where) {
  // The record is built apart from its insertion so that the tokens are in place before TracePost,
  // whose composed text may substitute them.
  DiagRecord* r = NewRecord(h, SqlStateText(state), rc, 1, native, text, row, where);
  if (r == nullptr) return nullptr;
  // The length comes from the reply: it never reaches beyond the 70 token bytes.
  int32_t length = tokens70 == nullptr ? 0 : tokenLength;
  // A length of -3 becomes 0 and one of 90 becomes 70. With all 70 bytes in use the tokens have no
  // closing NUL, so readers must go by tokenLength.
  if (length < 0) length = 0;
  if (length > static_cast<int32_t>(kTokenBytes)) length = kTokenBytes;
  r->tokenLength = static_cast<uint16_t>(length);
  if (length > 0) std::memcpy(r->tokens, tokens70, static_cast<size_t>(length));
  Insert(h, r);
  TracePost(h, r);
  return r;
}

// The list is detached and the handle's fields reset before the blocks are freed. Pointers to
// records obtained earlier are invalid afterwards, and the next SQLError call starts again at
// record 1.
void ClearDiags(HandleHeader* h) {
  DiagRecord* r = h->diags;
  h->diags = nullptr;
  h->diagCount = 0;
  h->returnCode = 0;
  h->errorCursor = 0;
  StatusBlock st;
  while (r != nullptr) {
    // The link is read before the free, because the block may not be touched after it.
    DiagRecord* next = r->next;
    ASPoolFree(&st, h->pool, r);
    r = next;
  }
}

// Numbers follow the sorted list, not the order of posting, so a later post can shift the number
// of an existing record. The walk costs n - 1 steps.
DiagRecord* NthDiag(HandleHeader* h, uint32_t n) {
  if (n < 1 || n > h->diagCount) return nullptr;
  DiagRecord* r = h->diags;
  for (uint32_t i = 1; i < n && r != nullptr; ++i) r = r->next;
  return r;
}

}  // namespace zuk::odbc
