// The operator's reports: the tasks (with the helper threads of their dispatchers), the
// connected users and their queries. Each holds the task anchor's lock and then the connection
// anchor's for the whole report, estimates its size at a fixed size per line first, and
// writes no line longer than that size.
#include <cctype>
#include <string>

#include "server/dispatch/operator_internal.h"
#include "zuk_dispatch.h"
#include "zuk_operator.h"

namespace zuk::op {

namespace {

// The texts stand in the order of the state numbers 0 to 11, so their order must not change. 100
// and 101 lie outside the table and are tested apart.
const char* taskStateText(uint64_t state) {
  static const char* const texts[] = {"READY",        "RECEIVING",   "RESPONDING", "DYN EXEC",
                                      "CLOSE CURSOR", "DESCRIBE",    "EXECUTE",    "EXEC IMMED",
                                      "FETCH",        "OPEN CURSOR", "PREPARE",    "SLCT INTO"};
  if (state < sizeof texts / sizeof texts[0]) return texts[state];
  if (state == 100) return "QUIESCE";
  if (state == 101) return "STOP";
  return "UNKNOWN";
}

// Several flags can be set at once, and the order of the tests decides which one shows: a
// statement that is not open but is both executed and closed reads EXECUTED. Each text is padded
// to ten characters to keep the memory column behind it aligned.
const char* statementStateText(uint16_t flags) {
  if ((flags & ZUK_STMT_OPEN) == 0) {
    if (flags & ZUK_STMT_EXECUTED) return "EXECUTED  ";
    if (flags & ZUK_STMT_CLOSED) return "CLOSED    ";
    if (flags & ZUK_STMT_PREPARED) return "PREPARED  ";
    return "INITIAL   ";
  }
  if (flags & ZUK_STMT_WAITING) return "WAITING   ";
  if (flags & ZUK_STMT_SUSPENDED) return "SUSPENDED ";
  if (flags & ZUK_STMT_FETCHED) return "FETCHED   ";
  return "OPENED    ";
}

// The size rule: false (with the needed size) when the lines would not fit.
bool fits(uint64_t lines, uint64_t lineSize, uint64_t size, uint64_t* needed) {
  // One line more than estimated must fit, which leaves space for headings. Three lines of 100
  // bytes need 400: with 399 the test is 300 <= 299 and fails, and needed becomes 400. Testing
  // size >= lineSize first stops the unsigned subtraction from wrapping.
  if (size >= lineSize && lines * lineSize <= size - lineSize) return true;
  if (needed != nullptr) *needed = (lines + 1) * lineSize;
  return false;
}

DISP* dispatcherOf(const TSK* t) {
  return static_cast<DISP*>(__atomic_load_n(&t->dispatcher, __ATOMIC_ACQUIRE));
}

// The helper lock is released before the count is used, so helpers may come or go before
// helperLines walks the queue. The count serves as an estimate, and helperLines checks the
// remaining space itself.
uint64_t helperCount(DISP* d) {
  if (d == nullptr) return 0;
  lockWord(&d->helpers.lock);
  const uint64_t n = d->helpers.count;
  unlockWord(&d->helpers.lock);
  return n;
}

// The user of the first connection that the task serves.
const char* userOf(ConnectionAnchor* anchor, const TSK* t) {
  // The result may point into a connection record, so the caller must hold the connection anchor's
  // lock until the name has been written. No anchor or no matching connection gives an empty
  // string.
  const char* user = "";
  if (anchor == nullptr) return user;
  forEach(anchor->connections, [&](AAQueueElement* e) {
    const ConnectionRecord* c = ZukConnectionOfLinks(e);
    if (ZukConnectionTask(c) != t) return true;
    user = c->userName;
    return false;
  });
  return user;
}

// Compares addresses without reading through wanted. A task pointer kept in a connection is thus
// used only if that task is still in the queue; the result holds while the task anchor's lock is
// held.
TSK* findTask(TSA* tasks, const TSK* wanted) {
  TSK* found = nullptr;
  if (tasks == nullptr || wanted == nullptr) return nullptr;
  forEach(tasks->queue, [&](AAQueueElement* e) {
    if (reinterpret_cast<TSK*>(e) != wanted) return true;
    found = reinterpret_cast<TSK*>(e);
    return false;
  });
  return found;
}

// The user name upper-cased on a copy, and whether it passes the filter.
bool userPasses(const ConnectionRecord* c, const char* filter) {
  // The filter itself is not converted, so it must arrive in upper case. The whole name has to
  // match, unlike the prefix filter of the task report.
  if (filter == nullptr || filter[0] == '\0') return true;
  char upper[ZUK_CONNECTION_USER];
  const size_t n = strnlen(c->userName, sizeof upper - 1);
  for (size_t i = 0; i < n; ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c->userName[i])));
  upper[n] = '\0';
  return std::strcmp(upper, filter) == 0;
}

