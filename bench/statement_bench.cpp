// Statements per second through unixODBC: N threads on M connections of one data source run a
// mix of statements (a prepared INSERT with parameters, a prepared UPDATE, a SELECT of the
// thread's latest rows read through bound columns, commits and rollbacks) and the program
// prints the statements all threads together ran per second. A thread with a connection of its
// own (N equal to M) works with autocommit off and ends its units of work itself; threads that
// share a connection share its unit of work, so there autocommit stays on, and as a commit
// closes every cursor of the connection, their writes and commits wait for the queries of the
// other threads of the connection to end (a reader-writer lock per connection). Every result is
// checked (row counts, every fetched value); a failure is shown with its ODBC diagnostics and
// the program ends with status 1 (2 for a bad command line).
//
//   statement_bench --connection-file FILE [--threads N] [--connections M] [--statements S]
//                   [--repeat R]
//
// The file holds the connection string (it carries the password: never on a command line).
// Each thread runs S statements (200); the best of R runs (3) counts.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string connection;
  int threads = 16;
  int connections = 16;
  int statements = 200;
  int repeat = 3;
};

SQLCHAR* Sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length)))
    return "(no diagnostic record)";
  return std::string("[") + reinterpret_cast<char*>(state) + "] " + reinterpret_cast<char*>(text);
}

// The first failure of a run, kept for the report.
class Failures {
 public:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_.empty()) first_ = text;
    ++count_;
  }
  bool any() const { return count_ > 0; }
  const std::string& first() const { return first_; }

 private:
  std::mutex mutex_;
  std::string first_;
  std::atomic<int> count_{0};
};

// The statements that end with a commit (under autocommit) hold a shared connection alone;
// queries share it.
struct Writing {
  explicit Writing(std::shared_mutex* m) : m_(m) { if (m_ != nullptr) m_->lock(); }
  ~Writing() { if (m_ != nullptr) m_->unlock(); }
  std::shared_mutex* m_;
};
struct Reading {
  explicit Reading(std::shared_mutex* m) : m_(m) { if (m_ != nullptr) m_->lock_shared(); }
  ~Reading() { if (m_ != nullptr) m_->unlock_shared(); }
  std::shared_mutex* m_;
};

// One thread's statements on its connection.
class Worker {
 public:
  // shared: the lock of a connection that other threads use too, else null.
  Worker(int id, SQLHDBC d, std::shared_mutex* shared, int statements)
      : id_(id), d_(d), owns_(shared == nullptr), shared_(shared), budget_(statements) {}

  // False with the reason in why.
  bool run(std::string& why) {
    if (!prepare(why)) return false;
    while (done_ < budget_) {
      if (!insert(why) || !insert(why) || !update(why) || !check(why)) return false;
      if (owns_ && n_ % 10 == 0) {
        if (!endTran(SQL_ROLLBACK, why)) return false;
      } else if (owns_ && n_ % 4 == 0) {
        if (!endTran(SQL_COMMIT, why)) return false;
      }
    }
    if (owns_ && !endTran(SQL_COMMIT, why)) return false;
    for (SQLHSTMT s : {insert_, update_, select_}) SQLFreeHandle(SQL_HANDLE_STMT, s);
    return true;
  }
  int done() const { return done_; }

 private:
  bool fail(std::string& why, const std::string& step, SQLSMALLINT type = 0, SQLHANDLE h = nullptr) {
    why = "thread " + std::to_string(id_) + ": " + step + (h != nullptr ? ": " + Diag(type, h) : "");
    return false;
  }

