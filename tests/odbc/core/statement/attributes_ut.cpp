// Connection and statement attributes through the driver's ODBC functions: the values each
// accepts and refuses, the width each answer is written in (SQLULEN and pointers fill 8 bytes,
// SQLUINTEGER only 4), time-outs kept in milliseconds and cut where a wait could not hold
// them, the parameter-array attributes by server version, and explicit descriptors.
#include <cstring>
#include <string>

#include "core/core_fixture.h"
#include "odbc/api/attribute_values.h"

namespace zuk::odbc::test {
namespace {

// Calls the driver's attribute functions and compares return code, SQLSTATE and the value stored
// or read back. The table tests pass numbers as pointers through V and read each answer into a
// prefilled Answer, so the width written is checked along with the value. Rows of a table share
// one handle and run in order, so a refused row reads back what an earlier row left. Tests that
// need a statement call WithStatement first, and TearDown frees that statement before the base
// fixture cleans up. Some tests write the record's state by hand instead of running the calls that
// lead to it.
SQLPOINTER V(uint64_t v) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v)); }

// A buffer prefilled with 0xAB bytes; Width() is the number of bytes a call wrote into it.
struct Answer {
  // Sixteen bytes are twice the widest answer expected, so a call that writes too much shows up as
  // a greater width.
  unsigned char bytes[16];
  Answer() { std::memset(bytes, 0xAB, sizeof bytes); }
  // The width is the index of the last changed byte plus one. Zero bytes count as written: the
  // value 1 in four bytes changes all four and gives 4. A value whose last byte in memory is 0xAB
  // would be measured too short, so the tables must not expect one.
  int Width() const {
    int n = 0;
    for (int i = 0; i < 16; ++i) {
      if (bytes[i] != 0xAB) n = i + 1;
    }
    return n;
  }
  // Meaningful only after an eight-byte answer; after a four-byte one the other half still holds
  // the 0xAB filling. The copy avoids reading a byte array through a wider, possibly misaligned
  // pointer.
  uint64_t U64() const {
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    return v;
  }
  uint32_t U32() const {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
};

class Attributes : public CoreFixture {
 protected:
  // The statement goes first, while the connection it was allocated on still exists. In tests that
  // never call WithStatement, stmt_ is still null here.
  void TearDown() override {
    FreeStatement(stmt_);
    CoreFixture::TearDown();
  }
  // The version is written into the connection record after connecting and before the statement is
  // allocated. With the default of 0 the parameter-array attributes take only their single-set
  // values; 0x90500 opens them. A failing ASSERT here leaves only this helper, not the calling
  // test.
  void WithStatement(uint64_t serverVersion = 0) {
    Connected(0x1);
    DbcRecord()->serverVersion = serverVersion;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // The handle is the address of the driver's own record, so the cast reaches fields that no ODBC
  // call returns.
  StatementRecord* StmtRecord() { return static_cast<StatementRecord*>(stmt_); }
  std::string DbcState() { return DiagRec(SQL_HANDLE_DBC, dbc_).state; }
  // Ask for this right after the call under test: the next ODBC call on the same handle replaces
  // its diagnostics.
  std::string StmtState() { return DiagRec(SQL_HANDLE_STMT, stmt_).state; }

  SQLHSTMT stmt_ = nullptr;
};

// Row order matters. SQL_ATTR_ACCESS_MODE is set to 1 and then refused 2, and the second row still
// expects 1 back, which shows that a refusal stores nothing. Moving or dropping an accepted row
// changes what the following rows must read.
TEST_F(Attributes, ConnectionAttributesTakeTheirValuesAndAnswerInTheirWidths) {
  struct Case {
    SQLINTEGER attribute;
    uint64_t set;
    SQLRETURN rc;
    const char* state;  // of the set, "" when none
    uint64_t get;       // read back after the set
    int width;          // bytes the get writes
  } cases[] = {
      {SQL_ATTR_ASYNC_ENABLE, 0, SQL_SUCCESS, "", 0, 8},
      {SQL_ATTR_ASYNC_ENABLE, 1, SQL_ERROR, "HYC00", 0, 8},
      {SQL_ATTR_ASYNC_ENABLE, 2, SQL_ERROR, "HY024", 0, 8},
      {SQL_ATTR_ACCESS_MODE, 1, SQL_SUCCESS, "", 1, 4},
      {SQL_ATTR_ACCESS_MODE, 2, SQL_ERROR, "HY024", 1, 4},
      {SQL_ATTR_AUTOCOMMIT, 0, SQL_SUCCESS, "", 0, 4},
      {SQL_ATTR_AUTOCOMMIT, 7, SQL_ERROR, "HY024", 0, 4},
      {SQL_ATTR_TXN_ISOLATION, 1, SQL_SUCCESS, "", 1, 4},
      {SQL_ATTR_TXN_ISOLATION, 2, SQL_ERROR, "HYC00", 1, 4},
      {SQL_ATTR_TRANSLATE_OPTION, 0, SQL_ERROR, "HYC00", 0, 4},
      {SQL_ATTR_PACKET_SIZE, 4096, SQL_ERROR, "HYC00", 0, 4},
      {SQL_ATTR_AUTO_IPD, 0, SQL_SUCCESS, "", 0, 4},
      {SQL_ATTR_AUTO_IPD, 1, SQL_ERROR, "HYC00", 0, 4},
      {SQL_ATTR_AUTO_IPD, 3, SQL_ERROR, "HY024", 0, 4},
      {SQL_ATTR_METADATA_ID, 1, SQL_SUCCESS, "", 1, 4},
      {SQL_ATTR_QUIET_MODE, 0x1234, SQL_SUCCESS, "", 0x1234, 8},
      {SQL_ATTR_LOGIN_TIMEOUT, 30, SQL_SUCCESS, "", 30, 4},
      {SQL_ATTR_CONNECTION_TIMEOUT, 7, SQL_SUCCESS, "", 7, 4},
      {999999, 0, SQL_ERROR, "HY024", 0, 8},
      {999999, 1, SQL_SUCCESS, "", 1, 8},
      {999998, 0, SQL_SUCCESS, "", 2, 8},  // any value turns binary mode on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(SQLSetConnectAttr(dbc_, c.attribute, V(c.set), 0), c.rc);
    // The state is checked before the get below, which would put its own diagnostics on the same
    // handle.
    EXPECT_EQ(DbcState(), c.state);
    Answer a;
    ASSERT_EQ(SQLGetConnectAttr(dbc_, c.attribute, a.bytes, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(a.Width(), c.width);
    // A four-byte answer has to be read as four bytes: read as eight, the value 1 would come out
    // as 0xABABABAB00000001 on a little-endian machine.
    EXPECT_EQ(c.width == 8 ? a.U64() : a.U32(), c.get);
  }
  // The table set 30 seconds; the record holds 30 * 1000.
  EXPECT_EQ(DbcRecord()->loginTimeoutMs, 30000u);
  EXPECT_EQ(DbcRecord()->binaryMode, 2);
}

TEST_F(Attributes, UnknownAndStringConnectionAttributes) {
  // The two directions refuse an unknown number with different states: HY092 from the set, HY024
  // from the get.
  EXPECT_EQ(SQLSetConnectAttr(dbc_, 12345, V(1), 0), SQL_ERROR);
  EXPECT_EQ(DbcState(), "HY092");
  Answer a;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, 12345, a.bytes, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DbcState(), "HY024");
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, V(0), 0), SQL_ERROR);
  EXPECT_EQ(DbcState(), "HYC00");
  // The text and the length start with values the answer cannot have, so an empty catalog is told
  // apart from a call that wrote nothing.
  char catalog[8] = "xxxxxxx";
  SQLINTEGER length = -1;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &length),
            SQL_SUCCESS);
  EXPECT_EQ(catalog[0], '\0');
  EXPECT_EQ(length, 0);
  // A null value pointer takes the answer into a scratch value.
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, nullptr, 0, nullptr), SQL_SUCCESS);
}

