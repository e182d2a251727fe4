// Row blocks of the data server's core: blocks filled up to the client's message buffer, the
// first block riding with the open, the end of the data in the put-mode word, an empty result
// as SQLCODE 100, and streaming: n blocks sent ahead after the open and n for every fetch.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace dlg {
namespace {

class RowsTest : public SessionTest {
 protected:
  void Start(uint64_t fetchBuffer, uint32_t fetchAhead = 10, int rows = 500) {
    ConnectParams p;
    p.fetchBuffer = fetchBuffer;
    p.fetchAhead = fetchAhead;
    ASSERT_EQ(Connect(p).bnd.status.usGenRC, 0);
    ASSERT_EQ(Exec("CREATE TABLE r (n INTEGER, pad CHAR(100))").sqlcode(), 0);
    ASSERT_EQ(Exec(FillRows("r", rows)).sqlcas[0].sqlerrd[2], rows);
    ASSERT_EQ(Request(PrepareRequest("Q", "SELECT n, pad FROM r ORDER BY n", "CUR")).sqlcode(), 0);
  }
  std::vector<Reply> Open() { return decodeAll(Send(RequestMessage(nls_, OpenRequest("Q", "CUR"))), 32); }
  std::vector<Reply> Fetch() {
    RequestParams p = FetchRequest("CUR");
    p.rowDesc = {{497, 4}, {453, 100}};
    return decodeAll(Send(RequestMessage(nls_, p)), 23);
  }
  std::vector<Reply> decodeAll(const std::vector<Bytes>& ms, uint32_t type) {
    std::vector<Reply> out;
    for (const Bytes& m : ms) {
      out.push_back(DecodeReply(nls_, m, type));
      EXPECT_TRUE(out.back().ok);
      EXPECT_LE(m.size() - ZUK_MSG1_SIZE - out.back().header.ulPart1Length, blockLimit_);
      EXPECT_EQ(out.back().header.ulOrigin[0], 0x11u);  // the request's correlation words
    }
    return out;
  }
  // Appends the rows of the replies and checks that they count on from `next`.
  void Collect(const std::vector<Reply>& rs, int& next) {
    for (const Reply& r : rs) {
      EXPECT_EQ(r.csf.ulRows, r.rows.size());
      for (const auto& row : r.rows) EXPECT_EQ(IntOf(row[0]), next++);
    }
  }
  uint64_t blockLimit_ = 0;
};

TEST_F(RowsTest, BlocksFillTheMessageBufferAndTheLastOneEndsTheData) {
  blockLimit_ = 4096;
  Start(4096);
  std::vector<Reply> rs = Open();
  ASSERT_EQ(rs.size(), 1u);  // no block fetch: only the block that rides with the open
  int next = 1;
  Collect(rs, next);
  const size_t perBlock = rs[0].rows.size();
  EXPECT_GT(perBlock, 10u);
  EXPECT_FALSE(rs[0].endOfData());
  int fetches = 0;
  while (!rs.back().endOfData()) {
    rs = Fetch();
    ASSERT_EQ(rs.size(), 1u);
    Collect(rs, next);
    ++fetches;
  }
  EXPECT_EQ(next, 501);
  EXPECT_EQ(static_cast<size_t>(fetches), (500 + perBlock - 1) / perBlock - 1);
  // The server closed the cursor at its end (option 0x1): a further fetch finds no rows.
  rs = Fetch();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].sqlcode(), 100);
  EXPECT_TRUE(rs[0].endOfData());
}

TEST_F(RowsTest, StreamingSendsFetchAheadBlocksUnasked) {
  blockLimit_ = 70000;
  Start(70000, 3, 3000);
  std::vector<Reply> rs = Open();
  ASSERT_EQ(rs.size(), 4u);  // the open's block and 3 more
  int next = 1;
  Collect(rs, next);
  ASSERT_GT(rs[0].rows.size(), 100u);
  ASSERT_LT(rs[0].rows.size() * 7, 3000u);
  // Every fetch brings 3 blocks, until the block that ends the data.
  while (!rs.back().endOfData()) {
    for (const Reply& r : rs) EXPECT_FALSE(r.endOfData());
    rs = Fetch();
    ASSERT_FALSE(rs.empty());
    EXPECT_TRUE(rs.size() == 3u || rs.back().endOfData());
    EXPECT_LE(rs.size(), 3u);
    Collect(rs, next);
  }
  EXPECT_EQ(next, 3001);
}

TEST_F(RowsTest, EmptyResultIsSqlcodeHundredWithTheEndMark) {
  blockLimit_ = 4096;
  Start(4096);
  ASSERT_EQ(Request(PrepareRequest("E", "SELECT n FROM r WHERE n < 0", "ECUR")).sqlcode(), 0);
  const Reply r = Request(OpenRequest("E", "ECUR"));
  EXPECT_EQ(r.sqlcode(), 100);
  EXPECT_TRUE(r.endOfData());
  EXPECT_TRUE(r.rows.empty());
}

TEST_F(RowsTest, ParametersOfTheOpenSelectTheRows) {
  blockLimit_ = 4096;
  Start(4096);
  const auto rows = Query("SELECT n FROM r WHERE n BETWEEN ? AND ? ORDER BY n", {IntArg(7), IntArg(9)});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(IntOf(rows[2][0]), 9);
}

TEST_F(RowsTest, CloseEndsTheCursorAndTheStatementOpensAgain) {
  blockLimit_ = 4096;
  Start(4096);
  ASSERT_FALSE(Open()[0].endOfData());
  EXPECT_EQ(Request(CloseRequest("Q", "CUR")).sqlcode(), 0);
  EXPECT_EQ(Fetch()[0].sqlcode(), -501);
  int next = 1;
  Collect(Open(), next);
  EXPECT_GT(next, 1);
}

TEST_F(RowsTest, OpeningAnOpenCursorIsRefused) {
  blockLimit_ = 4096;
  Start(4096);
  ASSERT_EQ(Open()[0].sqlcode(), 0);
  const auto again = Open();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].sqlcode(), -502);
}

TEST_F(RowsTest, CommitClosesOpenCursors) {
  blockLimit_ = 4096;
  Start(4096);
  ASSERT_EQ(Open()[0].sqlcode(), 0);
  ASSERT_EQ(Request(EndRequest(true)).sqlcode(), 0);
  EXPECT_EQ(Fetch()[0].sqlcode(), -501);
}

}  // namespace
}  // namespace dlg
