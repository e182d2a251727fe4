// Explicit descriptors (allocated on a connection, put in place of a statement's application
// descriptors, their use count, their release giving the statement its implicit one back) and
// SQLCopyDesc between descriptors of every kind.
#include <cstring>
#include <string>
#include <vector>

#include "core/descriptor_support.h"
#include "odbc/descriptors/descriptor_records.h"

namespace zuk::odbc::test {
namespace {

using ExplicitDescriptors = DescriptorFixture;

// The ODBC set calls take integer values in their pointer argument, so the number itself travels
// as the pointer. Going through intptr_t keeps the integer as wide as the pointer.
SQLPOINTER Value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }
DescriptorRecord* Desc(SQLHDESC d) { return static_cast<DescriptorRecord*>(d); }

// Follows the next links from the head, so the result shows the order of the list as well as which
// numbers exist. A descriptor without records gives an empty vector.
std::vector<int> Numbers(SQLHDESC d) {
  std::vector<int> n;
  for (DescRecord* r = Desc(d)->records; r != nullptr; r = r->next) n.push_back(r->number);
  return n;
}

// Column 1 and parameter 1 bound to one integer.
void BindColumnAndParameter(SQLHSTMT s, SQLINTEGER* a, SQLLEN* indicator) {
  // A failed ASSERT returns from this helper alone and the calling test runs on. ASSERT also needs
  // a void function, which is why nothing is returned here.
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, a, 0, indicator), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 0, indicator), SQL_SUCCESS);
}

// Uses EXPECT because the function returns a value. When the read fails and writes nothing, the
// caller gets nullptr.
SQLHDESC StmtAttr(SQLHSTMT s, SQLINTEGER attribute) {
  SQLHDESC d = nullptr;
  EXPECT_EQ(SQLGetStmtAttr(s, attribute, &d, 0, nullptr), SQL_SUCCESS);
  return d;
}

TEST_F(ExplicitDescriptors, AnExplicitDescriptorStandsInForTheApplicationDescriptors) {
  SQLHDESC d = NewDescriptor();
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, d, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, d, 0), SQL_SUCCESS);
  // The count goes by association, not by statement: one statement using the descriptor for rows
  // and for parameters counts as 2.
  EXPECT_EQ(Desc(d)->useCount, 2);
  EXPECT_EQ(StmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC), d);
  EXPECT_EQ(StmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC), d);
  // A binding writes the explicit descriptor, not the implicit one.
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &value, 0, &indicator), SQL_SUCCESS);
  EXPECT_EQ(Numbers(d), std::vector<int>{1});
  // Stmt()->ard keeps pointing at the implicit descriptor while another one stands in for it, so
  // an empty list here proves that the binding went elsewhere.
  EXPECT_EQ(Stmt()->ard->records, nullptr);
  // Setting the implicit one back clears the association; the use count stays.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, Stmt()->ard, 0), SQL_SUCCESS);
  EXPECT_EQ(StmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC), Stmt()->ard);
  EXPECT_EQ(Desc(d)->useCount, 2);
  // Freeing the descriptor gives the statement its implicit parameter descriptor back.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
  // The row side was already set back above, so the parameter side is the one association the
  // release still has to undo.
  EXPECT_EQ(StmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC), Stmt()->apd);
  EXPECT_EQ(Stmt()->explicitApd, nullptr);
}

