// Faults of the link to the data server, seen through unixODBC as an application sees them, the
// server a process of its own: killed in the middle of a streamed fetch and while idle, silent
// past the query or login time-out, nowhere to be found, cutting a reply short at connect,
// execute and fetch, or closing the session during a fetch. Every fault ends in a diagnostic
// within bounded time; the handles are freed after it, and a new connection works once the
// server is back. A watchdog ends the program with a
// message when a call hangs, so that a hang fails instead of stalling the run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/data_server.h"
#include "support/odbc_session.h"
#include "support/odbc_settings.h"

namespace {

namespace fs = std::filesystem;

using zuktest::Sql;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kManyRows = 200000;  // sanitizers slow every row down
#else
constexpr int kManyRows = 500000;
#endif
constexpr uint64_t kStreamingBuffer = 131072;
constexpr uint64_t kPlainBuffer = 512;  // a few rows a block: every further block costs a FETCH
constexpr int kWatchdogSeconds = 240;   // far beyond any fault's bounded wait, even under TSan
constexpr SQLINTEGER kNativeSocketFailed = 0x690017;  // the TCP module: a socket call failed
constexpr SQLINTEGER kNativeLinkLost = 0x5600A0;      // a request on a link that broke before
constexpr const char* kBadReplyText = "Error x00560099";  // a reply that does not read as one

// Ends the program when a step does not finish in its time: a hang becomes a failure. The
// test's server (as it runs then) is killed first, so that it does not outlive the program.
class Watchdog {
 public:
  Watchdog(std::string what, const std::unique_ptr<zuktest::DataServer>* server)
      : what_(std::move(what)), server_(server), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lk(m_);
    if (cv_.wait_for(lk, std::chrono::seconds(kWatchdogSeconds), [this] { return done_; })) return;
    std::fprintf(stderr, "watchdog: \"%s\" did not end within %d s: the driver hangs\n", what_.c_str(),
                 kWatchdogSeconds);
    const zuktest::DataServer* running = server_ != nullptr ? server_->get() : nullptr;
    if (running != nullptr && running->pid() > 0) ::kill(running->pid(), SIGKILL);
    std::_Exit(3);
  }

  std::string what_;
  const std::unique_ptr<zuktest::DataServer>* server_;  // the test's, whichever runs then
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A loopback port that stays bound, without listening, while the object lives: a connect to
// it is refused, and no other program can take it meanwhile.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A free loopback port for a server started later (bound once to learn it, then let go).
uint16_t FreePort() {
  DeadPort p;
  return p.port();
}

class DmFaults : public ::testing::Test {
 protected:
  // The data sources, written once (the Driver Manager keeps what it read of odbc.ini): each
  // test's server listens on a port fixed here; ZUKDEAD leads where nothing listens.
  static constexpr int kSources = 8;

  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_faults_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    dead_ = new DeadPort;
    std::vector<zuktest::DataSource> sources;
    for (int k = 0; k < kSources; ++k) {
      ports_[k] = FreePort();
      sources.push_back({"ZUKF" + std::to_string(k), "TCP/127.0.0.1/" + std::to_string(ports_[k]), ""});
    }
    sources.push_back({"ZUKDEAD", "TCP/127.0.0.1/" + std::to_string(dead_->port()), ""});
    zuktest::WriteDataSources(dir_, sources);
    zuktest::UseSettingsFolder(dir_);
  }
  static void TearDownTestSuite() {
    delete dead_;
    dead_ = nullptr;
    fs::remove_all(dir_);
  }

