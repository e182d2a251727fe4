// The port queries of the control link's set-up: below selector 5 both local ports are
// traced; from 5 on neither is, and the in direction's port still goes out in the session
// start. The target answers both link starts, takes the session start and leaves.
#include <gtest/gtest.h>

#include <string>

#include "cdc/connect_fixture.h"

namespace {

using namespace ztest;

class CdcPorts : public CdcLogTest {
 protected:
  // The records up to a marker written after the calls.
  std::vector<RecordView> RecordsSoFar() {
    StatusBlock s;
    ZukStatusSet(&s, ZUK_RC_ERROR, 0x7FFF, 0, 0, 0);
    VHPutLog("marker", "marker", 1, &s, &me_, &hInitPH, &hLogPH, 0, "marker");
    std::vector<RecordView> r;
    for (size_t n = 1; n < 2000; ++n) {
      r = Records(n);
      if (r.size() < n || r.back().data() == "marker") break;
    }
    sink_.Clear();
    return r;
  }
};

TEST_F(CdcPorts, SelectorFiveKeepsThePortsOutOfTheTracesButSendsTheInPort) {
  for (uint32_t selector : {4u, 5u}) {
    SCOPED_TRACE(selector);
    Listener target;
    Bytes start;
    uint16_t cciPort = 0;
    std::thread raw([&] {
      const int cco = target.Accept();
      if (cco < 0 || !AnswerStartLink(cco)) return;
      const int cci = target.Accept();
      if (cci < 0 || !AnswerStartLink(cci)) return;
      sockaddr_in a{};
      socklen_t n = sizeof a;
      getpeername(cci, reinterpret_cast<sockaddr*>(&a), &n);
      cciPort = ntohs(a.sin_port);
      start.resize(334);
      size_t got = 0;
      for (ssize_t r = 1; got < start.size() && r > 0; got += static_cast<size_t>(r > 0 ? r : 0)) {
        pollfd p{cci, POLLIN, 0};
        r = poll(&p, 1, 2000) == 1 ? read(cci, start.data() + got, start.size() - got) : 0;
      }
      start.resize(got);
      shutdown(cci, SHUT_RDWR);  // no session start answer: the wait ends at once
    });
    StatusBlock st;
    uint32_t sess = 0, link = 0, bytes = 0;
    EXPECT_EQ(0, VNOpenCntl(&st, task_, selector, target.address().c_str(), nullptr, &sess, &link, 0, 1, &bytes));
    raw.join();
    ASSERT_EQ(334u, start.size());
    EXPECT_EQ(0xCFCFu, Get16(&start[26]));
    EXPECT_EQ(cciPort, Get16(&start[280])) << "the in direction's port is read whatever the selector";
    int cco = 0, cci = 0;
    for (RecordView& r : RecordsSoFar()) {
      cco += r.data().rfind("CCO port: ", 0) == 0;
      cci += r.data() == "CCI port: " + std::to_string(cciPort);
    }
    EXPECT_EQ(selector < 5 ? 1 : 0, cco);
    EXPECT_EQ(selector < 5 ? 1 : 0, cci);
  }
}

}  // namespace
