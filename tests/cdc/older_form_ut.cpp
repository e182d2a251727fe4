// The older message form: the header and fixed-word conversions of each kind, the allocation,
// and VNGetAny over TCP on the loopback (a raw socket writing the bytes as a peer would, in
// pieces and with pauses; the fault module ZUKSKA delivering a body in chunks) and over a
// buffered "lcl/" service whose transport message carries three messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "messaging/transport_support.h"
#include "zuk_cdc.h"
#include "zuk_msgapi.h"
#include "zuk_tcmodule.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the range into a vector, so that EXPECT_EQ compares it by content and prints the bytes
// when two ranges differ.
Bytes bytesOf(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

// One call of VNEncode or VNDecode on a fresh copy of the host bytes. An spcRC of 0 means that the
// call must leave the status block as it was, not that it must clear it.
struct ConvCase {
  const char* name;
  int32_t kind;
  bool encode;  // VNEncode, else VNDecode
  int rc;
  Bytes after;  // empty: unchanged
  uint32_t spcRC;
};

TEST(VNHeaderForm, EachKindConvertsItsFixedPartOnly) {
  // Host words 0x11223344, 0x55667788, ... ; the halves 0x0102 and 0x0304 at 20 and 22.
  Bytes host(28);
  // The sum wraps in 32 bits for the last word: 0x11223344 + 4 * 0x44444444 gives 0x22334454. None
  // of the five words reads the same backwards, so a swap that is missing or done twice shows in
  // the comparison.
  for (int i = 0; i < 5; ++i) {
    uint32_t w = 0x11223344u + 0x44444444u * static_cast<uint32_t>(i);
    std::memcpy(&host[4 * i], &w, 4);
  }
  uint16_t h1 = 0x0102, h2 = 0x0304;
  std::memcpy(&host[20], &h1, 2);
  std::memcpy(&host[22], &h2, 2);
  // Byte 24 lies just behind the longest fixed part (five words and two halves, 24 bytes). No case
  // expects it to change, so a conversion that runs too far is caught.
  host[24] = 0xEE;
  // Builds the expected bytes without the code under test: it reverses the first words of 4 bytes
  // and, with halves, writes 0x0102 and 0x0304 as 1, 2, 3, 4. Reversing stands for network order
  // on a little-endian host only.
  auto swapped = [&](size_t words, bool halves) {
    Bytes b = host;
    for (size_t i = 0; i < words; ++i) std::reverse(b.begin() + 4 * i, b.begin() + 4 * i + 4);
    if (halves) {
      b[20] = 1, b[21] = 2, b[22] = 3, b[23] = 4;
    }
    return b;
  };
  // VNEncode takes the kind negated and swaps 3, 4, 3 or 5 words by kind; a kind it doesn't take
  // gives 0 and leaves both message and status alone. VNDecode takes the kind as it is, reports an
  // unknown one in the status, and swaps just the header for 12; for 1001, 1002 and 1013 it
  // returns 1 with the bytes unchanged.
  const std::vector<ConvCase> cases = {
      {"encode -12", -12, true, 1, swapped(3, false), 0},
      {"encode -1001", -1001, true, 1, swapped(4, false), 0},
      {"encode -1002", -1002, true, 1, swapped(3, false), 0},
      {"encode -1013", -1013, true, 1, swapped(5, true), 0},
      {"encode 12 not negated", 12, true, 0, {}, 0},
      {"encode -1003", -1003, true, 0, {}, 0},
      {"decode 12", 12, false, 1, swapped(3, false), 0},
      {"decode 1001", 1001, false, 1, {}, 0},
      {"decode 1002", 1002, false, 1, {}, 0},
      {"decode 1013", 1013, false, 1, {}, 0},
      {"decode 1003", 1003, false, 0, {}, VN_UNKNOWN_KIND},
      {"decode -12", -12, false, 0, {}, VN_UNKNOWN_KIND},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = host;
    // The sevens are marks: a status that the call didn't write still holds them, while a failure
    // must replace them, the two ulData words included.
    StatusBlock st{7, 7, 7, {7, 7}};
    int rc = c.encode ? VNEncode(&st, m.data(), c.kind) : VNDecode(&st, m.data(), c.kind);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.after.empty() ? host : c.after, m);
    if (c.spcRC != 0) {
      EXPECT_EQ(ZUK_RC_SEVERE, st.usGenRC);
      EXPECT_EQ(1u, st.usFlags);
      EXPECT_EQ(c.spcRC, st.SpcRC) << std::hex << st.SpcRC;
      EXPECT_EQ(0u, st.ulData[0] | st.ulData[1]);
    } else {
      EXPECT_EQ(7u, st.SpcRC);  // untouched
    }
    // A byte swap is its own inverse, so a second encode of the same kind must restore the host
    // bytes. That fails if the first call's choice of words depended on contents it had already
    // swapped.
    if (c.encode && rc == 1) {  // twice gives the bytes back
      EXPECT_EQ(1, VNEncode(&st, m.data(), c.kind));
      EXPECT_EQ(host, m);
    }
  }
  // A null message gives 0 from both functions, for a known kind as well as for the unknown 1003.
  StatusBlock st{};
  EXPECT_EQ(0, VNEncode(&st, nullptr, -12));
  EXPECT_EQ(0, VNDecode(&st, nullptr, 12));
  EXPECT_EQ(0, VNDecode(&st, nullptr, 1003));
}

