// Load through unixODBC's Driver Manager against the real data server (a process of its own,
// with a thread per session): 64 threads each on its own connection running a mix of prepared
// inserts with parameters, queries read through bound columns, updates, commits and rollbacks,
// every value checked and every thread's rows checked again on another connection at the end;
// 16 threads on 4 shared connections, each with its own statements; 32 connections open at once
// on one environment with a statement each, and a thousand connects and disconnects beside a
// connection held open; and the memory of a process
// that goes through ten whole environment cycles, which must not grow after the first.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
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

// Under a sanitizer every call costs many times more: the threads stay, their statements are
// fewer.
bool Sanitized() { return !zuktest::SanitizerRuntime().empty(); }

std::string Diag(SQLSMALLINT type, SQLHANDLE h) { return zuktest::DiagText(type, h); }

// An integer input parameter.
void BindInteger(SQLHSTMT s, SQLUSMALLINT n, SQLINTEGER* value) {
  SQLBindParameter(s, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr);
}

// A failed step of a thread, as text: the thread's number, the step and the diagnostics.
struct Failure {
  std::string text;
  explicit operator bool() const { return !text.empty(); }
};

Failure Failed(int thread, const std::string& step, SQLSMALLINT type = 0, SQLHANDLE h = nullptr) {
  std::string t = "thread " + std::to_string(thread) + ": " + step;
  if (h != nullptr) t += ": " + Diag(type, h);
  return Failure{t};
}

class DmLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_load_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "server");
    server_ = new zuktest::TestServer((dir_ / "server").string());
    ASSERT_TRUE(server_->Start()) << server_->firstLine();
    zuktest::WriteDataSources(dir_, {{"ZUKLOAD", server_->location()}});
    // The control pool grows for the handler tasks and sessions of new connections, but the
    // messages of 64 threads at once come from it without growth: 64 MB hold them.
    zuktest::WriteClientKey(dir_ / "registry.reg",
                            zuktest::ClientValues({.more = zuktest::ClientValue("MESSAGE POOL SIZE", "67108864")}));
    zuktest::UseSettingsFolder(dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    fs::remove_all(dir_);
  }

  static SQLHENV Environment() {
    SQLHENV env = SQL_NULL_HENV;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return SQL_NULL_HENV;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
  }
  // A connected connection, or null with the reason in why.
  static SQLHDBC Connect(SQLHENV env, std::string& why) {
    SQLHDBC d = SQL_NULL_HDBC;
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &d) != SQL_SUCCESS) {
      why = "SQLAllocHandle(DBC): " + Diag(SQL_HANDLE_ENV, env);
      return SQL_NULL_HDBC;
    }
    const SQLRETURN rc = SQLConnect(d, Sql("ZUKLOAD"), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                                    Sql(zuktest::kServerPassword), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      why = "SQLConnect: " + Diag(SQL_HANDLE_DBC, d);
      SQLFreeHandle(SQL_HANDLE_DBC, d);
      return SQL_NULL_HDBC;
    }
    return d;
  }
  static bool Close(SQLHDBC d) {
    SQLEndTran(SQL_HANDLE_DBC, d, SQL_ROLLBACK);
    return SQLDisconnect(d) == SQL_SUCCESS && SQLFreeHandle(SQL_HANDLE_DBC, d) == SQL_SUCCESS;
  }
  static bool Direct(SQLHDBC d, const std::string& text, std::string& why) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (SQLAllocHandle(SQL_HANDLE_STMT, d, &s) != SQL_SUCCESS) return why = Diag(SQL_HANDLE_DBC, d), false;
    const SQLRETURN rc = SQLExecDirect(s, Sql(text.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) why = text + ": " + Diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  }

  static fs::path dir_;
  static zuktest::TestServer* server_;
};

fs::path DmLoad::dir_;
zuktest::TestServer* DmLoad::server_ = nullptr;

// What a thread expects of its own rows: number -> amount.
using Rows = std::map<int, int>;

std::string Label(int thread, int n) { return "thread " + std::to_string(thread) + " row " + std::to_string(n); }

// One thread's statements on a connection of its own, autocommit off. Its rows are tagged with
// its number; `committed` is what the server holds for it once the thread has ended.
class OwnConnectionWork {
 public:
  OwnConnectionWork(int thread, int statements) : thread_(thread), budget_(statements) {}