const char* orUnknown(const char* text) {
  return text[0] != '\0' ? text : "unknown";
}

// The caller must pass a dispatcher that is not null. The helper lock is taken inside the report's
// locks, which adds a third level to the locking order.
void helperLines(Writer& w, const TSK* t, DISP* d) {
  lockWord(&d->helpers.lock);
  forEach(d->helpers, [&](AAQueueElement* e) {
    // Ends the walk as soon as a full line and its NUL no longer fit.
    if (w.remaining() < ZUK_OP_TASK_LINE + 1) return false;
    const D_HT* h = reinterpret_cast<const D_HT*>(e);
    const bool tcb = d->helperMode == ZUK_DISP_TCB_MODE;
    const char* state;
    // The idle test depends on the mode: in TCB mode a helper is READY while its work semaphore is
    // not posted, otherwise while its idle clock is not zero. The stop flag is looked at only for
    // a helper that is not idle, so an idle one shows READY even with the flag set.
    if ((!tcb && __atomic_load_n(&h->idleClock, __ATOMIC_ACQUIRE) != 0) ||
        (tcb && isPosted(h->workSemaphore) != 1))
      state = "READY";
    else
      state = __atomic_load_n(&h->stopFlag, __ATOMIC_ACQUIRE) == 1 ? "STOP" : "EXECUTE";
    // Uses the column widths of the task line with an empty user, so helpers line up under their
    // task. A helper without a task copy shows thread 0.
    w.line(ZUK_OP_TASK_LINE, "%-32.32s %-10d %-8.8s %-12.12s %s\n", t->serviceName,
           low32(h->taskCopy != nullptr ? h->taskCopy->threadId : 0), tcb ? "WUQTCB" : "WUQSRB",
           state, "");
    return true;
  });
  unlockWord(&d->helpers.lock);
}

// The frame of the user and query reports: the anchor's checks, both locks for the whole
// report and the size rule over the connection count; body writes the lines.
template <typename Body>
uint16_t connectionReport(StatusBlock* status, TSA** tasksRef, ConnectionAnchor** connRef,
                          char* buffer, uint64_t size, uint64_t* needed, uint64_t lineSize,
                          Body body) {
  // The result is 0 when there is no anchor or the buffer is too small, and 1 with an empty buffer
  // when the anchor is not registered.
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  Writer w(buffer, size);
  if (connRef == nullptr || *connRef == nullptr) return 0;
  ConnectionAnchor* anchor = *connRef;
  if (__atomic_load_n(&anchor->registered, __ATOMIC_ACQUIRE) == 0) return 1;
  TSA* tasks = tasksRef != nullptr ? *tasksRef : nullptr;
  ReportLocks locks(tasks, anchor);
  // The count is read under the lock, so it agrees with the walk in body. The size rule runs
  // before the null test, so a call with no buffer and size 0 still gets the needed size.
  if (!fits(anchor->connections.count, lineSize, size, needed) || buffer == nullptr) return 0;
  body(w, tasks, anchor);
  return 1;
}

bool unfiltered(const char* filter) {
  return filter == nullptr || filter[0] == '\0';
}

}  // namespace

}  // namespace zuk::op

using namespace zuk::op;

