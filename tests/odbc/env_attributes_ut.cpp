// Environment attributes through SQLSetEnvAttr and SQLGetEnvAttr, with the statistics text.
#include <cstring>
#include <string>

#include "odbc_test_support.h"

namespace zuk::odbc::test {
namespace {

using EnvAttributes = OdbcFixture;

// Checks which environment attributes can be set and read, which values are refused, and the
// diagnostic each refusal leaves on the environment handle. Integer attributes travel in the
// pointer argument itself, so Value() makes a pointer out of a number that is not an address. The
// last test reads a text with handle counts from the same environment, after allocating and
// freeing one more connection.
SQLPOINTER Value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

TEST_F(EnvAttributes, TheOdbcVersionTakesTwoThreeOrThreeEighty) {
  SQLINTEGER version = 0;
  // The order matters: 3 comes last, so it is the setting that must still be there after the
  // refusals below.
  for (intptr_t v : {2, 380, 3}) {
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, Value(v), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, v);
  }
  for (intptr_t v : {0, 1, 4, 300, 381}) {
    EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, Value(v), 0), SQL_ERROR) << v;
    Diag d = DiagRec(SQL_HANDLE_ENV, env_);
    EXPECT_EQ(d.state, "HY024");
    EXPECT_EQ(d.native, 0x560063);
  }
  ASSERT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, 3);  // a refused value leaves the setting
}

TEST_F(EnvAttributes, OutputNtsIsAlwaysOn) {
  EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, Value(1), 0), SQL_SUCCESS);
  // The two refusals differ: 0 is a value ODBC defines but the driver does not offer, while 5 is
  // no value of this attribute at all.
  EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, Value(0), 0), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(d.state, "HYC00");
  EXPECT_EQ(d.native, 0x56008E);
  EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, Value(5), 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_).state, "HY024");
  SQLINTEGER nts = 0;
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_OUTPUT_NTS, &nts, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(nts, 1);
}

TEST_F(EnvAttributes, OtherAttributesAreRefusedWithHY092) {
  SQLINTEGER v = 0;
  for (SQLINTEGER attribute : {SQL_ATTR_CONNECTION_POOLING, SQL_ATTR_CP_MATCH, 99999, 12345}) {
    EXPECT_EQ(SQLSetEnvAttr(env_, attribute, Value(1), 0), SQL_ERROR) << attribute;
    Diag d = DiagRec(SQL_HANDLE_ENV, env_);
    EXPECT_EQ(d.state, "HY092");
    EXPECT_EQ(d.native, 0x560081);
    // Attribute 99999 cannot be set but can be read with a large enough buffer, so the read check
    // does not apply to it.
    if (attribute == 99999) continue;
    EXPECT_EQ(SQLGetEnvAttr(env_, attribute, &v, 0, nullptr), SQL_ERROR) << attribute;
    EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_).state, "HY092");
  }
  // Without a value pointer nothing is written, and the call still answers.
  EXPECT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_SUCCESS);
}

TEST_F(EnvAttributes, TheStatisticsTextNeedsRoomForIt) {
  char text[300];
  std::memset(text, '#', sizeof text);
  // One byte less than the 256 that succeed below. The call fails as a whole and writes no
  // shortened text.
  EXPECT_EQ(SQLGetEnvAttr(env_, 99999, text, 255, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env_).state, "HY092");
  EXPECT_EQ(text[0], '#');
  // Enough stated room does not help without a buffer.
  EXPECT_EQ(SQLGetEnvAttr(env_, 99999, nullptr, 256, nullptr), SQL_ERROR);
  // Allocated and freed at once, so that the highest counts and the current ones differ in the
  // text.
  SQLHDBC second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &second), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
  ASSERT_EQ(SQLGetEnvAttr(env_, 99999, text, 256, nullptr), SQL_SUCCESS);
  // Reading it as a C string relies on the terminator being written, since the rest of the array
  // is still '#'. Only the start and two lines are compared; the used amount is left open.
  std::string s(text);
  // The control table as grown to the tests' message pool size.
  EXPECT_EQ(s.rfind("Message Pool:  Size 16385K, Used ", 0), 0u) << s;
  // Highest counts: the environment and two connections; now: the environment and one.
  EXPECT_NE(s.find("\nMax Handles:   Total 3, Dbc 2, Stmt 0, Desc 0\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\nCurr Handles:  Total 2, Dbc 1, Stmt 0, Desc 0\n"), std::string::npos) << s;
}

}  // namespace
}  // namespace zuk::odbc::test
