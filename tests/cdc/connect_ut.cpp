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

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. These
// are the same in each call, so the tests compare differences and not the number itself.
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
  // A slot in use holds a pointer and a free one is null, so each comparison adds 1 for a block
  // that is still allocated.
  for (uint32_t i = 0; i < a->sessionSlotCount; ++i) n[0] += a->sessionTable[i] != nullptr;
  for (uint32_t i = 0; i < a->linkSlotCount; ++i) n[1] += a->linkTable[i] != nullptr;
  for (uint32_t i = 0; i < a->conversationSlotCount; ++i) n[2] += a->conversationTable[i] != nullptr;
  return n;
}

// Runs the whole life of a connection against a real peer process: control session, control
// conversation, data link, data conversation, close and free. The later steps need slots that the
// earlier ones return, and the receives between them bring in the peer's answers.
TEST_F(CdcConnect, FullSetUpPublishesAndTearsDownToNothing) {
  // Taken before the peer starts. The peer is a separate process, so its sockets do not count, and
  // the same number must be reached again once this side has closed everything.
  const int descriptors = OpenDescriptors();
  // Sub id 21 is registered before its data link is opened, so that the start answers find the
  // flag. The pointer leads into the registry's record, which starts zeroed.
  uint16_t* started = registry_.Add(21);
  ApplyPeer peer;
  const std::string address = peer.Start();
  ASSERT_FALSE(address.empty());

  uint32_t sess = 0, link = CDC_NO_SLOT, bytes = 0;
  ASSERT_EQ(1, VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &sess, &link, 7, 1, &bytes))
      << std::hex << st_.SpcRC << " " << st_.ulData[0] << " " << st_.ulData[1];
  // The sum is 458. The two 49-byte link starts that precede the session start are not part of it.
  EXPECT_EQ(334u + 44 + 44 + 36, bytes) << "session start, two link opens, session open";
  EXPECT_EQ(CDC_NO_SLOT, link) << "not returned by the full hand-shake";
  CdcSession* s = VNGetSessCBBySlot(&st_, task_, sess);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(8u, s->state);

  // A second open to the same address finds the live session: it returns the same slot and sends
  // nothing.
  uint32_t again = 0, none = CDC_NO_SLOT;
  EXPECT_EQ(1, VNOpenCntl(&st_, task_, 0, address.c_str(), "TAG", &again, &none, 7, 1, &bytes));
  EXPECT_EQ(0u, bytes);
  EXPECT_EQ(sess, again);

  uint32_t cc = 0, dc = 0, dl = 0;
  ASSERT_EQ(1, VNCConvOpen(&st_, task_, &cc, sess, "ABCD", 11, &bytes));
  EXPECT_EQ(80u, bytes);
  // VNOpenData creates the link and its slot; the 83-byte expand request that follows names this
  // slot, so the order cannot be changed.
  ASSERT_EQ(1, VNOpenData(&st_, task_, 0, 0, address.c_str(), "TAG", 21, sess, &dl, 0));
  ASSERT_EQ(1, VNSend_Expand_Link_1(&st_, task_, nullptr, 0, sess, dl, "ABCD", 0xFFFFFFFFu, &bytes));
  EXPECT_EQ(83u, bytes);
  CdcLink* data = VNGetLinkCBBySlot(&st_, task_, dl);
  ASSERT_NE(nullptr, data);
  bool startedEarly = false;
  ASSERT_TRUE(ReceiveUntil(sess, [&] {
    // Either direction's answer may come first, so both orders are watched: a raised flag while
    // just one direction is in state 5 is recorded as too early.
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
  // The peer writes its transcript in its own time, so it is polled for up to 300 x 10 ms = 3 s.
  for (int i = 0; i < 300 && controls.size() < expected.size(); ++i) {
    controls = peer.Controls();
    if (controls.size() < expected.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This has to be a fatal check: the comparisons below take no end for controls and would read
  // past a shorter list.
  ASSERT_EQ(expected.size(), controls.size());
  // The first seven exchanges must match in order. The later ones travel on more than one
  // connection, so their order may vary and the full list is compared as a permutation.
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 7, controls.begin()));
  EXPECT_TRUE(std::is_permutation(expected.begin(), expected.end(), controls.begin()));

  // The thread stands in for a receiver asleep on the session's event: the close has to post that
  // event within 3 s. The result is read after the join.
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
  // Closing takes two steps: VNCloseConns leaves the session in state 9, and the next receive
  // returns 0 and moves it to closed. s must not be used after VNScanAndFree, which frees the
  // closed session.
  EXPECT_EQ(9u, s->state);
  EXPECT_EQ(0, Receive(sess));
  EXPECT_EQ(CDC_STATE_CLOSED, s->state);
  ASSERT_EQ(1, VNScanAndFree(&st_, task_));
  EXPECT_EQ((std::array<int, 3>{0, 0, 0}), Remaining(Anchor()));
  EXPECT_EQ(descriptors, OpenDescriptors());
  // Gives the peer time to process the end of its connections before SIGTERM, as its last
  // transcript line reports what it still holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0, peer.Stop());
  const std::vector<std::string> t = peer.Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ("{\"event\":\"remaining\",\"sessions\":0,\"links\":0,\"convs\":0}", t.back());
}

// The listener never answers, so a successful open shows that simple mode does not wait for a
// hand-shake. The second open to the same address reuses the session and adds a link with a
// connection of its own.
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
  // The close left both links open, so they are taken down by hand: each link's session first,
  // then the service once, because both links share it. The separate status block keeps st_
  // untouched.
  for (CdcLink* l : {a, b}) VCClose(&ig, &l->service, &l->direction[1].session);
  VCDeReg(&ig, &a->service);
  uint32_t none = CDC_NO_SLOT;
  // With no slot given at all the close still succeeds and sends nothing.
  EXPECT_EQ(1, VNCloseConns(&st_, task_, 0, &none, &cc, &dc, &dl, nullptr, &bytes));
  EXPECT_EQ(0u, bytes);
}

TEST_F(CdcConnect, SessionSearchComparesWholeHostsAndFreesClosedSessions) {
  uint32_t s10 = 0, closed = 0, found = 99;
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &s10, 1, "TCP/host10/5001", 0));
  // No connection is made in this part; the states are written by hand so that one session looks
  // open and the other closed.
  VNGetSessCBBySlot(&st_, task_, s10)->state = 8;
  ASSERT_EQ(1, world_.ops.allocSess(&st_, task_, &closed, 1, "TCP/host1/5001", 0));
  VNGetSessCBBySlot(&st_, task_, closed)->state = CDC_STATE_CLOSED;
  // The closed session has exactly this address, so the result 0 shows that it is not returned,
  // and also that host1 does not match the open session of host10.
  EXPECT_EQ(0, VNGetSessSlotByURL(&st_, task_, &found, 1, "TCP/host1/5001"));
  EXPECT_EQ(nullptr, VNGetSessCBBySlot(&st_, task_, closed)) << "freed on the way";
  // Each search differs from the open session in one part: the port, the number given to
  // allocSess, or the missing port.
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
  // The thread ends by itself: it takes two connections at most, and Accept gives up after 2 s
  // without one.
  std::thread raw([&] {
    std::vector<int> conns;
    for (int i = 0; i < 2 && !stop; ++i) {
      const int c = target.Accept();
      if (c < 0) break;
      if (!AnswerStartLink(c)) break;
    }
  });
  // Replaces the factor of 50 that SetUp chose, and has to come before the open that waits.
  // TearDown puts 1000 back.
  scale_(10);  // the 90 s wait becomes 900 ms
  // Counted after the listener's socket exists. The two accepted connections stay open until the
  // listener is destroyed, which explains the + 2 below.
  const int descriptors = OpenDescriptors();
  uint32_t sess = 0, link = 0, bytes = 0;
  EXPECT_EQ(0, VNOpenCntl(&st_, task_, 0, target.address().c_str(), nullptr, &sess, &link, 0, 1, &bytes));
  stop = true;
  raw.join();
  EXPECT_EQ((std::array<int, 3>{0, 0, 0}), Remaining(Anchor()));
  EXPECT_EQ(descriptors + 2, OpenDescriptors()) << "only the target's own ends stay open";
}

}  // namespace

