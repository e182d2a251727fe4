// Connection set-up, receiving and tear-down between the capture side of the test and an
// apply target's passive side on another thread, over TCP on 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "cdc/connect_fixture.h"

namespace {

using namespace ztest;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Blocks left in the anchor's three tables: sessions, links, conversations.
std::array<int, 3> Remaining(CdcAnchor* a) {
  std::array<int, 3> n{};
  for (uint32_t i = 0; i < a->sessionSlotCount; ++i) n[0] += a->sessionTable[i] != nullptr;
  for (uint32_t i = 0; i < a->linkSlotCount; ++i) n[1] += a->linkTable[i] != nullptr;
  for (uint32_t i = 0; i < a->conversationSlotCount; ++i) n[2] += a->conversationTable[i] != nullptr;
  return n;
}

class CdcConnect : public CdcTest {
 protected:
  void SetUp() override {
    CdcTest::SetUp();
    scale_(50);  // 15 s waits become 750 ms
    ASSERT_NE(nullptr, Anchor());
    registry_.Install();
  }
  void TearDown() override {
    registry_.Remove();
    scale_(1000);
    CdcTest::TearDown();
  }
  // One receive of the capture side; the event kind (0 on failure).
  uint64_t Receive(uint32_t sess, uint32_t* sub = nullptr, int* rc = nullptr) {
    uint64_t session = 0, kind = 0, *signal = nullptr, *wait = nullptr;
    uint32_t link = 0, length = 0, subId = 0;
    uint8_t* frame = nullptr;
    uint16_t control = 0;
    const int r = VNV5GetAny(&st_, task_, &session, sess, &link, &frame, &length, &signal, &wait,
                             &kind, &control, &subId);
    if (sub != nullptr) *sub = subId;
    if (rc != nullptr) *rc = r;
    return r ? kind : 0;
  }
  // Receives until done() holds (at most 3 s).
  template <typename Done>
  bool ReceiveUntil(uint32_t sess, Done done) {
    for (int i = 0; i < 600 && !done(); ++i)
      if (Receive(sess) == ZUK_EV_NOTHING) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  void (*scale_)(uint32_t) = Hook<void (*)(uint32_t)>("CdcSetWaitScale");
  LinkRegistry registry_;
};

TEST_F(CdcConnect, FullSetUpPublishesAndTearsDownToNothing) {
  const int descriptors = OpenDescriptors();
  uint16_t* started = registry_.Add(21);
  ApplyPeer peer;
  const std::string address = peer.Start();
  ASSERT_FALSE(address.empty());

  uint32_t sess = 0, link = CDC_NO_SLOT, bytes = 0;
  ASSERT_EQ(1, VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &sess, &link, 7, 1, &bytes))
      << std::hex << st_.SpcRC << " " << st_.ulData[0] << " " << st_.ulData[1];
  EXPECT_EQ(334u + 44 + 44 + 36, bytes) << "session start, two link opens, session open";
  EXPECT_EQ(CDC_NO_SLOT, link) << "not returned by the full hand-shake";
  CdcSession* s = VNGetSessCBBySlot(&st_, task_, sess);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(8u, s->state);

  uint32_t again = 0, none = CDC_NO_SLOT;
  EXPECT_EQ(1, VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &again, &none, 7, 1, &bytes));
  EXPECT_EQ(0u, bytes);
  EXPECT_EQ(sess, again);

