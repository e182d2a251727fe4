// Statement and descriptor handles on a connected connection. A statement gets the lowest free
// statement number (its names "S%d" and "SQLCUR%d"), its own session to the handler task and
// four implicit descriptors inside its record; an explicit descriptor gets its own session.
#include <cstdio>
#include <cstring>

#include "odbc/api/frame.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/handles.h"
#include "odbc/handles/process_state.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "statement_handles";
constexpr uint32_t kNativeNotConnected = 0x560018;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeSequence = 0x560057;
constexpr uint32_t kNativeParentBusy = 0x56005C;
constexpr uint32_t kNativeDescriptorInUse = 0x56005E;
constexpr uint32_t kNativeImplicit = 0x560060;

// The trace must be a format with exactly two integer conversions, which take the status block's
// two codes. The error is posted to the connection, since the record being built is gone or never
// existed, and the caller gets the connection's return code.
int NoStorage(ConnectionRecord* c, const char* trace, const StatusBlock& st) {
  TraceF(8, kMember, __LINE__, trace, st.usGenRC, st.SpcRC);
  PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
  return ApiExit(&c->h);
}

// Returns null, with the reason left in st, when the pool cannot supply the bytes. The text
// belongs to the pool passed in, and FreeNames gives it back to that same pool.
char* NewName(PoolHeader* pool, size_t bytes, const char* format, unsigned number, StatusBlock* st) {
  auto* name = static_cast<char*>(ASPoolAlloc(st, pool, bytes));
  if (name != nullptr) std::snprintf(name, bytes, format, number);
  return name;
}

// Makes room in the map for the number when it reached the capacity.
bool GrowMap(ConnectionRecord* c, uint64_t number, StatusBlock* st) {
  // The number comes from strnlen over the map, so it reaches the capacity only when every byte is
  // taken. With a capacity of 8 and eight statements it would be 8, the place of the terminator.
  if (number < c->statementMapCapacity) return true;
  uint64_t capacity = c->statementMapCapacity + kStatementMapGrowth;
  // The extra zero byte keeps the map terminated even when it is full. The old map is freed only
  // after the copy, so a failed allocation leaves the connection's map as it was.
  auto* map = static_cast<char*>(ASPoolAlloc(st, c->h.pool, capacity + 1));
  if (map == nullptr) return false;
  std::memset(map, 0, capacity + 1);
  std::memcpy(map, c->statementMap, c->statementMapCapacity);
  ASPoolFree(st, c->h.pool, c->statementMap);
  c->statementMap = map;
  c->statementMapCapacity = capacity;
  return true;
}

// Has to run before FreeRecord, because it reads the pool and both pointers from the record. It
// also serves a statement whose cursor name could not be made.
void FreeNames(StatementRecord* s) {
  StatusBlock st;
  if (s->name != nullptr) ASPoolFree(&st, s->h.pool, s->name);
  if (s->cursorName != nullptr) ASPoolFree(&st, s->h.pool, s->cursorName);
}

bool RegisterImplicitDescriptors(StatementRecord* s) {
  // The order must follow the descriptor kinds counted from kImplicitRowApp: 0 is the ARD, 1 the
  // APD, 2 the IRD and 3 the IPD. A descriptor keeps its kind in its state field, which
  // FreeDescriptor tests.
  DescriptorRecord** slots[kImplicitDescriptors] = {&s->ard, &s->apd, &s->ird, &s->ipd};
  for (int i = 0; i < kImplicitDescriptors; ++i) {
    DescriptorRecord& d = s->implicit[i];
    InitHeader(&d.h, kDescriptor, kImplicitRowApp + i, &s->h);
    *slots[i] = &d;
    if (!registry::Add(&d, kDescriptor)) {
      // Takes back only the entries added before the failing one, for example 0 and 1 when index 2
      // fails.
      for (int j = 0; j < i; ++j) registry::Remove(&s->implicit[j]);
      return false;
    }
  }
  return true;
}

// The common end of an allocation: output, parent unlocked, counters, exit trace.
int Allocated(HandleHeader* h, ConnectionRecord* c, void** output) {
  *output = h;
  UnlockHandle(&c->h);
  if (h->returnCode == 0) CountHandle(h, 1);
  TraceF(3, kMember, __LINE__, "CLI Alloc Handle Exit: (%x)", static_cast<unsigned>(h->returnCode));
  return h->returnCode;
}