  void TearDown() override {
    for (SQLHDBC d : {dbc_, dbc2_}) {
      if (d == SQL_NULL_HDBC) continue;
      SQLDisconnect(d);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, d), SQL_SUCCESS);
    }
    if (env_ != SQL_NULL_HENV) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
    server_.reset();
  }

  // The client settings the next environment reads.
  static void Settings(uint64_t fetchBuffer) {
    zuktest::WriteClientKey(dir_ / "registry.reg", zuktest::ClientValues({.fetchBuffer = fetchBuffer}));
  }

  // This test's server, on its own data source's port, with a script.
  void StartServer(int source, const std::string& script = {}) {
    source_ = source;
    const fs::path where = dir_ / ("server" + std::to_string(source));
    fs::create_directories(where);
    server_ = std::make_unique<zuktest::DataServer>(where.string());
    ASSERT_TRUE(server_->AddUser(zuktest::kServerUser, zuktest::kServerPassword));
    ASSERT_TRUE(server_->SetKey(zuktest::kServerKey));
    ASSERT_TRUE(server_->Start(script, {}, ports_[source])) << server_->firstLine();
  }
  std::string Dsn() const { return "ZUKF" + std::to_string(source_); }

  void NewEnvironment(uint64_t fetchBuffer) {
    Settings(fetchBuffer);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
  }
  SQLRETURN Connect(SQLHDBC* dbc, const std::string& dsn) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, dbc), SQL_SUCCESS);
    return SQLConnect(*dbc, Sql(dsn.c_str()), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                      Sql(zuktest::kServerPassword), SQL_NTS);
  }
  // A connected statement on the test's server.
  void Open(uint64_t fetchBuffer) {
    NewEnvironment(fetchBuffer);
    const SQLRETURN rc = Connect(&dbc_, Dsn());
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }

  static std::string Diag(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
    return zuktest::DiagText(type, h, n);
  }
  static std::string State(SQLSMALLINT type, SQLHANDLE h) { return Diag(type, h).substr(0, 5); }
  static SQLINTEGER Native(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
    return native;
  }
  void Exec(SQLHSTMT s, const std::string& text) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, Sql(text.c_str()), SQL_NTS)))
        << text << ": " << Diag(SQL_HANDLE_STMT, s);
  }
  void Numbers(SQLHSTMT s, const std::string& table, int rows) {
    Exec(s, "DROP TABLE IF EXISTS " + table);
    Exec(s, "CREATE TABLE " + table + " (n INTEGER, t VARCHAR(40))");
    Exec(s, "INSERT INTO " + table + " WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                std::to_string(rows) + ") SELECT n, 'row number ' || n FROM r");
  }
  // Fetches until the first call that does not succeed: the rows seen in order (numbered from
  // first on), and that call's return code and first diagnostic. A row out of order is a
  // failure.
  static SQLRETURN FetchUntilFailure(SQLHSTMT s, int* rows, std::string* diag, int first = 1) {
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    SQLBindCol(s, 1, SQL_C_SLONG, &n, 0, &ind);
    *rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
      ++*rows;
      if (n != first + *rows - 1) {
        ADD_FAILURE() << "row " << first + *rows - 1 << " came as " << n;
        break;
      }
    }
    *diag = Diag(SQL_HANDLE_STMT, s);
    SQLFreeStmt(s, SQL_UNBIND);
    return rc;
  }
  // A query on a fresh statement of the connection gives its one row.
  void Works(SQLHDBC dbc) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, Sql("SELECT 41 + 1"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  }
  // After a broken link: the statement and the connection are freed, the disconnect ends
  // what is left without a hang.
  void FreeAfterFault() {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    const SQLRETURN rc = SQLDisconnect(dbc_);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    dbc_ = SQL_NULL_HDBC;
  }
  // The end of one round of a test that tries several: what is left of the connection, the
  // environment and the server.
  void EndRound() {
    if (dbc_ != SQL_NULL_HDBC) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    }
    dbc_ = SQL_NULL_HDBC;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    env_ = SQL_NULL_HENV;
    server_.reset();
  }

  static fs::path dir_;
  static DeadPort* dead_;
  static uint16_t ports_[kSources];
  std::unique_ptr<zuktest::DataServer> server_;
  int source_ = 0;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC, dbc2_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

fs::path DmFaults::dir_;
DeadPort* DmFaults::dead_ = nullptr;
uint16_t DmFaults::ports_[DmFaults::kSources] = {};

TEST_F(DmFaults, ServerKilledDuringAStreamedFetch) {
  StartServer(0);
  Open(kStreamingBuffer);
  Numbers(stmt_, "many", kManyRows);
  Watchdog watchdog("a streamed fetch after the server was killed", &server_);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM many ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER n = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
  for (int k = 1; k <= 1000; ++k) ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(n, 1000);
  server_->Stop(SIGKILL);
  // The rows already received still arrive, in order; then the broken link.
  SQLRETURN rc;
  int next = 1001;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
    ASSERT_EQ(n, next) << "a row lost or out of order";
    ++next;
  }
  ASSERT_EQ(rc, SQL_ERROR) << "after row " << next - 1;
  EXPECT_LT(next - 1, kManyRows);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_), "08S01") << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_NE(Diag(SQL_HANDLE_STMT, stmt_).find("[Lumi Vantrel][ODBC/CLI Driver]"), std::string::npos)
      << Diag(SQL_HANDLE_STMT, stmt_);
  // Later calls on the statement fail with a diagnostic of their own, without a hang: nothing
  // is left to fetch, the cursor closes without the server (whose cursors went with its
  // session), and a new request is told that the link is gone.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_), "HY010") << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLExecDirect(stmt_, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_), "08S01") << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Native(SQL_HANDLE_STMT, stmt_), kNativeLinkLost);
  FreeAfterFault();

  // The server back on its port: a new connection of the same environment fetches.
  ASSERT_TRUE(server_->Start({}, {}, ports_[0])) << server_->firstLine();
  ASSERT_TRUE(SQL_SUCCEEDED(Connect(&dbc_, Dsn()))) << Diag(SQL_HANDLE_DBC, dbc_);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM many ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  int rows = 0;
  std::string diag;
  EXPECT_EQ(FetchUntilFailure(stmt_, &rows, &diag), SQL_NO_DATA) << diag;
  EXPECT_EQ(rows, kManyRows);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
  stmt_ = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
}

