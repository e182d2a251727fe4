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

namespace {

TEST(CdcPeerLog, TheLogModuleGetsThePeersRecords) {
  char dir[] = "/tmp/cdclogXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string file = std::string(dir) + "/records";
  const char* saved = std::getenv("ZUK_MODULE_PATH");
  const std::string savedPath = saved != nullptr ? saved : "";
  setenv("ZUK_MODULE_PATH", ZUK_TESTLOG_MODULE_DIR, 1);
  setenv("ZUK_TESTLOG_FILE", file.c_str(), 1);
  std::string address;
  {
    ztest::ApplyPeer peer;
    address = peer.Start({"--trace-level", "1", "--log-module", "zuklog"});
    if (saved != nullptr) setenv("ZUK_MODULE_PATH", savedPath.c_str(), 1);
    else unsetenv("ZUK_MODULE_PATH");
    unsetenv("ZUK_TESTLOG_FILE");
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
