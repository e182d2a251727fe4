// Driver information through the ODBC functions: every SQLGetInfo answer, the answers taken
// from a connected connection, truncation and refusals, and SQLGetFunctions.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "odbc_test_support.h"

namespace zuk::odbc::test {
namespace {

using DriverInfo = OdbcFixture;

// Compares the answers of SQLGetInfo and SQLGetFunctions with expected values written out here.
// Three tables divide the information types by the form of the answer: 16-bit numbers, 32-bit
// numbers and strings. The first test walks the tables, collects the types in one set and then
// uses that set to find types that must be refused. Later tests cover cut strings, the answers
// that depend on a connection, first without one and then with a connection record filled by hand,
// and the function bitmap against the single queries.
struct Number {
  SQLUSMALLINT type;
  uint32_t value;
};

// Types answered with a 16-bit number, grouped by value and built once on the first call. A type
// may stand in only one of the three tables, and only once, because the test rejects a second
// insertion into its set.
const std::vector<Number>& Shorts() {
  static const std::vector<Number> v = [] {
    std::vector<Number> r;
    for (SQLUSMALLINT t : {0, 1, 15, 22, 34, 84, 97, 98, 99, 100, 101, 107, 114, 116}) r.push_back({t, 0});
    for (SQLUSMALLINT t : {9, 12, 28, 46, 75, 85, 88, 93}) r.push_back({t, 1});
    for (SQLUSMALLINT t : {30, 31, 10005}) r.push_back({t, 30});
    r.insert(r.end(), {{32, 8}, {33, 18}, {35, 18}, {74, 2}, {106, 15}});
    return r;
  }();
  return v;
}

// Types answered with a 32-bit number. Besides values listed singly, it gathers the types with
// value 0 from a list and three ranges.
const std::vector<Number>& Longs() {
  static const std::vector<Number> v = [] {
    std::vector<Number> r;
    for (SQLUSMALLINT t : {8, 26, 44, 48, 57, 62, 66, 67, 70, 72, 118, 134, 141, 143, 152, 166}) r.push_back({t, 1});
    std::vector<SQLUSMALLINT> zeros = {43, 49, 51, 53, 54, 55, 63, 68, 69, 71, 78, 79, 80, 82, 83, 86, 92, 102,
                                       105, 109, 110, 112, 117, 142, 159, 163, 164, 165, 167, 168, 170,
                                       10001, 10021, 10022};
    // The ranges include both ends and leave out 134, 141 and 143, which the first loop has
    // entered with 1; stretching a range over one of them would make a duplicate.
    for (SQLUSMALLINT t = 119; t <= 133; ++t) zeros.push_back(t);
    for (SQLUSMALLINT t = 136; t <= 140; ++t) zeros.push_back(t);
    for (SQLUSMALLINT t = 144; t <= 151; ++t) zeros.push_back(t);
    for (SQLUSMALLINT t : zeros) r.push_back({t, 0});
    for (SQLUSMALLINT t : {56, 59, 60, 61, 64, 65}) r.push_back({t, 0xB9});
    // Some of these values, such as 0xE0000 and 0x10000, need more than 16 bits, so an answer cut
    // to a short would show.
    r.insert(r.end(), {{50, 0x4811}, {52, 0xE0000}, {58, 0xBB}, {81, 11}, {91, 31}, {95, 15}, {96, 3},
                       {154, 3}, {104, 0x10000}, {108, 254}, {115, 55}, {65003, 55}, {153, 2}, {156, 2},
                       {157, 2}, {155, 7}, {172, 7}, {158, 3184}, {160, 16135}, {161, 344},
                       {162, 12672}, {169, 64}});
    return r;
  }();
  return v;
}

// The value is the expected text without its terminator; its size is also the length SQLGetInfo
// has to report.
struct Text {
  SQLUSMALLINT type;
  std::string value;
};

const std::vector<Text>& Texts() {
  static const std::vector<Text> v = [] {
    std::vector<Text> r = {{6, "Lumivane Vantrel ODBC Driver"}, {7, "11.03.0000"}, {13, "Data Server"},
                           {17, "Lumivane Vantrel Zelmora"}, {29, "\""}, {39, "Authorization ID"},
                           {40, "Stored Procedure"}, {45, "Table"}, {77, "03.51"}, {94, "_$#@"},
                           {10000, "1995"}, {10004, "EBCDIC"}, {14, "\\"}};
    for (SQLUSMALLINT t : {11, 19, 25, 27, 36, 37, 73, 111, 113, 10003}) r.push_back({t, "N"});
    for (SQLUSMALLINT t : {20, 21, 38, 87, 90, 103, 10002}) r.push_back({t, "Y"});
    // Empty answers still have to be written: the test's buffer starts as "#", so a driver that
    // left it alone would fail.
    for (SQLUSMALLINT t : {16, 41, 42}) r.push_back({t, ""});
    return r;
  }();
  return v;
}

TEST_F(DriverInfo, EveryTypeIsAnsweredOnceWithItsValueAndWidth) {
  std::set<SQLUSMALLINT> seen;
  for (const Number& n : Shorts()) {
    ASSERT_TRUE(seen.insert(n.type).second) << n.type;
    // The preset value occurs nowhere in Shorts(), so an unwritten answer cannot match. The loop
    // over Longs() does the same with 32 bits.
    SQLUSMALLINT value = 0xFFFF;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfo(dbc_, n.type, &value, sizeof value, &length), SQL_SUCCESS) << n.type;
    EXPECT_EQ(value, n.value) << n.type;
    EXPECT_EQ(length, 2) << n.type;
  }
  for (const Number& n : Longs()) {
    ASSERT_TRUE(seen.insert(n.type).second) << n.type;
    SQLUINTEGER value = 0xFFFFFFFF;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfo(dbc_, n.type, &value, sizeof value, &length), SQL_SUCCESS) << n.type;
    EXPECT_EQ(value, n.value) << n.type;
    EXPECT_EQ(length, 4) << n.type;
  }
  for (const Text& t : Texts()) {
    ASSERT_TRUE(seen.insert(t.type).second) << t.type;
    char value[64] = "#";
    SQLSMALLINT length = -1;
    ASSERT_EQ(SQLGetInfo(dbc_, t.type, value, sizeof value, &length), SQL_SUCCESS) << t.type;
    EXPECT_EQ(std::string(value), t.value) << t.type;
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(t.value.size())) << t.type;
  }
  char keywords[1024] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_KEYWORDS, keywords, sizeof keywords, &length), SQL_SUCCESS);
  // The long list is checked by its length and both ends: the first 16 characters, and the last 10
  // from position 796 of 806.
  EXPECT_EQ(length, 806);
  EXPECT_EQ(std::string(keywords).substr(0, 16), "ADD,ALL,ALTER,AN");
  EXPECT_EQ(std::string(keywords).substr(796), "YEAR,YEARS");
  // Every other type is refused.
  seen.insert({SQL_KEYWORDS, 2, 18, 23, 24, 47});
  // The set now also holds 2, 18, 23, 24 and 47, the types answered from a connection, which fail
  // with another state on this unconnected handle. The counter is wider than SQLUSMALLINT because
  // a 16-bit one would wrap from 65535 to 0 and never end the loop.
  for (unsigned type = 0; type <= 65535; ++type) {
    if (seen.count(static_cast<SQLUSMALLINT>(type)) != 0) continue;
    // Between 201 and 9999 only multiples of 97 are tried, from 291 to 9991; outside that range no
    // type is left out.
    if (type > 200 && type < 10000 && type % 97 != 0) continue;  // a sample of the wide gap
    char value[64];
    ASSERT_EQ(SQLGetInfo(dbc_, static_cast<SQLUSMALLINT>(type), value, sizeof value, nullptr), SQL_ERROR) << type;
    Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(d.state, "HY024") << type;
    ASSERT_EQ(d.native, 0x560064) << type;
  }
}

