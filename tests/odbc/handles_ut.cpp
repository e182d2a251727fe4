// Environment and connection handles through the driver's ODBC functions: their records,
// release, the refusal of null, unknown, freed and mistyped handles, the handle locks (a call
// waits for a busy environment), a connection allocation that runs out of storage, and the
// client name.
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "odbc/api/api_ids.h"
#include "odbc_test_support.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace zuk::odbc::test {
namespace {

using Handles = OdbcFixture;

SQLRETURN AnyEnvCall(SQLHENV env) {
  SQLINTEGER v = 0;
  return SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
}
SQLRETURN AnyDbcCall(SQLHDBC dbc) {
  SQLUSMALLINT supported = 0;
  return SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &supported);
}

TEST_F(Handles, EnvironmentAndConnectionRecordsAreFilledAtAllocation) {
  EnvironmentRecord* env = EnvRecord();
  EXPECT_STREQ(env->h.eyeCatcher, "$ZUKHND$");
  EXPECT_EQ(env->h.type, kEnvironment);
  EXPECT_EQ(env->h.state, 1);
  EXPECT_EQ(env->controlTable, CTABLE);
  EXPECT_EQ(env->taskTemplate, &env->connectionTaskTemplate);
  EXPECT_STREQ(env->connectionTaskTemplate.taskName, "ZUKCLIH");
  EXPECT_STREQ(env->connectionTaskTemplate.serviceName, "Dbc");
  EXPECT_EQ(env->connectionTaskTemplate.sessionCount, 1024u);
  EXPECT_EQ(env->connections, DbcRecord());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CTABLE->slot[CVT_SLOT_ENV_LIST]), reinterpret_cast<uintptr_t>(env));

  ConnectionRecord* c = DbcRecord();
  EXPECT_EQ(c->h.type, kConnection);
  EXPECT_EQ(c->h.state, 1);
  EXPECT_EQ(c->h.parent, &env->h);
  EXPECT_EQ(c->h.pool, ZukControlPool());
  EXPECT_EQ(c->statementMapCapacity, 31u);
  EXPECT_EQ(std::strlen(c->statementMap), 0u);
  EXPECT_EQ(c->autocommit, 1);  // the environment has an ODBC version
  EXPECT_EQ(c->osLoginRequired, 255);
  EXPECT_STREQ(c->catalogOwner, "SYSQOR");
}

TEST_F(Handles, AutocommitIsOffWhenTheEnvironmentHasNoOdbcVersion) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(static_cast<ConnectionRecord*>(dbc)->autocommit, 0);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

TEST_F(Handles, AFreedConnectionIsRefusedAndItsRecordStaysMarkedDead) {
  auto* c = DbcRecord();
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  EXPECT_EQ(std::memcmp(c->h.eyeCatcher, "$dead$", 7), 0);
  EXPECT_EQ(EnvRecord()->connections, nullptr);
  EXPECT_EQ(AnyDbcCall(dbc_), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_INVALID_HANDLE);
  // SQLGetDiagRec still accepts the dead record: it has no diagnostics.
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).rc, SQL_NO_DATA);
  dbc_ = nullptr;
}

TEST_F(Handles, AnEnvironmentWithAConnectionIsNotFreed) {
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.native, 0x560056);
  EXPECT_EQ(AnyEnvCall(env_), SQL_SUCCESS);  // still usable
}

