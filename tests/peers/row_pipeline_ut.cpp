// Rows of streamed blocks read on the capture thread make the same replies, byte for byte, as
// rows read on the session's thread: for every column kind with NULLs, cut and converted
// values, across fetches (rows captured beyond a request's last block are the next fetch's),
// at a row that fails its encoding and at a failure of SQLite's inside the result, for
// results that end on a block's last row or a request's last block, with and without the
// cursor closed at its end, for graphic and mixed data, and with a cancel during the stream or
// after its last block.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace dlg {
namespace {

constexpr int kRows = 3000;
// Every column of t but the SMALLINT, which fails in row 2223.
constexpr const char* kEveryKind = "SELECT i, d, e, v, c, l, dt, tm, ts, b, vb, f, n FROM t ORDER BY rowid";

// A session's sink that cancels the statement when it sends its message number `at`
// (counted from 1 over the session's life).
class CancelAtSink : public CollectingSink {
 public:
  zds::Session* session = nullptr;
  size_t at = 0;
  size_t sent = 0;
  bool send(const zds::Bytes& m) override {
    CollectingSink::send(m);
    if (++sent == at) session->cancel("Q");
    return true;
  }
};

class RowPipelineTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    Begin(false);
    ASSERT_EQ(Exec("CREATE TABLE t (i INTEGER, s SMALLINT, d DECIMAL(31,2), e DECIMAL(4,0), v VARCHAR(10),"
                   " c CHAR(4), l LONG VARCHAR, dt DATE, tm TIME, ts TIMESTAMP, b BINARY(3), vb VARBINARY(5),"
                   " f DOUBLE, n INTEGER)")
                  .sqlcode(),
              0);
    ASSERT_EQ(Exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                   std::to_string(kRows - 1) +
                   ") INSERT INTO t SELECT"
                   "  CASE WHEN k % 7 = 0 THEN NULL ELSE (k * 2654435761) % 4294967296 - 2147483648 END,"
                   "  CASE WHEN k % 5 = 1 THEN NULL WHEN k = 2222 THEN 70000 ELSE (k * 40503) % 65536 - 32768 END,"
                   "  CASE WHEN k % 6 = 2 THEN NULL WHEN k % 6 = 3 THEN '12.5' ELSE ((k * 7919) % 100000000) / 100.0 END,"
                   "  CASE WHEN k % 4 = 3 THEN NULL ELSE k * 37 % 10000 - 5000 END,"
                   "  CASE WHEN k % 9 = 4 THEN NULL ELSE substr('abcdefghijklmnop\xc3\xa9', 1, k % 18) END,"
                   "  CASE WHEN k % 8 = 5 THEN NULL ELSE substr('x y ', 1 + k % 3, k % 5) END,"
                   "  CASE WHEN k % 10 = 6 THEN NULL ELSE printf('%.*c', k % 300, 'L') END,"
                   "  CASE WHEN k % 11 = 7 THEN NULL ELSE date('2024-01-01', '+' || k || ' days') END,"
                   "  CASE WHEN k % 12 = 8 THEN NULL ELSE time('00:00:00', '+' || (k * 61) || ' seconds') END,"
                   "  CASE WHEN k % 13 = 9 THEN NULL ELSE strftime('%Y-%m-%d-%H.%M.%S.000000', '2024-01-01',"
                   "   '+' || k || ' minutes') END,"
                   "  CASE WHEN k % 3 = 0 THEN NULL ELSE substr(x'0102030405', 1, k % 5) END,"
                   "  CASE WHEN k % 14 = 10 THEN NULL ELSE substr(x'A1B2C3D4E5F6', 1, k % 7) END,"
                   "  k * 0.25, k + 1"
                   " FROM n")
                  .sqlcode(),
              0);
    ASSERT_EQ(Exec("CREATE TABLE r (n INTEGER, pad CHAR(100))").sqlcode(), 0);
    ASSERT_EQ(Exec(FillRows("r", kRows)).sqlcode(), 0);
    ASSERT_EQ(Request(EndRequest(true)).sqlcode(), 0);
  }

  // A new session connected for streaming (three blocks ahead), its rows read on the capture
  // thread or on its own.
  void Begin(bool pipelined, uint32_t options = 0) {
    ctx_.pipelineRows = pipelined;
    StartSession();
    ConnectParams p;
    p.fetchBuffer = 70000;
    p.fetchAhead = 3;
    p.options = options;
    ASSERT_EQ(Connect(p).bnd.status.usGenRC, 0);
  }

  // Every message the session sends for a query read to its end: the open, the fetches until
  // a block ends the data or fails, one more fetch, and the close.
  std::vector<Bytes> Stream(const std::string& sql, size_t cancelAt = 0) {
    const Reply prepared = Request(PrepareRequest("Q", sql, "CUR"));
    EXPECT_EQ(prepared.sqlcode(), 0) << sql;
    CancelAtSink sink;
    sink.session = session_.get();
    sink.at = cancelAt;
    auto send = [&](const RequestParams& p, uint32_t type) {
      const size_t before = sink.messages.size();
      const Bytes m = RequestMessage(nls_, p);
      session_->handle(m.data(), m.size(), sink);
      bool end = sink.messages.size() == before;
      for (size_t k = before; k < sink.messages.size(); ++k) {
        const Reply r = DecodeReply(nls_, sink.messages[k], type);
        EXPECT_TRUE(r.ok);
        end = end || r.endOfData() || r.sqlcode() != 0;
      }
      return end;
    };
    RequestParams open = OpenRequest("Q", "CUR");
    for (const Described& d : prepared.result) open.rowDesc.emplace_back(d.type, d.len);
    bool end = send(open, 32);
    for (int fetches = 0; !end && fetches < 100; ++fetches) end = send(FetchRequest("CUR"), 23);
    EXPECT_TRUE(end) << sql;
    send(FetchRequest("CUR"), 23);
    send(CloseRequest("Q", "CUR"), 20);
    return sink.messages;
  }

  // The messages of each query, with the rows read on the session's thread and then on the
  // capture thread: the same bytes. Returns those of the first way.
  std::vector<std::vector<Bytes>> Compare(const std::vector<std::string>& queries, uint32_t options = 0,
                                          size_t cancelAt = 0) {
    std::vector<std::vector<Bytes>> direct;
    Begin(false, options);
    for (const std::string& q : queries) direct.push_back(Stream(q, cancelAt));
    Begin(true, options);
    for (size_t k = 0; k < queries.size(); ++k) {
      const std::vector<Bytes> piped = Stream(queries[k], cancelAt);
      EXPECT_EQ(piped.size(), direct[k].size()) << queries[k];
      for (size_t m = 0; m < piped.size() && m < direct[k].size(); ++m)
        EXPECT_TRUE(piped[m] == direct[k][m]) << queries[k] << ": message " << m;
    }
    return direct;
  }

  // The SQLCODE of the messages that answer rows, in order; and their rows in all.
  std::vector<int32_t> Codes(const std::vector<Bytes>& ms, size_t& rows) {
    std::vector<int32_t> codes;
    rows = 0;
    for (const Bytes& m : ms) {
      const Reply r = DecodeReply(nls_, m, 23);
      codes.push_back(r.sqlcode());
      rows += r.rows.size();
    }
    return codes;
  }
};