  uint32_t cc = 0, dc = 0, dl = 0;
  ASSERT_EQ(1, VNCConvOpen(&st_, task_, &cc, sess, "ABCD", 11, &bytes));
  EXPECT_EQ(80u, bytes);
  ASSERT_EQ(1, VNOpenData(&st_, task_, 0, 0, address.c_str(), "TAG", 21, sess, &dl, 0));
  ASSERT_EQ(1, VNSend_Expand_Link_1(&st_, task_, nullptr, 0, sess, dl, "ABCD", 0xFFFFFFFFu, &bytes));
  EXPECT_EQ(83u, bytes);
  CdcLink* data = VNGetLinkCBBySlot(&st_, task_, dl);
  ASSERT_NE(nullptr, data);
  bool startedEarly = false;
  ASSERT_TRUE(ReceiveUntil(sess, [&] {
    if (data->direction[0].state == 5 && data->direction[1].state != 5 && *started) startedEarly = true;
    if (data->direction[1].state == 5 && data->direction[0].state != 5 && *started) startedEarly = true;
    return data->peerValue[2] != 0 && *started == 1;
  }));
  EXPECT_FALSE(startedEarly) << "the flag comes with the second start answer only";
  ASSERT_EQ(1, VNDLinkOpen(&st_, task_, 0, dl, 4, 0, &bytes));
  ASSERT_EQ(1, VNDConvOpen(&st_, task_, &dc, dl, "ABCD", 12));
  CdcConversation* control = world_.ops.convBySlot(&st_, task_, cc);
  CdcConversation* dconv = world_.ops.convBySlot(&st_, task_, dc);
  ASSERT_TRUE(ReceiveUntil(sess, [&] { return control->state == 5 && dconv->state == 5; }));

  // Exchanges 1 to 7 in the order the capture side runs them; the data link's open is
  // completed by the apply target itself.
  const std::vector<std::pair<std::string, int>> expected = {
      {"0xDDDD", 1}, {"0xDDDD", 1}, {"0xCFCF", 1}, {"0xBFBF", 1}, {"0xBFBF", 1}, {"0xAFAF", 1},
      {"0x9C9C", 1}, {"0xDDDD", 1}, {"0xDDDD", 1}, {"0x8F8F", 1}, {"0xBFBF", 1}, {"0x9C9C", 1}};
  std::vector<std::pair<std::string, int>> controls;
  for (int i = 0; i < 300 && controls.size() < expected.size(); ++i) {
    controls = peer.Controls();
    if (controls.size() < expected.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(expected.size(), controls.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 7, controls.begin()));
  EXPECT_TRUE(std::is_permutation(expected.begin(), expected.end(), controls.begin()));

  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    uint64_t* ev = &s->waitEvent;
    uint32_t index = 0;
    woke = EventMuxWait(1, 3000, &ev, &index, 0) == 0;
  });
  ASSERT_EQ(1, VNCloseConns(&st_, task_, 0xFFFFFFFFu, &sess, &cc, &dc, &dl, "TAG", &bytes))
      << std::hex << st_.SpcRC;
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(CDC_NO_SLOT, dl);
  EXPECT_EQ(9u, s->state);
  EXPECT_EQ(0, Receive(sess));
  EXPECT_EQ(CDC_STATE_CLOSED, s->state);
  ASSERT_EQ(1, VNScanAndFree(&st_, task_));
  EXPECT_EQ((std::array<int, 3>{0, 0, 0}), Remaining(Anchor()));
  EXPECT_EQ(descriptors, OpenDescriptors());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0, peer.Stop());
  const std::vector<std::string> t = peer.Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ("{\"event\":\"remaining\",\"sessions\":0,\"links\":0,\"convs\":0}", t.back());
}

// A listener that takes connections and answers nothing.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    address_ = "TCP/127.0.0.1/" + std::to_string(ntohs(a.sin_port));
  }
  ~Listener() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    const int c = accept(fd_, nullptr, nullptr);
    accepted_.push_back(c);
    return c;
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::vector<int> accepted_;
};

