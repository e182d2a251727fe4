// What the local transport adds to the common contract: listeners found by address while
// client-only registrations are skipped, the receive word of a task posted on every arrival
// (the idle wait of a connection handler that talks to itself), messages that wait until a
// buffer holds them, ends that go away, session information, and message bytes never read.
#include <thread>

#include "transport_support.h"

namespace {

using ztest::TransportTest;

class Local : public TransportTest {
 protected:
  uint64_t open(uint64_t* svc, const char* target) {
    uint64_t session = 0, size = 0x10000, options = 0;
    if (!VCOpen(&st_, svc, &session, target, &size, &options)) return ~0ull;
    return session;
  }
  // One receive on any session: (result, kind, session, bytes).
  struct Any {
    int rc;
    uint64_t kind;
    uint64_t session;
    std::string bytes;
  };
  Any getAny(uint64_t* svc, uint32_t wait, uint64_t* receiveWord = nullptr, size_t room = 512) {
    std::vector<char> buffer(room);
    uint64_t session = 0, length = room, received = 0, kind = 0;
    int rc = VCGetAny(&st_, svc, &session, &length, buffer.data(), &received, &kind, &wait,
                      reinterpret_cast<uint64_t>(receiveWord));
    return {rc, kind, session, std::string(buffer.data(), rc ? received : 0)};
  }
  void put(uint64_t* svc, uint64_t session, const std::string& bytes) {
    uint64_t length = bytes.size(), sent = 0;
    ASSERT_EQ(1, VCPut(&st_, svc, &session, &length, bytes.data(), &sent)) << std::hex << st_.SpcRC;
  }
};

TEST_F(Local, ListenersAreFoundByAddressAndClientsNeverListen) {
  uint64_t sender = reg("lcl/SENDER", ZUK_VCOPT_CLIENT, 2);
  uint64_t clientOnly = reg("lcl/SHARED", ZUK_VCOPT_CLIENT, 2);
  ASSERT_TRUE(sender && clientOnly);
  EXPECT_EQ(~0ull, open(&sender, "lcl/SHARED"));
  ztest::expectRefused(st_, ZUK_VC_NO_SUCH_SERVICE);
  EXPECT_EQ(~0ull, open(&sender, "lcl/NOBODY"));
  ztest::expectRefused(st_, ZUK_VC_NO_SUCH_SERVICE);

  uint64_t listener = reg("lcl/SHARED", 0, 1);
  ASSERT_NE(0u, listener);
  uint64_t s = open(&sender, "lcl/SHARED");
  ASSERT_NE(~0ull, s);
  Any a = getAny(&listener, 1000);
  EXPECT_EQ(ZUK_EV_CONNECT, a.kind);
  EXPECT_EQ(ZUK_EV_NOTHING, getAny(&clientOnly, 0).kind);  // the client-only one heard nothing
  // The listener's end names its peer in its eighth part.
  EXPECT_STREQ("lcl/SENDER", ztest::entryOf(listener)->slots[a.session]->cParts[7]);
  char text[32];
  uint32_t returned = 0;
  ASSERT_EQ(1, VCInfo(&st_, &listener, &a.session, 2, text, sizeof text, &returned));
  EXPECT_STREQ("lcl/SENDER", text);
  EXPECT_EQ(10u, returned);

  // A listener whose slots are taken is no longer found.
  uint64_t second = open(&sender, "lcl/SHARED");
  ASSERT_NE(~0ull, second);
  EXPECT_EQ(~0ull, open(&sender, "lcl/SHARED"));
  EXPECT_EQ(ZUK_VC_NO_SUCH_SERVICE, st_.SpcRC);
  for (uint64_t* h : {&sender, &clientOnly, &listener}) dereg(h);
}

// The connection handler's pattern: a task registers its address as a listener, opens a
// session to itself, and idles in a multi-wait on its own semaphore and its wake-up semaphore
// between receives; clients of other threads register the same address as client-only.
TEST_F(Local, ATaskThatTalksToItselfIsWokenByEveryArrival) {
  uint64_t handler = reg("lcl/Dbc0000abcd", ZUK_VCOPT_LISTENER, 1024);
  ASSERT_NE(0u, handler);
  uint64_t set = 0, wakeup = 0;
  ASSERT_EQ(1, SemOpenSet(&set));
  ASSERT_EQ(1, SemOpenSet(&wakeup));
  uint64_t own = open(&handler, "lcl/Dbc0000abcd");
  ASSERT_NE(~0ull, own);
  Any a = getAny(&handler, 1000, &set);
  ASSERT_EQ(ZUK_EV_CONNECT, a.kind);
  uint64_t accepted = 0;
  ASSERT_EQ(1, VCAccept(&st_, &handler, &a.session, &accepted));
  EXPECT_EQ(0, isPosted(set));  // nothing more is pending

  // Idle: nothing received, then the multi-wait.
  EXPECT_EQ(ZUK_EV_NOTHING, getAny(&handler, 0, &set).kind);
  std::thread api([&] {
    StatusBlock st;
    uint64_t mine = 0, options = ZUK_VCOPT_CLIENT, one = 1;
    ASSERT_EQ(1, VCReg(&st, &mine, "lcl/Dbc0000abcd", &options, &one, "CTABLE"));
    uint64_t session = 0, size = 0x10000;
    ASSERT_EQ(1, VCOpen(&st, &mine, &session, "lcl/Dbc0000abcd", &size, &options));
    TimeWait(20);
    uint64_t length = 5, sent = 0;
    ASSERT_EQ(1, VCPut(&st, &mine, &session, &length, "work!", &sent));
    uint64_t rlen = 16, received = 0, kind = 0;
    char answer[16];
    uint32_t wait = 10000;
    ASSERT_EQ(1, VCGet(&st, &mine, &session, &rlen, answer, &received, &kind, &wait, 0));
    EXPECT_EQ(ZUK_EV_DATA, kind);
    EXPECT_EQ("done", std::string(answer, received));
    ASSERT_EQ(1, VCClose(&st, &mine, &session));
    ASSERT_EQ(1, VCDeReg(&st, &mine));
  });
  uint64_t* sems[2] = {&set, &wakeup};
  uint32_t index = 9;
  std::string work;
  uint64_t from = 0;
  for (int events = 0; events < 10 && work.empty(); ++events) {
    ASSERT_EQ(0u, EventMuxWait(2, 10000, sems, &index, nullptr));
    EXPECT_EQ(0u, index);  // the own semaphore, posted by the arrival
    for (Any e = getAny(&handler, 0, &set); e.kind != ZUK_EV_NOTHING; e = getAny(&handler, 0, &set)) {
      if (e.kind == ZUK_EV_CONNECT) {
        uint64_t n = 0;
        ASSERT_EQ(1, VCAccept(&st_, &handler, &e.session, &n));
      } else if (e.kind == ZUK_EV_DATA) {
        work = e.bytes;
        from = e.session;
      }
    }
    EXPECT_EQ(0, isPosted(set));  // set again once everything was handed out
  }
  EXPECT_EQ("work!", work);
  put(&handler, from, "done");
  api.join();
  // The client closed its end: the close wakes the handler too, which closes its own end.
  ASSERT_EQ(0u, EventMuxWait(2, 10000, sems, &index, nullptr));
  Any closed = getAny(&handler, 0, &set);
  EXPECT_EQ(ZUK_EV_CLOSED, closed.kind);
  EXPECT_EQ(from, closed.session);
  ASSERT_EQ(1, VCClose(&st_, &handler, &closed.session));
  EXPECT_EQ(0, isPosted(set));
  // The message to itself wakes it as well.
  put(&handler, own, "self");
  ASSERT_EQ(0u, EventMuxWait(2, 10000, sems, &index, nullptr));
  Any self = getAny(&handler, 0, &set);
  EXPECT_EQ(ZUK_EV_DATA, self.kind);
  EXPECT_EQ(accepted, self.session);
  EXPECT_EQ("self", self.bytes);
  SemClose(&set);
  SemClose(&wakeup);
  dereg(&handler);
}

TEST_F(Local, AMessageWaitsUntilABufferHoldsIt) {
  uint64_t listener = reg("lcl/BIG", 0, 2);
  uint64_t client = reg("lcl/BIGC", ZUK_VCOPT_CLIENT, 2);
  uint64_t cs = open(&client, "lcl/BIG");
  Any c = getAny(&listener, 1000);
  ASSERT_EQ(ZUK_EV_CONNECT, c.kind);
  std::string message(1000, 'm');
  put(&client, cs, message);
  Any small = getAny(&listener, 1000, nullptr, 100);
  EXPECT_EQ(0, small.rc);
  EXPECT_EQ(ZUK_EV_DATA, small.kind);
  EXPECT_EQ(0u, st_.usGenRC);  // clean: the caller enlarges its buffer and asks again
  char buffer[100];
  uint64_t length = sizeof buffer, received = 0, kind = 0;
  uint32_t wait = 0;
  EXPECT_EQ(0, VCGet(&st_, &listener, &c.session, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_DATA, kind);
  EXPECT_EQ(1000u, received);  // the length needed
  Any whole = getAny(&listener, 1000, nullptr, 1000);
  EXPECT_EQ(1, whole.rc);
  EXPECT_EQ(message, whole.bytes);
  for (uint64_t* h : {&client, &listener}) dereg(h);
}

TEST_F(Local, WhenOneEndGoesTheOtherHearsIt) {
  uint64_t listener = reg("lcl/GONE", 0, 2);
  uint64_t client = reg("lcl/GONEC", ZUK_VCOPT_CLIENT, 2);
  uint64_t cs = open(&client, "lcl/GONE");
  Any c = getAny(&listener, 1000);
  ASSERT_EQ(ZUK_EV_CONNECT, c.kind);
  put(&listener, c.session, "last words");
  dereg(&listener);  // deregistering closes its sessions
  char buffer[32];
  uint64_t length = sizeof buffer, received = 0, kind = 0;
  uint32_t wait = 1000;
  ASSERT_EQ(1, VCGet(&st_, &client, &cs, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_DATA, kind);  // what was sent before still arrives
  EXPECT_EQ("last words", std::string(buffer, received));
  ASSERT_EQ(1, VCGet(&st_, &client, &cs, &length, buffer, &received, &kind, &wait, 0));
  EXPECT_EQ(ZUK_EV_CLOSED, kind);
  Any any = getAny(&client, 0);
  EXPECT_EQ(ZUK_EV_NOTHING, any.kind);  // reported once through the service
  uint64_t sent = 0;
  length = 3;
  EXPECT_EQ(0, VCPut(&st_, &client, &cs, &length, "abc", &sent));
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
  EXPECT_EQ(ZUK_VC_PEER_CLOSED, st_.SpcRC);
  EXPECT_EQ(0u, sent);
  ASSERT_EQ(1, VCClose(&st_, &client, &cs));
  dereg(&client);
}

TEST_F(Local, InformationAndWhatIsNotOffered) {
  uint64_t listener = reg("lcl/INFO", 0, 2);
  uint64_t client = reg("lcl/INFOC", ZUK_VCOPT_CLIENT, 2);
  uint64_t cs = open(&client, "lcl/INFO");
  char out[32];
  uint32_t returned = 0;
  ASSERT_EQ(1, VCInfo(&st_, &client, &cs, 3, out, 4, &returned));
  EXPECT_EQ(4u, returned);
  EXPECT_EQ(0, std::memcmp(out, "\0\0\0\0", 4));  // no port between tasks
  if (VCInfo(&st_, &client, &cs, 1, out, 24, &returned))  // the host, when it fits 24 bytes
    EXPECT_EQ(std::strlen(out), returned);
  else
    EXPECT_EQ(ZUK_VC_OUTPUT_TOO_SMALL, st_.SpcRC);
  ASSERT_EQ(1, VCInfo(&st_, &client, &cs, 2, out, sizeof out, &returned));
  EXPECT_STREQ("lcl/INFO", out);
  EXPECT_EQ(0, VCInfo(&st_, &client, &cs, 2, out, 5, &returned));
  EXPECT_EQ(ZUK_VC_OUTPUT_TOO_SMALL, st_.SpcRC);
  EXPECT_EQ(9u, st_.ulData[0]);
  EXPECT_EQ(0u, returned);
  EXPECT_EQ(0, VCInfo(&st_, &client, &cs, 7, out, sizeof out, &returned));
  EXPECT_EQ(ZUK_VC_NOT_SUPPORTED, st_.SpcRC);

  uint64_t taken = 0;
  EXPECT_EQ(0, VCTake(&st_, &client, &taken, &listener, "x"));
  EXPECT_EQ(ZUK_VC_NOT_SUPPORTED, st_.SpcRC);
  EXPECT_EQ(0, VCGive(&st_, &client, &cs));
  EXPECT_EQ(ZUK_VC_NOT_SUPPORTED, st_.SpcRC);
  ASSERT_EQ(1, VCClose(&st_, &client, &cs));
  for (uint64_t* h : {&client, &listener}) dereg(h);
}

// Route words of a message keep the low 32 bits of handles. The transport carries them as
// bytes and never makes an address of them: the message arrives as sent, and the word is no
// handle.
TEST_F(Local, MessageBytesAreCarriedNotRead) {
  uint64_t listener = reg("lcl/ROUTE", 0, 2);
  uint64_t client = reg("lcl/ROUTEC", ZUK_VCOPT_CLIENT, 2);
  uint64_t cs = open(&client, "lcl/ROUTE");
  Any c = getAny(&listener, 1000);
  ASSERT_EQ(ZUK_EV_CONNECT, c.kind);
  std::string msg(260, '\0');
  auto word = static_cast<uint32_t>(client & 0xFFFFFFFFu);
  for (size_t off = 132; off + 8 <= 260; off += 8) {
    std::memcpy(&msg[off], &word, 4);
    uint32_t garbage = 0xDEADBEEFu;
    std::memcpy(&msg[off + 4], &garbage, 4);
  }
  put(&client, cs, msg);
  Any got = getAny(&listener, 1000);
  EXPECT_EQ(msg, got.bytes);
  uint64_t rebuilt = word;
  SRV* entry = nullptr;
  if (rebuilt != client) {
    EXPECT_EQ(0, GetServPtr(&st_, &rebuilt, &entry));
    EXPECT_EQ(ZUK_VC_BAD_SERVICE, st_.SpcRC);
  }
  ASSERT_EQ(1, VCClose(&st_, &client, &cs));
  for (uint64_t* h : {&client, &listener}) dereg(h);
}

}  // namespace