TEST_F(RowPipelineTest, EveryColumnKindAndEveryWayAResultEnds) {
  // The rows of r are all of one size: a block holds `perBlock` of them.
  const std::vector<std::vector<Bytes>> probe = Compare({"SELECT n, pad FROM r ORDER BY rowid"});
  const size_t perBlock = DecodeReply(nls_, probe[0][0], 32).rows.size();
  ASSERT_GT(perBlock, 256u);
  ASSERT_GT(size_t{kRows}, 7 * perBlock);
  const auto limit = [](size_t rows) {
    return "SELECT n, pad FROM r ORDER BY rowid LIMIT " + std::to_string(rows);
  };
  // (In the order of the rows as stored: a sort would read them all at the open.)
  const std::vector<std::string> queries = {
      kEveryKind,
      // SMALLINT 70000 of row 2223 fails its encoding (-802), the block it falls in is not
      // sent.
      "SELECT * FROM t ORDER BY rowid",
      "SELECT n, s, l FROM t ORDER BY rowid",
      // SQLite fails at row 2000 (an integer overflow of abs()).
      "SELECT n, l, CASE WHEN n = 2000 THEN abs(n - 2001 - 9223372036854775807) ELSE n END FROM t ORDER BY rowid",
      limit(perBlock),          // one block whose last row ends the data
      limit(4 * perBlock),      // the open's last block ends the data
      limit(4 * perBlock + 1),  // the row behind the open's blocks ends it
      limit(4 * perBlock - 1),
      limit(7 * perBlock),      // the first fetch's last block ends it
      limit(256),
      limit(1024),
      "SELECT n, pad FROM r WHERE n < 0",
  };
  for (const uint32_t options : {0u, 0x100003AEu}) {  // closed at the end, and left open
    const std::vector<std::vector<Bytes>> direct = Compare(queries, options);
    size_t rows = 0;
    std::vector<int32_t> codes = Codes(direct[0], rows);
    EXPECT_EQ(rows, size_t{kRows});
    EXPECT_GT(codes.size(), 6u);  // rows captured beyond the open's blocks
    for (const size_t failing : {1, 2, 3}) {
      codes = Codes(direct[failing], rows);
      EXPECT_LT(rows, failing == 3 ? 1999u : 2222u);
      ASSERT_GE(codes.size(), 7u) << failing;  // in a fetch's block
      EXPECT_EQ(codes[codes.size() - 3], failing == 3 ? -901 : -802);
      EXPECT_EQ(codes[codes.size() - 2], -501);  // the failure closed the cursor
    }
    codes = Codes(direct[5], rows);
    EXPECT_EQ(codes.size(), 6u);  // the open's four blocks, a fetch behind them, the close
    EXPECT_EQ(rows, 4 * perBlock);
    EXPECT_EQ(codes[4], 100);
    codes = Codes(direct[6], rows);
    EXPECT_EQ(codes.size(), 7u);
    EXPECT_EQ(rows, 4 * perBlock + 1);
  }
}