namespace {

using namespace ztest;

// A raw connection to the apply target: frames written as given, answers read byte for byte.
class RawPeer {
 public:
  explicit RawPeer(const std::string& address) {
    const uint16_t port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind('/') + 1)));
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { close(fd_); }
  bool ok() const { return ok_; }
  // A control frame of that length and identifier, sequence and body bytes.
  static Bytes Frame(uint32_t length, uint16_t id, uint32_t sequence,
                     std::vector<std::pair<uint32_t, Bytes>> fields = {}) {
    // The header is filled up to offset 24, so a frame needs at least 25 bytes. The first word is
    // the length with the top bit set.
    Bytes f(length, 0);
    Put32(f.data(), 0x80000000u | length);
    Put16(&f[4], 26);
    Put32(&f[6], sequence);
    Put32(&f[10], 0xFFFFFFFFu);
    Put32(&f[18], 0xFFFFFFFFu);
    f[22] = 0x20;
    f[23] = 0xFF;
    f[24] = 0xEF;
    if (length >= 28) Put16(&f[26], id);
    // The fields are copied last and may therefore replace header bytes, as the session close does
    // at offsets 10 and 18. Each must end within length, as nothing here checks it.
    for (auto& [at, b] : fields) std::memcpy(&f[at], b.data(), b.size());
    return f;
  }
  // Whether the other end closed the connection (within 1 s).
  bool Closed() {
    // poll also reports a connection that has ended; a read of 0 bytes then tells the end from
    // data. If data is waiting, one byte of it is consumed and the result is false.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return false;
    uint8_t b;
    return read(fd_, &b, 1) == 0;
  }
  // The assertion returns from Send alone; the calling test goes on after a failure.
  void Send(const Bytes& f) { ASSERT_EQ(static_cast<ssize_t>(f.size()), write(fd_, f.data(), f.size())); }
  // What arrives within the wait (nothing: empty).
  Bytes Read(int waitMs = 2000) {
    Bytes got;
    uint8_t b[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The first bytes may take waitMs, after which 100 ms of silence ends the read. Answers sent
      // back to back thus come out as one string, and a check for no answer costs the whole wait.
      if (poll(&p, 1, got.empty() ? waitMs : 100) != 1) break;
      const ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

Bytes Be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST(CdcPassiveSteps, AnswersAreTheirTabledBytesAndBindOnlyTheirOwnLink) {
  // The peer inherits the environment when it is forked, so the name must be set before Start. It
  // is removed right after, so that it does not reach later tests in this process.
  setenv("COMPUTERNAME", "APPLYTARGET1", 1);
  ApplyPeer peer;
  const std::string address = peer.Start();
  unsetenv("COMPUTERNAME");
  ASSERT_FALSE(address.empty());
  // The link will have two connections. Before it is bound, answers come back on the connection
  // that asked; afterwards requests go out on cco and their answers arrive on cci.
  RawPeer cco(address), cci(address);
  ASSERT_TRUE(cco.ok() && cci.ok());

  // START_LINK_3 of sequence 41: START_LINK_4 of sequence 42 and flag 0xFF.
  cco.Send(RawPeer::Frame(49, 0xDDDD, 41, {{28, {6, 4, 3, 0}}, {32, Be32(64000)}, {36, Be16(2)}, {38, {3}}, {47, {0xFF}}}));
  Bytes want = RawPeer::Frame(39, 0xDCDC, 42, {{28, {6, 4, 3, 0}}, {32, Be32(64000)}, {36, {3}}});
  // Frame puts 0xEF at offset 24, and the answer differs from that default.
  want[24] = 0xFF;
  EXPECT_EQ(want, cco.Read());

  // A short request gets no answer; the connection stays usable.
  cci.Send(RawPeer::Frame(30, 0xDDDD, 1));
  EXPECT_TRUE(cci.Read(300).empty());

  // START_SESSION_1: START_SESSION_3 with the computer name cut to 8 characters.
  Bytes ss1 = RawPeer::Frame(334, 0xCFCF, 7, {{28, Be16(5)}, {30, Be16(9)}, {282, {3, 3}}});
  cci.Send(ss1);
  const Bytes ss3 = cci.Read();
  ASSERT_EQ(98u, ss3.size());
  EXPECT_EQ(0x80u, ss3[0]);
  EXPECT_EQ(98u, Get32(ss3.data()) & 0x00FFFFFFu);
  // The answer carries the request's sequence plus one: 7 + 1.
  EXPECT_EQ(8u, Get32(&ss3[6]));
  EXPECT_EQ(0x7F, ss3[24]);
  EXPECT_EQ(0xCDCDu, Get16(&ss3[26]));
  EXPECT_EQ(5u, Get16(&ss3[30]));
  EXPECT_EQ(9u, Get16(&ss3[32]));
  EXPECT_EQ("APPLYTAR", std::string(reinterpret_cast<const char*>(&ss3[48]), 8));
  EXPECT_EQ(Bytes(34, 0), Bytes(ss3.begin() + 64, ss3.end()));
  // The peer chooses these values, so they are read from its answer and used in the requests that
  // follow.
  const uint32_t linkSlot = Get16(&ss3[38]), linkId = Get32(&ss3[42]);

  // OPEN_LINK_1 naming the link with another identifier, or a data direction: no answer.
  auto openLink = [&](uint32_t code, uint32_t peerCode, uint32_t id) {
    // Offset 32 holds the sender's direction code, 34 the link's slot, 38 the code of the opposite
    // direction and 40 the link's identifier. The pair is (2, 1) on cco and (1, 2) on cci.
    return RawPeer::Frame(44, 0xBFBF, 3, {{28, Be16(1)}, {32, Be16(code)}, {34, Be16(linkSlot)},
                                          {38, Be16(peerCode)}, {40, Be32(id)}});
  };
  // These two come before the valid opens, so the later success also shows that a refused request
  // leaves the direction unbound.
  cco.Send(openLink(2, 1, linkId + 1));
  cco.Send(openLink(4, 3, linkId));
  EXPECT_TRUE(cco.Read(300).empty());
  // The right identifier on both connections: two OPEN_LINK_3 on the out direction (CCI),
  // the second with offsets 32 and 38 exchanged, sequences consecutive.
  cco.Send(openLink(2, 1, linkId));
  EXPECT_TRUE(cci.Read(300).empty()) << "the first open is not answered";
  cci.Send(openLink(1, 2, linkId));
  const Bytes ol3 = cci.Read();
  // Both answers are held back until the second direction is bound and then arrive together: 2 x
  // 44 = 88 bytes.
  ASSERT_EQ(88u, ol3.size());
  EXPECT_EQ(0xBDBDu, Get16(&ol3[26]));
  EXPECT_EQ(0xBDBDu, Get16(&ol3[44 + 26]));
  EXPECT_EQ(Get32(&ol3[6]) + 1, Get32(&ol3[44 + 6]));
  EXPECT_EQ(Get16(&ol3[32]), Get16(&ol3[44 + 38]));
  EXPECT_EQ(Get16(&ol3[38]), Get16(&ol3[44 + 32]));
  // Rebinding a bound direction is refused.
  RawPeer other(address);
  // The identifier is right this time, so the refusal comes from the direction being bound
  // already. The old connection must stay silent as well.
  other.Send(openLink(2, 1, linkId));
  EXPECT_TRUE(other.Read(300).empty());
  EXPECT_TRUE(cci.Read(100).empty());

  // KZKI_MT_POLL_REMOTE_1 naming this session: 41 bytes with 0xFF at 40; shorter: nothing;
  // another session's slot: nothing.
  const uint32_t sessionSlot = Get16(&ss3[34]);
  cco.Send(RawPeer::Frame(40, 0x7F7F, 4, {{28, {1, 2, 3, 4}}, {32, Be16(sessionSlot)}}));
  const Bytes poll2 = cci.Read();
  ASSERT_EQ(41u, poll2.size());
  EXPECT_EQ(0x7E7Eu, Get16(&poll2[26]));
  EXPECT_EQ((Bytes{1, 2, 3, 4}), Bytes(poll2.begin() + 28, poll2.begin() + 32));
  EXPECT_EQ(0xFF, poll2[40]);
  cco.Send(RawPeer::Frame(36, 0x7F7F, 5, {{32, Be16(sessionSlot)}}));
  cco.Send(RawPeer::Frame(40, 0x7F7F, 6, {{32, Be16(sessionSlot + 1)}}));
  EXPECT_TRUE(cci.Read(300).empty());

  // A connection of no link cannot close the session; its own link can, and the answer has
  // the request's offsets 10 and 18 exchanged.
  RawPeer outsider(address);
  outsider.Send(RawPeer::Frame(36, 0x2F2F, 1, {{32, Be16(sessionSlot)}}));
  EXPECT_TRUE(outsider.Read(300).empty());
  EXPECT_TRUE(cci.Read(100).empty());
  // Silence alone would not show that the outsider's request had no effect, so a poll proves that
  // the session still answers.
  cco.Send(RawPeer::Frame(40, 0x7F7F, 7, {{32, Be16(sessionSlot)}}));
  EXPECT_EQ(41u, cci.Read().size()) << "the session is still there";
  // Offsets 10 and 18 get two distinct values, so that their exchange shows in the answer.
  cco.Send(RawPeer::Frame(36, 0x2F2F, 8, {{10, Be32(0x0A0A0A0A)}, {18, Be32(0x12121212)}, {32, Be16(sessionSlot)}}));
  const Bytes close2 = cci.Read();
  ASSERT_EQ(36u, close2.size());
  EXPECT_EQ(0x2E2Eu, Get16(&close2[26]));
  EXPECT_EQ(0x12121212u, Get32(&close2[10]));
  EXPECT_EQ(0x0A0A0A0Au, Get32(&close2[18]));
  EXPECT_EQ(0, peer.Stop());
  const std::vector<std::string> t = peer.Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_NE(std::string::npos, t.back().find("\"sessions\":0,")) << t.back();
}

}  // namespace

namespace {

using namespace ztest;

TEST(CdcPassiveSteps, FramesOutsideTheirBoundsCloseTheConnection) {
  ApplyPeer peer;
  const std::string address = peer.Start();
  ASSERT_FALSE(address.empty());
  for (uint32_t length : {20u, 70000u}) {
    RawPeer raw(address);
    ASSERT_TRUE(raw.ok());
    // The frame sent is 49 bytes long in both rounds; just the length in its first word is wrong,
    // once too small and once too large.
    Bytes f = RawPeer::Frame(49, 0xDDDD, 1);
    Put32(f.data(), 0x80000000u | length);
    raw.Send(f);
    EXPECT_TRUE(raw.Read(1000).empty()) << length;
    EXPECT_TRUE(raw.Closed()) << length;
  }
  // A good frame on a new connection is still answered.
  RawPeer good(address);
  good.Send(RawPeer::Frame(49, 0xDDDD, 1, {{36, Be16(2)}}));
  EXPECT_EQ(39u, good.Read().size());
  EXPECT_EQ(0, peer.Stop());
}

}  // namespace

namespace {

using namespace ztest;

TEST_F(CdcConnect, AnUnansweredDataLinkStopFreesTheLinkAndClosesItsConnections) {
  Listener target;
  SimpleData o;
  // A fatal assertion inside the helper returns from the helper alone, so this wrapper is needed
  // to stop the test before it uses unset slots.
  ASSERT_NO_FATAL_FAILURE(OpenSimpleWithData(target, &o));
  const uint32_t sess = o.sess, link = o.link, dl = o.dl, dc = o.dc;
  const int cdo = o.cdo, cdi = o.cdi;
  uint32_t bytes = 0;
  EXPECT_EQ(2u, VNGetSessCBBySlot(&st_, task_, sess)->linkCount);
  // The target never answers, so the close fails once its wait runs out. The 48 + 28 = 76 bytes
  // had already gone out, and the conversation and the link must be freed in spite of the failure.
  EXPECT_EQ(0, VNCloseData(&st_, task_, 0, sess, 0, dc, dl, &bytes));
  EXPECT_EQ(48u + 28u, bytes) << "the disconnect and the first stop went out";
  EXPECT_EQ(nullptr, VNGetLinkCBBySlot(&st_, task_, dl));
  EXPECT_EQ(nullptr, world_.ops.convBySlot(&st_, task_, dc));
  EXPECT_EQ(1u, VNGetSessCBBySlot(&st_, task_, sess)->linkCount);
  // The frames already sent are still unread on these sockets; the helper reads them away until it
  // meets the end of the connection.
  for (int fd : {cdo, cdi}) EXPECT_TRUE(EndsFromTheOtherSide(fd)) << "the link's connections were closed";
  // VNCloseData leaves the control link open, so the test has to close it.
  CloseControlSide(link);
}

// The data side's close whose peer answers the link stop but never sends its own
// KZKI_MT_STOP_LINK_2: the wait for it runs out with the expected-message receive's code, the
// data conversation and link are freed, and CDO and CDI are closed.
TEST_F(CdcConnect, NoDataLinkStopFromThePeerFailsTheCloseWithTheReceiveCode) {
  Listener target;
  SimpleData o;
  ASSERT_NO_FATAL_FAILURE(OpenSimpleWithData(target, &o));
  const uint32_t sess = o.sess, link = o.link, dl = o.dl, dc = o.dc;
  const int cdo = o.cdo, cdi = o.cdi;
  uint32_t bytes = 0;
  // The answer to the link stop, waiting on CDO before the close asks for it.
  uint8_t stop4[28] = {};
  // A 28-byte frame that carries just the header and the identifier. It waits in the socket's
  // buffer until the close reads it, so no second thread is needed to play the peer.
  Put32(stop4, 0x80000000u | 28);
  Put16(stop4 + 4, 26);
  Put16(stop4 + 26, 0x1C1C);
  ASSERT_EQ(28, write(cdo, stop4, sizeof stop4));
  EXPECT_EQ(0, VNCloseData(&st_, task_, 0, sess, 0, dc, dl, &bytes));
  // The status is checked before the lookups below, which are handed the same block.
  EXPECT_EQ(0x0092001Eu, st_.SpcRC);
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
  EXPECT_EQ(0x8801u, st_.usFlags);
  EXPECT_EQ(750u, st_.ulData[0]) << "15 s scaled to 750 ms";
  EXPECT_EQ(nullptr, VNGetLinkCBBySlot(&st_, task_, dl));
  EXPECT_EQ(nullptr, world_.ops.convBySlot(&st_, task_, dc));
  for (int fd : {cdo, cdi}) EXPECT_TRUE(EndsFromTheOtherSide(fd)) << "the link's connections were closed";
  CloseControlSide(link);
}

}  // namespace
