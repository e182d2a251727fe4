// The later rows of a block that the handler task prepares while SQLFetch already reads the
// block (the default settings): rows arrive whole and in order wherever the handler's work
// stops and SQLFetch takes over, and a statement freed or closed while the handler still works
// on its block waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/core_fixture.h"
#include "odbc/fetch/prepared_rows.h"
#include "support/data_server.h"

namespace zuk::odbc::test {

namespace {

class HandlerPreparedRows : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ConnectToServer("prepared");
  }
  void TearDown() override {
    PreparerPauseForTest().store(nullptr);
    ServerFixture::TearDown();
  }
  SQLRETURN Run(const std::string& text) { return SQLExecDirect(s_, Chars(text.c_str()), SQL_NTS); }
  void Table(int rows) {
    ASSERT_EQ(Run("CREATE TABLE r (n INTEGER, d DECIMAL(15,2), t VARCHAR(40))"), SQL_SUCCESS);
    ASSERT_EQ(Run("INSERT INTO r WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                  std::to_string(rows) + ") SELECT n, n / 4.0, 'row number ' || n FROM c"),
              SQL_SUCCESS)
        << DiagRec(SQL_HANDLE_STMT, s_).text;
  }
  // Fetches rows from..to of the table, checking each.
  void Rows(int from, int to) {
    SQLINTEGER n = 0;
    char d[24] = {}, t[41] = {};
    SQLLEN ind[3] = {};
    ASSERT_EQ(SQLBindCol(s_, 1, SQL_C_LONG, &n, 0, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s_, 2, SQL_C_CHAR, d, sizeof d, &ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s_, 3, SQL_C_CHAR, t, sizeof t, &ind[2]), SQL_SUCCESS);
    for (int k = from; k <= to; ++k) {
      ASSERT_EQ(SQLFetch(s_), SQL_SUCCESS) << k << ": " << DiagRec(SQL_HANDLE_STMT, s_).text;
      ASSERT_EQ(n, k);
      char want[24];
      std::snprintf(want, sizeof want, "%d.%02d", k / 4, k % 4 * 25);
      ASSERT_STREQ(d, want) << k;
      ASSERT_EQ(std::string(t), "row number " + std::to_string(k));
    }
    ASSERT_EQ(SQLFreeStmt(s_, SQL_UNBIND), SQL_SUCCESS);
  }
};

// The row of every block at which the handler stops, and the blocks where SQLFetch took over.
std::atomic<uint64_t> g_stopAt{0};
std::atomic<int> g_takenOver{0};

// Before the row g_stopAt, the handler waits until SQLFetch has taken the rest of the block
// over (as when the handler does not run), at most a few seconds.
void WaitForTakeOver(const PreparedRows& p, uint64_t row) {
  if (row != g_stopAt.load()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (p.claimed.load() != PreparedRows::kStopped && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  if (p.claimed.load() == PreparedRows::kStopped) ++g_takenOver;
}

TEST_F(HandlerPreparedRows, RowsArriveWholeAndInOrderWhereverSqlFetchTakesOver) {
  constexpr int kRows = 3000;
  Table(kRows);
  // Before the first prepared row (SQLFetch converts the whole block), after a few, and
  // never (the block's rows are fewer).
  for (uint64_t stopAt : {uint64_t{1}, uint64_t{3}, uint64_t{1000000}}) {
    SCOPED_TRACE("stop at row " + std::to_string(stopAt));
    g_stopAt = stopAt;
    g_takenOver = 0;
    PreparerPauseForTest().store(&WaitForTakeOver);
    ASSERT_EQ(Run("SELECT n, d, t FROM r ORDER BY n"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
    Rows(1, kRows);
    EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, s_).text;
    EXPECT_EQ(SQLCloseCursor(s_), SQL_SUCCESS);
    PreparerPauseForTest().store(nullptr);
    if (stopAt < 1000) {
      EXPECT_GT(g_takenOver.load(), 1) << "SQLFetch should have taken over in every block";
    } else {
      EXPECT_EQ(g_takenOver.load(), 0);
    }
  }
}

std::atomic<bool> g_pausing{false};
std::atomic<bool> g_paused{false};

// At the second row the handler is slow: 50 ms.
void SlowAtTheSecondRow(const PreparedRows&, uint64_t row) {
  if (row != 2) return;
  g_pausing = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_pausing = false;
  g_paused = true;
}

TEST_F(HandlerPreparedRows, AStatementFreedOrClosedWhileTheHandlerPreparesWaitsForIt) {
  // One block, whose reply ends the data: neither the free nor the close asks the server.
  Table(60);
  for (bool freeIt : {false, true}) {
    SCOPED_TRACE(freeIt ? "SQLFreeHandle" : "SQLCloseCursor");
    g_paused = false;
    PreparerPauseForTest().store(&SlowAtTheSecondRow);
    ASSERT_EQ(Run("SELECT n, d, t FROM r ORDER BY n"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
    // The first row only, which the open's reply brought: SQLFetch does not wait for the
    // handler (nor take its rows over), which goes on to the second row and its pause.
    Rows(1, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_pausing && !g_paused && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (freeIt) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s_), SQL_SUCCESS);
      s_ = nullptr;
    } else {
      EXPECT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
    }
    // The block and the rows were kept until the handler let go of them.
    EXPECT_TRUE(g_paused.load());
    PreparerPauseForTest().store(nullptr);
    if (freeIt) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s_), SQL_SUCCESS);
    }
    // The connection and the statement go on.
    ASSERT_EQ(Run("SELECT n, d, t FROM r WHERE n > 50 ORDER BY n"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
    Rows(51, 60);
    EXPECT_EQ(SQLFetch(s_), SQL_NO_DATA);
    EXPECT_EQ(SQLCloseCursor(s_), SQL_SUCCESS);
  }
}

}  // namespace

}  // namespace zuk::odbc::test