TEST_F(Handles, NullUnknownMistypedAndFreedHandlesAreRefusedWithoutBeingRead) {
  // A forged record that looks like a handle: the driver never made it, so it is not read.
  alignas(16) unsigned char forged[sizeof(EnvironmentRecord)] = {};
  std::memcpy(forged, EnvRecord(), sizeof forged);
  SQLHENV freedEnv = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &freedEnv), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, freedEnv), SQL_SUCCESS);
  void* unmapped = reinterpret_cast<void*>(0x10);
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(forged), unmapped, freedEnv,
                    static_cast<void*>(dbc_)}) {
    EXPECT_EQ(AnyEnvCall(bad), SQL_INVALID_HANDLE) << bad;
    EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, bad).rc, SQL_INVALID_HANDLE) << bad;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, bad), SQL_INVALID_HANDLE) << bad;
  }
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(forged), unmapped,
                    static_cast<void*>(env_)}) {
    EXPECT_EQ(AnyDbcCall(bad), SQL_INVALID_HANDLE) << bad;
    EXPECT_EQ(SQLConnect(bad, Chars("X"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
  }
  // Statements and descriptors passed as the wrong type.
  EXPECT_EQ(SQLExecute(dbc_), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDescField(env_, 0, SQL_DESC_COUNT, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
}

// A thread's calls on one handle stand on its last look-up only while no handle changed: a
// handle it has just used, freed by another thread, is refused at its next call, and a
// handle just used as one type is still refused as another.
TEST_F(Handles, AHandleJustUsedAndThenFreedElsewhereIsRefused) {
  SQLHENV other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &other), SQL_SUCCESS);
  EXPECT_EQ(AnyEnvCall(other), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(other), SQL_INVALID_HANDLE);
  EXPECT_EQ(AnyEnvCall(other), SQL_SUCCESS);
  std::thread([other] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, other), SQL_SUCCESS); }).join();
  EXPECT_EQ(AnyEnvCall(other), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, other), SQL_INVALID_HANDLE);
}

TEST_F(Handles, AllocationArgumentsAreChecked) {
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, nullptr), SQL_ERROR);
  SQLHANDLE out = nullptr;
  EXPECT_EQ(SQLAllocHandle(5, env_, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, dbc_, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, env_, &out), SQL_INVALID_HANDLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Handles, StatementsAndDescriptorsNeedAConnectedConnection) {
  for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    SQLHANDLE out = nullptr;
    EXPECT_EQ(SQLAllocHandle(type, dbc_, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, "08003");
    EXPECT_EQ(d.native, 0x560018);
    EXPECT_EQ(d.text, "[Lumi Vantrel][ODBC/CLI Driver] SQLAllocHandle - Error code: x00560018. "
                      "Message look-up failed.");
  }
  SQLHSTMT stmt = nullptr;
  EXPECT_EQ(SQLAllocStmt(dbc_, &stmt), SQL_ERROR);
}

// Runs the call on a thread of its own while the word is held; true when it was still waiting
// when the holder let go, the call's result in rc.
template <typename Call>
bool WaitsForTheHolder(std::atomic_ref<uint64_t> word, Call call, SQLRETURN& rc) {
  word.store(77);
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    rc = call();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool waited = !returned.load();
  EXPECT_NE(word.load(), 0u);  // still held for its owner
  word.store(0);
  caller.join();
  return waited;
}

TEST_F(Handles, AHeldEnvironmentLockMakesTheCallWaitForItsHolder) {
  std::atomic_ref<uint64_t> word(EnvRecord()->h.lock);
  SQLRETURN rc = SQL_ERROR;
  EXPECT_TRUE(WaitsForTheHolder(word, [&] { return AnyEnvCall(env_); }, rc));
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(word.load(), 0u);
}

