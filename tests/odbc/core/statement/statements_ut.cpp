// Statement and descriptor handles on a connection that counts as connected: statement numbers
// and names, implicit descriptors, release, and a statement whose release failed, which stays
// readable for SQLGetDiagRec without the driver ever reading freed memory.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/handles/handle_registry.h"

namespace zuk::odbc::test {
namespace {

using Statements = CoreFixture;

constexpr uint64_t kNoCloseWithoutCursor = 0x1;  // server option: no close request needed

// It uses EXPECT because gtest's ASSERT macros only work in functions that return void. A failed
// allocation is therefore reported while the caller carries on with whatever handle came back.
SQLHSTMT NewStatement(SQLHDBC dbc) {
  SQLHSTMT s = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  return s;
}

// A statement handle is the address of its record, so this is a plain cast with no lookup. Use it
// only while the driver still holds that memory, which can outlast the handle when a release
// fails.
StatementRecord* Record(SQLHSTMT s) { return static_cast<StatementRecord*>(s); }

TEST_F(Statements, NumbersAndNamesComeFromTheLowestFreeNumber) {
  Connected(kNoCloseWithoutCursor);
  std::vector<SQLHSTMT> s;
  for (int i = 0; i < 3; ++i) s.push_back(NewStatement(dbc_));
  // The connection goes to state 4 with its first statements and back to 3 once the last one is
  // dropped, as the end of this test checks.
  EXPECT_EQ(DbcRecord()->h.state, 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Record(s[i])->number, i);
    EXPECT_EQ(std::string(Record(s[i])->name), "S" + std::to_string(i));
    EXPECT_EQ(std::string(Record(s[i])->cursorName), "SQLCUR" + std::to_string(i));
    EXPECT_EQ(Record(s[i])->rowCount, -1);
    EXPECT_EQ(Record(s[i])->noOdbcVersion, 0);
  }
  // Numbers 0, 1 and 2 are in use. Freeing 1 leaves a gap, so the next statement must get 1; a
  // plain counter would give 3.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s[1]), SQL_SUCCESS);
  s[1] = NewStatement(dbc_);
  EXPECT_EQ(Record(s[1])->number, 1);
  while (s.size() < 32) s.push_back(NewStatement(dbc_));
  EXPECT_EQ(DbcRecord()->statementMapCapacity, 63u);
  EXPECT_EQ(Record(s[31])->number, 31);
  for (SQLHSTMT h : s) EXPECT_EQ(SQLFreeStmt(h, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(DbcRecord()->h.state, 3);
  EXPECT_EQ(DbcRecord()->statements, nullptr);
}

TEST_F(Statements, ImplicitDescriptorsLiveInTheStatementAndCannotBeFreed) {
  Connected(kNoCloseWithoutCursor);
  SQLHSTMT s = NewStatement(dbc_);
  StatementRecord* r = Record(s);
  // The order matters: entry i must be r->implicit[i] and carry state kImplicitRowApp + i, so
  // swapping two entries fails both checks.
  DescriptorRecord* implicit[] = {r->ard, r->apd, r->ird, r->ipd};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(implicit[i], &r->implicit[i]);
    EXPECT_EQ(implicit[i]->h.state, kImplicitRowApp + i);
    EXPECT_EQ(implicit[i]->h.parent, &r->h);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit[i]), SQL_ERROR);
    Diag d = DiagRec(SQL_HANDLE_DESC, implicit[i]);
    EXPECT_EQ(d.state, "HY017");
    EXPECT_EQ(d.native, 0x560060);
  }
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  // The descriptors went with their statement, so these addresses may be looked up but no longer
  // dereferenced.
  for (DescriptorRecord* d : implicit) EXPECT_FALSE(registry::Find(d, nullptr));
}

TEST_F(Statements, AFreedStatementIsForgotten) {
  Connected(kNoCloseWithoutCursor);
  SQLHSTMT s = NewStatement(dbc_);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_FALSE(registry::Find(s, nullptr));
  // A forgotten handle has no record to hold a diagnostic, so the answer is SQL_INVALID_HANDLE and
  // not SQL_ERROR.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_INVALID_HANDLE);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).rc, SQL_INVALID_HANDLE);
}