TEST_F(DriverInfo, StringAnswersAreCutToTheBufferWith01004) {
  struct Case {
    SQLSMALLINT bufferLength;
    SQLRETURN rc;
    std::string value;
  };
  const std::string name = "Lumivane Vantrel ODBC Driver";
  // The name has 28 characters and the terminator needs a place too: a buffer of 10 holds 9
  // characters, one of 28 holds 27, and only 29 takes the whole name.
  const Case cases[] = {{10, SQL_SUCCESS_WITH_INFO, name.substr(0, 9)},
                        {static_cast<SQLSMALLINT>(name.size()), SQL_SUCCESS_WITH_INFO, name.substr(0, name.size() - 1)},
                        {static_cast<SQLSMALLINT>(name.size() + 1), SQL_SUCCESS, name}};
  for (const Case& c : cases) {
    char value[64];
    std::memset(value, '#', sizeof value);
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_NAME, value, c.bufferLength, &length), c.rc);
    EXPECT_EQ(std::string(value), c.value);
    // The byte just behind the stated length must keep its fill, which shows that the driver wrote
    // no further. The array is larger than the longest case so that this byte exists.
    EXPECT_EQ(value[c.bufferLength], '#');
    // The length is that of the full name even when the text was cut, so a caller can size a
    // second attempt by it.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size()));
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
      EXPECT_EQ(d.state, "01004");
      EXPECT_EQ(d.native, 0x560010);
    }
  }
  SQLSMALLINT length = 0;
  // Without a buffer the text counts as cut, so asking for the length alone gives a warning and
  // not plain success.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_NAME, nullptr, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).state, "01004");
  char value[8];
  // A negative buffer length is an error of its own, not a cut.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_NAME, value, -1, &length), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "HY090");
  EXPECT_EQ(d.native, 0x560074);
  // Numbers go to a scratch area without a buffer.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_MAX_TABLE_NAME_LEN, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2);
}

