// Connection records against the control pool of its first size (no "MESSAGE POOL SIZE"): the
// pool grows for the handler tasks and sessions of as many connections as are opened, and a
// process that keeps one connection while it opens and frees others for ever neither runs out
// of the pool nor lets its use grow, while a handle freed just before is still refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/handles/handles.h"
#include "odbc/handles/process_state.h"
#include "zuk_config.h"
#include "zuk_cvt.h"
#include "zuk_storage.h"

namespace zuk::odbc::test {
namespace {

constexpr uint64_t kNoCloseWithoutCursor = 0x1;  // server option: no close request needed

class ConnectionRecords : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Reinitialise("TRACE LEVEL = 8\nNL CAT = " + EmptyCatalogueDirectory() + "\n");
    ASSERT_NE(ProcessConfig(), nullptr);
    ASSERT_EQ(ProcessConfig()->messagePoolSize, uint64_t{CVT_DEFAULT_SIZE});
  }
  static uint64_t PoolUse() {
    PoolHeader* pool = ZukControlPool();
    return pool->total - PoolTotalMemAvail(pool);
  }
  // A connection that counts as connected, with a statement on it.
  SQLHDBC ConnectionWithStatement(SQLHSTMT* s) {
    SQLHDBC d = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_DBC, env_, &d) != SQL_SUCCESS) return nullptr;
    static_cast<ConnectionRecord*>(d)->h.state = 3;
    static_cast<ConnectionRecord*>(d)->serverOptionFlags = kNoCloseWithoutCursor;
    if (SQLAllocHandle(SQL_HANDLE_STMT, d, s) != SQL_SUCCESS) *s = nullptr;
    return d;
  }
};

TEST_F(ConnectionRecords, ThirtyTwoConnectionsWithAStatementEachFitTheFirstPool) {
  constexpr int kConnections = 32;
  std::vector<SQLHDBC> connections;
  std::vector<SQLHSTMT> statements(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    SQLHDBC d = ConnectionWithStatement(&statements[i]);
    ASSERT_NE(d, nullptr) << "connection " << i << ": " << DiagRec(SQL_HANDLE_ENV, env_).text;
    connections.push_back(d);
    ASSERT_NE(statements[i], nullptr) << "statement " << i << ": " << DiagRec(SQL_HANDLE_DBC, d).text;
  }
  // The pool grew beyond its first megabyte (32 handler tasks alone take about 4 MB), and the
  // table's size word followed it.
  EXPECT_GT(ZukControlPool()->total, uint64_t{4} << 20);
  EXPECT_GT(CTABLE->slot[CVT_SLOT_SIZE], uint64_t{4} << 20);
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, statements[i]), SQL_SUCCESS);
    static_cast<ConnectionRecord*>(connections[i])->h.state = 1;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, connections[i]), SQL_SUCCESS);
  }
}

TEST_F(ConnectionRecords, OpeningAndFreeingConnectionsForEverKeepsThePoolsUseLevel) {
  constexpr int kCycles = 1000;
  const int warmUp = static_cast<int>(kKeptDeadConnections) + 8;
  uint64_t settled = 0, highest = 0, extents = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SQLHSTMT s = nullptr;
    SQLHDBC d = ConnectionWithStatement(&s);
    ASSERT_NE(d, nullptr) << "cycle " << cycle << ": " << DiagRec(SQL_HANDLE_ENV, env_).text;
    ASSERT_NE(s, nullptr) << "cycle " << cycle << ": " << DiagRec(SQL_HANDLE_DBC, d).text;
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    static_cast<ConnectionRecord*>(d)->h.state = 1;
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
    if (cycle == warmUp) {
      settled = PoolUse();
      extents = PoolExtentsAvail(ZukControlPool());
    }
    if (cycle > warmUp) highest = std::max(highest, PoolUse());
  }
  EXPECT_LE(highest, settled) << "the pool's use grew from " << settled << " to " << highest;
  EXPECT_EQ(PoolExtentsAvail(ZukControlPool()), extents);  // the pool did not grow either
}

TEST_F(ConnectionRecords, AConnectionFreedJustBeforeIsRefusedAsAnInvalidHandle) {
  SQLHDBC stale = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &stale), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, stale), SQL_SUCCESS);
  // Records freed after it, fewer than the driver keeps, leave it refused as "$dead$".
  for (size_t i = 0; i + 1 < kKeptDeadConnections; ++i) {
    SQLHDBC d = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &d), SQL_SUCCESS);
    ASSERT_NE(d, stale);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, stale), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(stale), SQL_INVALID_HANDLE);
  SQLHSTMT s = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, stale, &s), SQL_INVALID_HANDLE);
  SQLUINTEGER value = 0;
  EXPECT_EQ(SQLGetConnectAttr(stale, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(static_cast<ConnectionRecord*>(stale)->h.eyeCatcher, std::string("$dead$"));
}

}  // namespace
}  // namespace zuk::odbc::test
