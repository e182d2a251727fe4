// Helpers of the driver's tests: an environment and a connection allocated through the ODBC
// functions, the handle records behind them, and the diagnostic records of a handle.
#ifndef ZUK_TESTS_ODBC_TEST_SUPPORT_H
#define ZUK_TESTS_ODBC_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <optional>
#include <string>

#include "odbc/handles/handle_records.h"
#include "process_config.h"
#include "support/data_server.h"
#include "support/odbc_session.h"

namespace zuk::odbc::test {

struct Diag {
  SQLRETURN rc = 0;
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
  SQLSMALLINT length = 0;
};

inline Diag DiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n = 1) {
  Diag d;
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  d.rc = SQLGetDiagRec(type, h, n, state, &d.native, text, sizeof text, &d.length);
  d.state = reinterpret_cast<char*>(state);
  d.text = reinterpret_cast<char*>(text);
  return d;
}

inline SQLINTEGER DiagCount(SQLSMALLINT type, SQLHANDLE h) {
  SQLINTEGER n = -1;
  SQLGetDiagField(type, h, 0, SQL_DIAG_NUMBER, &n, 0, nullptr);
  return n;
}

inline SQLCHAR* Chars(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// An environment (ODBC 3 unless told otherwise) and a connection on it.
class OdbcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    if (odbcVersion_ != 0) {
      ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                              reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(odbcVersion_)), 0),
                SQL_SUCCESS);
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc_ != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    }
    if (env_ != nullptr) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
  }

  // Frees the fixture's handles (the last environment shuts the process down) and allocates
  // them again in a process initialised from that configuration.
  void Reinitialise(const std::string& configText) {
    OdbcFixture::TearDown();
    env_ = nullptr;
    dbc_ = nullptr;
    config_.emplace(configText, "reinitialise.cfg");
    OdbcFixture::SetUp();
  }

  EnvironmentRecord* EnvRecord() { return static_cast<EnvironmentRecord*>(env_); }
  ConnectionRecord* DbcRecord() { return static_cast<ConnectionRecord*>(dbc_); }

  int odbcVersion_ = 3;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  std::optional<ScopedConfig> config_;
};

// The driver's settings for the test server: its sign-on key, the server's code page 37 and a
// Latin-1 client, and more.
inline std::string ServerConfigText(const std::string& more = "") {
  return TestConfigText(std::string("SIGNON KEY = ") + zuktest::kServerKey +
                        "\nSERVER CODEPAGE = IBM-37\nCLIENT CODEPAGE = IBM-819\n" + more);
}

// The connection string that signs on to the server as the test user.
inline std::string ServerConnectionText(const zuktest::DataServer& server) {
  return std::string("DSN=EXEC;UID=") + zuktest::kServerUser + ";PWD=" + zuktest::kServerPassword +
         ";PROTOCOL STRING=" + server.location();
}

// A folder of the scratch directory for a server of the running test: the prefix, the test's
// name and a number.
inline std::string ServerDirectory(const std::string& prefix, int number) {
  return TestDirectory() + "/" + prefix + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         "_" + std::to_string(number);
}

// The fixture's connection connected to a test server of its own, with a statement s_ on it.
class ServerFixture : public OdbcFixture {
 protected:
  // Initialises the process again with the server's settings and more, starts a new server
  // with the script in a folder of the prefix and connects to it.
  void ConnectToServer(const std::string& prefix, const std::string& script = {}, const std::string& more = {}) {
    Reinitialise(ServerConfigText(more));
    server_ = std::make_unique<zuktest::TestServer>(ServerDirectory(prefix, ++servers_));
    ASSERT_TRUE(server_->Start(script));
    ASSERT_TRUE(zuktest::DriverConnect(dbc_, ServerConnectionText(*server_)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s_), SQL_SUCCESS);
  }
  // The statement goes, the work a test left open is rolled back (a connection with work
  // refuses to disconnect), and the connection disconnects.
  void TearDown() override {
    if (s_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, s_);
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    OdbcFixture::TearDown();
  }

  std::unique_ptr<zuktest::TestServer> server_;
  int servers_ = 0;
  SQLHSTMT s_ = nullptr;
};

}  // namespace zuk::odbc::test

#endif