TEST_F(RowPipelineTest, ACancelDuringTheStreamOrAfterItsLastBlock) {
  // At the open's second block, at its last (too late for the open: the stream goes on), and
  // at the first fetch's second block.
  for (const size_t at : {2u, 4u, 6u}) {
    const std::vector<std::vector<Bytes>> direct = Compare({kEveryKind}, 0, at);
    size_t rows = 0;
    const std::vector<int32_t> codes = Codes(direct[0], rows);
    if (at == 4) {
      EXPECT_EQ(rows, size_t{kRows});
      continue;
    }
    ASSERT_EQ(codes.size(), at + 3) << at;
    EXPECT_EQ(codes[at], -4911);
    EXPECT_EQ(codes[at + 1], -501);  // the cancel closed the cursor
  }
}

// Graphic and mixed data of a mixed code page, cut to their columns, through the library's
// SQLDA encoder.
TEST_F(RowPipelineTest, GraphicAndMixedColumns) {
  CloseConverters(nls_);
  nls_ = OpenConverters("IBM-939", "UTF-8");
  ASSERT_NE(nls_, nullptr);
  ctx_.ccsid = 939;
  Begin(false);
  ASSERT_EQ(Exec("CREATE TABLE g (id INTEGER, g GRAPHIC(3), vg VARGRAPHIC(4), v VARCHAR(6))").sqlcode(), 0);
  ASSERT_EQ(Exec("WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                 std::to_string(kRows - 1) +
                 ") INSERT INTO g SELECT k,"
                 "  CASE WHEN k % 5 = 0 THEN NULL ELSE substr('\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86', 1, k % 5) END,"
                 "  substr('\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88', 1 + k % 3, k % 7),"
                 "  substr('a\xe6\x97\xa5" "b\xe6\x9c\xac', 1, k % 5)"
                 " FROM n")
                .sqlcode(),
            0);
  ASSERT_EQ(Request(EndRequest(true)).sqlcode(), 0);
  const std::vector<std::vector<Bytes>> direct = Compare({"SELECT * FROM g ORDER BY rowid"});
  size_t rows = 0;
  EXPECT_GT(Codes(direct[0], rows).size(), 6u);
  EXPECT_EQ(rows, size_t{kRows});
}