  Failure Run(SQLHDBC d, Rows& committed) {
    d_ = d;
    if (SQLSetConnectAttr(d, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0) != SQL_SUCCESS)
      return Failed(thread_, "autocommit off", SQL_HANDLE_DBC, d);
    if (Failure f = Prepare(); f) return f;
    if (Failure f = Catalog(); f) return f;
    int n = 0;
    while (done_ < budget_) {
      // Two inserts, an update of the older one, a query that checks everything so far.
      for (int k = 0; k < 2; ++k, ++n)
        if (Failure f = Insert(n, n * 3); f) return f;
      if (Failure f = Update(n - 2); f) return f;
      if (Failure f = Check(); f) return f;
      if (n % 10 == 0) {
        // A row that a rollback takes away again, with the work since the last commit.
        if (Failure f = Insert(-n, 0); f) return f;
        if (Failure f = EndTran(SQL_ROLLBACK); f) return f;
        if (Failure f = Check(); f) return f;
      } else if (n % 4 == 0) {
        if (Failure f = EndTran(SQL_COMMIT); f) return f;
      }
    }
    if (Failure f = EndTran(SQL_COMMIT); f) return f;
    committed = committed_;
    return Free();
  }

 private:
  Failure Prepare() {
    for (SQLHSTMT* s : {&insert_, &update_, &select_, &catalog_})
      if (SQLAllocHandle(SQL_HANDLE_STMT, d_, s) != SQL_SUCCESS)
        return Failed(thread_, "SQLAllocHandle(STMT)", SQL_HANDLE_DBC, d_);
    if (SQLPrepare(insert_, Sql("INSERT INTO LOADROWS (worker, n, label, amount) VALUES (?, ?, ?, ?)"), SQL_NTS) !=
        SQL_SUCCESS)
      return Failed(thread_, "prepare insert", SQL_HANDLE_STMT, insert_);
    BindInteger(insert_, 1, &worker_);
    BindInteger(insert_, 2, &n_);
    SQLBindParameter(insert_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, label_, sizeof label_,
                     &labelLength_);
    BindInteger(insert_, 4, &amount_);
    if (SQLPrepare(update_, Sql("UPDATE LOADROWS SET amount = amount + 1 WHERE worker = ? AND n = ?"), SQL_NTS) !=
        SQL_SUCCESS)
      return Failed(thread_, "prepare update", SQL_HANDLE_STMT, update_);
    BindInteger(update_, 1, &worker_);
    BindInteger(update_, 2, &n_);
    if (SQLPrepare(select_, Sql("SELECT n, label, amount FROM LOADROWS WHERE worker = ? ORDER BY n"), SQL_NTS) !=
        SQL_SUCCESS)
      return Failed(thread_, "prepare select", SQL_HANDLE_STMT, select_);
    BindInteger(select_, 1, &worker_);
    SQLBindCol(select_, 1, SQL_C_SLONG, &outN_, 0, &outInd_[0]);
    SQLBindCol(select_, 2, SQL_C_CHAR, outLabel_, sizeof outLabel_, &outInd_[1]);
    SQLBindCol(select_, 3, SQL_C_SLONG, &outAmount_, 0, &outInd_[2]);
    worker_ = thread_;
    return {};
  }