TEST_F(CdcConnect, SimpleModeAddsLinksAndKeepsTheControlSideOfTwo) {
  Listener target;
  uint32_t sess = 0, first = CDC_NO_SLOT, second = CDC_NO_SLOT, bytes = 0;
  ASSERT_EQ(1, VNOpenCntl(&st_, task_, 5, target.address().c_str(), nullptr, &sess, &first, 3, 0, &bytes));
  ASSERT_GE(target.Accept(), 0);
  CdcSession* s = VNGetSessCBBySlot(&st_, task_, sess);
  EXPECT_EQ(8u, s->state);
  EXPECT_EQ(1u, s->linkCount);
  uint32_t same = 0;
  ASSERT_EQ(1, VNOpenCntl(&st_, task_, 5, target.address().c_str(), nullptr, &same, &second, 4, 0, &bytes));
  ASSERT_GE(target.Accept(), 0);
  EXPECT_EQ(sess, same);
  EXPECT_NE(first, second);
  EXPECT_EQ(2u, s->linkCount);
  CdcLink* a = VNGetLinkCBBySlot(&st_, task_, first);
  CdcLink* b = VNGetLinkCBBySlot(&st_, task_, second);
  EXPECT_EQ(a->service, b->service);
  EXPECT_EQ(a->sessionSlot, b->sessionSlot);
  EXPECT_EQ(4u, b->subId);
  uint32_t cc = CDC_NO_SLOT, dc = CDC_NO_SLOT, dl = CDC_NO_SLOT;
  EXPECT_EQ(1, VNCloseConns(&st_, task_, 0, &sess, &cc, &dc, &dl, nullptr, &bytes));
  EXPECT_EQ(2u, s->linkCount) << "two links: the control side stays open";
  StatusBlock ig;
  for (CdcLink* l : {a, b}) VCClose(&ig, &l->service, &l->direction[1].session);
  VCDeReg(&ig, &a->service);
  uint32_t none = CDC_NO_SLOT;
  EXPECT_EQ(1, VNCloseConns(&st_, task_, 0, &none, &cc, &dc, &dl, nullptr, &bytes));
  EXPECT_EQ(0u, bytes);
}

TEST_F(CdcConnect, SessionSearchComparesWholeHostsAndFreesClosedSessions) {
  uint32_t s10 = 0, closed = 0, found = 99;
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &s10, 1, "TCP/host10/5001", 0));
  VNGetSessCBBySlot(&st_, task_, s10)->state = 8;
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &closed, 1, "TCP/host1/5001", 0));
  VNGetSessCBBySlot(&st_, task_, closed)->state = CDC_STATE_CLOSED;
  EXPECT_EQ(0, VNGetSessSlotByURL(&st_, task_, &found, 1, "TCP/host1/5001"));
  EXPECT_EQ(nullptr, VNGetSessCBBySlot(&st_, task_, closed)) << "freed on the way";
  EXPECT_EQ(0, VNGetSessSlotByURL(&st_, task_, &found, 1, "TCP/host10/5002"));
  EXPECT_EQ(0, VNGetSessSlotByURL(&st_, task_, &found, 0, "TCP/host10/5001"));
  EXPECT_EQ(0, VNGetSessSlotByURL(&st_, task_, &found, 1, "TCP/host10"));
  EXPECT_EQ(1, VNGetSessSlotByURL(&st_, task_, &found, 1, "TCP/host10/5001"));
  EXPECT_EQ(s10, found);
  uint32_t sess = 0, link = 0, bytes = 0;
  EXPECT_EQ(0, VNOpenCntl(&st_, task_, 0, "TCP-no-slashes", nullptr, &sess, &link, 0, 1, &bytes));
  EXPECT_EQ(0x00920031u, st_.SpcRC);
}

TEST_F(CdcConnect, NoSessionStartAnswerFailsAndLeavesNothing) {
  // A target that answers the link starts and nothing else.
  Listener target;
  std::atomic<bool> stop{false};
  std::thread raw([&] {
    std::vector<int> conns;
    for (int i = 0; i < 2 && !stop; ++i) {
      const int c = target.Accept();
      if (c < 0) break;
      uint8_t f[49];
      if (read(c, f, sizeof f) != 49) break;
      uint8_t a[39] = {};
      Put32(a, 0x80000000u | 39);
      Put16(a + 4, 26);
      Put32(a + 6, Get32(f + 6) + 1);
      Put16(a + 26, 0xDCDC);
      if (write(c, a, sizeof a) != 39) break;
    }
  });
  scale_(10);  // the 90 s wait becomes 900 ms
  const int descriptors = OpenDescriptors();
  uint32_t sess = 0, link = 0, bytes = 0;
  EXPECT_EQ(0, VNOpenCntl(&st_, task_, 0, target.address().c_str(), nullptr, &sess, &link, 0, 1, &bytes));
  stop = true;
  raw.join();
  EXPECT_EQ((std::array<int, 3>{0, 0, 0}), Remaining(Anchor()));
  EXPECT_EQ(descriptors + 2, OpenDescriptors()) << "only the target's own ends stay open";
}

}  // namespace
