// The apply target with a log task module of its own: started on "lcl/CLILOG" as the driver
// starts its logger, it gets the peer's trace records (the recording test log task appends
// each record it takes to the file that ZUK_TESTLOG_FILE names).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cdc/connect_fixture.h"
#include "support/recording_log.h"

namespace {

TEST(CdcPeerLog, TheLogModuleGetsThePeersRecords) {
  char dir[] = "/tmp/cdclogXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string file = std::string(dir) + "/records";
  std::string address;
  {
    ztest::ApplyPeer peer;
    {
      zuktest::RecordingLog log(file);
      address = peer.Start({"--trace-level", "1", "--log-module", "zuklog"});
    }
    ASSERT_FALSE(address.empty());
    // A connection and its close give the peer something to trace.
    const int port = std::atoi(address.substr(address.rfind('/') + 1).c_str());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, peer.Stop());
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("RECORD ")) << "no record reached the log task";
  EXPECT_NE(std::string::npos, text.str().find("VNV5GetAny2")) << "the receive's traces are among them";
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
