// The driver under unixODBC's Driver Manager: registered in an odbcinst.ini of the test's own
// folder, loaded when an application connects, its environment and connection handles
// allocated, asked for its functions and released again. Under the manager the driver takes
// its settings from the registry file that ZUK_REGISTRY names. ZUKDEMO leads to the real data
// server on a free loopback port: the driver signs on through the manager, its statement and
// descriptor handles live on the connected handle, and refusals come back as the driver's
// diagnostics; the real isql program connects and quits. Nothing listens at ZUKTEST's
// location, so every attempt there ends with a clean diagnostic, at once.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/odbc_session.h"
#include "support/odbc_settings.h"
#include "support/sanitizer_runtime.h"
#include "support/data_server.h"

namespace {

namespace fs = std::filesystem;

class DriverManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    server_ = std::make_unique<zuktest::DataServer>(dir_.string());
    serverReady_ = server_->AddUser(kUser, kPassword) && server_->SetKey("KRD58364") && server_->Start();
    zuktest::WriteDataSources(dir_, {{"ZUKTEST", "tcp/127.0.0.1/1", ""},
                                     {"ZUKDEMO", server_->location(),
                                      "Description = the data server\nOS LOGINID REQUIRED = N\nCATALOG OWNER = SYSQOR\n"},
                                     {"NOLOC", "", ""}});
    WriteRegistry(kGoodValues());
    zuktest::UseSettingsFolder(dir_);
  }
  static void TearDownTestSuite() {
    server_.reset();
    fs::remove_all(dir_);
  }

  static std::string kGoodValues() { return zuktest::InstallAndKeyValues("KRD58364"); }

  // The registry file with the client key and those values ("name"="text" lines).
  static void WriteRegistry(const std::string& clientValues) {
    zuktest::WriteClientKey(dir_ / "registry.reg", clientValues);
  }

  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }

  // The first diagnostic of the connection: SQLSTATE and text.
  std::pair<std::string, std::string> FirstDiag() {
    SQLCHAR state[6] = {};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, text, sizeof text, &length);
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)};
  }

  static SQLCHAR* Text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
  SQLRETURN ConnectDemo(const char* user = kUser, const char* password = kPassword) {
    return SQLConnect(dbc_, Text("ZUKDEMO"), SQL_NTS, Text(user), SQL_NTS, Text(password), SQL_NTS);
  }
  // The first diagnostic of a handle: SQLSTATE and native code.
  static std::pair<std::string, SQLINTEGER> Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
    return {reinterpret_cast<char*>(state), native};
  }

  static constexpr const char* kUser = "demo";
  static constexpr const char* kPassword = "c0rrect-h0rse";
  static fs::path dir_;
  static std::unique_ptr<zuktest::DataServer> server_;
  static bool serverReady_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

fs::path DriverManager::dir_;
std::unique_ptr<zuktest::DataServer> DriverManager::server_;
bool DriverManager::serverReady_ = false;

TEST_F(DriverManager, ConnectLoadsTheDriverAndEndsWithACleanDiagnostic) {
  SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZUKTEST")), SQL_NTS,
                            nullptr, 0, nullptr, 0);
  EXPECT_EQ(rc, SQL_ERROR);
  auto [state, text] = FirstDiag();
  // The manager found and loaded the driver, allocated its handles and read its functions:
  // what fails is reaching the data source's location.
  EXPECT_EQ(state, "HY000") << text;
  EXPECT_NE(text.find("[Lumi Vantrel][ODBC/CLI Driver] SQLConnect - "), std::string::npos) << text;
  EXPECT_NE(text.find("DSN:ZUKTEST/tcp/127.0.0.1/1"), std::string::npos) << text;
}

TEST_F(DriverManager, RepeatedConnectAttemptsLoadAndReleaseTheDriverEachTime) {
  for (int i = 0; i < 3; ++i) {
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=ZUKTEST")),
                                    SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_ERROR);
    auto [state, text] = FirstDiag();
    EXPECT_EQ(state, "HY000") << text;
    EXPECT_NE(text.find("[Lumi Vantrel][ODBC/CLI Driver] SQLDriverConnect - "), std::string::npos)
        << text;
  }
}

