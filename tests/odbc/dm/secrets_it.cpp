// No password and no sign-on key in anything the system writes. A whole session through
// unixODBC against the real data server (SQLConnect and SQLDriverConnect, DDL, a prepared
// insert with parameters, a query with a parameter, fetches, catalog calls, a commit, a refused
// sign-on, disconnects), and the real isql program's session, run at trace levels 0, 3 and 8.
// The recording log task stands in for zuklog (ZUK_MODULE_PATH) and keeps every record in a
// file. Then the records, every file of the test's folder, the server's stdout and stderr and
// the outputs of the test program and of isql are searched for the password, the refused
// password and the sign-on key. The records must be there and of the expected kinds, and a
// parameter value appears in them at level 0 only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/odbc_session.h"
#include "support/odbc_settings.h"
#include "support/recording_log.h"
#include "support/sanitizer_runtime.h"
#include "support/data_server.h"

namespace {

namespace fs = std::filesystem;

using zuktest::Sql;

constexpr char kUser[] = "keeper";
constexpr char kPassword[] = "Pw9-lantern-Q";
constexpr char kWrongPassword[] = "Pw9-wrong-Zx";
constexpr char kKey[] = "SK7QW2XJ";
// A parameter value: traced at level 0 only, where every value shows.
constexpr char kParameterValue[] = "value-of-marble-41";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Secret {
  const char* name;
  const char* text;
};
const Secret kSecrets[] = {{"the password", kPassword}, {"the refused password", kWrongPassword},
                           {"the sign-on key", kKey}};

// Fails for every secret the text holds, naming where it was found.
void ExpectNoSecret(const std::string& text, const std::string& where, bool keyAllowed = false) {
  for (const Secret& s : kSecrets) {
    if (keyAllowed && std::string(s.text) == kKey) continue;
    EXPECT_EQ(text.find(s.text), std::string::npos) << s.name << " is in " << where;
  }
}

class Secrets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_secrets_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "server");
    server_ = std::make_unique<zuktest::DataServer>((dir_ / "server").string());
    server_->KeepOutput();
    ready_ = server_->AddUser(kUser, kPassword) && server_->SetKey(kKey) && server_->Start();
    zuktest::WriteDataSources(dir_, {{"SECRETS", server_->location(), ""}});
    zuktest::UseSettingsFolder(dir_);
    log_ = std::make_unique<zuktest::RecordingLog>((dir_ / "log.records").string());
  }
  static void TearDownTestSuite() {
    server_.reset();
    log_.reset();
    fs::remove_all(dir_);
  }

  static void UseTraceLevel(int level) {
    zuktest::WriteClientKey(dir_ / "registry.reg",
                            zuktest::InstallAndKeyValues(kKey) + zuktest::ClientValue("TRACE LEVEL", std::to_string(level)));
    fs::remove(dir_ / "log.records");
  }

  // Every row of the statement's result, fetched and read through SQLGetData; the row count.
  static int FetchAll(SQLHSTMT s) {
    int rows = 0;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
    while (SQLFetch(s) == SQL_SUCCESS) {
      ++rows;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char value[256];
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, c, SQL_C_CHAR, value, sizeof value, &length)));
      }
    }
    EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
    return rows;
  }

  // The work of one connected session: DDL, a prepared insert and a query with parameters,
  // catalog calls, a commit.
  static void Work(SQLHDBC dbc, SQLINTEGER id) {
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLHSTMT s = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, Sql("CREATE TABLE IF NOT EXISTS vault (id INTEGER, note CHAR(40))"), SQL_NTS),
              SQL_SUCCESS)
        << zuktest::DiagText(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLPrepare(s, Sql("INSERT INTO vault (id, note) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS)
        << zuktest::DiagText(SQL_HANDLE_STMT, s);
    char note[41] = {};
    SQLLEN noteLength = SQL_NTS;
    std::snprintf(note, sizeof note, "%s", kParameterValue);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 40, 0, note, sizeof note, &noteLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << zuktest::DiagText(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(s, Sql("SELECT id, note FROM vault WHERE id = ?"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << zuktest::DiagText(SQL_HANDLE_STMT, s);
    EXPECT_EQ(FetchAll(s), 1);
    ASSERT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(SQLTables(s, nullptr, 0, nullptr, 0, Sql("VAULT"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << zuktest::DiagText(SQL_HANDLE_STMT, s);
    EXPECT_EQ(FetchAll(s), 1);
    ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, Sql("VAULT"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << zuktest::DiagText(SQL_HANDLE_STMT, s);
    EXPECT_EQ(FetchAll(s), 2);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << zuktest::DiagText(SQL_HANDLE_DBC, dbc);
  }

  // The session of the test program: two sign-ons with work (rows of their own ids), one
  // refused sign-on.
  static void Session(SQLINTEGER id) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(dbc, Sql("SECRETS"), SQL_NTS, Sql(kUser), SQL_NTS, Sql(kPassword), SQL_NTS), SQL_SUCCESS)
        << zuktest::DiagText(SQL_HANDLE_DBC, dbc);
    Work(dbc, id);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLConnect(dbc, Sql("SECRETS"), SQL_NTS, Sql(kUser), SQL_NTS, Sql(kWrongPassword), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(zuktest::DiagText(SQL_HANDLE_DBC, dbc).substr(0, 5), "08001");
    const std::string text = std::string("DSN=SECRETS;UID=") + kUser + ";PWD={" + kPassword + "}";
    char out[512] = {};
    SQLSMALLINT outLength = 0;
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, Sql(text.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out), sizeof out,
                               &outLength, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << zuktest::DiagText(SQL_HANDLE_DBC, dbc);
    Work(dbc, id + 1);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }

  // isql signed on with the password, its input read; its outputs.
  static zuktest::RunResult Isql(const char* password, const std::string& input) {
    std::map<std::string, std::string> env;
    zuktest::AddSanitizerRuntime(env);
    return zuktest::RunProgram({kIsql, "-v", "SECRETS", kUser, password}, input, env);
  }

  // isql's session: a table made, filled and read, then a refused sign-on; its outputs.
  static std::string IsqlSession() {
    const std::string input =
        "CREATE TABLE IF NOT EXISTS shelf (id INTEGER, label VARCHAR(20))\n"
        "INSERT INTO shelf VALUES (1, 'first')\nSELECT id, label FROM shelf\nquit\n";
    zuktest::RunResult ok = Isql(kPassword, input);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("rows fetched"), std::string::npos) << ok.out;
    zuktest::RunResult refused = Isql(kWrongPassword, "quit\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE((refused.out + refused.err).find("[08001]"), std::string::npos) << refused.out << refused.err;
    return ok.out + ok.err + refused.out + refused.err;
  }

  static constexpr const char* kIsql = "/usr/bin/isql";
  static fs::path dir_;
  static std::unique_ptr<zuktest::DataServer> server_;
  static std::unique_ptr<zuktest::RecordingLog> log_;
  static bool ready_;
};

fs::path Secrets::dir_;
std::unique_ptr<zuktest::DataServer> Secrets::server_;
std::unique_ptr<zuktest::RecordingLog> Secrets::log_;
bool Secrets::ready_ = false;

TEST_F(Secrets, NoSecretIsInAnyRecordFileOrOutputAtAnyTraceLevel) {
  ASSERT_TRUE(ready_) << server_->firstLine();
  const bool withIsql = access(kIsql, X_OK) == 0;
  struct Level {
    int level;
    bool records;         // the log task runs and takes records
    bool entryTraces;     // the entry trace of every function (level 1)
    bool parameterValue;  // parameter values show in the traces
  };
  const Level levels[] = {{0, true, true, true}, {3, true, false, false}, {8, false, false, false}};
  for (const Level& k : levels) {
    SCOPED_TRACE("trace level " + std::to_string(k.level));
    UseTraceLevel(k.level);
    // The driver writes to stderr only (stdout belongs to the application, and the test's own
    // failure messages go there).
    ::testing::internal::CaptureStderr();
    Session(10 * k.level);
    const std::string own = ::testing::internal::GetCapturedStderr();
    const std::string isql = withIsql ? IsqlSession() : "";
    ExpectNoSecret(own, "the test program's stderr");
    ExpectNoSecret(isql, "isql's output");

    const std::vector<std::string> records = log_->Records();
    for (const std::string& r : records) ExpectNoSecret(r, "a log record");
    if (k.records) {
      // Records of every kind the session leads to: handles, statement texts, parameter
      // conversions and the refused sign-on's diagnostic.
      EXPECT_GT(zuktest::RecordsHolding(records, "CLI Alloc Handle Entry"), 0u);
      EXPECT_GT(zuktest::RecordsHolding(records, "INSERT INTO vault (id, note) VALUES (?, ?)"), 0u);
      EXPECT_GT(zuktest::RecordsHolding(records, "CLI Entering VHNLSEncode: string("), 0u);
      EXPECT_GT(zuktest::RecordsHolding(records, "DIAG Severity(SQL_ERROR), State(08001)"), 0u);
      EXPECT_EQ(zuktest::RecordsHolding(records, "called with") > 0, k.entryTraces);
      EXPECT_EQ(zuktest::RecordsHolding(records, kParameterValue) > 0, k.parameterValue);
      if (withIsql) {
        EXPECT_GT(zuktest::RecordsHolding(records, "INSERT INTO shelf VALUES (1, 'first')"), 0u);
      }
    } else {
      EXPECT_TRUE(records.empty());  // no log task at 8
    }
  }
  // The server stopped, so that its output is whole: every file of the test's folder, the
  // server's stdout and stderr among them; the sign-on key stays where the user put it.
  EXPECT_EQ(server_->Stop(SIGTERM), 0);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_)) {
    if (!e.is_regular_file()) continue;
    const bool keyFile = e.path() == dir_ / "registry.reg" || e.path() == dir_ / "server" / "key";
    ExpectNoSecret(ReadFile(e.path()), e.path().string(), keyFile);
  }
  EXPECT_NE(ReadFile(dir_ / "server" / "stdout").find("zukdatasrv listening on"), std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "server" / "stderr").find("zukdatasrv: stopped"), std::string::npos);
}

// The real log task (zuklog) at trace level 0: the test program's session and isql's each leave
// a complete log file ("lgsz", whole records, the trailer) that holds the statement texts and
// no secret; the log task's console lines go to stderr, never to the application's stdout.
TEST_F(Secrets, TheLogTaskKeepsACompleteLogFileWithoutSecrets) {
  ASSERT_TRUE(ready_) << server_->firstLine();
  unsetenv("ZUK_MODULE_PATH");
  UseTraceLevel(0);
  // Whole records up to the trailer: their count, or -1 for a file that is not complete.
  auto wholeRecords = [](const std::string& b) -> int {
    if (b.size() < 20 || b.compare(0, 4, "lgsz") != 0) return -1;
    size_t at = 12;
    int n = 0;
    while (at + 8 <= b.size()) {
      if (b.compare(at, 4, "\xFF\xFF\xFF\xFF") == 0 && at + 8 == b.size()) return n;
      uint64_t length = 0;
      std::memcpy(&length, b.data() + at, 8);
      if (length < 264 || length > b.size() - at) return -1;
      at += length;
      ++n;
    }
    return -1;
  };
  const fs::path own = dir_ / "session.zuklog";
  setenv("ZUKLOG", own.c_str(), 1);
  ::testing::internal::CaptureStderr();
  Session(500);
  const std::string ownErr = ::testing::internal::GetCapturedStderr();
  const std::string ownLog = ReadFile(own);
  EXPECT_GT(wholeRecords(ownLog), 0);
  EXPECT_NE(ownLog.find("INSERT INTO vault (id, note) VALUES (?, ?)"), std::string::npos);
  EXPECT_NE(ownLog.find(kParameterValue), std::string::npos);  // level 0, not 99
  ExpectNoSecret(ownLog, "the session's log file");
  EXPECT_NE(ownErr.find("ZUK00105I LOG V11.3 02172015: STARTED"), std::string::npos) << ownErr;
  if (access(kIsql, X_OK) == 0) {
    const fs::path isqlLog = dir_ / "isql.zuklog";
    setenv("ZUKLOG", isqlLog.c_str(), 1);
    zuktest::RunResult ok = Isql(kPassword,
                                 "CREATE TABLE IF NOT EXISTS bench (id INTEGER, label VARCHAR(20))\n"
                                 "INSERT INTO bench VALUES (2, 'second')\nquit\n");
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    const std::string log = ReadFile(isqlLog);
    EXPECT_GT(wholeRecords(log), 0) << log.size();
    EXPECT_NE(log.find("INSERT INTO bench VALUES (2, 'second')"), std::string::npos);
    ExpectNoSecret(log, "isql's log file");
    ExpectNoSecret(ok.out + ok.err, "isql's output");
    EXPECT_EQ(ok.out.find("ZUK0010"), std::string::npos) << "console lines on stdout";
    EXPECT_NE(ok.err.find("ZUK00106I LOG: TERMINATING"), std::string::npos) << ok.err;
  }
  unsetenv("ZUKLOG");
  setenv("ZUK_MODULE_PATH", zuktest::RecordingLogDirectory().c_str(), 1);
}

}  // namespace
