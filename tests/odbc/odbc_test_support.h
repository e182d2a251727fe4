// Helpers of the driver's tests: an environment and a connection allocated through the ODBC
// functions, the handle records behind them, and the diagnostic records of a handle.
#ifndef ZUK_TESTS_ODBC_TEST_SUPPORT_H
#define ZUK_TESTS_ODBC_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>

#include "odbc/handle_records.h"
#include "process_config.h"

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

}  // namespace zuk::odbc::test

#endif