// Fixture for one server service and the block that VNGetAny fills. The block, its size word and
// the status are members, so consecutive get() calls hand the same block back in, and a test reads
// the message through holder_ after the call.
class OlderForm : public ztest::TransportTest {
 protected:
  // Gives the block back and closes the raw sockets while the services are still registered, and
  // runs the base class's teardown last. The zero and null checks let it run after a SetUp or a
  // test that stopped halfway.
  void TearDown() override {
    StatusBlock st;
    if (holder_ != nullptr) VNFree(&st, holder_);
    for (int fd : fds_) close(fd);
    if (server_ != 0) dereg(&server_);
    if (client_ != 0) dereg(&client_);
    ztest::TransportTest::TearDown();
  }
  // What one VNGetAny call returned besides the block, which stays in holder_.
  struct Got {
    int rc;
    uint64_t kind, session, length;
  };
  // The call may replace holder_ with another block, so a pointer taken from holder_ before it
  // must not be used afterwards. The wait is in milliseconds; 0 polls.
  Got get(uint32_t wait = 2000) {
    Got g{};
    g.session = 0;
    g.rc = VNGetAny(&st_, &server_, &g.session, &size_, &holder_, &g.length, &g.kind, &wait, 0);
    return g;
  }
  // A listening stream service at address and a raw peer connected and accepted.
  void listenAndConnect(const char* address) {
    // The tests give port 0 in the address, so the system picks a free port and the peer has to
    // ask for it below.
    server_ = reg(address, 0, 4);
    ASSERT_NE(0u, server_) << std::hex << st_.SpcRC;
    // ZUK_TCINFO_SERVICE goes where a session would, to ask about the service itself. The port
    // comes back in host order, hence the htons further down.
    uint64_t listener = ZUK_TCINFO_SERVICE;
    uint32_t port = 0, returned = 0;
    ASSERT_EQ(1, VCInfo(&st_, &server_, &listener, 3, &port, sizeof port, &returned));
    peer_ = socket(AF_INET, SOCK_STREAM, 0);
    // Recorded before connect, so that TearDown closes the socket even if the connection fails.
    fds_.push_back(peer_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // The connect event has to be taken and its session accepted before data is expected. The
    // later data events must carry ss_, the session accepted here.
    Got g = get();
    ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
    ASSERT_EQ(ZUK_EV_CONNECT, g.kind);
    ASSERT_EQ(1, VCAccept(&st_, &server_, &g.session, &ss_));
  }
  // One write call must take all the bytes; a short count fails the test instead of leaving a
  // message cut off by accident.
  void write(const Bytes& b) { ASSERT_EQ(static_cast<ssize_t>(b.size()), ::write(peer_, b.data(), b.size())); }
  // A stream message: header words in network order, the length word counting the body.
  static Bytes streamMessage(uint32_t kind, uint32_t body, uint8_t fill = 'b') {
    // A body of 100 makes 112 bytes: the 12 of the header and 100 of fill, with 100 in the length
    // word.
    Bytes m(VN_HEADER_SIZE + body, fill);
    VNHeader h{0xA1B2C3D4u, kind, body};
    std::memcpy(m.data(), &h, sizeof h);
    StatusBlock st;
    // Encodes by the header's kind and not by the message's own, since 1001 and 1013 would convert
    // words behind the header too.
    VNEncode(&st, m.data(), -VN_KIND_HEADER);
    return m;
  }
  // Only valid after a get() that returned a message, and until the next get() or a free of
  // holder_. The fields are read as host words, so the tests also prove that VNGetAny converted
  // them.
  const VNHeader& header() const { return *static_cast<const VNHeader*>(holder_); }

  // size_ is the length in bytes that VNGetAny is told the block has; a test that supplies its own
  // block must set it to match.
  uint64_t server_ = 0, client_ = 0, ss_ = 0, size_ = 256;
  // Owned by the fixture: a test that frees it must set it back to null, or TearDown would free it
  // a second time.
  void* holder_ = nullptr;
  int peer_ = -1;
  std::vector<int> fds_;
};

TEST_F(OlderForm, AllocationIsZeroFilledBehindTheHeader) {
  // Fills a block of the same size, 12 + 100, with 0xAB and frees it first. If the allocator hands
  // that memory out again, any byte VNAlloc didn't clear shows up.
  void* junk = ASMemAlloc(&st_, 112);
  ASSERT_NE(nullptr, junk);
  std::memset(junk, 0xAB, 112);
  ASSERT_EQ(1, ASMemFree(&st_, junk));
  void* m = VNAlloc(&st_, 0, 100);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(Bytes(112, 0), bytesOf(m, 112));
  EXPECT_EQ(1, VNFree(&st_, m));
  EXPECT_EQ(nullptr, VNAlloc(&st_, UINT64_MAX, 1));
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
}

// Each case spoils one argument, and the last digit of the code is that argument's position in the
// call: 2 for the service up to 7 for the kind. An unknown service gets the same code as a null
// one.
TEST_F(OlderForm, MissingArgumentsAreRefusedInOrder) {
  server_ = reg("lcl/VNARGS", 0, 4);
  ASSERT_NE(0u, server_);
  // A size of 11 is one byte short of the 12-byte header and is refused with the code of a missing
  // size.
  uint64_t session = 0, size = 64, small = 11, length = 0, kind = 0, unknown = 12345;
  void* h = nullptr;
  struct Case {
    uint64_t* service;
    uint64_t* session;
    uint64_t* size;
    void** holder;
    uint64_t* length;
    uint64_t* kind;
    uint32_t spcRC;
  };
  const Case cases[] = {
      {nullptr, &session, &size, &h, &length, &kind, 0x920002},
      {&unknown, &session, &size, &h, &length, &kind, 0x920002},
      {&server_, nullptr, &size, &h, &length, &kind, 0x920003},
      {&server_, &session, nullptr, &h, &length, &kind, 0x920004},
      {&server_, &session, &small, &h, &length, &kind, 0x920004},
      {&server_, &session, &size, nullptr, &length, &kind, 0x920005},
      {&server_, &session, &size, &h, nullptr, &kind, 0x920006},
      {&server_, &session, &size, &h, &length, nullptr, 0x920007},
  };
  // Free memory is compared over the whole loop, so a block allocated and lost by a refused call
  // would show even though h stayed null.
  const uint64_t freeBefore = ASGetFreeMemory(&st_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spcRC));
    uint32_t wait = 0;
    EXPECT_EQ(0, VNGetAny(&st_, c.service, c.session, c.size, c.holder, c.length, c.kind, &wait, 0));
    ztest::expectRefused(st_, c.spcRC);
    EXPECT_EQ(nullptr, h);  // nothing allocated, nothing read
  }
  EXPECT_EQ(freeBefore, ASGetFreeMemory(&st_));
}

