// The connection handler ZUKCLIH: its start with the connection and its own end when the
// connection is freed, its unique address, the release of a failed allocation, a full session
// table, the lock protocol (grant, queue, retry, drop, requesters that gave up or closed their
// session), the waits of requests with their late answers, the pending request under
// streaming, codes without an answer, and an idle handler that keeps answering.
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/handler_support.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handles/handle_registry.h"
#include "odbc/handles/process_state.h"
#include "zuk_config.h"
#include "zuk_log.h"
#include "zuk_storage.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace zuk::odbc::test {
namespace {

constexpr uint64_t kNoCloseWithoutCursor = 0x1;

class Handler : public CoreFixture {
 protected:
  void TearDown() override {
    for (SQLHDBC dbc : extra_) {
      static_cast<ConnectionRecord*>(dbc)->h.state = 1;
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    usTraceLevel = 8;
    CoreFixture::TearDown();
  }
  ConnectionRecord* NewConnection() {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    if (dbc != nullptr) extra_.push_back(dbc);
    return static_cast<ConnectionRecord*>(dbc);
  }
  StatementRecord* NewStatement() {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    return static_cast<StatementRecord*>(s);
  }
  static bool Listening(const char* address) {
    StatusBlock st;
    uint64_t handle = 0;
    return LocSrvEntryByName(&st, &handle, address, nullptr, nullptr, nullptr, nullptr, nullptr,
                             0) != 0;
  }
  static uint64_t Avail() { return PoolTotalMemAvail(ZukControlPool()); }

  std::vector<SQLHDBC> extra_;
  Restored<HandlerTiming> timing_{Timing()};
};

TEST_F(Handler, StartsWithItsConnectionAndEndsByItselfWhenTheConnectionIsFreed) {
  usTraceLevel = 4;  // a handler that had to be left behind would say so
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) {
    ConnectionRecord* c = NewConnection();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->handlerTask, nullptr);
    std::string address = c->handlerAddress;
    EXPECT_TRUE(Listening(address.c_str()));
    StatusBlock st;
    GTID g = CallerGtid();
    EXPECT_EQ(countTsks(&st, &g, TaskAnchor(), address.c_str() + 4), 1u);
    extra_.pop_back();
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c), SQL_SUCCESS);
    EXPECT_EQ(c->handlerTask, nullptr);
    EXPECT_FALSE(Listening(address.c_str()));  // it deregistered before it signalled its end
    EXPECT_EQ(countTsks(&st, &g, TaskAnchor(), address.c_str() + 4), 0u);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("did not end within"), std::string::npos) << err;
}

TEST_F(Handler, EveryConnectionHasAnAddressOfItsOwn) {
  std::set<std::string> addresses{DbcRecord()->handlerAddress};
  for (int i = 0; i < 8; ++i) {
    ConnectionRecord* c = NewConnection();
    char whole[32];
    std::snprintf(whole, sizeof whole, "lcl/Dbc%016llx-",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c)));
    EXPECT_EQ(std::string(c->handlerAddress).rfind(whole, 0), 0u) << c->handlerAddress;
    EXPECT_TRUE(addresses.insert(c->handlerAddress).second);
  }
}

TEST_F(Handler, AConnectionWhoseHandlerCannotStartGivesEverythingBack) {
  // A service name that makes the handler's address too long: it cannot register and ends
  // before it signals its start.
  SIE& tmpl = EnvRecord()->connectionTaskTemplate;
  std::memset(tmpl.serviceName, 'X', sizeof tmpl.serviceName - 1);
  SQLHDBC dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_ERROR);  // the first settles the pool
  uint64_t before = Avail();
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_ERROR);
  EXPECT_EQ(dbc, nullptr);
  Diag d = DiagRec(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, 0x589Au);  // the refused start
  EXPECT_EQ(DiagCount(SQL_HANDLE_ENV, env_), 1);
  EXPECT_EQ(Avail(), before);
  EXPECT_EQ(EnvRecord()->connections, DbcRecord());
  std::snprintf(tmpl.serviceName, sizeof tmpl.serviceName, "%s", "Dbc");
  EXPECT_NE(NewConnection(), nullptr);
}