  bool prepare(std::string& why) {
    for (SQLHSTMT* s : {&insert_, &update_, &select_})
      if (SQLAllocHandle(SQL_HANDLE_STMT, d_, s) != SQL_SUCCESS)
        return fail(why, "SQLAllocHandle", SQL_HANDLE_DBC, d_);
    if (SQLPrepare(insert_, Sql("INSERT INTO BENCHSTMT (worker, n, label, amount) VALUES (?, ?, ?, ?)"), SQL_NTS) !=
        SQL_SUCCESS)
      return fail(why, "prepare insert", SQL_HANDLE_STMT, insert_);
    SQLBindParameter(insert_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &worker_, 0, nullptr);
    SQLBindParameter(insert_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n_, 0, nullptr);
    SQLBindParameter(insert_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, label_, sizeof label_, nullptr);
    SQLBindParameter(insert_, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &amount_, 0, nullptr);
    if (SQLPrepare(update_, Sql("UPDATE BENCHSTMT SET amount = amount + 1 WHERE worker = ? AND n = ?"), SQL_NTS) !=
        SQL_SUCCESS)
      return fail(why, "prepare update", SQL_HANDLE_STMT, update_);
    SQLBindParameter(update_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &worker_, 0, nullptr);
    SQLBindParameter(update_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key_, 0, nullptr);
    if (SQLPrepare(select_, Sql("SELECT n, label, amount FROM BENCHSTMT WHERE worker = ? AND n >= ? ORDER BY n"),
                   SQL_NTS) != SQL_SUCCESS)
      return fail(why, "prepare select", SQL_HANDLE_STMT, select_);
    SQLBindParameter(select_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &worker_, 0, nullptr);
    SQLBindParameter(select_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key_, 0, nullptr);
    SQLBindCol(select_, 1, SQL_C_SLONG, &outN_, 0, &ind_[0]);
    SQLBindCol(select_, 2, SQL_C_CHAR, outLabel_, sizeof outLabel_, &ind_[1]);
    SQLBindCol(select_, 3, SQL_C_SLONG, &outAmount_, 0, &ind_[2]);
    worker_ = id_;
    return true;
  }

  static std::string label(int worker, int n) { return "w" + std::to_string(worker) + " n" + std::to_string(n); }

  bool insert(std::string& why) {
    Writing writing(shared_);
    ++done_;
    ++n_;
    amount_ = n_ * 3;
    std::snprintf(label_, sizeof label_, "%s", label(id_, n_).c_str());
    if (SQLExecute(insert_) != SQL_SUCCESS) return fail(why, "insert", SQL_HANDLE_STMT, insert_);
    SQLLEN count = -1;
    if (SQLRowCount(insert_, &count) != SQL_SUCCESS || count != 1) return fail(why, "insert row count");
    return true;
  }

  // The older of the two rows just inserted gets one more.
  bool update(std::string& why) {
    Writing writing(shared_);
    ++done_;
    key_ = n_ - 1;
    if (SQLExecute(update_) != SQL_SUCCESS) return fail(why, "update", SQL_HANDLE_STMT, update_);
    SQLLEN count = -1;
    if (SQLRowCount(update_, &count) != SQL_SUCCESS || count != 1) return fail(why, "update row count");
    return true;
  }

  // The two rows just inserted, as they must be.
  bool check(std::string& why) {
    Reading reading(shared_);
    ++done_;
    key_ = n_ - 1;
    if (SQLExecute(select_) != SQL_SUCCESS) return fail(why, "select", SQL_HANDLE_STMT, select_);
    int rows = 0;
    SQLRETURN rc;
    for (; (rc = SQLFetch(select_)) == SQL_SUCCESS; ++rows) {
      const int n = n_ - 1 + rows;
      if (outN_ != n || outAmount_ != n * 3 + (rows == 0 ? 1 : 0) ||
          std::strcmp(reinterpret_cast<char*>(outLabel_), label(id_, n).c_str()) != 0)
        return fail(why, "wrong row " + std::to_string(outN_));
    }
    if (rc != SQL_NO_DATA) return fail(why, "fetch", SQL_HANDLE_STMT, select_);
    if (rows != 2) return fail(why, std::to_string(rows) + " rows instead of 2");
    if (SQLCloseCursor(select_) != SQL_SUCCESS) return fail(why, "close", SQL_HANDLE_STMT, select_);
    return true;
  }

  bool endTran(SQLSMALLINT kind, std::string& why) {
    ++done_;
    if (SQLEndTran(SQL_HANDLE_DBC, d_, kind) != SQL_SUCCESS)
      return fail(why, kind == SQL_COMMIT ? "commit" : "rollback", SQL_HANDLE_DBC, d_);
    return true;
  }

  const int id_;
  const SQLHDBC d_;
  const bool owns_;
  std::shared_mutex* const shared_;
  const int budget_;
  int done_ = 0;
  SQLHSTMT insert_ = SQL_NULL_HSTMT, update_ = SQL_NULL_HSTMT, select_ = SQL_NULL_HSTMT;
  SQLINTEGER worker_ = 0, n_ = 0, key_ = 0, amount_ = 0, outN_ = 0, outAmount_ = 0;
  char label_[41] = {};
  SQLCHAR outLabel_[48] = {};
  SQLLEN ind_[3] = {};
};