// The handle is allocated but not connected. These are the five types the first test had to leave
// out of its refusals.
TEST_F(DriverInfo, ConnectionAnswersNeedAConnection) {
  for (SQLUSMALLINT type : {SQL_DATA_SOURCE_NAME, SQL_DBMS_VER, SQL_CURSOR_COMMIT_BEHAVIOR,
                            SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_USER_NAME}) {
    char value[64];
    EXPECT_EQ(SQLGetInfo(dbc_, type, value, sizeof value, nullptr), SQL_ERROR) << type;
    Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, "08003") << type;
    EXPECT_EQ(d.native, 0x560018) << type;
  }
}

TEST_F(DriverInfo, ConnectionAnswersComeFromTheConnection) {
  // Fills the driver's own record instead of connecting, so the answers can be checked without a
  // server. State 3 makes the handle count as connected.
  ConnectionRecord* c = DbcRecord();
  char dsn[] = "SAMPLE";
  char user[] = "ADMIN";
  c->h.state = 3;
  c->dataSourceName = dsn;
  // The version is read by hexadecimal digits: 0x90500 gives 09.05. Below, 0x110203 gives 11.02,
  // not 17.02, and its last byte 03 does not appear in the text.
  c->serverVersion = 0x90500;
  c->serverOptionFlags = 0x20;
  auto text = [&](SQLUSMALLINT type) {
    char value[64] = {};
    EXPECT_EQ(SQLGetInfo(dbc_, type, value, sizeof value, nullptr), SQL_SUCCESS) << type;
    return std::string(value);
  };
  auto number = [&](SQLUSMALLINT type) {
    // Starts at 9, which is no cursor behaviour value, so an unwritten answer would show.
    SQLUSMALLINT value = 9;
    EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, nullptr), SQL_SUCCESS) << type;
    return value;
  };
  EXPECT_EQ(text(SQL_DATA_SOURCE_NAME), "SAMPLE");
  EXPECT_EQ(text(SQL_DBMS_VER), "09.05.0000");
  // No user id is set yet: the answer is an empty string, not an error.
  EXPECT_EQ(text(SQL_USER_NAME), "");
  EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR), 1);
  EXPECT_EQ(number(SQL_CURSOR_ROLLBACK_BEHAVIOR), 1);
  c->userId = user;
  c->serverVersion = 0x110203;
  // Clearing the flags changes the commit behaviour from 1 (SQL_CB_CLOSE) to 0 (SQL_CB_DELETE).
  c->serverOptionFlags = 0;
  EXPECT_EQ(text(SQL_USER_NAME), "ADMIN");
  EXPECT_EQ(text(SQL_DBMS_VER), "11.02.0000");
  EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR), 0);
  c->serverVersion = 0;
  EXPECT_EQ(text(SQL_DBMS_VER), "UNKNOWN");
  // The strings are arrays of this test, while the record belongs to the fixture. The pointers are
  // taken back and the state is reset so that nothing after the test reaches into this stack frame
  // or takes the handle for a connected one.
  c->dataSourceName = nullptr;
  c->userId = nullptr;
  c->h.state = 1;
}