TEST_F(OlderForm, AStreamMessageOfLengthWord100Is112Bytes) {
  listenAndConnect("TCP/127.0.0.1/0");
  Bytes m = streamMessage(1001, 100);
  // Sends the header alone and pauses, so the reader is likely to see it before any of the body
  // exists and has to wait for the rest.
  write(Bytes(m.begin(), m.begin() + 12));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  write(Bytes(m.begin() + 12, m.end()));
  Got g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(ZUK_EV_DATA, g.kind);
  EXPECT_EQ(ss_, g.session);
  EXPECT_EQ(112u, g.length);
  EXPECT_EQ(0xA1B2C3D4u, header().first);
  EXPECT_EQ(1001u, header().kind);
  EXPECT_EQ(100u, header().length);
  EXPECT_EQ(Bytes(100, 'b'), bytesOf(static_cast<uint8_t*>(holder_) + 12, 100));
}

// The body of 20 gives 32 bytes in all; the returned length counts the header while the length
// word still holds 20.
TEST_F(OlderForm, AMessageOfKindTwelveKeepsItsHeaderInHostOrder) {
  listenAndConnect("TCP/127.0.0.1/0");
  write(streamMessage(12, 20));
  Got g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(32u, g.length);
  EXPECT_EQ(12u, header().kind);
  EXPECT_EQ(20u, header().length);
  EXPECT_EQ(0xA1B2C3D4u, header().first);
}