  // The table is in the catalog.
  Failure Catalog() {
    ++done_;
    if (SQLTables(catalog_, nullptr, 0, Sql("MAIN"), SQL_NTS, Sql("LOADROWS"), SQL_NTS, nullptr, 0) != SQL_SUCCESS)
      return Failed(thread_, "SQLTables", SQL_HANDLE_STMT, catalog_);
    SQLCHAR name[64] = {};
    SQLLEN ind = 0;
    int rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(catalog_)) == SQL_SUCCESS) {
      if (SQLGetData(catalog_, 3, SQL_C_CHAR, name, sizeof name, &ind) != SQL_SUCCESS)
        return Failed(thread_, "SQLGetData", SQL_HANDLE_STMT, catalog_);
      ++rows;
    }
    if (rc != SQL_NO_DATA) return Failed(thread_, "fetch SQLTables", SQL_HANDLE_STMT, catalog_);
    if (rows != 1 || std::string(reinterpret_cast<char*>(name)) != "LOADROWS")
      return Failed(thread_, "SQLTables found " + std::to_string(rows) + " rows");
    SQLCloseCursor(catalog_);
    return {};
  }

  Failure Insert(int n, int amount) {
    ++done_;
    n_ = n;
    amount_ = amount;
    const std::string label = Label(thread_, n);
    std::snprintf(label_, sizeof label_, "%s", label.c_str());
    labelLength_ = SQL_NTS;
    if (SQLExecute(insert_) != SQL_SUCCESS) return Failed(thread_, "insert " + label, SQL_HANDLE_STMT, insert_);
    SQLLEN count = -1;
    if (SQLRowCount(insert_, &count) != SQL_SUCCESS || count != 1)
      return Failed(thread_, "insert row count " + std::to_string(count));
    pending_[n] = amount;
    return {};
  }

  Failure Update(int n) {
    ++done_;
    n_ = n;
    if (SQLExecute(update_) != SQL_SUCCESS) return Failed(thread_, "update", SQL_HANDLE_STMT, update_);
    SQLLEN count = -1;
    if (SQLRowCount(update_, &count) != SQL_SUCCESS || count != 1)
      return Failed(thread_, "update row count " + std::to_string(count));
    pending_[n] += 1;
    return {};
  }

  // Every row of the thread, as its own unit of work sees them.
  Failure Check() {
    ++done_;
    if (SQLExecute(select_) != SQL_SUCCESS) return Failed(thread_, "select", SQL_HANDLE_STMT, select_);
    auto want = pending_.begin();
    SQLRETURN rc;
    for (int row = 0; (rc = SQLFetch(select_)) == SQL_SUCCESS; ++row, ++want) {
      if (want == pending_.end()) return Failed(thread_, "a row too many: n " + std::to_string(outN_));
      if (outN_ != want->first || outAmount_ != want->second || outInd_[0] < 0 || outInd_[2] < 0 ||
          std::string(reinterpret_cast<char*>(outLabel_)) != Label(thread_, want->first))
        return Failed(thread_, "row " + std::to_string(row) + ": n " + std::to_string(outN_) + " amount " +
                                   std::to_string(outAmount_) + " label '" + reinterpret_cast<char*>(outLabel_) +
                                   "', expected n " + std::to_string(want->first) + " amount " +
                                   std::to_string(want->second));
    }
    if (rc != SQL_NO_DATA) return Failed(thread_, "fetch", SQL_HANDLE_STMT, select_);
    if (want != pending_.end()) return Failed(thread_, "row n " + std::to_string(want->first) + " missing");
    if (SQLCloseCursor(select_) != SQL_SUCCESS) return Failed(thread_, "close", SQL_HANDLE_STMT, select_);
    return {};
  }

  Failure EndTran(SQLSMALLINT kind) {
    ++done_;
    if (SQLEndTran(SQL_HANDLE_DBC, d_, kind) != SQL_SUCCESS)
      return Failed(thread_, kind == SQL_COMMIT ? "commit" : "rollback", SQL_HANDLE_DBC, d_);
    if (kind == SQL_COMMIT) {
      committed_ = pending_;
    } else {
      pending_ = committed_;
    }
    return {};
  }

  Failure Free() {
    for (SQLHSTMT s : {insert_, update_, select_, catalog_})
      if (SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS) return Failed(thread_, "free statement");
    return {};
  }

  const int thread_;
  const int budget_;
  int done_ = 0;
  SQLHDBC d_ = SQL_NULL_HDBC;
  SQLHSTMT insert_ = SQL_NULL_HSTMT, update_ = SQL_NULL_HSTMT, select_ = SQL_NULL_HSTMT, catalog_ = SQL_NULL_HSTMT;
  SQLINTEGER worker_ = 0, n_ = 0, amount_ = 0;
  char label_[41] = {};
  SQLLEN labelLength_ = SQL_NTS;
  SQLINTEGER outN_ = 0, outAmount_ = 0;
  SQLCHAR outLabel_[48] = {};
  SQLLEN outInd_[3] = {};
  Rows committed_, pending_;
};