TEST_F(ExplicitDescriptors, SetDescRecOnADescriptorInUseChecksItsStatements) {
  SQLHDESC d = NewDescriptor();
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_PARAM_DESC, d, 0), SQL_SUCCESS);
  // The state is forced straight into the statement record, which saves driving a real execution
  // up to the point where it waits for data.
  Stmt()->h.state = 9;
  // The call names just the descriptor, yet the state of a statement using it decides. The HY010
  // is then read from the descriptor, not from the statement.
  EXPECT_EQ(SQLSetDescRec(d, 1, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DescState(d), "HY010");
  Stmt()->h.state = 1;
  EXPECT_EQ(SQLSetDescRec(d, 1, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(ExplicitDescriptors, ACopyReplacesTheTargetsRecordsWithItsOwnCopies) {
  SQLINTEGER a = 0, c = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_LONG, &a, 0, nullptr), SQL_SUCCESS);
  // Columns 1 and 3 leave a gap, so a copy that renumbered its records from 1 would be caught.
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_LONG, &c, 0, nullptr), SQL_SUCCESS);
  ASSERT_TRUE(SetRecordName(Stmt()->ard, FindDescRecord(Stmt()->ard, 3, false), "THIRD", 5));
  SQLHDESC d = NewDescriptor();
  // Record 2 exists in the target alone. A copy that merged instead of replacing would end with 1,
  // 2, 3 rather than 1, 3.
  ASSERT_EQ(SQLSetDescField(d, 2, SQL_DESC_TYPE, Value(SQL_C_SHORT), 0), SQL_SUCCESS);
  Desc(d)->arraySize = 7;
  ASSERT_EQ(SQLCopyDesc(Ard(), d), SQL_SUCCESS);
  EXPECT_EQ(Numbers(d), (std::vector<int>{1, 3}));
  DescRecord* copied = FindDescRecord(Desc(d), 3, false);
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied->name, nullptr);
  EXPECT_STREQ(copied->name, "THIRD");
  // The name must be a string of the target's own. With a shared pointer, the SQL_UNBIND below
  // would leave the target with a freed name.
  EXPECT_NE(copied->name, FindDescRecord(Stmt()->ard, 3, false)->name);
  // The data pointer, unlike the name, is copied as it is, because it refers to the application's
  // variable and not to driver memory.
  EXPECT_EQ(copied->dataPtr, &c);
  EXPECT_EQ(Desc(d)->arraySize, 7u) << "header fields are not copied";
  // The source keeps its records; the copy outlives them.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Stmt()->ard->records, nullptr);
  EXPECT_STREQ(FindDescRecord(Desc(d), 3, false)->name, "THIRD");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(ExplicitDescriptors, CopyRefusalsGoToTheTarget) {
  SQLHDESC d = NewDescriptor();
  // Nothing has been prepared, so the row descriptor has no columns to offer as a source and the
  // copy is refused with HY007.
  EXPECT_EQ(SQLCopyDesc(Ird(), d), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_DESC, d);
  EXPECT_EQ(diag.state, "HY007");
  EXPECT_EQ(diag.native, 0x560053);
  // In the other direction the row descriptor is the target, which may not be written at all,
  // hence HY016 and a diagnostic on that descriptor.
  EXPECT_EQ(SQLCopyDesc(d, Ird()), SQL_ERROR);
  diag = DiagRec(SQL_HANDLE_DESC, Ird());
  EXPECT_EQ(diag.state, "HY016");
  EXPECT_EQ(diag.native, 0x56005F);
  EXPECT_EQ(SQLCopyDesc(d, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLCopyDesc(nullptr, d), SQL_INVALID_HANDLE);
  // A data pointer the target's kind finds inconsistent ends the copy there.
  char buffer[8];
  ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_TYPE, Value(SQL_C_SLONG), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(d, 2, SQL_DESC_TYPE, Value(SQL_C_CHAR), 0), SQL_SUCCESS);
  // The explicit descriptor accepts a CHAR data pointer without a length. The same record is
  // refused once the copy puts it on the ARD.
  ASSERT_EQ(SQLSetDescField(d, 2, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLCopyDesc(d, Ard()), SQL_ERROR);  // CHAR on the ARD without a buffer length
  EXPECT_EQ(DescState(Ard()), "HY021");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(ExplicitDescriptors, ADescriptorCopiedOntoItselfKeepsItsRecords) {
  SQLINTEGER a = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &a, 0, nullptr), SQL_SUCCESS);
  // Source and target are the same list here, so freeing the target's records before reading the
  // source would lose the binding.
  EXPECT_EQ(SQLCopyDesc(Ard(), Ard()), SQL_SUCCESS);
  EXPECT_EQ(Numbers(Ard()), std::vector<int>{1});
}

