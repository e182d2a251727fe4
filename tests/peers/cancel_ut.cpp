// Cancel on the data server's core: a running statement is interrupted and answered with
// SQLCODE -4911; a stream stops at its next block with -4911 and the end mark; a cancel for
// another statement or with nothing running changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server_fixture.h"

namespace dlg {
namespace {

class CancelTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ConnectParams p;
    p.fetchBuffer = 70000;
    p.fetchAhead = 50;
    ASSERT_EQ(Connect(p).bnd.status.usGenRC, 0);
  }
};

TEST_F(CancelTest, RunningStatementIsInterrupted) {
  RequestParams prep;
  prep.type = 33;
  prep.statement = "LONG";
  prep.sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
             "SELECT count(*) FROM c";
  ASSERT_EQ(Request(prep).sqlcode(), 0);
  RequestParams ex;
  ex.type = 20;
  ex.statement = "LONG";
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      session_->cancel("OTHER");  // another statement: no effect
      session_->cancel("LONG");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const Reply r = Request(ex);
  done = true;
  canceller.join();
  EXPECT_EQ(r.sqlcode(), -4911);
  // The statement and the session stay usable.
  EXPECT_EQ(Exec("SELECT 1", {}, "AFTER").sqlcode(), 0);
}

// A sink that cancels the statement when the first block has gone.
class CancellingSink : public CollectingSink {
 public:
  zds::Session* session = nullptr;
  bool send(const zds::Bytes& m) override {
    CollectingSink::send(m);
    if (messages.size() == 1) session->cancel("Q");
    return true;
  }
};

TEST_F(CancelTest, StreamStopsAtItsNextBlock) {
  ASSERT_EQ(Exec("CREATE TABLE r (n INTEGER, pad CHAR(200))").sqlcode(), 0);
  ASSERT_EQ(Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
                 "INSERT INTO r SELECT x, 'p' FROM c")
                .sqlcode(),
            0);
  RequestParams prep;
  prep.type = 33;
  prep.statement = "Q";
  prep.cursor = "CUR";
  prep.sql = "SELECT n, pad FROM r";
  ASSERT_EQ(Request(prep).sqlcode(), 0);
  RequestParams open;
  open.type = 32;
  open.statement = "Q";
  open.cursor = "CUR";
  CancellingSink sink;
  sink.session = session_.get();
  const Bytes m = RequestMessage(nls_, open);
  session_->handle(m.data(), m.size(), sink);
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(DecodeReply(nls_, sink.messages[0], 32).sqlcode(), 0);
  const Reply last = DecodeReply(nls_, sink.messages[1], 32);
  EXPECT_EQ(last.sqlcode(), -4911);
  EXPECT_TRUE(last.endOfData());
  RequestParams fetch;
  fetch.type = 23;
  fetch.cursor = "CUR";
  EXPECT_EQ(Request(fetch).sqlcode(), -501);  // the cursor was closed
}

TEST_F(CancelTest, CancelWithNothingRunningIsIgnored) {
  const uint32_t corr[4] = {1, 2, 3, 4};
  EXPECT_TRUE(Send(CancelMessage(corr, "S1")).empty());
  EXPECT_FALSE(sink_.closed);
  EXPECT_EQ(Exec("SELECT 1").sqlcode(), 0);
}

}  // namespace
}  // namespace dlg
