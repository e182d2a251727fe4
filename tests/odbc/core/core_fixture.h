// The fixture of the tests that reach into the driver: an environment and a connection made
// through the driver's own SQLAllocHandle, and a way to let the connection count as connected
// for the duration of a test; and a statement on such a connection.
#ifndef ZUK_TESTS_ODBC_CORE_FIXTURE_H
#define ZUK_TESTS_ODBC_CORE_FIXTURE_H

#include "odbc_test_support.h"

namespace zuk::odbc::test {

class CoreFixture : public OdbcFixture {
 protected:
  void TearDown() override {
    if (dbc_ != nullptr) DbcRecord()->h.state = 1;
    OdbcFixture::TearDown();
  }
  // What connecting leaves: state 3 and the server's option flags.
  void Connected(uint64_t serverOptionFlags = 0) {
    DbcRecord()->h.state = 3;
    DbcRecord()->serverOptionFlags = serverOptionFlags;
  }
  HandleHeader* Dbc() { return &DbcRecord()->h; }
  // Frees a statement of the test (back in its allocated state first, so that nothing reaches
  // for a server); nothing for none.
  static void FreeStatement(SQLHSTMT& s) {
    if (s == nullptr) return;
    static_cast<StatementRecord*>(s)->h.state = 1;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    s = nullptr;
  }
};

// A statement stmt_ on a connection that counts as connected (server option flags 0x1).
class StatementFixture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Connected(0x1);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    FreeStatement(stmt_);
    CoreFixture::TearDown();
  }
  StatementRecord* S() { return static_cast<StatementRecord*>(stmt_); }

  SQLHSTMT stmt_ = nullptr;
};

}  // namespace zuk::odbc::test

#endif