TEST_F(DriverInfo, SQLGetFunctionsReportsWhatIsBuilt) {
  struct Case {
    SQLUSMALLINT id;
    SQLUSMALLINT supported;
  };
  const Case cases[] = {
      {SQL_API_SQLALLOCHANDLE, 1}, {SQL_API_SQLFREEHANDLE, 1},  {SQL_API_SQLGETDIAGREC, 1},
      {SQL_API_SQLGETDIAGFIELD, 1}, {SQL_API_SQLERROR, 1},      {SQL_API_SQLGETINFO, 1},
      {SQL_API_SQLGETFUNCTIONS, 1}, {SQL_API_SQLDATASOURCES, 1}, {SQL_API_SQLSETENVATTR, 1},
      {SQL_API_SQLGETENVATTR, 1},  {SQL_API_SQLALLOCENV, 1},    {SQL_API_SQLFREEENV, 1},
      {SQL_API_SQLCONNECT, 1},     {SQL_API_SQLEXECUTE, 1},     {SQL_API_SQLENDTRAN, 1},
      {SQL_API_SQLPARAMDATA, 1},   {SQL_API_SQLPUTDATA, 1},
      // Supported, not built yet.
      {SQL_API_SQLBROWSECONNECT, 0},
      // Never supported.
      {SQL_API_SQLFOREIGNKEYS, 0}, {SQL_API_SQLSETPOS, 0},      {SQL_API_SQLCOLUMNPRIVILEGES, 0},
  };
  // A known function that is not available still gives SQL_SUCCESS, with 0 as the answer. The 7 is
  // neither answer, so it reveals an unwritten output.
  for (const Case& c : cases) {
    SQLUSMALLINT supported = 7;
    EXPECT_EQ(SQLGetFunctions(dbc_, c.id, &supported), SQL_SUCCESS) << c.id;
    EXPECT_EQ(supported, c.supported) << c.id;
  }
  // Ids that name no function are an error instead of a 0. Among them, 998 and 1000 stand on
  // either side of SQL_API_ODBC3_ALL_FUNCTIONS, 999, which asks for the bitmap.
  for (SQLUSMALLINT id : {0, 25, 39, 74, 998, 1000, 1013, 1015, 1022}) {
    SQLUSMALLINT supported = 7;
    EXPECT_EQ(SQLGetFunctions(dbc_, id, &supported), SQL_ERROR) << id;
    Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, "HY095");
    EXPECT_EQ(d.native, 0x560083);
  }
}

TEST_F(DriverInfo, TheBitmapMatchesTheSingleAnswers) {
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  // The fill sets most bits, so a word the driver failed to clear would show functions that the
  // single queries deny.
  std::memset(bitmap, 0xEE, sizeof bitmap);
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  // Each word of the bitmap holds 16 ids. Id 1011, for example, is bit 3 of word 63, since 63 * 16
  // = 1008. An id that the single query refuses must have its bit clear.
  for (SQLUSMALLINT id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) continue;  // the bitmap itself
    SQLUSMALLINT one = 0;
    SQLRETURN rc = SQLGetFunctions(dbc_, id, &one);
    bool inBitmap = SQL_FUNC_EXISTS(bitmap, id) == SQL_TRUE;
    EXPECT_EQ(inBitmap, rc == SQL_SUCCESS && one == 1) << id;
  }
  // Fixed points beside the comparison: two answers that were both empty would agree with each
  // other but fail here.
  EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLGETDIAGREC));
  EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLCONNECT));
  EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLEXECUTE));
  EXPECT_TRUE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLPUTDATA));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bitmap, SQL_API_SQLBROWSECONNECT));
}

TEST(DriverInfoWithoutVersion, TheBitmapIsNotWrittenWithoutAnOdbcVersion) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  // SQLAllocEnv takes no version and none is set afterwards, which is the condition under test;
  // hence handles of its own instead of the fixture's.
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  std::memset(bitmap, 0xEE, sizeof bitmap);
  EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  // The call reports success, yet the first word still consists of two fill bytes.
  EXPECT_EQ(bitmap[0], 0xEEEE);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

}  // namespace
}  // namespace zuk::odbc::test