TEST_F(Handler, AFullSessionTableRefusesTheHandleWithADiagnostic) {
  // Two sessions: the handler's own and its connection's.
  EnvRecord()->connectionTaskTemplate.sessionCount = 2;
  ConnectionRecord* c = NewConnection();
  EnvRecord()->connectionTaskTemplate.sessionCount = 1024;
  ASSERT_NE(c, nullptr);
  c->h.state = 3;
  c->serverOptionFlags = kNoCloseWithoutCursor;
  SQLHSTMT s = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_ERROR);  // settles the pool
  uint64_t before = Avail();
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_ERROR);
  EXPECT_EQ(s, nullptr);
  Diag d = DiagRec(SQL_HANDLE_DBC, c);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, 0x56003Bu);
  EXPECT_EQ(Avail(), before);
  EXPECT_EQ(c->statements, nullptr);
  EXPECT_TRUE(DropPendingLocks(&c->h));  // the handler answers its connection all the same
}

TEST_F(Handler, AStatementOfABusyConnectionIsGrantedOnceBothAreFree) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  std::atomic_ref<uint64_t> connectionWord(DbcRecord()->h.lock);
  connectionWord.store(77);
  std::atomic<bool> returned{false};
  SQLRETURN rc = SQL_ERROR;
  std::thread caller([&] {
    rc = SQLFreeStmt(s, SQL_CLOSE);
    returned = true;
  });
  EXPECT_TRUE(Eventually([&] { return Load(DbcRecord()->lockRequestsQueued) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());  // queued: no answer while the connection is busy
  connectionWord.store(0);
  caller.join();
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return Load(DbcRecord()->lockRequestsQueued) == 0; }));
  EXPECT_EQ(std::atomic_ref<uint64_t>(s->h.lock).load(), 0u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, RequestsForABusyStatementAreGrantedOneAfterTheOther) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  std::atomic_ref<uint64_t> word(s->h.lock);
  word.store(77);
  std::vector<std::thread> callers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (SQLFreeStmt(s, SQL_CLOSE) == SQL_SUCCESS) ++succeeded;
    });
  }
  EXPECT_TRUE(Eventually([&] { return Load(DbcRecord()->lockRequestsQueued) == 1; }));
  word.store(0);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(succeeded.load(), 3);
  EXPECT_EQ(word.load(), 0u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, DroppingPendingLocksRefusesTheQueuedRequestsThenAnswersTheDropper) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  std::atomic_ref<uint64_t> word(s->h.lock);
  word.store(77);
  RawSession first(DbcRecord()), second(DbcRecord()), dropper(DbcRecord());
  ASSERT_TRUE(first.opened() && second.opened() && dropper.opened());
  uint64_t seq1 = NextSequence(), seq2 = NextSequence();
  int slot1 = ClaimSlot(DbcRecord(), seq1), slot2 = ClaimSlot(DbcRecord(), seq2);
  ASSERT_TRUE(first.Send({kHrLock, &s->h, seq1, 22, slot1}));
  ASSERT_TRUE(second.Send({kHrLock, &s->h, seq2, 22, slot2}));
  EXPECT_EQ(dropper.Ask({kHrDropPending, &s->h, NextSequence()}, 10000), kHrDropPending);
  EXPECT_EQ(first.Answer(seq1, 10000), kHrLockRefused);
  EXPECT_EQ(second.Answer(seq2, 10000), kHrLockRefused);
  EXPECT_EQ(Load(DbcRecord()->lockRequestsQueued), 0);
  word.store(0);
  Store(DbcRecord()->lockWait[slot1], 0);
  Store(DbcRecord()->lockWait[slot2], 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, ALockRequestThatRanOutOfTimeLeavesNoLockBehind) {
  Timing().lockWaitMs = 200;
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  std::atomic_ref<uint64_t> connectionWord(DbcRecord()->h.lock);
  connectionWord.store(77);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_INVALID_HANDLE);  // the lock failed
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("aaochndl-Locking Failure 3"), std::string::npos) << err;
  connectionWord.store(0);
  // The handler's retries come every 80 ms: none of them takes the lock for nobody.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(std::atomic_ref<uint64_t>(s->h.lock).load(), 0u);
  EXPECT_EQ(connectionWord.load(), 0u);
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// An environment that stays held beyond the lock wait: the call is refused as the spin's
// failure always was, and freeing a connection posts "HY013".
TEST_F(Handler, AnEnvironmentHeldBeyondTheLockWaitRefusesTheCall) {
  Timing().lockWaitMs = 200;
  std::atomic_ref<uint64_t> word(EnvRecord()->h.lock);
  word.store(77);
  SQLINTEGER version = 0;
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_NE(word.load(), 0u);  // still held for its owner
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_ERROR);
  word.store(0);
  Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "HY013");
  EXPECT_EQ(d.native, 0x56005Cu);
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(word.load(), 0u);
}