TEST_F(ExplicitDescriptors, ACopyOfTheRowDescriptionTakesItsColumnsWithoutValuePointers) {
  TestSqlda result{{497, 4, "ID"}, {449, 20, "NAME"}};
  int values[2];
  int16_t nulls[2];
  // Real addresses go into the SQLDA so that the null pointers expected in the copy prove
  // something.
  result.get()->sqlvar[0].sqldata = &values[0];
  result.get()->sqlvar[1].sqldata = &values[1];
  result.get()->sqlvar[1].sqlind = &nulls[1];
  Prepared(result);
  SQLHDESC d = NewDescriptor();
  ASSERT_EQ(SQLCopyDesc(Ird(), d), SQL_SUCCESS);
  EXPECT_EQ(Numbers(d), (std::vector<int>{1, 2}));
  DescRecord* second = FindDescRecord(Desc(d), 2, false);
  EXPECT_EQ(second->type, SQL_VARCHAR);
  EXPECT_EQ(second->octetLength, 20);
  EXPECT_EQ(second->nullable, 1);
  EXPECT_STREQ(second->name, "NAME");
  EXPECT_EQ(second->dataPtr, nullptr) << "the driver's own value storage stays its own";
  EXPECT_EQ(second->indicatorPtr, nullptr);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(ExplicitDescriptors, FreeStmtDropsBindingsOfTheDescriptorsItNames) {
  SQLINTEGER a = 0;
  SQLLEN indicator = 0;
  BindColumnAndParameter(stmt_, &a, &indicator);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // SQLBindParameter wrote a record to both parameter descriptors, so the reset has to empty both
  // while the column binding stays.
  EXPECT_EQ(Stmt()->apd->records, nullptr);
  EXPECT_EQ(Stmt()->ipd->records, nullptr);
  EXPECT_EQ(Stmt()->apd->count, 0);
  EXPECT_EQ(Numbers(Ard()), std::vector<int>{1});
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Stmt()->ard->records, nullptr);
  EXPECT_EQ(Stmt()->h.apiId, 23);
  // An explicit row descriptor is the one unbound.
  SQLHDESC d = NewDescriptor();
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, d, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_SLONG, &a, 0, &indicator), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Desc(d)->records, nullptr);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(ExplicitDescriptors, ReleasingHandlesFreesTheirRecords) {
  // Records of every implicit descriptor and of an explicit one, names and a data-at-execution
  // chain included, go back to the pool with their handles (the sanitizer build checks it).
  SQLINTEGER a = 0;
  SQLLEN indicator = 0;
  BindColumnAndParameter(stmt_, &a, &indicator);
  DescRecord* r = FindDescRecord(Stmt()->apd, 1, false);
  StatusBlock st;
  // The buffer comes from the statement's own pool, since that is where releasing the handle gives
  // it back. The memset clears the structure, not the 16 bytes behind it.
  auto* buffer = static_cast<DataAtExecBuffer*>(ASPoolAlloc(&st, Stmt()->h.pool, sizeof(DataAtExecBuffer) + 16));
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 0, sizeof *buffer);
  // Both fields name the same block, so the release must return it once, not once for each field.
  r->dataAtExecChain = r->currentBuffer = buffer;
  SQLHDESC d = NewDescriptor();
  ASSERT_EQ(SQLSetDescField(d, 4, SQL_DESC_TYPE, Value(SQL_C_CHAR), 0), SQL_SUCCESS);
  ASSERT_TRUE(SetRecordName(Desc(d), FindDescRecord(Desc(d), 4, false), "N", 1));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
  SQLHSTMT second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &second), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(second, 1, SQL_C_SLONG, &a, 0, &indicator), SQL_SUCCESS);
  // This statement is freed with its column still bound, so the release itself has to deal with
  // the record.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, second), SQL_SUCCESS);
}

}  // namespace
}  // namespace zuk::odbc::test