// A value above the limit is accepted with a warning and replaced by the limit, and the get then
// returns the limit and not the number asked for.
TEST_F(Attributes, TimeOutsAreMillisecondsInSixtyFourBitsAndCutWhereAWaitCannotHoldThem) {
  // 4294968 seconds are more milliseconds than 32 bits hold.
  const uint64_t largest = kMaxTimeoutSeconds;
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, V(largest), 0), SQL_SUCCESS);
  EXPECT_EQ(DbcRecord()->loginTimeoutMs, largest * 1000);
  // Each value catches a different slip. One more than the limit tests the boundary. 4294968 *
  // 1000 is 4294968000, which in 32 bits would wrap to 704 ms. 1 << 40 has all its low 32 bits
  // clear and would shrink to 0. The largest 64-bit value overflows even 64 bits when multiplied,
  // so the cut must come before the multiplication.
  for (uint64_t tooLarge : {largest + 1, uint64_t{4294968}, uint64_t{1} << 40, ~uint64_t{0}}) {
    EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, V(tooLarge), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(DbcState(), "01S02");
    EXPECT_EQ(DbcRecord()->connectionTimeoutMs, largest * 1000);
  }
  // A SQLUINTEGER is enough, as this answer is four bytes wide.
  SQLUINTEGER seconds = 0;
  ASSERT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, &seconds, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(seconds, largest);
  // Once connected the time-outs stay.
  Connected();
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, V(30), 0), SQL_ERROR);
  EXPECT_EQ(DbcState(), "08002");
  // The limit set before connecting is still there, so the refused call did not touch the record.
  EXPECT_EQ(DbcRecord()->loginTimeoutMs, largest * 1000);
}

