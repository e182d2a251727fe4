// The fixture of the descriptor tests: a statement on a connection that counts as connected,
// and result and parameter SQLDAs built in the test and set on the statement as a prepare
// reply leaves them.
#ifndef ZUK_TESTS_ODBC_CORE_DESCRIPTOR_SUPPORT_H
#define ZUK_TESTS_ODBC_CORE_DESCRIPTOR_SUPPORT_H

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc::test {

struct Column {
  uint16_t sqltype;
  uint16_t sqllen;
  const char* name = "";
};

// An SQLDA with one entry per column; value pointers stay null.
class TestSqlda {
 public:
  TestSqlda(std::initializer_list<Column> columns)
      : area_((ZUK_SQLDA_SIZE(columns.size() == 0 ? 1 : columns.size()) + 7) / 8) {
    SQLDA* s = get();
    std::memcpy(s->sqldaid, "SQLDA   ", 8);
    s->sqln = s->sqld = static_cast<uint16_t>(columns.size());
    int i = 0;
    for (const Column& c : columns) {
      SQLVAR& v = s->sqlvar[i++];
      v.sqltype = c.sqltype;
      v.sqllen = c.sqllen;
      v.sqlname.length = static_cast<uint16_t>(std::strlen(c.name));
      std::memcpy(v.sqlname.data, c.name, v.sqlname.length);
    }
  }
  SQLDA* get() { return reinterpret_cast<SQLDA*>(area_.data()); }

 private:
  std::vector<uint64_t> area_;
};

inline constexpr uint16_t Dec(int p, int s) { return static_cast<uint16_t>(p << 8 | s); }

class DescriptorFixture : public StatementFixture {
 protected:
  void TearDown() override {
    // The SQLDAs belong to the test, not to the statement.
    Stmt()->resultSqlda = nullptr;
    Stmt()->paramSqlda = nullptr;
    StatementFixture::TearDown();
  }
  StatementRecord* Stmt() { return static_cast<StatementRecord*>(stmt_); }
  // What a prepare of a query leaves: state 3, kind SELECT, the result description.
  void Prepared(TestSqlda& result, uint8_t kind = 1) {
    Stmt()->resultSqlda = result.get();
    Stmt()->kind = kind;
    Stmt()->h.state = 3;
  }
  void PreparedParams(TestSqlda& params) {
    Stmt()->paramSqlda = params.get();
    Stmt()->paramCount = params.get()->sqld;
    if (Stmt()->h.state < 2) Stmt()->h.state = 2;
  }
  SQLHDESC Ard() { return Stmt()->ard; }
  SQLHDESC Apd() { return Stmt()->apd; }
  SQLHDESC Ird() { return Stmt()->ird; }
  SQLHDESC Ipd() { return Stmt()->ipd; }
  SQLHDESC NewDescriptor() {
    SQLHDESC d = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &d), SQL_SUCCESS);
    return d;
  }
  std::string DescState(SQLHDESC d) { return DiagRec(SQL_HANDLE_DESC, d).state; }
  std::string StmtState() { return DiagRec(SQL_HANDLE_STMT, stmt_).state; }
};

}  // namespace zuk::odbc::test

#endif