// Every thread's committed rows, read on a connection of the checking thread.
void ExpectRowsOnTheServer(SQLHDBC d, const std::vector<Rows>& expected) {
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d, &s), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, Sql("SELECT worker, n, label, amount FROM LOADROWS ORDER BY worker, n"), SQL_NTS),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, s);
  SQLINTEGER worker = 0, n = 0, amount = 0;
  SQLCHAR label[48];
  SQLLEN ind[4];
  SQLBindCol(s, 1, SQL_C_SLONG, &worker, 0, &ind[0]);
  SQLBindCol(s, 2, SQL_C_SLONG, &n, 0, &ind[1]);
  SQLBindCol(s, 3, SQL_C_CHAR, label, sizeof label, &ind[2]);
  SQLBindCol(s, 4, SQL_C_SLONG, &amount, 0, &ind[3]);
  std::vector<Rows> seen(expected.size());
  size_t rows = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
    ++rows;
    ASSERT_TRUE(worker >= 0 && static_cast<size_t>(worker) < expected.size()) << worker;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(label)), Label(worker, n));
    EXPECT_EQ(seen[worker].count(n), 0u) << "thread " << worker << " row " << n << " twice";
    seen[worker][n] = amount;
  }
  ASSERT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, s);
  size_t total = 0;
  for (size_t t = 0; t < expected.size(); ++t) {
    EXPECT_EQ(seen[t], expected[t]) << "thread " << t;
    total += expected[t].size();
  }
  EXPECT_EQ(rows, total);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// 64 threads, each on a connection of its own: the even ones in an environment of their own,
// the odd ones in one environment they share. 200 statements each; under a sanitizer 40.
TEST_F(DmLoad, SixtyFourThreadsEachOnItsOwnConnection) {
  constexpr int kThreads = 64;
  const int statements = Sanitized() ? 40 : 200;
  SQLHENV shared = Environment();
  ASSERT_NE(shared, nullptr);
  std::string why;
  SQLHDBC checker = Connect(shared, why);
  ASSERT_NE(checker, nullptr) << why;
  ASSERT_TRUE(Direct(checker, "DROP TABLE IF EXISTS LOADROWS", why)) << why;
  ASSERT_TRUE(Direct(checker, "CREATE TABLE LOADROWS (worker INTEGER, n INTEGER, label VARCHAR(40), amount INTEGER)",
                     why))
      << why;

  std::vector<Rows> committed(kThreads);
  std::vector<Failure> failures(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool own = t % 2 == 0;
      SQLHENV env = own ? Environment() : shared;
      std::string reason;
      SQLHDBC d = env != SQL_NULL_HENV ? Connect(env, reason) : SQL_NULL_HDBC;
      // All threads connect before any starts its statements.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (d == SQL_NULL_HDBC) {
        failures[t] = Failed(t, env == SQL_NULL_HENV ? "environment" : reason);
      } else {
        failures[t] = OwnConnectionWork(t, statements).Run(d, committed[t]);
        if (!Close(d) && !failures[t]) failures[t] = Failed(t, "disconnect");
      }
      if (own && env != SQL_NULL_HENV && SQLFreeHandle(SQL_HANDLE_ENV, env) != SQL_SUCCESS && !failures[t])
        failures[t] = Failed(t, "free environment");
    });
  }
  for (std::thread& th : threads) th.join();
  for (const Failure& f : failures) EXPECT_FALSE(f) << f.text;
  ExpectRowsOnTheServer(checker, committed);
  EXPECT_TRUE(Direct(checker, "DROP TABLE LOADROWS", why)) << why;
  EXPECT_TRUE(Close(checker));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, shared), SQL_SUCCESS);
}

