// The log task's receive loop: new connections take a client slot, class-64 messages carry
// one record each (checked against the bytes received before it is filed), class-32 messages
// and closed sessions free their slot. The loop ends on a stop request seen with the wake-up
// semaphore, also while records keep arriving, and on a wait that fails for good.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logger/logger_internal.h"
#include "zuk_msgapi.h"
#include "zuk_transport.h"

namespace zuklog {
namespace {

constexpr uint64_t kLoopLimit = 500;
constexpr uint64_t kResetBelow = 99;
constexpr uint32_t kMonitorWord = 1;
constexpr uint32_t kMessageApi = 0x66;  // the component of the message receive's reasons
constexpr uint64_t kRawText = 9;  // kinds of a stream service's raw text
constexpr uint64_t kRawTextEnd = 10;  // the request word of a log monitor's open and close
constexpr uint64_t kLargestDrained = 256ull << 20;
constexpr std::chrono::milliseconds kDrainTime{700};

bool FindClientSlot(TSK* self, uint64_t service, uint64_t session, uint64_t* index) {
  for (uint64_t i = 0; i < self->sessionCount; ++i) {
    if (self->sessions[i].service == service && self->sessions[i].session == session) {
      *index = i;
      return true;
    }
  }
  return false;
}

// The slot table is watched by others (operator displays, tests): its service words are
// stored atomically.
void FreeSlot(TSK* self, uint64_t i) {
  self->sessions[i].session = 0;
  __atomic_store_n(&self->sessions[i].service, 0, __ATOMIC_RELEASE);
}

// State 0 for a task that works, never over a stop or quiesce request written meanwhile.
void ResetState(TSK* self) {
  uint64_t state = ZukTaskState(self);
  if (auto seam = Seam(g_seams.stateReset)) seam(self);
  while (state < kResetBelow &&
         !__atomic_compare_exchange_n(&self->state, &state, 0, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
}

// A class-64 message: its record (part 2, the header and the data it names) must lie in the
// bytes received.
void TakeRecord(Task& t, MSG1* m) {
  if (m->ulPart2Length < ZUK_LOGM_HEADER) return;
  uint8_t* record = reinterpret_cast<uint8_t*>(m) + m->ulPart2Offset;
  uint32_t dataLength = 0;
  std::memcpy(&dataLength, record + offsetof(LOGM, dataLength), sizeof dataLength);
  if (dataLength > m->ulPart2Length - ZUK_LOGM_HEADER) return;
  FileRecord(t, record, dataLength);
}

void TakeMessage(Task& t, uint64_t session, uint64_t received) {
  TSK* self = t.tsk;
  StatusBlock st;
  MSG1* m = t.receive;  // its header decoded by the receive
  if (received < ZUK_MSG1_SIZE || !VMCheckHeader(&st, m, received)) return;
  uint64_t slot = 0;
  switch (m->ulMessageClass) {
    case MC_DATA:
      TakeRecord(t, m);
      break;
    case MC_OPEN:  // a log monitor's open; an ordinary one needs nothing
      if (m->ulRequest == kMonitorWord && FindClientSlot(self, self->listenService, session, &slot)) {
        MonitorConnected(t, self->listenService, session, m);
      }
      break;
    case MC_CLOSE:
      if (FindClientSlot(self, self->listenService, session, &slot)) {
        if (IsMonitor(t, self->listenService, session)) {
          MonitorGone(t, true);
        } else if (m->ulRequest == kMonitorWord) {
          // A monitor that another one has replaced: its state went then.
          Console("ZUK00108I LOG MONITOR V11.3 02172015: DISCONNECTED\n");
        }
        FreeSlot(self, slot);
      }
      VCClose(&st, &self->listenService, &session);
      break;
    default:  // other classes are ignored
      break;
  }
}

// A message larger than the receive buffer stays queued at the transport: take it off with a
// buffer of its size and drop it, so that later waits do not fail on it.
void DropOversized(Task& t, uint64_t session, uint64_t needed) {
  TSK* self = t.tsk;
  PrintErr("%s:Message buffer too small, RetBufferLenth=%llu, BufferLength=%llu!\n", "logger",
           static_cast<unsigned long long>(needed), static_cast<unsigned long long>(t.receiveSize));
  StatusBlock st;
  void* room = needed <= kLargestDrained ? std::malloc(needed) : nullptr;
  if (room == nullptr) {
    // It cannot be taken off: the sender's session goes, its lines go to its standard error.
    uint64_t slot = 0;
    if (FindClientSlot(self, self->listenService, session, &slot)) FreeSlot(self, slot);
    VCClose(&st, &self->listenService, &session);
    return;
  }
  uint64_t length = needed, got = 0, kind = 0;
  const uint32_t noWait = 0;
  VCGet(&st, &self->listenService, &session, &length, room, &got, &kind, &noWait, 0);
  std::free(room);
}

// A failed wait; true when the loop ends.
bool WaitFailed(Task& t, const StatusBlock& st, uint64_t session, uint64_t length,
                uint64_t received, uint64_t kind) {
  TSK* self = t.tsk;
  const uint64_t state = ZukTaskState(self);
  if (kind == ZUK_EV_DATA && received <= length && (st.SpcRC >> 16) == kMessageApi) {
    t.loopCounter = 0;  // a malformed message, refused by the receive: dropped
    return false;
  }
  if (kind == ZUK_EV_DATA && received > length) {
    t.loopCounter = 0;
    DropOversized(t, session, received);
    return false;
  }
  if (state >= TSK_STATE_QUIESCE) return true;
  t.loopCounter = 0;
  if (state < kResetBelow) {
    PrintErr("%s:RC=%d, SpcRC=%8.8X, Node=%lld, Task=%lld, state=0x%8.8X ulBufferLength=%llu, "
             "ulRetBufferLength=%llu.\n",
             "logger", st.usGenRC, st.SpcRC, static_cast<long long>(self->gtid.node),
             static_cast<long long>(self->gtid.task), static_cast<uint32_t>(state),
             static_cast<unsigned long long>(length), static_cast<unsigned long long>(received));
    if (state != 0) t.done = 199;
  }
  if (kind == ZUK_EV_128 || kind == ZUK_EV_CLOSED) {
    t.done = 299;
  } else if (kind != ZUK_EV_NOTHING) {
    PrintErr("%s:RC=%d, SpcRC=%8.8X, Node=%lld, Task=%lld, status=0x%8.8X.\n", "logger",
             st.usGenRC, st.SpcRC, static_cast<long long>(self->gtid.node),
             static_cast<long long>(self->gtid.task), static_cast<uint32_t>(kind));
  }
  if (t.done > 0) {
    PrintErr("%s:Exited (!VCGetAny()), done=%d.\n", "logger", t.done);
    return true;
  }
  return false;
}

}  // namespace

void ForgetClient(Task& t, uint64_t service, uint64_t session) {
  uint64_t slot = 0;
  if (FindClientSlot(t.tsk, service, session, &slot)) FreeSlot(t.tsk, slot);
}

void ReceiveLoop(Task& t) {
  TSK* self = t.tsk;
  const uint64_t wakeWord = reinterpret_cast<uint64_t>(&self->wakeupSem);
  // Once a stop is asked, what is queued is still taken, for a bounded time: a steady flow of
  // records never holds the task beyond the starter's wait.
  bool stopping = false;
  std::chrono::steady_clock::time_point stopBy;
  for (;;) {
    if (isPosted(self->wakeupSem)) ++t.loopCounter;
    // The transport also resets the wake-up semaphore when it has handed out the last
    // message: a stop is seen by its state, which the stopper writes before it posts.
    if (!stopping && ZukTaskState(self) >= TSK_STATE_QUIESCE) {
      stopping = true;
      stopBy = std::chrono::steady_clock::now() + kDrainTime;
    }
    if (stopping && std::chrono::steady_clock::now() >= stopBy) break;
    ResetState(self);
    uint64_t session = 0, length = t.receiveSize, received = 0, kind = 0;
    // With file bytes pending, only look: they go to the file when nothing else waits.
    const uint32_t noWait = 0;
    const bool pending = t.file.pendingBytes != 0 || stopping;
    StatusBlock st;
    // Whole messages on every transport: a stream transport's are put together first (a
    // longer one gets a larger buffer).
    const int got = VMGetAny(&st, &self->listenService, &session, &length, &t.receive, &received,
                             &kind, pending ? &noWait : nullptr, wakeWord);
    t.receiveSize = length;
    if (!got) {
      if (WaitFailed(t, st, session, t.receiveSize, received, kind)) break;
      continue;
    }
    if (kind == kRawText || kind == kRawTextEnd) continue;  // not a message: nothing to file
    uint64_t slot = 0;
    switch (kind) {
      case ZUK_EV_CONNECT:
        t.loopCounter = 0;
        if (FindClientSlot(self, 0, 0, &slot)) {
          __atomic_store_n(&self->sessions[slot].service, self->listenService, __ATOMIC_RELEASE);
          if (!VCAccept(&st, &self->listenService, &session, &self->sessions[slot].session)) {
            Print("\nLogt Whoops");
            FreeSlot(self, slot);
          }
        }
        continue;
      case ZUK_EV_DATA:
        t.loopCounter = 0;
        TakeMessage(t, session, received);
        continue;
      case ZUK_EV_CLOSED:
        t.loopCounter = 0;
        if (FindClientSlot(self, self->listenService, session, &slot)) {
          if (IsMonitor(t, self->listenService, session)) MonitorGone(t, true);
          FreeSlot(self, slot);
        }
        VCClose(&st, &self->listenService, &session);
        continue;
      default:
        break;
    }
    if (stopping) break;
    if (pending) FlushLogFile(t.file);
    if (t.loopCounter > kLoopLimit) {
      Console("%sB0135W LOGGER SERVICE LOOP DETECTED -- SET SEMAPHORE: <%d>", "ZUK",
              static_cast<int>(self->wakeupSem));
      SemSet(&self->wakeupSem, nullptr);
      t.loopCounter = 0;
    }
    if (ZukTaskState(self) >= TSK_STATE_QUIESCE) break;
  }
  FlushLogFile(t.file);
}

}  // namespace zuklog