TEST_F(OlderForm, AHeaderIn5And7BytesReadsAsAWholeOne) {
  listenAndConnect("TCP/127.0.0.1/0");
  Bytes m = streamMessage(1002, 20, 'x');
  Bytes next = streamMessage(1013, 4, 'y');
  // Five bytes end inside the kind word, so neither the kind nor the length can be read from the
  // first piece.
  write(Bytes(m.begin(), m.begin() + 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Bytes rest(m.begin() + 5, m.end());
  // The 27 remaining bytes and the 16 of the next message go out in one write. The reader must
  // stop at byte 32 of the stream; taking more would leave the second call without its header.
  rest.insert(rest.end(), next.begin(), next.end());
  write(rest);
  Got g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(32u, g.length);
  EXPECT_EQ(1002u, header().kind);
  EXPECT_EQ(Bytes(20, 'x'), bytesOf(static_cast<uint8_t*>(holder_) + 12, 20));
  g = get();  // the next message starts at its own header
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(16u, g.length);
  EXPECT_EQ(1013u, header().kind);
}

TEST_F(OlderForm, ALongerMessageComesBackInANewBlockAndTheOldOneIsFreed) {
  listenAndConnect("TCP/127.0.0.1/0");
  StatusBlock st;
  // Freed before the measurement, so that freeBefore is the level with no message block held, the
  // same state as at the end of the test.
  VNFree(&st, holder_);  // the connect event's block
  holder_ = nullptr;
  const uint64_t freeBefore = ASGetFreeMemory(&st_);
  // 52 bytes behind the header make a block of 64, which is what size_ then says. The message of
  // 1012 bytes can't fit.
  holder_ = VNAlloc(&st_, 0, 52);
  void* old = holder_;
  size_ = 64;
  write(streamMessage(1001, 1000, 'L'));
  Got g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(1012u, g.length);
  EXPECT_NE(old, holder_);
  EXPECT_EQ(64u, size_);  // the caller's size word stays
  EXPECT_EQ(Bytes(1000, 'L'), bytesOf(static_cast<uint8_t*>(holder_) + 12, 1000));
  VNFree(&st, holder_);
  holder_ = nullptr;
  EXPECT_EQ(freeBefore, ASGetFreeMemory(&st_));  // the old block went back
}

TEST_F(OlderForm, ALengthWordAboveTheMaximumAllocatesNothing) {
  listenAndConnect("TCP/127.0.0.1/0");
  const uint64_t freeBefore = ASGetFreeMemory(&st_);
  // Each word is chosen for what adding the header does: 0xFFFFFFF8 + 12 wraps to 4 in 32 bits and
  // 0xFFFFFFFF + 12 to 11, both of which would look small, while 64 MiB - 11 + 12 is one byte over
  // 64 MiB.
  for (uint32_t word : {0xFFFFFFF8u, 0xFFFFFFFFu, (64u << 20) - 11}) {
    SCOPED_TRACE(word);
    // Only the 12 header bytes are sent, so nothing of a body stands between one refused header
    // and the next message.
    Bytes m = streamMessage(1001, 0);
    uint32_t be = htonl(word);
    std::memcpy(&m[8], &be, 4);
    write(m);
    Got g = get();
    EXPECT_EQ(0, g.rc);
    EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
    EXPECT_EQ(VN_TOO_LONG, st_.SpcRC) << std::hex << st_.SpcRC;
    // The refused word is reported in host order, as the sender meant it.
    EXPECT_EQ(word, st_.ulData[0]);
    EXPECT_EQ(freeBefore, ASGetFreeMemory(&st_));
  }
  write(streamMessage(1002, 8, 'n'));  // the stream goes on behind the refused headers
  Got g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(20u, g.length);
}

TEST_F(OlderForm, ACallerThatPollsStillGetsABodyThatIsOnItsWay) {
  listenAndConnect("TCP/127.0.0.1/0");
  Bytes m = streamMessage(1001, 50);
  // The header and 8 of the 50 body bytes are there at the first poll.
  write(Bytes(m.begin(), m.begin() + 20));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::write(peer_, m.data() + 20, m.size() - 20);
  });
  Got g = get(0);
  // A poll may answer that nothing is there yet, with rc 1; a failure or a data event ends the
  // loop. A body that is still under way must not turn a poll into an error.
  for (int i = 0; i < 50 && g.rc == 1 && g.kind == ZUK_EV_NOTHING; ++i) g = get(0);
  // Joined before the ASSERT, because leaving the function with a thread still joinable would end
  // the process. The thread also uses m by reference.
  late.join();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(62u, g.length);
}