// 16 threads on 4 connections, 4 threads on each, every thread with statements of its own.
// The connections' units of work are shared by their threads, so autocommit stays on, and a
// commit closes every cursor of its connection: each round the threads first insert a row
// tagged with their number together (every insert's commit waits for the calls of the other
// threads on the connection), then read back their own rows and the rows of a table nobody
// changes together, checking every value.
TEST_F(DmLoad, SixteenThreadsShareFourConnections) {
  constexpr int kConnections = 4, kPerConnection = 4, kThreads = kConnections * kPerConnection;
  constexpr int kFixedRows = 30;
  const int rounds = Sanitized() ? 10 : 50;
  SQLHENV env = Environment();
  ASSERT_NE(env, nullptr);
  std::string why;
  std::vector<SQLHDBC> connections;
  for (int c = 0; c < kConnections; ++c) {
    connections.push_back(Connect(env, why));
    ASSERT_NE(connections.back(), nullptr) << why;
  }
  SQLHDBC d0 = connections[0];
  ASSERT_TRUE(Direct(d0, "DROP TABLE IF EXISTS SHAREDROWS", why)) << why;
  ASSERT_TRUE(Direct(d0, "DROP TABLE IF EXISTS FIXEDROWS", why)) << why;
  ASSERT_TRUE(Direct(d0, "CREATE TABLE SHAREDROWS (worker INTEGER, n INTEGER, label VARCHAR(40))", why)) << why;
  ASSERT_TRUE(Direct(d0, "CREATE TABLE FIXEDROWS (n INTEGER, label VARCHAR(40))", why)) << why;
  ASSERT_TRUE(Direct(d0,
                     "INSERT INTO FIXEDROWS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                         std::to_string(kFixedRows) + ") SELECT n, 'fixed ' || n FROM r",
                     why))
      << why;

  std::vector<Failure> failures(kThreads);
  std::vector<std::thread> threads;
  std::barrier<> phase(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SQLHDBC d = connections[t % kConnections];
      SQLHSTMT insert = SQL_NULL_HSTMT, mine = SQL_NULL_HSTMT, fixed = SQL_NULL_HSTMT;
      SQLINTEGER worker = t, n = 0, outN = 0, outWorker = 0;
      char label[41] = {};
      SQLCHAR outLabel[48] = {};
      SQLLEN ind[3] = {};
      auto prepare = [&]() -> Failure {
        for (SQLHSTMT* s : {&insert, &mine, &fixed})
          if (SQLAllocHandle(SQL_HANDLE_STMT, d, s) != SQL_SUCCESS)
            return Failed(t, "SQLAllocHandle(STMT)", SQL_HANDLE_DBC, d);
        if (SQLPrepare(insert, Sql("INSERT INTO SHAREDROWS (worker, n, label) VALUES (?, ?, ?)"), SQL_NTS) !=
            SQL_SUCCESS)
          return Failed(t, "prepare insert", SQL_HANDLE_STMT, insert);
        BindInteger(insert, 1, &worker);
        BindInteger(insert, 2, &n);
        SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, label, sizeof label, nullptr);
        if (SQLPrepare(mine, Sql("SELECT worker, n, label FROM SHAREDROWS WHERE worker = ? ORDER BY n"), SQL_NTS) !=
            SQL_SUCCESS)
          return Failed(t, "prepare select", SQL_HANDLE_STMT, mine);
        BindInteger(mine, 1, &worker);
        SQLBindCol(mine, 1, SQL_C_SLONG, &outWorker, 0, &ind[0]);
        SQLBindCol(mine, 2, SQL_C_SLONG, &outN, 0, &ind[1]);
        SQLBindCol(mine, 3, SQL_C_CHAR, outLabel, sizeof outLabel, &ind[2]);
        SQLBindCol(fixed, 1, SQL_C_SLONG, &outN, 0, &ind[0]);
        SQLBindCol(fixed, 2, SQL_C_CHAR, outLabel, sizeof outLabel, &ind[1]);
        return {};
      };
      auto write = [&](int round) -> Failure {
        n = round;
        std::snprintf(label, sizeof label, "%s", Label(t, round).c_str());
        if (SQLExecute(insert) != SQL_SUCCESS) return Failed(t, "insert", SQL_HANDLE_STMT, insert);
        SQLLEN count = -1;
        if (SQLRowCount(insert, &count) != SQL_SUCCESS || count != 1)
          return Failed(t, "insert row count " + std::to_string(count));
        return {};
      };
      auto read = [&](int round) -> Failure {
        if (SQLExecute(mine) != SQL_SUCCESS) return Failed(t, "select", SQL_HANDLE_STMT, mine);
        int rows = 0;
        SQLRETURN rc;
        for (; (rc = SQLFetch(mine)) == SQL_SUCCESS; ++rows)
          if (outWorker != t || outN != rows || std::string(reinterpret_cast<char*>(outLabel)) != Label(t, rows))
            return Failed(t, "own row " + std::to_string(rows) + ": " + std::to_string(outWorker) + " " +
                                 std::to_string(outN) + " '" + reinterpret_cast<char*>(outLabel) + "'");
        if (rc != SQL_NO_DATA) return Failed(t, "fetch own rows", SQL_HANDLE_STMT, mine);
        if (rows != round + 1) return Failed(t, std::to_string(rows) + " own rows in round " + std::to_string(round));
        if (SQLCloseCursor(mine) != SQL_SUCCESS) return Failed(t, "close own rows", SQL_HANDLE_STMT, mine);
        if (SQLExecDirect(fixed, Sql("SELECT n, label FROM FIXEDROWS ORDER BY n"), SQL_NTS) != SQL_SUCCESS)
          return Failed(t, "select fixed rows", SQL_HANDLE_STMT, fixed);
        for (rows = 0; (rc = SQLFetch(fixed)) == SQL_SUCCESS; ++rows)
          if (outN != rows + 1 || std::string(reinterpret_cast<char*>(outLabel)) != "fixed " + std::to_string(rows + 1))
            return Failed(t, "fixed row " + std::to_string(rows));
        if (rc != SQL_NO_DATA) return Failed(t, "fetch fixed rows", SQL_HANDLE_STMT, fixed);
        if (rows != kFixedRows) return Failed(t, std::to_string(rows) + " fixed rows");
        if (SQLCloseCursor(fixed) != SQL_SUCCESS) return Failed(t, "close fixed rows", SQL_HANDLE_STMT, fixed);
        return {};
      };
      // A thread that failed goes on meeting the others at every phase, so that none waits for it.
      Failure& f = failures[t];
      f = prepare();
      for (int round = 0; round < rounds; ++round) {
        if (!f) f = write(round);
        phase.arrive_and_wait();
        if (!f) f = read(round);
        phase.arrive_and_wait();
      }
      for (SQLHSTMT s : {insert, mine, fixed})
        if (s != SQL_NULL_HSTMT && SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS && !f)
          f = Failed(t, "free statement", SQL_HANDLE_STMT, s);
    });
  }
  for (std::thread& th : threads) th.join();
  for (const Failure& f : failures) EXPECT_FALSE(f) << f.text;

  // Every thread's rows, from a connection none of them used.
  SQLHDBC other = Connect(env, why);
  ASSERT_NE(other, nullptr) << why;
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(s, Sql("SELECT worker, COUNT(*), SUM(n) FROM SHAREDROWS GROUP BY worker ORDER BY worker"),
                          SQL_NTS),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, s);
  SQLINTEGER worker = 0, count = 0, sum = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &worker, 0, nullptr);
  SQLBindCol(s, 2, SQL_C_SLONG, &count, 0, nullptr);
  SQLBindCol(s, 3, SQL_C_SLONG, &sum, 0, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(worker, t);
    EXPECT_EQ(count, rounds);
    EXPECT_EQ(sum, rounds * (rounds - 1) / 2);
  }
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(Direct(other, "DROP TABLE SHAREDROWS", why)) << why;
  EXPECT_TRUE(Direct(other, "DROP TABLE FIXEDROWS", why)) << why;
  EXPECT_TRUE(Close(other));
  for (SQLHDBC d : connections) EXPECT_TRUE(Close(d));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The heap in use and the process's data mappings, in bytes.
