// The stand-in event server: it reports its port, keeps every byte it received, and refuses,
// closes or never reads when told to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "logger_fixture.h"
#include "support/event_server.h"

namespace ltest {
namespace {

// Returns a connected loopback descriptor that the caller must close, or -1 after closing the
// socket itself.
int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Frames a body behind a 36-byte header: 8 marker bytes, 20 zero bytes, the body's length and 4
// fixed bytes. "second" gives 42 bytes.
std::string Text(const std::string& body) {
  std::string t("<START>>", 8);
  t += std::string(20, '\0');
  const auto n = static_cast<uint32_t>(body.size());
  // The length goes high byte first whatever the machine's order: 6 becomes 00 00 00 06.
  for (int i = 0; i < 4; ++i) t += static_cast<char>(n >> (24 - 8 * i));
  // The explicit count is needed because the literal starts with a NUL and would otherwise give an
  // empty string.
  t += std::string("\0\0\0\x24", 4);
  return t + body;
}

TEST_F(LoggerTest, TheEventServerStubKeepsWhatItReceives) {
  ztest::EventServer server;
  ASSERT_TRUE(server.Start((dir_ / "events.bin").string()));
  const int fd = ConnectTo(server.port());
  ASSERT_GE(fd, 0);
  const std::string both = Text("first;END\n" + std::string(1, '\0')) + Text("second");
  // Sent in two pieces that cut the second text's header.
  ASSERT_EQ(40, ::send(fd, both.data(), 40, MSG_NOSIGNAL));
  ASSERT_EQ(static_cast<ssize_t>(both.size() - 40),
            ::send(fd, both.data() + 40, both.size() - 40, MSG_NOSIGNAL));
  // Must hold before the texts are indexed below, which is unchecked.
  ASSERT_TRUE(server.WaitForTexts(2));
  ::close(fd);
  const std::vector<std::string> texts = server.Texts();
  EXPECT_EQ(both, texts[0] + texts[1]);
  // The joined comparison would hold wherever the stub split the bytes; this one ties the first
  // body to its own text, right behind the header.
  EXPECT_EQ(std::string("first;END\n", 10), texts[0].substr(36, 10));
  server.Stop();
}

TEST_F(LoggerTest, TheEventServerStubRefusesClosesOrNeverReads) {
  {
    ztest::EventServer refusing;
    ASSERT_TRUE(refusing.Start((dir_ / "r.bin").string(), "refuse"));
    EXPECT_EQ(-1, ConnectTo(refusing.port()));
  }
  {
    ztest::EventServer closing;
    ASSERT_TRUE(closing.Start((dir_ / "c.bin").string(), "close"));
    const int fd = ConnectTo(closing.port());
    ASSERT_GE(fd, 0);
    char c;
    EXPECT_EQ(0, ::recv(fd, &c, 1, 0));  // closed by the stub
    ::close(fd);
  }
  {
    ztest::EventServer stalling;
    ASSERT_TRUE(stalling.Start((dir_ / "s.bin").string(), "stall"));
    const int fd = ConnectTo(stalling.port());
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'x');
    ssize_t total = 0, n = 0;
    // MSG_DONTWAIT turns a full socket into -1 instead of blocking. The cap of 200 blocks
    // (13,107,200 bytes) ends the loop if the peer does read, and n then stays positive and fails
    // the check below.
    for (int i = 0; i < 200 && (n = ::send(fd, block.data(), block.size(),
                                           MSG_DONTWAIT | MSG_NOSIGNAL)) > 0; ++i) {
      total += n;
    }
    EXPECT_EQ(-1, n);  // the socket filled up
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_GT(total, 0);
    ::close(fd);
    // The bytes counted in total were taken by the system's socket buffers, not by the stub.
    EXPECT_EQ("", stalling.Bytes());
  }
}

}  // namespace
}  // namespace ltest