// Without an install directory in the registry the driver's first environment records the
// failed initialisation, and the manager cannot get a connection from it.
TEST_F(DriverManager, ARegistryWithoutTheInstallDirectoryLeavesTheDriverWithoutConnections) {
  WriteRegistry("\"TRACE LEVEL\"=\"8\"\r\n");
  SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZUKTEST")), SQL_NTS,
                            nullptr, 0, nullptr, 0);
  auto [state, text] = FirstDiag();
  WriteRegistry(kGoodValues());
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(state, "IM004") << text;  // the driver's SQLAllocHandle of a connection failed
  // With the registry mended, the next attempt initialises the driver's process again.
  rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZUKTEST")), SQL_NTS, nullptr,
                  0, nullptr, 0);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(FirstDiag().first, "HY000");
}

TEST_F(DriverManager, SignsOnToTheDataServerAndHoldsStatementsAndDescriptors) {
  ASSERT_TRUE(serverReady_) << server_->firstLine();
  for (int round = 0; round < 2; ++round) {  // reconnect on the same handle
    ASSERT_EQ(ConnectDemo(), SQL_SUCCESS) << FirstDiag().second;
    char version[32] = {};
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_VER, version, sizeof version, &n), SQL_SUCCESS);
    EXPECT_STREQ(version, "09.05.0000");

    if (round == 0) {
      // (The manager keeps what was set and hands it to the driver before the next connect.)
      SQLUINTEGER timeout = 99;
      EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(timeout, 0u);
      EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
      EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc_).first, "08002");  // only before connecting
    }
    EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLUINTEGER autocommit = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, 0u);

    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLHSTMT second = SQL_NULL_HSTMT;
    SQLHDESC desc = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &second), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
    char name[32] = {};
    EXPECT_EQ(SQLGetCursorName(stmt, Text(name), sizeof name, &n), SQL_SUCCESS);
    EXPECT_STREQ(name, "SQLCUR0");  // numbers start again after a reconnect
    EXPECT_EQ(SQLSetCursorName(stmt, Text("ORDERS"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(second, Text("ORDERS"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, second).first, "3C000");
    EXPECT_EQ(SQLSetCursorName(second, Text("SQLCUR9"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, second).first, "34000");
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).first, "HY010");
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);  // nothing pending

    SQLULEN arraySize = 0;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).first, "01S02");
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &arraySize, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(arraySize, 1u);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
    SQLULEN queryTimeout = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &queryTimeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(queryTimeout, 7u);
    // An explicit descriptor of the connection as the statement's row descriptor.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
    SQLHDESC got = SQL_NULL_HDESC;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, desc);

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, second), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(DriverManager, RefusalsComeBackAsTheDriversDiagnostics) {
  ASSERT_TRUE(serverReady_) << server_->firstLine();
  struct Case {
    const char* what;
    std::string text;  // a connection string
    const char* state;
    SQLINTEGER native;
  } cases[] = {
      {"wrong password", "DSN=ZUKDEMO;UID=demo;PWD=wrong", "08001", 0x560016},
      {"unknown user", "DSN=ZUKDEMO;UID=nobody;PWD=x", "08001", 0x560016},
      {"no location", "DSN=NOLOC;UID=demo;PWD=x", "IM002", 0x560090},
      {"unknown data source", "DRIVER={ZUK};DSN=NOSUCH;UID=demo;PWD=x", "IM002", 0x560090},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, Text(k.text.c_str()), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    auto [state, native] = Diag(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(state, k.state);
    EXPECT_EQ(native, k.native);
    EXPECT_NE(FirstDiag().second.find("[Lumi Vantrel][ODBC/CLI Driver]"), std::string::npos)
        << FirstDiag().second;
  }
  // Another sign-on key than the server's.
  WriteRegistry(zuktest::InstallAndKeyValues("NOTMINE"));
  EXPECT_EQ(ConnectDemo(), SQL_ERROR);
  auto [state, native] = Diag(SQL_HANDLE_DBC, dbc_);
  WriteRegistry(kGoodValues());
  EXPECT_EQ(state, "HY000");
  EXPECT_EQ(native, 0xDA0002);
  // Then the right values connect on the same handle.
  const std::string full = std::string("DSN=ZUKDEMO;UID=demo;PWD=") + kPassword;
  char out[128] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLDriverConnect(dbc_, nullptr, Text(full.c_str()), SQL_NTS, Text(out), sizeof out, &length,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << FirstDiag().second;
  EXPECT_EQ(std::string(out), full);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

// The descriptor functions through the manager on a connected statement: its implicit
// descriptors, fields refused and accepted by kind, bindings seen in the row descriptor, a copy
// into an explicit descriptor that outlives SQL_UNBIND, and the functions reported as built.
TEST_F(DriverManager, DescriptorFunctionsReachTheDriver) {
  ASSERT_TRUE(serverReady_) << server_->firstLine();
  ASSERT_EQ(ConnectDemo(), SQL_SUCCESS) << FirstDiag().second;
  for (SQLUSMALLINT function : {SQL_API_SQLGETDESCFIELD, SQL_API_SQLSETDESCFIELD, SQL_API_SQLGETDESCREC,
                                SQL_API_SQLSETDESCREC, SQL_API_SQLCOPYDESC, SQL_API_SQLBINDCOL,
                                SQL_API_SQLBINDPARAMETER, SQL_API_SQLDESCRIBECOL, SQL_API_SQLCOLATTRIBUTE,
                                SQL_API_SQLFREESTMT}) {
    SQLUSMALLINT supported = 0;
    EXPECT_EQ(SQLGetFunctions(dbc_, function, &supported), SQL_SUCCESS);
    EXPECT_EQ(supported, SQL_TRUE) << function;
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  SQLHDESC ard = SQL_NULL_HDESC, apd = SQL_NULL_HDESC, ipd = SQL_NULL_HDESC, ird = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, SQL_IS_POINTER, nullptr), SQL_SUCCESS);

  SQLSMALLINT value = 0;
  EXPECT_EQ(SQLGetDescField(ard, 1, SQL_DESC_TYPE, &value, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ALLOC_TYPE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(SQLSetDescField(apd, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_DECIMAL), 0), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, apd), std::make_pair(std::string("HY092"), SQLINTEGER{0x560081}));
  EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_DECIMAL), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  SQLSMALLINT type = 0, precision = 0, scale = 0;
  char name[8];
  EXPECT_EQ(SQLGetDescRec(ipd, 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, nullptr, &type, nullptr,
                          nullptr, &precision, &scale, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(precision, 7);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(SQLGetDescField(ird, 1, SQL_DESC_TYPE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, ird).first, "HY007");  // nothing prepared yet
  EXPECT_EQ(SQLSetDescField(ird, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CHAR), 0), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, ird).first, "HY016");

  SQLINTEGER column = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_LONG, &column, 0, &indicator), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 2);
  SQLPOINTER data = nullptr;
  EXPECT_EQ(SQLGetDescField(ard, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, &column);
  EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_LONG, &column, 0, &indicator), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).first, "07009");

  SQLHDESC copy = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &copy), SQL_SUCCESS);
  EXPECT_EQ(SQLCopyDesc(ard, copy), SQL_SUCCESS) << Diag(SQL_HANDLE_DESC, copy).first;
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt).first;
  EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(SQLGetDescField(copy, 0, SQL_DESC_COUNT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(SQLGetDescField(copy, 0, SQL_DESC_ALLOC_TYPE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_DESC_ALLOC_USER);

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, copy), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

// The real isql program of unixODBC: connects, quits, and shows a refusal as the driver's.
TEST_F(DriverManager, IsqlConnectsAndQuits) {
  ASSERT_TRUE(serverReady_) << server_->firstLine();
  const std::string isql = "/usr/bin/isql";
  if (access(isql.c_str(), X_OK) != 0) GTEST_SKIP() << "isql is not installed (package unixodbc)";
  std::map<std::string, std::string> env = zuktest::SettingsEnvironment(dir_);
  zuktest::AddSanitizerRuntime(env);
  zuktest::RunResult ok = zuktest::RunProgram({isql, "-v", "ZUKDEMO", kUser, kPassword}, "quit\n", env);
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("Connected!"), std::string::npos) << ok.out;
  zuktest::RunResult refused = zuktest::RunProgram({isql, "-v", "ZUKDEMO", kUser, "wrong"}, "quit\n", env);
  EXPECT_EQ(refused.status, 1);
  const std::string text = refused.out + refused.err;
  EXPECT_NE(text.find("[08001]"), std::string::npos) << text;
  EXPECT_NE(text.find("The data server refused the connection."), std::string::npos) << text;
  EXPECT_EQ((ok.out + ok.err + text).find(kPassword), std::string::npos);
  // The server saw both sign-ons and the clean disconnect.
  size_t connects = 0, disconnects = 0;
  for (const std::string& line : server_->Record()) {
    if (zuktest::RecordValue(line, "name") == "CONNECT") ++connects;
    if (zuktest::RecordValue(line, "name") == "DISCONNECT") ++disconnects;
  }
  EXPECT_GE(connects, 2u);
  EXPECT_GE(disconnects, 1u);
}

}  // namespace