// A cancel from another thread, as the thread that reads the sessions sends it, while the
// capture thread reads ahead: the stream stops at its next block and the session goes on.
TEST_F(RowPipelineTest, ACancelFromAnotherThreadWhileRowsAreReadAhead) {
  Begin(true);
  ASSERT_EQ(Request(PrepareRequest("Q", kEveryKind, "CUR")).sqlcode(), 0);
  // The first block's send waits until the other thread has cancelled.
  struct HandOverSink : CollectingSink {
    std::mutex mutex;
    std::condition_variable cv;
    bool sending = false, cancelled = false;
    bool send(const zds::Bytes& m) override {
      CollectingSink::send(m);
      if (messages.size() != 1) return true;
      std::unique_lock<std::mutex> lock(mutex);
      sending = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [this] { return cancelled; });
      return true;
    }
  } sink;
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(sink.mutex);
    sink.cv.wait_for(lock, std::chrono::seconds(10), [&] { return sink.sending; });
    session_->cancel("Q");
    sink.cancelled = true;
    sink.cv.notify_all();
  });
  const Bytes open = RequestMessage(nls_, OpenRequest("Q", "CUR"));
  session_->handle(open.data(), open.size(), sink);
  canceller.join();
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(DecodeReply(nls_, sink.messages[1], 32).sqlcode(), -4911);
  EXPECT_EQ(Request(FetchRequest("CUR")).sqlcode(), -501);
  size_t rows = 0;
  Codes(Stream(kEveryKind), rows);
  EXPECT_EQ(rows, size_t{kRows});
}

// A close, commit or rollback between fetches ends the cursor with the rows read ahead of it:
// the statement opens again from its first row. A disconnect then ends the session.
TEST_F(RowPipelineTest, ACursorEndedBetweenFetchesDropsItsRowsReadAhead) {
  const RequestParams enders[] = {CloseRequest("Q", "CUR"), EndRequest(true), EndRequest(false)};
  for (const RequestParams& ender : enders) {
    std::vector<Bytes> ways[2];
    for (const bool pipelined : {false, true}) {
      Begin(pipelined);
      const Reply prepared = Request(PrepareRequest("Q", kEveryKind, "CUR"));
      ASSERT_EQ(prepared.sqlcode(), 0);
      std::vector<Bytes>& all = ways[pipelined ? 1 : 0];
      for (const Bytes& m : Send(RequestMessage(nls_, OpenRequest("Q", "CUR")))) all.push_back(m);
      EXPECT_EQ(all.size(), 4u);
      for (const Bytes& m : Send(RequestMessage(nls_, ender))) all.push_back(m);
      const std::vector<Bytes> again = Stream(kEveryKind);
      all.insert(all.end(), again.begin(), again.end());
      size_t rows = 0;
      Codes(again, rows);
      EXPECT_EQ(rows, size_t{kRows}) << ender.type;
    }
    EXPECT_TRUE(ways[0] == ways[1]) << ender.type;
  }
  Send(RequestMessage(nls_, OpenRequest("Q", "CUR")));
  const uint32_t corr[4] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_TRUE(Send(CloseMessage(corr)).empty());
  EXPECT_TRUE(sink_.closed);
}

}  // namespace
}  // namespace dlg
