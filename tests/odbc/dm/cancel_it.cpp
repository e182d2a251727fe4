// Work that is given up, through unixODBC against the real data server: a query time-out stops
// the statement on the server, so that the connection's next statement does not wait behind
// it; SQLCancel from another thread ends a running SQLExecDirect or SQLExecute with "HY008"
// and leaves the statement and the connection working; cancels that meet the end of a call
// leave the next call alone; and a client that dies in the middle of a statement leaves no
// work running on the server (its unit of work no longer holds off other writers).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"
#include "support/sanitizer_runtime.h"

namespace {

namespace fs = std::filesystem;

using zuktest::Sql;

// Statements that would run far longer than any test: they count without end.
constexpr char kEndlessQuery[] =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)";
constexpr char kEndlessInsert[] =
    "INSERT INTO sink SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
    "SELECT x FROM c)";
// The wait that ends a statement stuck behind work the server did not stop: far below the
// minutes that work would take, far above what a statement needs once it is stopped.
constexpr SQLULEN kBoundSeconds = 15;

class DmCancel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(suite_.Start("zuk_odbc_dm_cancel_", "ZUKCANCEL"));
    dir_ = suite_.dir;
    server_ = suite_.server;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(zuktest::ConnectTo("ZUKCANCEL", zuktest::kServerUser, zuktest::kServerPassword, env_, dbc_,
                                     &why))
        << why;
    stmt_ = Statement();
    Exec(stmt_, "CREATE TABLE IF NOT EXISTS sink (n INTEGER)");
    Exec(stmt_, "DELETE FROM sink");
  }
  void TearDown() override {
    if (stmt_ != SQL_NULL_HSTMT) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
    }
    EXPECT_TRUE(zuktest::DisconnectFrom(env_, dbc_)) << Diag(SQL_HANDLE_DBC, dbc_);
  }

  SQLHSTMT Statement() {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
    return s;
  }
  static std::string Diag(SQLSMALLINT type, SQLHANDLE h) { return zuktest::DiagText(type, h); }
  static std::string State(SQLHSTMT s) { return Diag(SQL_HANDLE_STMT, s).substr(0, 5); }
  static void Timeout(SQLHSTMT s, SQLULEN seconds) {
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0), SQL_SUCCESS);
  }
  static void Exec(SQLHSTMT s, const std::string& text) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, Sql(text.c_str()), SQL_NTS))) << text << ": " << Diag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_CLOSE);
  }
  // The one integer a query gives.
  static SQLINTEGER Value(SQLHSTMT s, const std::string& query) {
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLExecDirect(s, Sql(query.c_str()), SQL_NTS), SQL_SUCCESS) << query << ": " << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    SQLFreeStmt(s, SQL_CLOSE);
    return v;
  }
  // The statement and a fresh one of the connection answer at once (each would give up after
  // kBoundSeconds behind work the server still ran).
  void StillWorks(SQLHSTMT s) {
    Timeout(s, kBoundSeconds);
    EXPECT_EQ(Value(s, "SELECT 7"), 7);
    SQLHSTMT other = Statement();
    Timeout(other, kBoundSeconds);
    EXPECT_EQ(Value(other, "SELECT 41 + 1"), 42);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
  }
  // Waits until the server's record holds a line past `from` that names the request; false
  // when none came within the bound.
  static bool ServerSaw(size_t from, const std::string& name) {
    for (int k = 0; k < 1000; ++k) {
      const std::vector<std::string> lines = server_->Record();
      for (size_t i = from; i < lines.size(); ++i) {
        if (zuktest::RecordValue(lines[i], "name") == name) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static zuktest::SuiteServer suite_;
  static fs::path dir_;
  static zuktest::TestServer* server_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

zuktest::SuiteServer DmCancel::suite_;
fs::path DmCancel::dir_;
zuktest::TestServer* DmCancel::server_ = nullptr;

// A statement past its query time-out: "HYT00", and the server is told to stop that request
// (the cancel names it by its sequence number), so that the next statements run at once.
TEST_F(DmCancel, QueryTimeOutStopsTheStatementOnTheServer) {
  struct Case {
    const char* what;
    const char* sql;
    const char* request;  // what the server runs it as
  } cases[] = {{"a query", kEndlessQuery, "OPEN"}, {"an insert", kEndlessInsert, "EXECUTE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = server_->Record().size();
    Timeout(stmt_, 1);
    EXPECT_EQ(SQLExecDirect(stmt_, Sql(c.sql), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(stmt_), "HYT00") << Diag(SQL_HANDLE_STMT, stmt_);
    StillWorks(stmt_);
    const std::vector<std::string> lines = server_->Record();
    std::string running, cancelled;
    for (size_t i = from; i < lines.size(); ++i) {
      const std::string name = zuktest::RecordValue(lines[i], "name");
      if (name == c.request && running.empty()) running = lines[i];
      if (name == "CANCEL" && cancelled.empty()) cancelled = lines[i];
    }
    ASSERT_FALSE(running.empty());
    ASSERT_FALSE(cancelled.empty()) << "no cancel reached the server";
    EXPECT_EQ(zuktest::RecordValue(cancelled, "statement"), zuktest::RecordValue(running, "statement"));
    EXPECT_FALSE(zuktest::RecordValue(cancelled, "sequence").empty()) << "the cancel names no request";
  }
  EXPECT_EQ(Value(stmt_, "SELECT count(*) FROM sink"), 0);
}

// SQLCancel from another thread while SQLExecDirect or SQLExecute runs: the cancel returns 0
// at once, the running call "HY008"; the statement and the connection go on as before.
TEST_F(DmCancel, CancelFromAnotherThreadEndsTheRunningCall) {
  struct Case {
    const char* what;
    const char* sql;
    bool prepared;
    const char* request;
  } cases[] = {{"SQLExecDirect of a query", kEndlessQuery, false, "OPEN"},
               {"SQLExecute of a query", kEndlessQuery, true, "OPEN"},
               {"SQLExecute of an insert", kEndlessInsert, true, "EXECUTE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the cancel the call ends here, with "HYT00".
    Timeout(stmt_, kBoundSeconds);
    if (c.prepared) {
      ASSERT_EQ(SQLPrepare(stmt_, Sql(c.sql), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    }
    const size_t from = server_->Record().size();
    SQLRETURN ran = SQL_SUCCESS;
    std::thread call([&] { ran = c.prepared ? SQLExecute(stmt_) : SQLExecDirect(stmt_, Sql(c.sql), SQL_NTS); });
    EXPECT_TRUE(ServerSaw(from, c.request));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const SQLRETURN cancelled = SQLCancel(stmt_);
    call.join();
    EXPECT_EQ(cancelled, SQL_SUCCESS);
    EXPECT_EQ(ran, SQL_ERROR);
    EXPECT_EQ(State(stmt_), "HY008") << Diag(SQL_HANDLE_STMT, stmt_);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    StillWorks(stmt_);
  }
  EXPECT_EQ(Value(stmt_, "SELECT count(*) FROM sink"), 0);
  // With nothing running the cancel does nothing.
  EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
  EXPECT_EQ(Value(stmt_, "SELECT 3"), 3);
}

// A thread that cancels without pause while the statement runs short inserts one after
// another: each call ends either in success, its row stored, or in "HY008" without it; no
// cancel reaches a call other than the one it was given for in a way that breaks this, and
// the statement never hangs. The cancels go to the driver's own SQLCancel on its statement
// handle: unixODBC's SQLCancel takes no lock below threading level 3 and clears the
// statement's diagnostic records, which a call of the application thread may be freeing at
// that moment (a double free inside the Driver Manager), so that a cancel without pause
// through it tests the Driver Manager rather than the driver.
TEST_F(DmCancel, CancelsBesideShortCallsNeverCostAReportedRow) {
  // The Driver Manager reads its statement handle from the buffer and puts the driver's there.
  SQLHANDLE driverStatement = stmt_;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_HSTMT, &driverStatement, sizeof driverStatement, nullptr), SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, dbc_);
  // The driver's library, as the Driver Manager loaded it.
  void* driver = dlopen(zuktest::DriverPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(driver, nullptr) << dlerror();
  using CancelFunction = SQLRETURN (*)(SQLHSTMT);
  const auto driverCancel = reinterpret_cast<CancelFunction>(dlsym(driver, "SQLCancel"));
  ASSERT_NE(driverCancel, nullptr) << dlerror();
  constexpr int kCalls = 60;
  // Each insert counts a while before it stores its one row, so that cancels land in all of
  // its parts: before it reaches the server, while it runs there, as its answer comes.
  ASSERT_EQ(SQLPrepare(stmt_,
                       Sql("INSERT INTO sink SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                           "SELECT x + 1 FROM c WHERE x < 20000) SELECT x FROM c)"),
                       SQL_NTS),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  Timeout(stmt_, kBoundSeconds);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    for (unsigned k = 0; !done.load(); ++k) {
      const SQLRETURN rc = driverCancel(driverStatement);
      if (rc != SQL_SUCCESS) ADD_FAILURE() << "SQLCancel returned " << rc;
      std::this_thread::sleep_for(std::chrono::microseconds(500 + (k * 7919) % 8000));
    }
  });
  int stored = 0, cancelled = 0;
  for (int k = 0; k < kCalls; ++k) {
    const SQLRETURN rc = SQLExecute(stmt_);
    if (rc == SQL_SUCCESS) {
      ++stored;
    } else {
      const std::string diag = Diag(SQL_HANDLE_STMT, stmt_);
      EXPECT_EQ(diag.substr(0, 5), "HY008") << "call " << k << " returned " << rc << ": " << diag;
      ++cancelled;
    }
  }
  done = true;
  canceller.join();
  EXPECT_EQ(stored + cancelled, kCalls);
  EXPECT_EQ(Value(stmt_, "SELECT count(*) FROM sink"), stored);
  StillWorks(stmt_);
  dlclose(driver);
}

// A client that dies in the middle of a writing statement: the server interrupts it and rolls
// its unit of work back at once, so that another session writes without waiting for it.
TEST_F(DmCancel, ServerStopsTheWorkOfAClientThatDied) {
  const std::string isql = "/usr/bin/isql";
  if (access(isql.c_str(), X_OK) != 0) GTEST_SKIP() << "isql is not installed (package unixodbc)";
  std::map<std::string, std::string> env = zuktest::SettingsEnvironment(dir_);
  zuktest::AddSanitizerRuntime(env);
  const size_t from = server_->Record().size();
  zuktest::RunningProgram client;
  ASSERT_TRUE(client.Start({isql, "-b", "ZUKCANCEL", zuktest::kServerUser, zuktest::kServerPassword},
                           (dir_ / "isql.out").string(), env));
  ASSERT_TRUE(client.Write(std::string(kEndlessInsert) + "\n"));
  ASSERT_TRUE(ServerSaw(from, "EXECUTE")) << "isql's statement did not reach the server";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  client.Stop(SIGKILL);
  // This session's write waits for the dead client's unit of work only as long as the server
  // lets that run on.
  Timeout(stmt_, kBoundSeconds);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("INSERT INTO sink VALUES (5)"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Value(stmt_, "SELECT count(*) FROM sink"), 1);
  EXPECT_EQ(Value(stmt_, "SELECT sum(n) FROM sink"), 5);
}

}  // namespace