TEST_F(Handler, AGrantForARequesterThatGaveUpIsNotMade) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  RawSession session(DbcRecord());
  ASSERT_TRUE(session.opened());
  uint64_t sequence = NextSequence();
  int slot = ClaimSlot(DbcRecord(), sequence + 1000);  // the word no longer holds this request
  EXPECT_EQ(session.Ask({kHrLock, &s->h, sequence, 22, slot}, 300), -1);  // no answer
  EXPECT_EQ(session.Ask({kHrLock, &s->h, NextSequence(), 22, kNoWaitSlot}, 10000), kHrLockRefused);
  EXPECT_EQ(std::atomic_ref<uint64_t>(s->h.lock).load(), 0u);
  EXPECT_EQ(Load(DbcRecord()->lockWait[slot]), sequence + 1000);  // untouched
  Store(DbcRecord()->lockWait[slot], 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, TheQueuedRequestsOfAClosedSessionAreDropped) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  std::atomic_ref<uint64_t> word(s->h.lock);
  word.store(77);
  uint64_t sequence = NextSequence();
  int slot = ClaimSlot(DbcRecord(), sequence);  // as if its requester still waited
  {
    RawSession session(DbcRecord());
    ASSERT_TRUE(session.opened());
    ASSERT_TRUE(session.Send({kHrLock, &s->h, sequence, 22, slot}));
    EXPECT_TRUE(Eventually([&] { return Load(DbcRecord()->lockRequestsQueued) == 1; }));
  }
  EXPECT_TRUE(Eventually([&] { return Load(DbcRecord()->lockRequestsQueued) == 0; }));
  word.store(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(word.load(), 0u);  // nobody was granted the lock
  EXPECT_EQ(Load(DbcRecord()->lockWait[slot]), sequence);
  Store(DbcRecord()->lockWait[slot], 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, ARequestWaitsItsTimeOutAndItsHandleWaitsForTheLateAnswer) {
  Timing().requestExtraMs = 0;
  Timing().connectExtraMs = 0;
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  s->queryTimeoutMs = 50;
  DbcRecord()->connectionTimeoutMs = 30;
  DbcRecord()->loginTimeoutMs = 20;
  struct Case {
    HandleHeader* h;
    int code;
    const char* state;
  };
  for (const Case& c : {Case{&s->h, kHrExecute, "HYT00"}, Case{Dbc(), kHrCommit, "HYT01"},
                        Case{Dbc(), kHrConnect, "HYT01"}}) {
    SCOPED_TRACE(c.code);
    SQLSMALLINT type = c.h->type;
    ClearDiags(c.h);
    HeldWork work(c.code);
    StatusBlock st;
    EXPECT_FALSE(SendHandlerRequest(&st, c.h, c.code));
    Diag d = DiagRec(type, c.h);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, 0x56008F);
    EXPECT_NE(c.h->lateSequence, 0u);
    // While its answer is due, the handle takes no new request and is not released.
    ClearDiags(c.h);
    EXPECT_FALSE(SendHandlerRequest(&st, c.h, c.code));
    d = DiagRec(type, c.h);
    EXPECT_EQ(d.state, "HY010");
    EXPECT_EQ(d.native, 0x560057);
    if (type == SQL_HANDLE_STMT) {
      EXPECT_EQ(SQLFreeHandle(type, c.h), SQL_ERROR);
      EXPECT_EQ(DiagRec(type, c.h).native, 0x560057);
      EXPECT_TRUE(registry::Find(c.h, nullptr));
    }
    work.Release();
    EXPECT_TRUE(CollectLateAnswer(c.h, 10000));
    EXPECT_EQ(c.h->lateSequence, 0u);
    EXPECT_TRUE(SendHandlerRequest(&st, c.h, c.code));
    EXPECT_EQ(work.runs(), 2);
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, ALateAnswerThatArrivesIsDroppedByTheNextReceiveOnItsSession) {
  Timing().requestExtraMs = 0;
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  s->queryTimeoutMs = 50;
  HeldWork work(kHrExecute);
  StatusBlock st;
  EXPECT_FALSE(SendHandlerRequest(&st, &s->h, kHrExecute));
  work.Release();
  EXPECT_TRUE(Eventually([&] { return (Load(s->h.progress) & kProgressAnswered) != 0; }));
  // A drop of pending locks goes on the same session: the answer before its own is dropped.
  EXPECT_TRUE(DropPendingLocks(&s->h));
  EXPECT_EQ(s->h.lateSequence, 0u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, UnderStreamingAnUnansweredFetchStaysPending) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  ProcessConfig()->streamingSwitch = 1;
  HeldWork work(kHrFetch);
  StatusBlock st;
  EXPECT_TRUE(SendHandlerRequest(&st, &s->h, kHrFetch));
  EXPECT_EQ(s->pendingFlag, 1);
  EXPECT_NE(s->pendingMessage, nullptr);
  EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, s), 0);
  work.Release();
  EXPECT_TRUE(CollectLateAnswer(&s->h, 10000));
  EXPECT_EQ(s->pendingFlag, 0);
  EXPECT_EQ(s->pendingMessage, nullptr);
  ProcessConfig()->streamingSwitch = 0;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// After a pending request was cancelled the statement is not freed while its request is still