TEST_F(Statements, AStatementWhoseReleaseFailedKeepsItsRecordsReadable) {
  Connected(0);  // every release sends a close request, which fails: no server session
  SQLHSTMT s = NewStatement(dbc_);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_STMT, s);
  EXPECT_EQ(d.rc, SQL_SUCCESS);
  EXPECT_EQ(d.state, "08S01");
  // Finding the prefix at position 0 is a starts-with test. The digits after the x are left open.
  EXPECT_EQ(d.text.rfind("[Lumi Vantrel][ODBC/CLI Driver] SQLFreeHandle - Error code: x", 0), 0u) << d.text;
  // Seven bytes cover the six characters and the terminating zero. Reading them is allowed only
  // because the failed release kept this record.
  EXPECT_EQ(std::memcmp(Record(s)->h.eyeCatcher, "$dead$", 7), 0);
  // Any other use of the freed handle is refused.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DESC, Record(s)->ard).rc, SQL_INVALID_HANDLE);
  // The next failed release takes its place: the first one is gone for good.
  SQLHSTMT t = NewStatement(dbc_);
  // Only one failed statement is kept. From here on s may be passed as a handle but Record(s) must
  // not be read.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, t), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).rc, SQL_INVALID_HANDLE);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, t).state, "08S01");
  // Releasing the connection takes the kept statement with it.
  DbcRecord()->h.state = 1;
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, t).rc, SQL_INVALID_HANDLE);
  dbc_ = nullptr;
}

TEST_F(Statements, FreeingChecksTheStatementAndTheConnection) {
  Connected(kNoCloseWithoutCursor);
  SQLHSTMT s = NewStatement(dbc_);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).native, 0x560056);
  // The state is forced by hand to one that refuses both ways of freeing. It goes back to 1 below
  // so that the next refusal comes from the option and not from the state.
  Record(s)->h.state = 9;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_STMT, s);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.native, 0x560057);
  EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_ERROR);
  Record(s)->h.state = 1;
  // The ODBC options run from SQL_CLOSE (0) to SQL_RESET_PARAMS (3), so 4 is the first value past
  // them.
  EXPECT_EQ(SQLFreeStmt(s, 4), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, s).state, "HY092");
  EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
  // A busy connection: the handler grants the statement's lock once the connection is idle.
  std::atomic_ref<uint64_t> word(DbcRecord()->h.lock);
  // A non-zero word makes the lock look held. The free below has to wait about 50 ms, until the
  // thread stores 0, and then succeed.
  word.store(77);
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    word.store(0);
  });
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  // The thread uses word by reference and must end before this scope does; destroying a joinable
  // thread would also terminate the program.
  holder.join();
}

TEST_F(Statements, ExplicitDescriptorsAndTheStatementsThatUseThem) {
  Connected(kNoCloseWithoutCursor);
  SQLHDESC desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  auto* d = static_cast<DescriptorRecord*>(desc);
  EXPECT_EQ(d->h.state, kExplicitDescriptor);
  EXPECT_EQ(DbcRecord()->descriptors, d);
  SQLHSTMT s = NewStatement(dbc_);
  // The link is made by hand, so both sides must agree: one statement points at the descriptor and
  // its use count is 1.
  Record(s)->explicitArd = d;
  d->useCount = 1;
  std::atomic_ref<uint64_t> word(Record(s)->h.lock);
  word.store(77);
  // Freeing the descriptor has to change the statement that uses it. With that statement's lock
  // held the call gives up with HY013, and the descriptor stays valid for the second try.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_ERROR);
  Diag diag = DiagRec(SQL_HANDLE_DESC, desc);
  EXPECT_EQ(diag.state, "HY013");
  EXPECT_EQ(diag.native, 0x56005E);
  word.store(0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(Record(s)->explicitArd, nullptr);  // the implicit one applies again
  EXPECT_EQ(DbcRecord()->descriptors, nullptr);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Statements, HandleCountsFollowAllocationAndRelease) {
  Connected(kNoCloseWithoutCursor);
  SQLHSTMT a = NewStatement(dbc_);
  SQLHSTMT b = NewStatement(dbc_);
  // Slot 0 counts more than statements: 4 with both open, of which 2 are in the statement slot,
  // and 2 after both are freed.
  EXPECT_EQ(EnvRecord()->handleCount[0], 4u);
  EXPECT_EQ(EnvRecord()->handleCount[kStatement], 2u);
  SQLFreeHandle(SQL_HANDLE_STMT, a);
  SQLFreeHandle(SQL_HANDLE_STMT, b);
  EXPECT_EQ(EnvRecord()->handleCount[0], 2u);
  // The maximum is a high-water mark and stays at 2 after the statements are gone.
  EXPECT_EQ(EnvRecord()->handleMax[kStatement], 2u);
}

}  // namespace
}  // namespace zuk::odbc::test