TEST_F(OlderForm, ABodyThatStopsArrivingFailsTheCall) {
  listenAndConnect("TCP/127.0.0.1/0");
  Bytes m = streamMessage(1001, 100);
  // Of the 112 bytes only 60 are sent, and the peer stays connected. After the wait the status
  // gives both counts, 60 received and 112 expected, each with the header included.
  write(Bytes(m.begin(), m.begin() + 60));
  Got g = get(200);
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(ZUK_RC_ERROR, st_.usGenRC);
  EXPECT_EQ(VN_INCOMPLETE, st_.SpcRC) << std::hex << st_.SpcRC;
  EXPECT_EQ(60u, st_.ulData[0]);
  EXPECT_EQ(112u, st_.ulData[1]);
}

TEST_F(OlderForm, ABodyDeliveredInThreeChunksComesBackComplete) {
  // Set before the SKT service is registered, because that is when the module is looked for.
  setenv("ZUK_MODULE_PATH", ZUK_CDC_MODULE_DIR, 1);
  listenAndConnect("SKT/127.0.0.1/0");
  // The module's handle exists only once the service is registered, so the entry points are mapped
  // after the connection is up.
  uint64_t module = ztest::entryOf(server_)->ulModule;
  void* p = nullptr;
  ASSERT_TRUE(fpMapEntryPoint(module, 0, "SkaChunk", &p));
  auto chunk = reinterpret_cast<void (*)(uint64_t)>(p);
  ASSERT_TRUE(fpMapEntryPoint(module, 0, "SkaReset", &p));
  auto reset = reinterpret_cast<void (*)()>(p);
  chunk(40);  // 100 body bytes come as 40, 40 and 20
  Bytes m = streamMessage(1001, 100);
  // Gives each body byte its own value, 12 to 111. With a uniform fill, a chunk stored at the
  // wrong offset would go unnoticed.
  for (size_t i = 12; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i);
  write(m);
  Got g = get();
  // Called before the ASSERT, so the module is reset even when the call failed.
  reset();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(112u, g.length);
  EXPECT_EQ(Bytes(m.begin() + 12, m.end()), bytesOf(static_cast<uint8_t*>(holder_) + 12, 100));
}

// A pair over "lcl/" whose listener is buffered: a transport message of several messages.
class OlderFormLocal : public OlderForm {
 protected:
  // The open comes first, since it causes the connect event that the server takes and accepts. cs_
  // is then the client's end of the session and ss_ the server's.
  void SetUp() override {
    OlderForm::SetUp();
    server_ = reg("lcl/VNSRV", ZUK_VCOPT_BUFFERED, 4);
    client_ = reg("lcl/VNCLI", ZUK_VCOPT_CLIENT, 4);
    ASSERT_TRUE(server_ && client_) << std::hex << st_.SpcRC;
    uint64_t size = 0x10000, options = 0;
    ASSERT_EQ(1, VCOpen(&st_, &client_, &cs_, "lcl/VNSRV", &size, &options));
    Got g = get();
    ASSERT_EQ(ZUK_EV_CONNECT, g.kind);
    ASSERT_EQ(1, VCAccept(&st_, &server_, &g.session, &ss_));
  }
  // A message whose length word counts the whole message.
  static Bytes wholeMessage(uint32_t kind, uint32_t total, uint8_t fill) {
    // A total of 22 makes a body of 10 and then replaces the length word 10 by 22. The total must
    // be at least 12, or the unsigned subtraction wraps.
    Bytes m = streamMessage(kind, total - VN_HEADER_SIZE, fill);
    uint32_t be = htonl(total);
    std::memcpy(&m[8], &be, 4);
    return m;
  }
  // Sends all of b with one VCPut, so the messages in it arrive as one transport message.
  void block(const Bytes& b) {
    uint64_t len = b.size(), sent = 0;
    ASSERT_EQ(1, VCPut(&st_, &client_, &cs_, &len, b.data(), &sent));
  }
  // Looks into the server's entry with ss_ as the slot's index, so it needs the session that SetUp
  // accepted.
  VcBufferControl* serverBuffer() { return ztest::entryOf(server_)->slots[ss_]->pBuffer; }
  uint64_t cs_ = 0;
};