// inside the handler (the handler works on the record); once the handler has answered, it is.
TEST_F(Handler, ACancelledStatementWaitsForItsRequestBeforeItIsFreed) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  ProcessConfig()->streamingSwitch = 1;
  HeldWork work(kHrExecute);
  StatusBlock st;
  EXPECT_TRUE(SendHandlerRequest(&st, &s->h, kHrExecute));
  ASSERT_EQ(s->pendingFlag, 1);
  // What the cancel of a pending request leaves.
  DbcRecord()->cancelFlag = 1;
  s->pendingFlag = 0;
  s->h.state = 4;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).state, "HY010");
  work.Release();
  EXPECT_TRUE(Eventually([&] { return (Load(s->h.progress) & kProgressAnswered) != 0; }));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  ProcessConfig()->streamingSwitch = 0;
  DbcRecord()->cancelFlag = 0;
}

// The execute that SQLParamData runs may stay pending under streaming: its request may still
// read the data-at-execution buffers, so they stay until it has completed; the next execute
// then discards them and asks for the data again.
TEST_F(Handler, DataAtExecutionBuffersOutliveAPendingExecute) {
  Connected(kNoCloseWithoutCursor);
  StatementRecord* s = NewStatement();
  s->paramCount = 1;
  s->h.state = 2;  // prepared
  char slot[8] = {};
  SQLLEN ind = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, slot, 0, &ind), SQL_SUCCESS);
  ProcessConfig()->streamingSwitch = 1;
  HeldWork work(kHrExecute);
  ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(s, Chars("abc"), SQL_NTS), SQL_SUCCESS);
  SQLParamData(s, &token);
  EXPECT_EQ(s->pendingFlag, 1);
  DescRecord* r = s->apd->records;
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->dataAtExecChain, nullptr);
  work.Release();
  EXPECT_TRUE(CollectLateAnswer(&s->h, 10000));
  EXPECT_NE(r->dataAtExecChain, nullptr);
  s->h.state = 2;
  EXPECT_EQ(SQLExecute(s), SQL_NEED_DATA);
  EXPECT_EQ(r->dataAtExecChain, nullptr);
  SQLCancel(s);
  ProcessConfig()->streamingSwitch = 0;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Handler, AnswerCodesAndUnknownCodesGetNoAnswer) {
  RawSession session(DbcRecord());
  ASSERT_TRUE(session.opened());
  for (int code : {0, int{kHrLockGranted}, int{kHrLockRefused}, 13}) {
    EXPECT_EQ(session.Ask({code, Dbc(), NextSequence()}, 200), -1) << code;
  }
  EXPECT_EQ(session.Ask({kHrDropPending, Dbc(), NextSequence()}, 10000), kHrDropPending);
}

TEST_F(Handler, AnIdleHandlerKeepsAnsweringAfterItsIdleLimits) {
  Timing().busyWaitMs = 1;
  Timing().idleWaitMs = 1;
  Timing().idleEventsBeforeWarning = 3;
  Timing().muxWaitMs = 2;
  usTraceLevel = 4;
  testing::internal::CaptureStderr();
  ConnectionRecord* c = NewConnection();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // many idle rounds
  EXPECT_TRUE(DropPendingLocks(&c->h));
  std::atomic_ref<uint64_t> word(c->h.lock);
  word.store(77);
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    word.store(0);
  });
  SQLUSMALLINT supported = 0;
  EXPECT_EQ(SQLGetFunctions(c, SQL_API_SQLGETINFO, &supported), SQL_SUCCESS);
  holder.join();
  extra_.pop_back();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, c), SQL_SUCCESS);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning ZUKCLIH break NOTHING_RECEIVED - possible loss of message"),
            std::string::npos);
}

}  // namespace
}  // namespace zuk::odbc::test