// As with the connection table, the rows depend on their order: SQL_ATTR_NOSCAN keeps its 1 after
// the refused 2. Some values are accepted yet read back differently. A row array size of 10
// succeeds with 01S02 and answers 1, and a row bind type of 48 answers 0. SQL_ATTR_PARAMSET_SIZE
// accepts 1 but answers 0.
TEST_F(Attributes, StatementAttributesTakeTheirValuesAndAnswerAsSqlulen) {
  WithStatement();
  struct Case {
    SQLINTEGER attribute;
    uint64_t set;
    SQLRETURN rc;
    const char* state;
    uint64_t get;
  } cases[] = {
      {SQL_ATTR_CURSOR_SENSITIVITY, 0, SQL_SUCCESS, "", 0},
      {SQL_ATTR_CURSOR_SENSITIVITY, 2, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_CURSOR_SENSITIVITY, 3, SQL_ERROR, "HY024", 0},
      {SQL_ATTR_CURSOR_SCROLLABLE, 1, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", 30},
      {SQL_ATTR_MAX_ROWS, 0, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_MAX_LENGTH, 0, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_NOSCAN, 1, SQL_SUCCESS, "", 1},
      {SQL_ATTR_NOSCAN, 2, SQL_ERROR, "HY024", 1},
      {SQL_ATTR_ASYNC_ENABLE, 1, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_ROW_BIND_TYPE, 1, SQL_SUCCESS, "", 0},
      {SQL_ATTR_ROW_BIND_TYPE, 48, SQL_SUCCESS_WITH_INFO, "01S02", 0},
      {SQL_ATTR_CURSOR_TYPE, 3, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_CURSOR_TYPE, 4, SQL_ERROR, "HY024", 0},
      {SQL_ATTR_CONCURRENCY, 1, SQL_SUCCESS, "", 1},
      {SQL_ATTR_CONCURRENCY, 4, SQL_ERROR, "HYC00", 1},
      {SQL_ATTR_CONCURRENCY, 5, SQL_ERROR, "HY024", 1},
      {SQL_ROWSET_SIZE, 1, SQL_SUCCESS, "", 1},
      {SQL_ATTR_ROW_ARRAY_SIZE, 10, SQL_SUCCESS_WITH_INFO, "01S02", 1},
      {SQL_ATTR_RETRIEVE_DATA, 1, SQL_ERROR, "HYC00", 1},
      {SQL_ATTR_ENABLE_AUTO_IPD, 1, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_METADATA_ID, 1, SQL_SUCCESS, "", 1},
      {SQL_ATTR_METADATA_ID, 2, SQL_ERROR, "HY024", 1},
      {SQL_ATTR_ROW_NUMBER, 1, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_PARAM_BIND_TYPE, 0, SQL_SUCCESS, "", 0},  // below 9.5: only 0
      {SQL_ATTR_PARAM_BIND_TYPE, 16, SQL_ERROR, "HYC00", 0},
      {SQL_ATTR_PARAMSET_SIZE, 1, SQL_SUCCESS, "", 0},
      {SQL_ATTR_PARAMSET_SIZE, 5, SQL_ERROR, "HYC00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(SQLSetStmtAttr(stmt_, c.attribute, V(c.set), 0), c.rc);
    EXPECT_EQ(StmtState(), c.state);
    Answer a;
    ASSERT_EQ(SQLGetStmtAttr(stmt_, c.attribute, a.bytes, 0, nullptr), SQL_SUCCESS);
    // Every answer in this table fills eight bytes, so a caller that passes a four-byte variable
    // would have its neighbour overwritten.
    EXPECT_EQ(a.Width(), 8);
    EXPECT_EQ(a.U64(), c.get);
  }
  EXPECT_EQ(StmtRecord()->queryTimeoutMs, 30000u);
  // An unknown statement attribute gets the same pair of states as an unknown connection
  // attribute.
  EXPECT_EQ(SQLSetStmtAttr(stmt_, 13, V(0), 0), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY092");
  Answer a;
  EXPECT_EQ(SQLGetStmtAttr(stmt_, 13, a.bytes, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY024");
}

// These attributes have no field of their own in the statement; each lands in one of its four
// descriptors. Parameter set size and bind type go to the APD, parameter status and processed
// count to the IPD, the row bind offset to the ARD and the fetched count to the IRD. The version
// 0x90500 is needed because at version 0 a set size of 5 is refused with HYC00.
TEST_F(Attributes, DescriptorFieldsBehindStatementAttributes) {
  WithStatement(0x90500);
  StatementRecord* s = StmtRecord();
  // Only the addresses of these variables matter here; the test runs no statement that would fill
  // them.
  SQLULEN processed = 0;
  SQLUSMALLINT status[4] = {};
  SQLULEN offset = 0;
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, V(5), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, V(24), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &processed, 0), SQL_SUCCESS);
  EXPECT_EQ(s->apd->arraySize, 5u);
  EXPECT_EQ(s->apd->bindType, 24u);
  EXPECT_EQ(s->ipd->arrayStatusPtr, status);
  EXPECT_EQ(s->ipd->rowsProcessedPtr, &processed);
  EXPECT_EQ(s->ard->bindOffsetPtr, &offset);
  EXPECT_EQ(s->ird->rowsProcessedPtr, &processed);
  SQLULEN size = 0;
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 5u);
  void* p = nullptr;
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, status);
  // The implicit descriptors, as a Driver Manager asks for them.
  for (auto [attribute, expected] : {std::pair{SQL_ATTR_APP_ROW_DESC, s->ard},
                                     std::pair{SQL_ATTR_APP_PARAM_DESC, s->apd},
                                     std::pair{SQL_ATTR_IMP_ROW_DESC, s->ird},
                                     std::pair{SQL_ATTR_IMP_PARAM_DESC, s->ipd}}) {
    // A descriptor handle is the record's address, so it compares directly with the pointers in
    // the statement record.
    SQLHDESC d = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt_, attribute, &d, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    EXPECT_EQ(d, expected);
  }
}

TEST_F(Attributes, ExplicitDescriptorsOfTheSameConnectionOnly) {
  WithStatement();
  SQLHDESC mine = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &mine), SQL_SUCCESS);
  SQLHDBC other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
  // A descriptor needs a connected connection, and this one never connects, so its state is
  // written by hand. It is put back before the handle is freed.
  static_cast<ConnectionRecord*>(other)->h.state = 3;
  SQLHDESC foreign = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, other, &foreign), SQL_SUCCESS);

  // A genuine descriptor handle, but one allocated on the other connection.
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, foreign, 0), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY024");
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, StmtRecord()->ird, 0), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY024");  // an implicit descriptor of another kind
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, V(0x10), 0), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY024");  // no handle at all

  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
  SQLHDESC d = nullptr;
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(d, mine);
  // One statement now uses the descriptor, and the count says so.
  EXPECT_EQ(static_cast<DescriptorRecord*>(mine)->useCount, 1);
  // Writes through the explicit descriptor land in it.
  SQLULEN offset = 0;
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  EXPECT_EQ(static_cast<DescriptorRecord*>(mine)->bindOffsetPtr, &offset);
  // The record's ard still points to the implicit descriptor while the explicit one is in use, so
  // the offset written above must not appear there.
  EXPECT_EQ(StmtRecord()->ard->bindOffsetPtr, nullptr);
  // The implicit ARD's own handle clears the association.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, StmtRecord()->ard, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, &d, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(d, StmtRecord()->ard);

  // By now the statement is back on its implicit ARD, so no statement uses this descriptor any
  // more.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, foreign), SQL_SUCCESS);
  // Back to the state before the manual change, so that the connection can be freed without a
  // disconnect.
  static_cast<ConnectionRecord*>(other)->h.state = 1;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, other), SQL_SUCCESS);
}

// The time-out is first set to 4, so the final read can tell a refused change from an accepted
// one. State 9 is written by hand instead of executing with data-at-execution parameters. Reading
// the attribute is still allowed in that state.
TEST_F(Attributes, NoSettingWhileDataAtExecutionIsAwaited) {
  WithStatement();
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, V(4), 0), SQL_SUCCESS);
  StmtRecord()->h.state = 9;
  EXPECT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, V(1), 0), SQL_ERROR);
  EXPECT_EQ(StmtState(), "HY010");
  SQLULEN timeout = 99;
  EXPECT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(timeout, 4u);
}

}  // namespace
}  // namespace zuk::odbc::test