struct Footprint {
  size_t heap = 0, data = 0;
};
Footprint Measure() {
  Footprint f;
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  f.heap = m.uordblks + m.hblkhd;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) f.data = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return f;
}

// Ten whole environment cycles in one process: an environment, four connections with
// statements on each, everything freed. The last connection records stay until the environment goes;
// after the first cycles (the manager's and the libraries' one-time allocations) neither the
// heap nor the data mappings grow. The sanitizers bring allocators of their own (the address
// sanitizer keeps freed blocks in quarantine, the thread sanitizer maps memory per thread and
// leaves the heap figures at 0), so the test runs in the plain build only.
TEST_F(DmLoad, TenEnvironmentCyclesDoNotGrowTheMemory) {
  if (Sanitized()) GTEST_SKIP() << "a sanitizer's allocator makes the memory figures meaningless";
  constexpr int kCycles = 10, kWarmUp = 3, kConnections = 4;
  std::vector<Footprint> after;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SQLHENV env = Environment();
    ASSERT_NE(env, nullptr);
    std::string why;
    std::vector<SQLHDBC> connections;
    for (int c = 0; c < kConnections; ++c) {
      connections.push_back(Connect(env, why));
      ASSERT_NE(connections.back(), nullptr) << why;
    }
    ASSERT_TRUE(Direct(connections[0], "CREATE TABLE IF NOT EXISTS CYCLEROWS (n INTEGER, label VARCHAR(40))", why))
        << why;
    for (SQLHDBC d : connections) {
      SQLHSTMT s = SQL_NULL_HSTMT;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d, &s), SQL_SUCCESS);
      ASSERT_EQ(SQLPrepare(s, Sql("INSERT INTO CYCLEROWS VALUES (?, 'cycle')"), SQL_NTS), SQL_SUCCESS)
          << Diag(SQL_HANDLE_STMT, s);
      SQLINTEGER n = cycle;
      BindInteger(s, 1, &n);
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
      ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, d, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, d);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d, &s), SQL_SUCCESS);
      const std::string count_query = "SELECT COUNT(*) FROM CYCLEROWS WHERE n = " + std::to_string(cycle);
      ASSERT_EQ(SQLExecDirect(s, Sql(count_query.c_str()), SQL_NTS), SQL_SUCCESS)
          << Diag(SQL_HANDLE_STMT, s);
      SQLINTEGER count = 0;
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
      ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
      EXPECT_GE(count, 1);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    for (SQLHDBC d : connections) ASSERT_TRUE(Close(d));
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    after.push_back(Measure());
  }
  constexpr size_t kHeapBound = 64 * 1024, kDataBound = 1024 * 1024;
  const Footprint& base = after[kWarmUp - 1];
  for (int cycle = kWarmUp; cycle < kCycles; ++cycle) {
    EXPECT_LE(after[cycle].heap, base.heap + kHeapBound)
        << "cycle " << cycle << ": heap " << after[cycle].heap << " after " << base.heap;
    EXPECT_LE(after[cycle].data, base.data + kDataBound)
        << "cycle " << cycle << ": data " << after[cycle].data << " after " << base.data;
  }
}