bool Connect(SQLHENV env, const std::string& connection, SQLHDBC& d, std::string& why) {
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &d) != SQL_SUCCESS) return why = Diag(SQL_HANDLE_ENV, env), false;
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  const SQLRETURN rc = SQLDriverConnect(d, nullptr, Sql(connection.c_str()), SQL_NTS, out, sizeof out, &outLength,
                                        SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    why = "connect: " + Diag(SQL_HANDLE_DBC, d);
    SQLFreeHandle(SQL_HANDLE_DBC, d);
    d = SQL_NULL_HDBC;
    return false;
  }
  return true;
}

bool Direct(SQLHDBC d, const char* text, std::string& why) {
  SQLHSTMT s = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, d, &s) != SQL_SUCCESS) return why = Diag(SQL_HANDLE_DBC, d), false;
  const SQLRETURN rc = SQLExecDirect(s, Sql(text), SQL_NTS);
  const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (!ok) why = std::string(text) + ": " + Diag(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return ok;
}

struct RunFigures {
  double seconds = 0;
  long long statements = 0;
};

// One run: a fresh table, the connections, the threads; the time from the threads' start to
// the end of the last one.
bool Run(const Options& o, SQLHENV env, RunFigures& figures, std::string& why) {
  std::vector<SQLHDBC> connections;
  auto closeAll = [&] {
    for (SQLHDBC d : connections) {
      SQLEndTran(SQL_HANDLE_DBC, d, SQL_ROLLBACK);
      SQLDisconnect(d);
      SQLFreeHandle(SQL_HANDLE_DBC, d);
    }
  };
  for (int c = 0; c < o.connections; ++c) {
    SQLHDBC d = SQL_NULL_HDBC;
    if (!Connect(env, o.connection, d, why)) return closeAll(), false;
    connections.push_back(d);
  }
  if (!Direct(connections[0], "DROP TABLE IF EXISTS BENCHSTMT", why) ||
      !Direct(connections[0], "CREATE TABLE BENCHSTMT (worker INTEGER, n INTEGER, label VARCHAR(40), amount INTEGER)",
              why) ||
      !Direct(connections[0], "CREATE INDEX BENCHSTMT_KEY ON BENCHSTMT (worker, n)", why))
    return closeAll(), false;
  const bool own = o.threads == o.connections;
  for (SQLHDBC d : connections)
    SQLSetConnectAttr(d, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(own ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0);
  Failures failures;
  std::vector<std::shared_mutex> locks(static_cast<size_t>(o.connections));
  std::vector<Worker> workers;
  workers.reserve(static_cast<size_t>(o.threads));
  for (int t = 0; t < o.threads; ++t)
    workers.emplace_back(t, connections[t % o.connections], own ? nullptr : &locks[t % o.connections],
                         o.statements);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < o.threads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::string reason;
      if (!workers[t].run(reason)) failures.add(reason);
    });
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& th : threads) th.join();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.statements = 0;
  for (const Worker& w : workers) figures.statements += w.done();
  Direct(connections[0], "DROP TABLE IF EXISTS BENCHSTMT", why);
  closeAll();
  if (failures.any()) return why = failures.first(), false;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: statement_bench --connection-file FILE [--threads N] [--connections M] "
               "[--statements S] [--repeat R]\n");
  return 2;
}

bool Number(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 100000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--connection-file") {
      file = v;
    } else if (a == "--threads") {
      if (!Number(v, o.threads)) return Usage();
    } else if (a == "--connections") {
      if (!Number(v, o.connections)) return Usage();
    } else if (a == "--statements") {
      if (!Number(v, o.statements)) return Usage();
    } else if (a == "--repeat") {
      if (!Number(v, o.repeat)) return Usage();
    } else {
      return Usage();
    }
  }
  if (file.empty() || o.connections > o.threads) return Usage();
  std::ifstream in(file);
  if (!std::getline(in, o.connection) || o.connection.empty()) {
    std::fprintf(stderr, "%s: no connection string\n", file.c_str());
    return 2;
  }
  SQLHENV env = SQL_NULL_HENV;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 1;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  RunFigures best;
  for (int r = 0; r < o.repeat; ++r) {
    RunFigures f;
    std::string why;
    if (!Run(o, env, f, why)) {
      std::fprintf(stderr, "run %d failed: %s\n", r + 1, why.c_str());
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      return 1;
    }
    if (best.seconds == 0 || f.statements / f.seconds > best.statements / best.seconds) best = f;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::printf("threads %d connections %d statements %lld seconds %.3f statements/s %.0f\n", o.threads,
              o.connections, best.statements, best.seconds, best.statements / best.seconds);
  return 0;
}