// The same for a result read block by block, one fetch request a block.
TEST_F(DmFaults, ServerKilledDuringAFetchBlockByBlock) {
  StartServer(0);
  Open(kPlainBuffer);
  Numbers(stmt_, "blocks", 1000);
  Watchdog watchdog("a fetch after the server was killed", &server_);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM blocks ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  server_->Stop(SIGKILL);
  int rows = 0;
  std::string diag;
  EXPECT_EQ(FetchUntilFailure(stmt_, &rows, &diag, 2), SQL_ERROR);
  EXPECT_LT(rows, 999);
  EXPECT_EQ(diag.substr(0, 5), "08S01") << diag;
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  FreeAfterFault();
}

TEST_F(DmFaults, ServerKilledWhileIdleBetweenStatements) {
  for (uint64_t buffer : {kPlainBuffer, kStreamingBuffer}) {
    SCOPED_TRACE(buffer);
    StartServer(1);
    Open(buffer);
    Works(dbc_);
    Numbers(stmt_, "idle", 20000);
    // A statement whose cursor stays open, without autocommit, so that a unit of work is open.
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    Exec(stmt_, "UPDATE idle SET t = 'changed' WHERE n = 1");
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &cursor), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(cursor, Sql("SELECT n, t FROM idle ORDER BY n"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
    Watchdog watchdog("requests after the server was killed", &server_);
    server_->Stop(SIGKILL);
    // Freeing the statement of the open cursor is the first to find the link gone: its close
    // fails, and the release says so (the Driver Manager keeps its own handle until the
    // disconnect). A streamed result's fetch-ahead task may have found it first: then no
    // close is sent and the release succeeds.
    const SQLRETURN freed = SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    if (buffer == kPlainBuffer) EXPECT_EQ(freed, SQL_ERROR);
    else EXPECT_TRUE(freed == SQL_SUCCESS || freed == SQL_ERROR) << freed;
    EXPECT_EQ(SQLExecDirect(stmt_, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_), "08S01") << Diag(SQL_HANDLE_STMT, stmt_);
    // Another statement of the connection is told at once that the link is gone.
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(other, Sql("SELECT 2"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, other), "08S01") << Diag(SQL_HANDLE_STMT, other);
    EXPECT_EQ(Native(SQL_HANDLE_STMT, other), kNativeLinkLost);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc_), "08S01") << Diag(SQL_HANDLE_DBC, dbc_);
    // The unit of work ended with the server's session: the disconnect does not hold on to it.
    FreeAfterFault();
    EndRound();
  }
}

// The server holds its reply longer than the statement's query time-out allows.
TEST_F(DmFaults, ServerSilentPastTheQueryTimeout) {
  StartServer(2, "request delay ms=4000\n");
  Open(kPlainBuffer);
  Watchdog watchdog("a request past its query time-out", &server_);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(stmt_, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_), "HYT00") << Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Native(SQL_HANDLE_STMT, stmt_), 0x56008F);
  // The late answer is not taken for the next request's: the statement and the connection go on.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT 7"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  Works(dbc_);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
  stmt_ = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
}

// The server accepts the link but never answers the sign-on: the login time-out ends the
// connect, and the handle connects once the server answers.
TEST_F(DmFaults, ServerSilentPastTheLoginTimeout) {
  StartServer(4, "connect noreply\n");
  NewEnvironment(kPlainBuffer);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  Watchdog watchdog("a connect past its login time-out", &server_);
  EXPECT_EQ(SQLConnect(dbc_, Sql(Dsn().c_str()), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                       Sql(zuktest::kServerPassword), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DBC, dbc_), "HYT01") << Diag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(Native(SQL_HANDLE_DBC, dbc_), 0x56008F);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, Sql(Dsn().c_str()), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                                       Sql(zuktest::kServerPassword), SQL_NTS)))
      << Diag(SQL_HANDLE_DBC, dbc_);
  Works(dbc_);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
}

