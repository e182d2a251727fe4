// Cancel on the data server's core: a running statement is interrupted and answered with
// SQLCODE -4911; a stream stops at its next block with -4911 and the end mark; a cancel for
// another statement, for another request number or with nothing running changes nothing.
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
  // Runs the request while another thread cancels the statement again and again (and a
  // statement that does not run, which changes nothing); its reply.
  Reply WhileCancelling(const RequestParams& request, const std::string& statement) {
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      while (!done) {
        session_->cancel("OTHER");
        session_->cancel(statement);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const Reply r = Request(request);
    done = true;
    canceller.join();
    return r;
  }
};

TEST_F(CancelTest, RunningStatementIsInterrupted) {
  ASSERT_EQ(Request(PrepareRequest("LONG", kEndlessCount)).sqlcode(), 0);
  EXPECT_EQ(WhileCancelling(ExecuteRequest("LONG"), "LONG").sqlcode(), -4911);
  // The statement and the session stay usable.
  EXPECT_EQ(Exec("SELECT 1", {}, "AFTER").sqlcode(), 0);
}

// A cancel that names its request by sequence number touches that request only: the cancels
// that name an earlier request of the statement (come late) leave the running one alone.
TEST_F(CancelTest, ACancelOfAnotherRequestNumberLeavesTheRunningRequestAlone) {
  ASSERT_EQ(Request(PrepareRequest("LONG", kEndlessCount)).sqlcode(), 0);
  RequestParams execute = ExecuteRequest("LONG");
  execute.correlation[3] = 0x501;
  std::atomic<bool> rightOneSent{false}, done{false};
  std::thread canceller([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!done && std::chrono::steady_clock::now() < until) {
      session_->cancel("LONG", 0x500);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rightOneSent = true;
    while (!done) {
      session_->cancel("LONG", 0x501);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const Reply r = Request(execute);
  const bool interruptedByTheRightOne = rightOneSent;
  done = true;
  canceller.join();
  EXPECT_EQ(r.sqlcode(), -4911);
  EXPECT_TRUE(interruptedByTheRightOne) << "a cancel of another request number interrupted it";
  EXPECT_EQ(Exec("SELECT 1", {}, "AFTER").sqlcode(), 0);
}

// A cancel ends the statement that runs and no other: a cursor that another statement left
// open in the middle of its rows goes on where it was.
TEST_F(CancelTest, ACancelLeavesTheOpenCursorOfAnotherStatementAlone) {
  ASSERT_EQ(Exec("CREATE TABLE big (n INTEGER, pad CHAR(200))").sqlcode(), 0);
  ASSERT_EQ(Exec(FillRows("big", 30000)).sqlcode(), 0);  // far more blocks than one open sends
  ASSERT_EQ(Request(PrepareRequest("Q", "SELECT n, pad FROM big ORDER BY n", "CUR")).sqlcode(), 0);
  const Reply opened = Request(OpenRequest("Q", "CUR"));
  ASSERT_EQ(opened.sqlcode(), 0);
  ASSERT_FALSE(opened.endOfData());
  ASSERT_FALSE(opened.rows.empty());
  const int32_t last = IntOf(opened.rows.back()[0]);
  ASSERT_EQ(Request(PrepareRequest("LONG", kEndlessCount)).sqlcode(), 0);
  EXPECT_EQ(WhileCancelling(ExecuteRequest("LONG"), "LONG").sqlcode(), -4911);
  RequestParams fetch = FetchRequest("CUR");
  const auto replies = Send(RequestMessage(nls_, fetch));
  ASSERT_FALSE(replies.empty());
  const Reply next = DecodeReply(nls_, replies.front(), fetch.type);
  EXPECT_EQ(next.sqlcode(), 0);
  ASSERT_FALSE(next.rows.empty());
  EXPECT_EQ(IntOf(next.rows.front()[0]), last + 1);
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
  ASSERT_EQ(Exec(FillRows("r", 5000)).sqlcode(), 0);
  ASSERT_EQ(Request(PrepareRequest("Q", "SELECT n, pad FROM r", "CUR")).sqlcode(), 0);
  CancellingSink sink;
  sink.session = session_.get();
  const Bytes m = RequestMessage(nls_, OpenRequest("Q", "CUR"));
  session_->handle(m.data(), m.size(), sink);
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(DecodeReply(nls_, sink.messages[0], 32).sqlcode(), 0);
  const Reply last = DecodeReply(nls_, sink.messages[1], 32);
  EXPECT_EQ(last.sqlcode(), -4911);
  EXPECT_TRUE(last.endOfData());
  EXPECT_EQ(Request(FetchRequest("CUR")).sqlcode(), -501);  // the cursor was closed
}

TEST_F(CancelTest, CancelWithNothingRunningIsIgnored) {
  const uint32_t corr[4] = {1, 2, 3, 4};
  EXPECT_TRUE(Send(CancelMessage(corr, "S1")).empty());
  EXPECT_FALSE(sink_.closed);
  EXPECT_EQ(Exec("SELECT 1").sqlcode(), 0);
}

}  // namespace
}  // namespace dlg