TEST_F(OlderFormLocal, ThreeMessagesOfOneTransportMessageComeInThreeCalls) {
  Bytes b;
  // The messages are 22, 32 and 42 bytes long, each with its own fill, so one cut at the wrong
  // place shows. Kind 1003 is unknown to VNDecode, yet VNGetAny delivers it.
  for (uint32_t i = 1; i <= 3; ++i) {
    Bytes m = wholeMessage(1000 + i, 12 + 10 * i, static_cast<uint8_t>('0' + i));
    b.insert(b.end(), m.begin(), m.end());
  }
  block(b);
  for (uint32_t i = 1; i <= 3; ++i) {
    Got g = get();
    ASSERT_EQ(1, g.rc) << i << std::hex << " " << st_.SpcRC;
    EXPECT_EQ(ZUK_EV_DATA, g.kind);
    EXPECT_EQ(ss_, g.session);
    EXPECT_EQ(12u + 10 * i, g.length);
    EXPECT_EQ(1000u + i, header().kind);
    EXPECT_EQ(12u + 10 * i, header().length);
    EXPECT_EQ(Bytes(10 * i, static_cast<uint8_t>('0' + i)),
              bytesOf(static_cast<uint8_t*>(holder_) + 12, 10 * i));
    // The first came with the transport's event; the other two wait in the session's block.
    if (i < 3) {
      // While messages are left, the read position stands behind those already taken and one
      // pending entry makes the next call come back to this session.
      EXPECT_NE(0u, serverBuffer()->ulReadPos);
      EXPECT_EQ(1u, ztest::entryOf(server_)->pending.count);
    }
  }
  // Taking the last message resets the position, and a poll then finds nothing, so no stale
  // pending entry is left.
  EXPECT_EQ(0u, serverBuffer()->ulReadPos);
  EXPECT_EQ(ZUK_EV_NOTHING, get(0).kind);
}

TEST_F(OlderFormLocal, LengthWordsOutsideTheTransportMessageAreRefused) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t spcRC;
  };
  // The transport message is 40 bytes long, so 41 is the first length past its end, and 11 the
  // last one too short for a header. 0xFFFFFFF0 has a code of its own, as it is over the maximum
  // for a message.
  const Case cases[] = {
      {"below 12", 11, ZUK_VM_BAD_LENGTHS},
      {"zero", 0, ZUK_VM_BAD_LENGTHS},
      {"past the used length", 41, ZUK_VM_BAD_LENGTHS},
      {"above the maximum", 0xFFFFFFF0u, ZUK_VM_TOO_LONG},
  };
  // Each round sends a new transport message on the same session. A refusal must drop the whole of
  // the bad one, or the next call would read its remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = wholeMessage(1001, 40, 'z');
    uint32_t be = htonl(c.word);
    std::memcpy(&m[8], &be, 4);
    block(m);
    Got g = get();
    EXPECT_EQ(0, g.rc);
    EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
    EXPECT_EQ(c.spcRC, st_.SpcRC) << std::hex << st_.SpcRC;
  }
  block(wholeMessage(1001, 40, 'z'));  // the session goes on with the next transport message
  Got g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(40u, g.length);
}

TEST_F(OlderFormLocal, AMessageLargerThanTheBlockIsTakenIntoALargerOne) {
  // From here each call is told that the block has 64 bytes: the message of 24 fits, the one of
  // 500 doesn't.
  size_ = 64;
  block(wholeMessage(1001, 24, 'a'));
  Bytes two = wholeMessage(1002, 500, 'q');
  block(two);
  Got g = get();
  ASSERT_EQ(1, g.rc);
  g = get();
  ASSERT_EQ(1, g.rc) << std::hex << st_.SpcRC;
  EXPECT_EQ(500u, g.length);
  EXPECT_EQ(Bytes(488, 'q'), bytesOf(static_cast<uint8_t*>(holder_) + 12, 488));
}

}  // namespace