// 32 connections at once on one environment, each with a statement that has run and whose
// result is read while all the others are open too.
TEST_F(DmLoad, ThirtyTwoConnectionsOnOneEnvironmentEachRunAStatement) {
  constexpr int kConnections = 32;
  SQLHENV env = Environment();
  ASSERT_NE(env, nullptr);
  std::vector<SQLHDBC> connections;
  std::vector<SQLHSTMT> statements;
  for (int i = 0; i < kConnections; ++i) {
    std::string why;
    SQLHDBC d = Connect(env, why);
    ASSERT_NE(d, nullptr) << "connection " << i << ": " << why;
    connections.push_back(d);
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d, &s), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, d);
    statements.push_back(s);
    const std::string query = "SELECT " + std::to_string(i) + ", 'connection'";
    ASSERT_EQ(SQLExecDirect(s, Sql(query.c_str()), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
  }
  for (int i = 0; i < kConnections; ++i) {
    SQLINTEGER n = -1;
    ASSERT_EQ(SQLFetch(statements[i]), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, statements[i]);
    ASSERT_EQ(SQLGetData(statements[i], 1, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, i);
  }
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, statements[i]), SQL_SUCCESS);
    EXPECT_TRUE(Close(connections[i])) << "connection " << i;
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A connection held open keeps the environment and the driver's control table; another one is
// connected and disconnected a thousand times beside it (under a sanitizer 400, past the
// point where the kept records once used up the default pool). None fails, and after the first
// cycles the data mappings (where the control pool's extents lie) and the heap stay put (in
// the plain build: the sanitizers' allocators make the figures meaningless).
TEST_F(DmLoad, AThousandConnectsBesideAHeldConnectionNeitherFailNorGrow) {
  const int kCycles = Sanitized() ? 400 : 1000, kWarmUp = 50;
  SQLHENV env = Environment();
  ASSERT_NE(env, nullptr);
  std::string why;
  SQLHDBC held = Connect(env, why);
  ASSERT_NE(held, nullptr) << why;
  Footprint base;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SQLHDBC d = Connect(env, why);
    ASSERT_NE(d, nullptr) << "cycle " << cycle << ": " << why;
    ASSERT_TRUE(Close(d)) << "cycle " << cycle << ": " << Diag(SQL_HANDLE_DBC, d);
    if (cycle == kWarmUp) base = Measure();
  }
  ASSERT_TRUE(Direct(held, "SELECT 1", why)) << why;
  if (!Sanitized()) {
    constexpr size_t kHeapBound = 64 * 1024, kDataBound = 1024 * 1024;
    const Footprint end = Measure();
    EXPECT_LE(end.heap, base.heap + kHeapBound) << "heap " << end.heap << " after " << base.heap;
    EXPECT_LE(end.data, base.data + kDataBound) << "data " << end.data << " after " << base.data;
  }
  EXPECT_TRUE(Close(held));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
