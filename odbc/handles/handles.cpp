// SQLAllocHandle, SQLFreeHandle and SQLFreeStmt: the argument checks and the parent's frame,
// then the branch of the handle type; and the record helpers every handle type uses.
#include "odbc/handles/handles.h"

#include <atomic>
#include <cstring>

#include "odbc/api/api_ids.h"
#include "odbc/api/frame.h"
#include "odbc/api/pending_functions.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handler/server_session.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/statement/binding.h"
#include "zuk_cvt.h"
#include "zuk_log.h"

namespace zuk::odbc {

namespace {

constexpr const char* kMember = "handles";
// These two native codes go to PostDiag with the SQLSTATE: the first with HY010 for a call out of
// sequence, the second with HY092 for an option FreeStmt does not know.
constexpr uint32_t kNativeSequence = 0x560057;
constexpr uint32_t kNativeBadOption = 0x560081;

// The values are those ODBC gives SQL_CLOSE, SQL_DROP, SQL_UNBIND and SQL_RESET_PARAMS, since
// FreeStmt compares the application's argument with them directly.
enum FreeStmtOption { kClose = 0, kDrop = 1, kUnbind = 2, kResetParams = 3 };

}  // namespace

// The record is not usable yet: InitHeader must fill the header, because FreeRecord takes the pool
// from it. Null means either that there is no control pool or that it has no room.
void* NewRecord(size_t size) {
  PoolHeader* pool = ZukControlPool();
  if (pool == nullptr) return nullptr;
  StatusBlock st;
  void* block = ASPoolAlloc(&st, pool, size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

// The header's address is passed as the block's own, so a record must begin with its header.
// Diagnostics and registry entries are the caller's to clear first.
void FreeRecord(HandleHeader* h) {
  StatusBlock st;
  ASPoolFree(&st, h->pool, h);
}

void InitHeader(HandleHeader* h, int type, int state, HandleHeader* parent) {
  std::memcpy(h->eyeCatcher, kEyeCatcher, sizeof kEyeCatcher);
  h->type = static_cast<uint8_t>(type);
  SetApiId(h, kApiAllocHandle);
  h->state = static_cast<int8_t>(state);
  h->parent = parent;
  h->pool = ZukControlPool();
  h->returnCode = 0;
}

// Changes the eye catcher alone. The registry keeps its own dead flag, which ReleaseHandle sets
// separately for a record that stays allocated.
void MarkDead(HandleHeader* h) { std::memcpy(h->eyeCatcher, kDeadMark, sizeof kDeadMark); }

namespace {

// The counters and pool figures are written by the calls of every connection of the
// environment, which do not hold the environment: each word is changed atomically.
void RaiseMaximum(uint64_t& maximum, uint64_t value) {
  std::atomic_ref<uint64_t> m(maximum);
  uint64_t seen = m.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the test runs again on the newer maximum. With a maximum of
  // 5 and a value of 7, if another thread stores 8 first, seen becomes 8 and the loop ends without
  // lowering it.
  while (value > seen && !m.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

uint64_t Statistic(const uint64_t& word) {
  return std::atomic_ref<const uint64_t>(word).load(std::memory_order_relaxed);
}

void CountHandle(HandleHeader* h, int delta) {
  EnvironmentRecord* env = RootEnvironment(h);
  if (env == nullptr) return;
  // Slot 0 counts handles of all types together, the other slot those of this type.
  for (int slot : {0, static_cast<int>(h->type)}) {
    std::atomic_ref<uint64_t> n(env->handleCount[slot]);
    if (delta > 0) {
      // fetch_add returns the count before the addition: from 4 it returns 4, and the maximum is
      // raised to at least 5.
      RaiseMaximum(env->handleMax[slot], n.fetch_add(1, std::memory_order_relaxed) + 1);
    } else {
      uint64_t seen = n.load(std::memory_order_relaxed);
      // Stops at zero, because an unsigned count lowered once more would wrap to its largest
      // value.
      while (seen > 0 && !n.compare_exchange_weak(seen, seen - 1, std::memory_order_relaxed)) {
      }
    }
  }
}

void RefreshPoolStatistics(EnvironmentRecord* env) {
  PoolHeader* pool = ZukControlPool();
  if (env == nullptr || pool == nullptr || CTABLE == nullptr) return;
  uint64_t size = CTABLE->slot[CVT_SLOT_SIZE];
  uint64_t avail = PoolTotalMemAvail(pool);
  // Size and available memory are read separately, so the difference is held at 0 instead of
  // wrapping: 1000 and 400 give 600, 400 and 1000 give 0.
  const uint64_t inUse = size > avail ? size - avail : 0;
  std::atomic_ref<uint64_t>(env->poolInUse).store(inUse, std::memory_order_relaxed);
  RaiseMaximum(env->poolInUseMax, inUse);
}

int AllocHandle(int type, void* input, void** output) {
  TraceF(3, kMember, __LINE__, "CLI Alloc Handle Entry: (%x) (%x) (%p)", static_cast<unsigned>(type),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(input)), static_cast<void*>(output));
  if (output == nullptr) {
    TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Invalid Parm 3 (%ld)", 0L);
    return kError;
  }
  // Comes before the control table check, because the table is only made while the first
  // environment is being set up.
  if (type == kEnvironment) return AllocEnvironment(input, output);
  if (CTABLE == nullptr) {
    TraceF(8, kMember, __LINE__, "CLI Alloc Handle Error: Invalid Parm 1 (%x) (%x)",
           static_cast<unsigned>(type), static_cast<unsigned>(reinterpret_cast<uintptr_t>(input)));
    return kInvalidHandle;
  }
  if (type < kConnection || type > kDescriptor) return kInvalidHandle;
  // Statements and descriptors both hang from a connection, and only a connection hangs from an
  // environment.
  int parentType = type == kConnection ? kEnvironment : kConnection;
  if (CheckHandle(input, parentType, true, kApiAllocHandle) != 0) {
    TraceF(8, kMember, __LINE__, "%s",
           type == kConnection  ? "CLI Alloc Handle Error: ValidHandle 1"
           : type == kStatement ? "CLI Alloc Handle Error: Handle 2"
                                : "CLI Alloc Handle Error: Handle 3 ");
    return kInvalidHandle;
  }
  SetApiId(Header(input), kApiAllocHandle);
  if (type == kConnection) return AllocConnection(static_cast<EnvironmentRecord*>(input), output);
  auto* c = static_cast<ConnectionRecord*>(input);
  return type == kStatement ? AllocStatement(c, output) : AllocDescriptor(c, output);
}

int FreeHandle(int type, void* handle) {
  if (type < kEnvironment || type > kDescriptor) return kInvalidHandle;
  if (CheckHandle(handle, type, true, kApiFreeHandle) != 0) return kInvalidHandle;
  HandleHeader* h = Header(handle);
  SetApiId(h, kApiFreeHandle);
  // Taken before the release, so the figures still include the record about to go.
  RefreshPoolStatistics(RootEnvironment(h));
  switch (type) {
    case kEnvironment: return FreeEnvironment(static_cast<EnvironmentRecord*>(handle));
    case kConnection: return FreeConnection(static_cast<ConnectionRecord*>(handle));
    case kStatement: return FreeStatement(static_cast<StatementRecord*>(handle));
    default: return FreeDescriptor(static_cast<DescriptorRecord*>(handle));
  }
}

int FreeStmt(void* statement, int option) {
  if (CheckHandle(statement, kStatement, true, kApiFreeStmt) != 0) return kInvalidHandle;
  auto* s = static_cast<StatementRecord*>(statement);
  SetApiId(&s->h, kApiFreeStmt);
  // States 6 to 8 are the ones ReleaseHandle takes for an open cursor; from 9 on every option is
  // refused, even a drop.
  if (s->h.state >= 9) {
    PostDiag(&s->h, SqlState::kHY010, kError, kNativeSequence);
    return ApiExit(&s->h);
  }
  switch (option) {
    case kClose:
      // No cursor is open up to state 5, so closing succeeds with nothing done. This path skips
      // ApiExit and must therefore unlock the handle itself.
      if (s->h.state <= 5) {
        UnlockHandle(&s->h);
        return kSuccess;
      }
      return CloseCursorForFreeStmt(s);
    case kDrop:
      // FreeHandle checks and takes the handle again under its own API id, so the hold taken above
      // is given up first.
      UnlockHandle(&s->h);
      return FreeHandle(kStatement, s);
    case kUnbind:
    case kResetParams:
      return ResetDescriptorsForFreeStmt(s, option == kUnbind);
    default:
      PostDiag(&s->h, SqlState::kHY092, kError, kNativeBadOption);
      return ApiExit(&s->h);
  }
}

void ReleaseHandle(HandleHeader* h) {
  ConnectionRecord* c = ConnectionOf(h);
  if (h->type == kStatement) {
    auto* s = reinterpret_cast<StatementRecord*>(h);
    if (c != nullptr && ConnectionStateOf(c) > 2) {
      bool cursorOpen = (s->h.state >= 6 && s->h.state <= 8) || (c->serverOptionFlags & 0x2000) != 0;
      // With bit 0x1 clear a close is sent even without an open cursor; with it set, only for one
      // counted as open. Flags 0x1 in state 5 send nothing, flags 0x2001 do. An endOfData of 1
      // suppresses the close in both cases.
      bool close = ((c->serverOptionFlags & 0x1) == 0 || cursorOpen) && s->endOfData != 1;
      // After the link broke the server has no cursor left to close.
      StatusBlock st;
      if (close && !LinkBroken(c)) SendHandlerRequest(&st, h, kHrClose);
    }
    ReleaseStatementResults(s);
    StatusBlock st;
    if (s->name != nullptr) ASPoolFree(&st, h->pool, s->name);
    if (s->cursorName != nullptr) ASPoolFree(&st, h->pool, s->cursorName);
    // The record may stay parked after this, so it must not keep pointers to freed blocks.
    s->name = s->cursorName = nullptr;
    for (DescriptorRecord& d : s->implicit) {
      ReleaseDescriptorFields(&d);
      // The implicit descriptors have registry entries of their own but no FreeRecord here, so
      // their addresses must be forgotten before the statement's memory goes.
      registry::Remove(&d);
    }
    s->rowNumber = 0;
    s->rowsLeft = 0;
    s->rowCount = -1;
    s->h.state = 5;
  } else {
    ReleaseDescriptorFields(reinterpret_cast<DescriptorRecord*>(h));
  }
  MarkDead(h);
  if (c == nullptr || c->cancelFlag == 0) DropPendingLocks(h);
  CloseOwnSession(h);
  // A connection parks one record at most, so the previous one is discarded first. The new one
  // keeps its diagnostics and stays in the registry as dead. Without a connection there is nowhere
  // to park it, and it is freed at once.
  if (h->returnCode == kError && c != nullptr) {
    DiscardParked(c);
    registry::MarkDead(h);
    c->parkedChild = h;
    return;
  }
  // Must precede FreeRecord. Removal waits for registry readers to finish, and once the block is
  // back in the pool a new handle could get the same address, whose entry a late removal would
  // erase.
  registry::Remove(h);
  ClearDiags(h);
  FreeRecord(h);
}

void DiscardParked(ConnectionRecord* c) {
  HandleHeader* h = c->parkedChild;
  if (h == nullptr) return;
  // Cleared before the record is freed, so the connection never points at returned memory and a
  // second call does nothing.
  c->parkedChild = nullptr;
  registry::Remove(h);
  ClearDiags(h);
  FreeRecord(h);
}

}  // namespace zuk::odbc