TEST_F(Handles, TheEnvironmentSpinOutlastsAHolderThatLetsGoAfterTheFirstTry) {
  // The holder lets go only once it sees the caller's first try (the caller's API id written
  // over its own value): a call that did not try again afterwards would fail.
  auto* env = EnvRecord();
  std::atomic_ref<uint64_t> word(env->h.lock);
  bool succeeded = false;
  for (int attempt = 0; attempt < 1000 && !succeeded; ++attempt) {
    word.store(77);
    std::atomic<bool> ready{false};
    std::thread holder([&] {
      ready = true;
      for (int i = 0; i < 100000000 && word.load() == 77; ++i) {
      }
      word.store(0);
    });
    while (!ready) std::this_thread::yield();
    succeeded = AnyEnvCall(env_) == SQL_SUCCESS;
    holder.join();
    word.store(0);
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(Handles, AHeldConnectionLockIsGrantedByTheHandlerOnceReleased) {
  auto* c = DbcRecord();
  std::atomic_ref<uint64_t> word(c->h.lock);
  word.store(77);
  std::atomic<bool> returned{false};
  SQLRETURN rc = SQL_ERROR;
  std::thread caller([&] {
    rc = AnyDbcCall(dbc_);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());  // it waits for the handler's grant, without spinning
  word.store(0);
  caller.join();
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(word.load(), 0u);  // released again by the call's exit
  EXPECT_STREQ(c->h.eyeCatcher, "$ZUKHND$");
}

TEST_F(Handles, FreeingAConnectionWaitsForItsBusyEnvironment) {
  std::atomic_ref<uint64_t> word(EnvRecord()->h.lock);
  SQLHDBC other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
  SQLRETURN rc = SQL_ERROR;
  EXPECT_TRUE(WaitsForTheHolder(word, [&] { return SQLFreeHandle(SQL_HANDLE_DBC, other); }, rc));
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(AnyDbcCall(other), SQL_INVALID_HANDLE);
  // Allocating one waits the same way.
  other = nullptr;
  EXPECT_TRUE(WaitsForTheHolder(word, [&] { return SQLAllocHandle(SQL_HANDLE_DBC, env_, &other); }, rc));
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, other), SQL_SUCCESS);
  EXPECT_EQ(AnyDbcCall(dbc_), SQL_SUCCESS);
}

// Fills the control pool (its extents included) so that only one block of the given size is
// left, and gives everything back at the end.
class FullControlPool {
 public:
  explicit FullControlPool(size_t holeSize) {
    StatusBlock st;
    PoolHeader* pool = ZukControlPool();
    hole_ = ASPoolAlloc(&st, pool, holeSize);
    for (uint64_t size : {60000u, 8192u, 1024u, 128u, 8u}) {
      while (void* p = ASPoolAlloc(&st, pool, size)) blocks_.push_back(p);
    }
    ASPoolFree(&st, pool, hole_);
  }
  ~FullControlPool() {
    StatusBlock st;
    for (void* p : blocks_) ASPoolFree(&st, ZukControlPool(), p);
  }
  bool HoldsOnlyTheHole(size_t holeSize, size_t next) {
    StatusBlock st;
    PoolHeader* pool = ZukControlPool();
    void* a = ASPoolAlloc(&st, pool, holeSize);
    void* b = a != nullptr ? ASPoolAlloc(&st, pool, next) : nullptr;
    if (b != nullptr) ASPoolFree(&st, pool, b);
    if (a != nullptr) ASPoolFree(&st, pool, a);
    return a != nullptr && b == nullptr;
  }

 private:
  void* hole_ = nullptr;
  std::vector<void*> blocks_;
};

TEST_F(Handles, AConnectionWithoutRoomForItsMapGivesItsRecordBackAndReportsHY001) {
  FullControlPool full(sizeof(ConnectionRecord));
  ASSERT_TRUE(full.HoldsOnlyTheHole(sizeof(ConnectionRecord), kStatementMapInitialCapacity + 1));
  uint64_t before = PoolTotalMemAvail(ZukControlPool());
  SQLHDBC dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_ERROR);
  EXPECT_EQ(dbc, nullptr);
  Diag d = DiagRec(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HY001");
  EXPECT_EQ(d.native, 0x560050);
  EXPECT_EQ(EnvRecord()->connections, DbcRecord());  // only the fixture's connection
  AnyEnvCall(env_);                                  // clears the record
  EXPECT_EQ(PoolTotalMemAvail(ZukControlPool()), before);
  EXPECT_TRUE(full.HoldsOnlyTheHole(sizeof(ConnectionRecord), kStatementMapInitialCapacity + 1));
}

class ClientName : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("COMPUTERNAME"); }
  std::string NameOf(const char* computerName) {
    if (computerName != nullptr) setenv("COMPUTERNAME", computerName, 1);
    else unsetenv("COMPUTERNAME");
    SQLHENV env = nullptr;
    EXPECT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    auto* record = static_cast<EnvironmentRecord*>(env);
    std::string name(record->clientName, strnlen(record->clientName, kClientNameBytes));
    next_ = record->dataSourceCursor;
    SQLFreeEnv(env);
    return name;
  }
  uint64_t next_ = 1;
};

TEST_F(ClientName, IsAFixedWidthFieldOfThirtyTwoCharacters) {
  std::string forty(40, 'N');
  forty.replace(0, 3, "ABC");
  EXPECT_EQ(NameOf(forty.c_str()), forty.substr(0, 32));
  EXPECT_EQ(next_, 0u);  // the field after it is untouched
  std::string exact(32, 'Q');
  EXPECT_EQ(NameOf(exact.c_str()), exact);
  EXPECT_EQ(NameOf("host7"), "host7");
  EXPECT_EQ(NameOf(""), "CLI/ODBC351");
  EXPECT_EQ(NameOf(nullptr), "CLI/ODBC351");
}

}  // namespace
}  // namespace zuk::odbc::test