bool Connected(ConnectionRecord* c, const char* trace) {
  // State 3 is connected without statements; the first statement moves it to 4, and freeing the
  // last one moves it back.
  if (ConnectionStateOf(c) >= 3) return true;
  TraceF(8, kMember, __LINE__, "%s", trace);
  PostDiag(&c->h, SqlState::k08003, kError, kNativeNotConnected);
  return false;
}

}  // namespace

// Expects the connection to be locked, since its map and list change here without further locking.
// Each failure undoes the steps before it. The statement is linked and its number marked as taken
// only after the last step that can fail, so a failed call leaves the number free.
int AllocStatement(ConnectionRecord* c, void** output) {
  if (!Connected(c, "CLI Alloc Handle Error: Not Open 1")) return ApiExit(&c->h);
  StatusBlock st;
  ZukStatusClear(&st);
  auto* s = static_cast<StatementRecord*>(NewRecord(sizeof(StatementRecord)));
  if (s == nullptr) return NoStorage(c, "CLI Alloc Handle Error: Handle 3 (%x) (%x)", st);
  InitHeader(&s->h, kStatement, 1, &c->h);
  // A used number is an 's' byte and a freed one is zero, so the length of the leading run is the
  // lowest free number. With the bytes 's', 0, 's' the result is 1, which gives S1 and SQLCUR1.
  uint64_t number = strnlen(c->statementMap, c->statementMapCapacity);
  s->name = NewName(s->h.pool, kStatementNameBytes, "S%u", static_cast<unsigned>(number), &st);
  if (s->name == nullptr) {
    FreeRecord(&s->h);
    return NoStorage(c, "CLI Alloc Handle Error: Stmt Hndlr 6 (%x) (%x)", st);
  }
  // This copy lies inside the record; a cancel from another thread reads it while the running call
  // holds the statement's lock.
  std::memcpy(s->cancelName, s->name, strnlen(s->name, sizeof s->cancelName - 1));
  s->cursorName = NewName(s->h.pool, kCursorNameBytes, "SQLCUR%u", static_cast<unsigned>(number), &st);
  if (s->cursorName == nullptr || !GrowMap(c, number, &st)) {
    bool cursor = s->cursorName == nullptr;
    FreeNames(s);
    FreeRecord(&s->h);
    return NoStorage(c, cursor ? "CLI Alloc Handle Error: Cursor 6 (%x) (%x)"
                               : "CLI Alloc Handle Error: Stmt ID 7 (%x) (%x)", st);
  }
  if (!OpenOwnSession(&s->h, c, "CLI Alloc Handle Error: VCReg 8 (%x) (%x)",
                      "CLI Alloc Handle Error: VCOpen 9 (%x) (%x)")) {
    FreeNames(s);
    FreeRecord(&s->h);
    return ApiExit(&c->h);
  }
  if (!RegisterImplicitDescriptors(s) || !registry::Add(s, kStatement)) {
    // The statement's own registration can fail after its descriptors are in, so they must leave
    // the registry before their memory goes with the record.
    for (DescriptorRecord& d : s->implicit) registry::Remove(&d);
    CloseOwnSession(&s->h);
    FreeNames(s);
    FreeRecord(&s->h);
    return NoStorage(c, "CLI Alloc Handle Error: Handle 3 (%x) (%x)", st);
  }
  s->h.next = reinterpret_cast<HandleHeader*>(c->statements);
  c->statements = s;
  if (ConnectionStateOf(c) == 3) SetConnectionState(c, 4);
  s->number = static_cast<uint16_t>(number);
  c->statementMap[number] = 's';
  s->queryTimeoutMs = ResponseTimeoutMs();
  s->asyncEnable = c->asyncEnable;
  s->metadataId = c->metadataId;
  auto* env = reinterpret_cast<EnvironmentRecord*>(c->h.parent);
  s->noOdbcVersion = env->odbcVersion == 0 ? 1 : 0;
  // With -1 no row count is known; NumResultCols and RowCount test it together with the state to
  // report a sequence error.
  s->rowCount = -1;
  return Allocated(&s->h, c, output);
}