// The same during a streamed fetch: the fetch-ahead task's wait for the blocks it asked for
// runs out.
TEST_F(DmFaults, ServerSilentPastTheQueryTimeoutWhileStreaming) {
  StartServer(3, "fetch noreply\n");
  Open(kStreamingBuffer);
  Numbers(stmt_, "slow", 100000);
  Watchdog watchdog("a streamed fetch past its query time-out", &server_);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM slow ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  int rows = 0;
  std::string diag;
  EXPECT_EQ(FetchUntilFailure(stmt_, &rows, &diag), SQL_ERROR);
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 100000);
  EXPECT_EQ(diag.substr(0, 5), "HYT00") << diag;
  // The server never answers that fetch: the statement is freed and the connection goes on.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
  stmt_ = SQL_NULL_HSTMT;
  Works(dbc_);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
}

// A reply cut in the middle (fewer bytes than its header promises, then the session closed)
// at each point of the dialogue: a reply without rows cut short, and the real reply with its
// rows (and the blocks streamed behind it) cut after so many bytes.
TEST_F(DmFaults, ReplyCutInTheMiddle) {
  enum At { kConnect, kExecute, kQuery };
  struct Case {
    const char* what;
    const char* script;
    uint64_t buffer;
    At at;
    bool rowsFirst;  // the rows of the whole blocks before the cut arrive first
  } cases[] = {
      {"connect", "connect short\n", kPlainBuffer, kConnect, false},
      {"connect, cut inside the reply", "connect cut bytes=300\n", kPlainBuffer, kConnect, false},
      {"execute", "execute short\n", kPlainBuffer, kExecute, false},
      {"open", "open short\n", kPlainBuffer, kQuery, false},
      {"open, cut inside its rows", "open cut bytes=400\n", kPlainBuffer, kQuery, false},
      {"fetch", "fetch short\n", kPlainBuffer, kQuery, true},
      {"fetch, cut inside its rows", "fetch cut bytes=400\n", kPlainBuffer, kQuery, true},
      {"streamed fetch", "fetch short\n", kStreamingBuffer, kQuery, true},
      {"streamed open, cut inside its second block", "open cut bytes=200000\n", kStreamingBuffer, kQuery, true},
      {"streamed fetch, cut inside its second block", "fetch cut bytes=200000\n", kStreamingBuffer, kQuery,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StartServer(5, k.script);
    Watchdog watchdog(std::string("a reply cut short at ") + k.what, &server_);
    NewEnvironment(k.buffer);
    const SQLRETURN connected = Connect(&dbc_, Dsn());
    if (k.at == kConnect) {
      EXPECT_EQ(connected, SQL_ERROR);
      EXPECT_EQ(State(SQL_HANDLE_DBC, dbc_), "08S01") << Diag(SQL_HANDLE_DBC, dbc_);
    } else {
      ASSERT_TRUE(SQL_SUCCEEDED(connected)) << Diag(SQL_HANDLE_DBC, dbc_);
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
      SQLRETURN rc = SQL_SUCCESS;
      std::string diag;
      if (k.at == kExecute) {
        rc = SQLExecDirect(stmt_, Sql("CREATE TABLE cut (n INTEGER)"), SQL_NTS);
        diag = Diag(SQL_HANDLE_STMT, stmt_);
      } else {
        Numbers(stmt_, "cut", 60000);
        rc = SQLExecDirect(stmt_, Sql("SELECT n, t FROM cut ORDER BY n"), SQL_NTS);
        diag = Diag(SQL_HANDLE_STMT, stmt_);
        if (rc == SQL_SUCCESS) {
          int rows = 0;
          rc = FetchUntilFailure(stmt_, &rows, &diag);
          EXPECT_LT(rows, 60000);
          if (k.rowsFirst) {
            EXPECT_GT(rows, 0);
          }
        }
      }
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(diag.substr(0, 5), "08S01") << diag;
      EXPECT_EQ(SQLExecDirect(stmt_, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
      FreeAfterFault();
    }
    EndRound();
  }
}

// A row message whose value lies outside its row block, in the first block of a result and in
// later ones, read block by block and streamed (where the fetch-ahead task checks the rows of
// the blocks it queues): the rows before it arrive in order, the fetch that reaches it fails
// with 08S01, and the connection goes on.
TEST_F(DmFaults, ARowOutsideItsBlockFailsTheFetchThatReachesIt) {
  struct Case {
    const char* what;
    const char* script;
    uint64_t buffer;
    int before;  // rows that arrive first; -1: those of the blocks before the fetch's reply
  } cases[] = {
      {"the open's block", "open badrow row=3\n", kPlainBuffer, 2},
      {"a fetch's block", "fetch badrow row=2\n", kPlainBuffer, -1},
      {"streamed, the open's first block", "open badrow row=7\n", kStreamingBuffer, 6},
      {"streamed, a block queued behind it", "open badrow row=3000\n", kStreamingBuffer, 2999},
      {"streamed, a block the task asked for", "fetch badrow row=10\n", kStreamingBuffer, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StartServer(7, k.script);
    Watchdog watchdog(std::string("a row outside its block in ") + k.what, &server_);
    Open(k.buffer);
    Numbers(stmt_, "bad", 40000);
    ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM bad ORDER BY n"), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    int rows = 0;
    std::string diag;
    EXPECT_EQ(FetchUntilFailure(stmt_, &rows, &diag), SQL_ERROR);
    EXPECT_EQ(diag.substr(0, 5), "08S01") << diag;
    EXPECT_NE(diag.find(kBadReplyText), std::string::npos) << diag;
    if (k.before >= 0) {
      EXPECT_EQ(rows, k.before);
    } else {
      EXPECT_GT(rows, 0);
      EXPECT_LT(rows, 40000);
    }
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt_), SQL_SUCCESS);
    stmt_ = SQL_NULL_HSTMT;
    Works(dbc_);
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc_);
    EndRound();
  }
}

// The session closed by the server in the middle of a result read block by block.
TEST_F(DmFaults, SessionClosedDuringAFetch) {
  StartServer(6, "fetch close\n");
  Open(kPlainBuffer);
  Numbers(stmt_, "closed", 1000);
  Watchdog watchdog("a fetch after the server closed the session", &server_);
  ASSERT_EQ(SQLExecDirect(stmt_, Sql("SELECT n, t FROM closed ORDER BY n"), SQL_NTS), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, stmt_);
  int rows = 0;
  std::string diag;
  EXPECT_EQ(FetchUntilFailure(stmt_, &rows, &diag), SQL_ERROR);
  EXPECT_GT(rows, 0);
  EXPECT_EQ(diag.substr(0, 5), "08S01") << diag;
  FreeAfterFault();
  // The server itself goes on: a new connection works.
  ASSERT_TRUE(SQL_SUCCEEDED(Connect(&dbc_, Dsn()))) << Diag(SQL_HANDLE_DBC, dbc_);
  Works(dbc_);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(DmFaults, ConnectionRefusedWhereNothingListens) {
  NewEnvironment(kPlainBuffer);
  Watchdog watchdog("a connect where nothing listens", nullptr);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  EXPECT_EQ(SQLConnect(dbc_, Sql("ZUKDEAD"), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                       Sql(zuktest::kServerPassword), SQL_NTS),
            SQL_ERROR);
  // The transport's own reason comes as native code, the data source and its location as text.
  const std::string viaConnect = Diag(SQL_HANDLE_DBC, dbc_);
  const std::string where = "DSN:ZUKDEAD/TCP/127.0.0.1/" + std::to_string(dead_->port());
  EXPECT_EQ(viaConnect.substr(0, 5), "HY000") << viaConnect;
  EXPECT_EQ(Native(SQL_HANDLE_DBC, dbc_), kNativeSocketFailed);
  EXPECT_NE(viaConnect.find("[Lumi Vantrel][ODBC/CLI Driver] SQLConnect - "), std::string::npos) << viaConnect;
  EXPECT_NE(viaConnect.find(where), std::string::npos) << viaConnect;
  const std::string text = std::string("DSN=ZUKDEAD;UID=") + zuktest::kServerUser + ";PWD=" + zuktest::kServerPassword;
  EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, Sql(text.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  const std::string viaDriverConnect = Diag(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(viaDriverConnect.substr(0, 5), "HY000") << viaDriverConnect;
  EXPECT_EQ(Native(SQL_HANDLE_DBC, dbc_), kNativeSocketFailed);
  EXPECT_NE(viaDriverConnect.find("SQLDriverConnect - "), std::string::npos) << viaDriverConnect;
  EXPECT_NE(viaDriverConnect.find(where), std::string::npos) << viaDriverConnect;
  // The handle connects once a server is there.
  StartServer(7);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc_, Sql(Dsn().c_str()), SQL_NTS, Sql(zuktest::kServerUser), SQL_NTS,
                                       Sql(zuktest::kServerPassword), SQL_NTS)))
      << Diag(SQL_HANDLE_DBC, dbc_);
  Works(dbc_);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

}  // namespace