extern "C" {

// Does its own framing instead of using connectionReport, because its size depends on tasks and
// helpers rather than on connections.
ZUK_API uint16_t OpTasksDisplay(StatusBlock* status, void*, TSA** tasksRef,
                                ConnectionAnchor** connRef, const char* filter, void*, char* buffer,
                                uint64_t size, uint64_t* needed) {
  ZukStatusSet(status, 0, ZUK_FLAGS_CLEARED, 0, 0, 0);
  if (tasksRef == nullptr || *tasksRef == nullptr) return 0;
  TSA* tasks = *tasksRef;
  if (__atomic_load_n(&tasks->users, __ATOMIC_ACQUIRE) == 0) return 1;
  ConnectionAnchor* anchor = connRef != nullptr ? *connRef : nullptr;
  ReportLocks locks(tasks, anchor);
  uint64_t lines = 0;
  forEach(tasks->queue, [&](AAQueueElement* e) {
    // A task counts once plus once for each helper: two tasks, one with three helpers, give 5. The
    // filter plays no part, so even a report on one service needs space for all of them.
    lines += 1 + helperCount(dispatcherOf(reinterpret_cast<TSK*>(e)));
    return true;
  });
  if (!fits(lines, ZUK_OP_TASK_LINE, size, needed) || buffer == nullptr) return 0;
  Writer w(buffer, size);
  w.line(0, "\n%-33.33s", "SERVICE");
  w.line(0, "TASKID     TASKNAME STATUS       USER\n");
  const bool filtered = filter != nullptr && filter[0] != '\0';
  const size_t filterLength = filtered ? strnlen(filter, 64) : 0;
  bool shown = false;
  forEach(tasks->queue, [&](AAQueueElement* e) {
    TSK* t = reinterpret_cast<TSK*>(e);
    if (__atomic_load_n(&t->usage, __ATOMIC_ACQUIRE) == 0) return false;
    if (filtered && std::strncmp(t->serviceName, filter, filterLength) != 0) return true;
    // Set before the space check, so a service whose line did not fit is not reported as missing.
    shown = true;
    if (w.remaining() < ZUK_OP_TASK_LINE + 1) {
      // Four characters and the NUL need five bytes.
      if (w.remaining() >= 5) w.line(0, "...\n");
      return true;
    }
    const uint64_t state = ZukTaskState(t);
    // The user is looked up only for a state other than 0; a READY task shows none.
    w.line(ZUK_OP_TASK_LINE, "%-32.32s %-10d %-8.8s %-12.12s %.32s\n", t->serviceName,
           low32(__atomic_load_n(&t->threadId, __ATOMIC_ACQUIRE)), t->taskName,
           taskStateText(state), state != 0 ? userOf(anchor, t) : "");
    if (DISP* d = dispatcherOf(t)) helperLines(w, t, d);
    return true;
  });
  if (filtered && !shown) w.line(0, "\nService %.32s not found\n", filter);
  // The total is the line estimate, so helpers are included. The text takes at most 37 characters
  // and a NUL, which 41 bytes hold.
  if (!filtered && w.remaining() >= 41)
    w.line(0, "\nTotal Number of TASKS = %d\n", static_cast<int32_t>(lines));
  return 1;
}

ZUK_API uint16_t OpUsersDisplay(StatusBlock* status, void*, TSA** tasksRef,
                                ConnectionAnchor** connRef, const char* filter, void*, char* buffer,
                                uint64_t size, uint64_t* needed) {
  return connectionReport(
      status, tasksRef, connRef, buffer, size, needed, ZUK_OP_USER_LINE,
      [&](Writer& w, TSA* tasks, ConnectionAnchor* anchor) {
        const uint64_t count = anchor->connections.count;
        w.line(
            0,
            "\nUSER     TASKID     SERVICE                                                        "
            "      SESSIONID  HOSTNAME    PROCESSID  THREADID   STMTS MEMORY \n");
        forEach(anchor->connections, [&](AAQueueElement* e) {
          const ConnectionRecord* c = ZukConnectionOfLinks(e);
          if (!userPasses(c, filter)) return true;
          // The task may be gone or the task anchor absent; the line is then written without task
          // data.
          const TSK* t = findTask(tasks, ZukConnectionTask(c));
          if (w.remaining() <= ZUK_OP_USER_LINE) {
            if (w.remaining() >= 5) w.line(0, "...\n");
            return true;
          }
          // The session number is the low 32 bits of the record's address, or -1 while the
          // record's session id is not marked valid.
          const int32_t session =
              c->sessionIdValid == 1 ? low32(reinterpret_cast<uintptr_t>(c)) : -1;
          // Whole kilobytes, rounded down: 1535 bytes show as 1K.
          const int32_t current = low32(c->memory.currentBytes / 1024);
          const int32_t maximum = low32(c->memory.maximumBytes / 1024);
          if (t != nullptr) {
            w.line(ZUK_OP_USER_LINE,
                   "%-8.8s %-8d   %-62.62s       %-10d %-10.10s  %-10d %-10d %02d/%02d %dK/%dK\n",
                   orUnknown(c->userName), low32(t->threadId), t->serviceName, session,
                   orUnknown(c->clientHost), low32(c->clientProcessId), low32(c->clientThreadId),
                   c->currentStatements, c->maximumStatements, current, maximum);
          } else {
            // Empty strings of the same width stand in for the task number and service name,
            // keeping the columns behind them in place.
            w.line(ZUK_OP_USER_LINE,
                   "%-8.8s %-8.8s   %-62.62s       %-10d %-10.10s %-10d %-10d %02d/%02d %dK/%dK\n",
                   orUnknown(c->userName), "", "", session, orUnknown(c->clientHost),
                   low32(c->clientProcessId), low32(c->clientThreadId), c->currentStatements,
                   c->maximumStatements, current, maximum);
          }
          return true;
        });
        // Left out under a filter, since count covers all connections and not just those listed.
        if (unfiltered(filter) && w.remaining() >= 41)
          w.line(0, "\nTotal Number of USERS (current/maximum) = %d/%d\n", low32(count),
                 low32(anchor->maximumConnections));
      });
}

// The size rule counts connections, but a connection can have many statements or none. Passing it
// therefore does not ensure that all lines fit, and the space is checked again for each statement.
ZUK_API uint16_t OpQueriesDisplay(StatusBlock* status, void*, TSA** tasksRef,
                                  ConnectionAnchor** connRef, const char* filter, void*,
                                  char* buffer, uint64_t size, uint64_t* needed) {
  return connectionReport(
      status, tasksRef, connRef, buffer, size, needed, ZUK_OP_QUERY_LINE,
      [&](Writer& w, TSA* tasks, ConnectionAnchor* anchor) {
        w.line(0, "\nQUERY      USER       SESSIONID  SERVICE  TASKID   TYPE STATE       MEMORY\n");
        int32_t written = 0;
        bool full = false;
        forEach(anchor->connections, [&](AAQueueElement* e) {
          const ConnectionRecord* c = ZukConnectionOfLinks(e);
          if (!userPasses(c, filter)) return true;
          const TSK* t = findTask(tasks, ZukConnectionTask(c));
          if (w.remaining() < 51) {
            if (w.remaining() >= 5) w.line(0, "...\n");
            return true;
          }
          // Formed from the record's address as in the user report, so the rows of both reports
          // can be matched by it.
          const int32_t session = low32(reinterpret_cast<uintptr_t>(c));
          uint64_t guard = 0;
          // The guard ends the walk after 65536 statements of one connection, even if the chain
          // does not end.
          for (const StatementRecord* s = c->statements; s != nullptr && guard < 65536;
               s = s->next, ++guard) {
            if (w.remaining() < 150) {
              w.line(0, "Buffer full, report truncated...\n");
              full = true;
              // Returning false ends the walk over the connections as well, and full then
              // suppresses the total, which would be incomplete.
              return false;
            }
            uint64_t cur = 0, max = 0;
            // Without memory counting both figures stay 0; otherwise each is the sum of the
            // statement's two pools.
            if (s->countMemory != 0) {
              cur = s->pools[0].currentBytes + s->pools[1].currentBytes;
              max = s->pools[0].maximumBytes + s->pools[1].maximumBytes;
            }
            char name[16];
            if (s->name != nullptr) {
              // The name is used with its stored length, cut to nine characters, and gets its NUL
              // here.
              const size_t n = s->name->length < 9 ? s->name->length : 9;
              std::memcpy(name, s->name->text, n);
              name[n] = '\0';
            } else {
              // A statement without a name is identified by its address: 'x' and eight hex digits
              // make nine characters, the width of the name column.
              std::snprintf(name, sizeof name, "x%08x",
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s)));
            }
            char type[5] = "unk ";
            // Copies exactly four characters; the fifth byte keeps the NUL from the initial text.
            if (s->type != nullptr) std::memcpy(type, s->type->text, 4);
            w.line(ZUK_OP_QUERY_LINE,
                   s->name != nullptr ? "%-9.9s  %-8.8s   %-10d %-8.8s %-8d %4.4s %s  %dK/%dK\n"
                                      : "%s  %-8.8s   %-10d %-8.8s %-8d %4.4s %s  %dK/%dK\n",
                   name, orUnknown(c->userName), session, t != nullptr ? t->serviceName : "",
                   t != nullptr ? low32(t->threadId) : 0, type, statementStateText(s->stateFlags),
                   low32(cur / 1024), low32(max / 1024));
            ++written;
          }
          return true;
        });
        if (!full && unfiltered(filter) && w.remaining() >= 41)
          w.line(0, "\nTotal Number of QUERIES = %d\n", written);
      });
}

}  // extern "C"