// The parent is the connection, not a statement, so the descriptor can outlive the statements that
// use it. It needs no name or number.
int AllocDescriptor(ConnectionRecord* c, void** output) {
  if (!Connected(c, "CLI Alloc Handle Error: Connect 2")) return ApiExit(&c->h);
  StatusBlock st;
  ZukStatusClear(&st);
  auto* d = static_cast<DescriptorRecord*>(NewRecord(sizeof(DescriptorRecord)));
  if (d == nullptr) return NoStorage(c, "CLI Alloc Handle Error: Handle 3 (%x) (%x)", st);
  InitHeader(&d->h, kDescriptor, kExplicitDescriptor, &c->h);
  if (!OpenOwnSession(&d->h, c, "CLI Alloc Handle Error: VCReg 10 (%x) (%x)",
                      "CLI Alloc Handle Error: VCOpen 10 (%x) (%x)")) {
    FreeRecord(&d->h);
    return ApiExit(&c->h);
  }
  if (!registry::Add(d, kDescriptor)) {
    CloseOwnSession(&d->h);
    FreeRecord(&d->h);
    return NoStorage(c, "CLI Alloc Handle Error: Handle 3 (%x) (%x)", st);
  }
  d->h.next = reinterpret_cast<HandleHeader*>(c->descriptors);
  c->descriptors = d;
  return Allocated(&d->h, c, output);
}

int FreeStatement(StatementRecord* s) {
  auto* c = reinterpret_cast<ConnectionRecord*>(s->h.parent);
  // A cancel flag on the connection puts the state back to 4, so that a statement in state 9 or
  // above can still be freed.
  if (c->cancelFlag != 0) s->h.state = 4;
  if (s->h.state >= 9) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return ApiExit(&s->h);
  }
  // Its handler may still work on it for a request whose wait ran out.
  if (!NoLateAnswerDue(&s->h)) return ApiExit(&s->h);
  if (!LockHandle(&c->h, ApiIdOf(&s->h))) {
    PostDiag(&s->h, SqlState::kHY013, kError, kNativeParentBusy);
    return ApiExit(&s->h);
  }
  // The link is the pointer that leads to the statement, so the head of the list and later entries
  // are unlinked alike.
  StatementRecord** link = &c->statements;
  while (*link != nullptr && *link != s) link = reinterpret_cast<StatementRecord**>(&(*link)->h.next);
  if (*link != nullptr) *link = reinterpret_cast<StatementRecord*>(s->h.next);
  if (c->statements == nullptr && ConnectionStateOf(c) < 5 && ConnectionStateOf(c) >= 3) SetConnectionState(c, 3);
  // Clearing the byte under the connection's lock makes the number available to the next
  // allocation.
  if (s->number < c->statementMapCapacity) c->statementMap[s->number] = '\0';
  UnlockHandle(&c->h);
  CountHandle(&s->h, -1);
  // The record may be gone after this call; the comparison below uses only its address.
  ReleaseHandle(&s->h);
  // The record is parked, not freed, when its release left an error.
  return c->parkedChild == &s->h ? kError : kSuccess;
}

int FreeDescriptor(DescriptorRecord* d) {
  // An implicit descriptor is part of its statement's record and goes only with it.
  if (d->h.state != kExplicitDescriptor) {
    PostDiag(&d->h, SqlState::kHY017, kError, kNativeImplicit);
    return ApiExit(&d->h);
  }
  auto* c = reinterpret_cast<ConnectionRecord*>(d->h.parent);
  if (!LockHandle(&c->h, ApiIdOf(&d->h))) {
    PostDiag(&d->h, SqlState::kHY013, kError, kNativeParentBusy);
    return ApiExit(&d->h);
  }
  // Statements still pointing at the descriptor have to drop it before the release, or they would
  // keep a pointer to a released record.
  if (d->useCount > 0) {
    for (StatementRecord* s = c->statements; s != nullptr;
         s = reinterpret_cast<StatementRecord*>(s->h.next)) {
      if (s->explicitArd != d && s->explicitApd != d) continue;
      // A held lock means that a call is running on the statement and may be using the descriptor.
      if (LockWordHeld(&s->h.lock)) {
        UnlockHandle(&c->h);
        PostDiag(&d->h, SqlState::kHY013, kError, kNativeDescriptorInUse);
        return ApiExit(&d->h);
      }
      if (s->explicitArd == d) s->explicitArd = nullptr;
      if (s->explicitApd == d) s->explicitApd = nullptr;
    }
  }
  DescriptorRecord** link = &c->descriptors;
  while (*link != nullptr && *link != d) link = reinterpret_cast<DescriptorRecord**>(&(*link)->h.next);
  if (*link != nullptr) *link = reinterpret_cast<DescriptorRecord*>(d->h.next);
  UnlockHandle(&c->h);
  CountHandle(&d->h, -1);
  ReleaseHandle(&d->h);
  return kSuccess;
}

}  // namespace zuk::odbc
