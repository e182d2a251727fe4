// Data at execution with the real data server: values handed over in pieces after SQLExecute
// asked for them, the refusals of the dialogue, parameter arrays whose sets each ask, and
// SQLCancel in the middle of the dialogue, which returns the statement to its prepared state
// and frees the buffers so that the next execute asks for the data again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/descriptors/descriptor_records.h"
#include "odbc/handles/handle_records.h"
#include "support/data_server.h"

namespace zuk::odbc::test {

namespace {

class DataAtExec : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ConnectToServer("dae");
  }
  SQLRETURN Run(const char* text) { return SQLExecDirect(s_, Chars(text), SQL_NTS); }
  std::string State() { return DiagRec(SQL_HANDLE_STMT, s_).state; }
  // The data-at-execution buffers the statement's parameters hold.
  int Buffers() {
    auto* s = static_cast<StatementRecord*>(s_);
    int n = 0;
    for (DescRecord* r = s->apd->records; r != nullptr; r = r->next) {
      for (auto* b = static_cast<DataAtExecBuffer*>(r->dataAtExecChain); b != nullptr;
           b = static_cast<DataAtExecBuffer*>(b->record.currentBuffer))
        ++n;
    }
    return n;
  }
  int StatementState() { return static_cast<StatementRecord*>(s_)->h.state; }
  // The execute requests since the table was made.
  std::vector<std::string> Executes() {
    std::vector<std::string> lines;
    for (const std::string& line : server_->Record())
      if (line.find("\"name\":\"EXECUTE\"") != std::string::npos) lines.push_back(line);
    lines.erase(lines.begin(), lines.begin() + std::min(lines.size(), size_t{1}));
    return lines;
  }
  // The rows of "SELECT id, txt FROM d ORDER BY id" as "id:txt" (txt "-" for NULL).
  std::vector<std::string> Rows() {
    SQLHSTMT q = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &q), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(q, Chars("SELECT id, txt FROM d ORDER BY id"), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER id = 0;
    char txt[300] = {};
    SQLLEN idInd = 0, txtInd = 0;
    SQLBindCol(q, 1, SQL_C_LONG, &id, 0, &idInd);
    SQLBindCol(q, 2, SQL_C_CHAR, txt, sizeof txt, &txtInd);
    std::vector<std::string> rows;
    while (SQLFetch(q) == SQL_SUCCESS)
      rows.push_back(std::to_string(id) + ":" + (txtInd == SQL_NULL_DATA ? std::string("-") : std::string(txt)));
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return rows;
  }

};

TEST_F(DataAtExec, ValuesArriveInPiecesAndTheBufferRefusesWhatExceedsIt) {
  ASSERT_EQ(Run("CREATE TABLE d (id INTEGER, txt VARCHAR(250))"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s_, Chars("INSERT INTO d VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER idSlot = 0;
  char txtSlot[4] = {};
  SQLLEN idInd = SQL_DATA_AT_EXEC, txtInd = SQL_LEN_DATA_AT_EXEC(10);
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &idSlot, 0, &idInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 250, 0, txtSlot, 0, &txtInd),
            SQL_SUCCESS);
  // Nothing to hand over before the execute asks.
  SQLPOINTER token = nullptr;
  EXPECT_EQ(SQLParamData(s_, &token), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(SQLPutData(s_, txtSlot, 1), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");

  ASSERT_EQ(SQLExecute(s_), SQL_NEED_DATA);
  EXPECT_EQ(StatementState(), 9);
  EXPECT_TRUE(Executes().empty());
  // While the dialogue runs the statement takes no other work.
  EXPECT_EQ(SQLExecute(s_), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(SQLParamData(s_, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");

  ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &idSlot);
  // The parameter handed out must get its data first.
  EXPECT_EQ(SQLParamData(s_, &token), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  SQLINTEGER id = 7;
  ASSERT_EQ(SQLPutData(s_, &id, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(s_, &id, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY019");

  ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, txtSlot);
  EXPECT_EQ(SQLPutData(s_, nullptr, 5), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(SQLPutData(s_, txtSlot, -7), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  const std::string piece(200, 'x');
  // SQL_LEN_DATA_AT_EXEC(10) gets the least buffer, 256 bytes: a second 200 does not fit and
  // the first stays.
  ASSERT_EQ(SQLPutData(s_, const_cast<char*>(piece.data()), 200), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(s_, const_cast<char*>(piece.data()), 200), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  ASSERT_EQ(SQLPutData(s_, Chars("yz"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Buffers(), 2);

  ASSERT_EQ(SQLParamData(s_, &token), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(Buffers(), 0);
  EXPECT_EQ(StatementState(), 5);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"7:" + piece + "yz"}));
  EXPECT_EQ(Executes().size(), 1u);

  // The next execute asks again: nothing of the last one is sent a second time.
  ASSERT_EQ(SQLExecute(s_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
  id = 8;
  ASSERT_EQ(SQLPutData(s_, &id, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(s_, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s_, &token), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(Rows(), (std::vector<std::string>{"7:" + piece + "yz", "8:-"}));
}

TEST_F(DataAtExec, CancelReturnsToThePreparedStateAndTheNextExecuteAsksAgain) {
  ASSERT_EQ(Run("CREATE TABLE d (id INTEGER, txt VARCHAR(20))"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s_, Chars("INSERT INTO d VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER id = 1;
  char slot[8] = {};
  SQLLEN idInd = 0, txtInd = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, slot, 0, &txtInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s_), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, slot);
  ASSERT_EQ(SQLPutData(s_, Chars("stale"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Buffers(), 1);

  ASSERT_EQ(SQLCancel(s_), SQL_SUCCESS);
  EXPECT_EQ(StatementState(), 2);
  EXPECT_EQ(Buffers(), 0);
  EXPECT_EQ(SQLPutData(s_, Chars("late"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_TRUE(Executes().empty());

  ASSERT_EQ(SQLExecute(s_), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(s_, Chars("fresh"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(s_, &token), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:fresh"}));
}

// A parameter array asks for the value of every set, in set order, and sends them all.
TEST_F(DataAtExec, EverySetOfAnArrayAsksForItsValue) {
  ASSERT_EQ(Run("CREATE TABLE d (id INTEGER, txt VARCHAR(20))"), SQL_SUCCESS);
  SQLINTEGER ids[3] = {1, 2, 3};
  SQLLEN idInds[3] = {0, 0, 0};
  char slots[3][8] = {};
  SQLLEN txtInds[3] = {SQL_DATA_AT_EXEC, 0, SQL_DATA_AT_EXEC};
  std::strcpy(slots[1], "bound");
  txtInds[1] = SQL_NTS;
  ASSERT_EQ(SQLSetStmtAttr(s_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s_, Chars("INSERT INTO d VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, ids, 0, idInds), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, slots, sizeof slots[0],
                             txtInds),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(s_), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  for (const char* value : {"first", "third"}) {
    ASSERT_EQ(SQLParamData(s_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, slots);  // the pointer as bound, whatever the set
    ASSERT_EQ(SQLPutData(s_, Chars(value), SQL_NTS), SQL_SUCCESS);
  }
  ASSERT_EQ(SQLParamData(s_, &token), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1:first", "2:bound", "3:third"}));
  const std::vector<std::string> executes = Executes();
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_NE(executes[0].find("\"sets\":3"), std::string::npos) << executes[0];
}

}  // namespace

}  // namespace zuk::odbc::test
