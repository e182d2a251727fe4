// What the senders write to the log, read from the recording test log task (ZUK_TESTLOG_FILE)
// in the capture process and in the apply target: the credentials never appear at any trace
// level, the shut-down's payload trace, and the texts of the failure events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cdc/senders_fixture.h"
#include "zuk_sie.h"
#include "zuk_task.h"

namespace {

using namespace ztest;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ZUK_MODULE_PATH set for a while, then put back.
class ModulePath {
 public:
  explicit ModulePath(const char* dir) {
    const char* saved = std::getenv("ZUK_MODULE_PATH");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    setenv("ZUK_MODULE_PATH", dir, 1);
  }
  ~ModulePath() {
    if (had_) setenv("ZUK_MODULE_PATH", saved_.c_str(), 1);
    else unsetenv("ZUK_MODULE_PATH");
  }

 private:
  bool had_ = false;
  std::string saved_;
};

class CdcSenderLog : public CdcRoad {
 protected:
  void SetUp() override {
    CdcRoad::SetUp();
    char dir[] = "/tmp/cdcsendlogXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    savedLevel_ = usTraceLevel;
    savedFilter_ = usTraceFilter;
    usTraceLevel = 0;
    usTraceFilter = 0xFFFF;
  }
  void TearDown() override {
    StopLog();
    usTraceLevel = savedLevel_;
    usTraceFilter = savedFilter_;
    unsetenv("ZUK_TESTLOG_FILE");
    CdcRoad::TearDown();
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // The recording log task of this process, started as the driver starts its logger, keeping
  // its records in the file.
  void StartLog(const std::string& file) {
    mine_ = file;
    setenv("ZUK_TESTLOG_FILE", file.c_str(), 1);
    ModulePath path(ZUK_TESTLOG_MODULE_DIR);
    static SIE info{};
    std::memcpy(info.eye, "SIE", 4);
    std::strcpy(info.taskName, "zuklog");
    std::strcpy(info.serviceName, "CLILOG");
    info.number2 = info.number3 = 1;
    info.sessionCount = 128;
    static const char kModule[] = "zuklog";
    const uint64_t word = reinterpret_cast<uint64_t>(kModule);
    StatusBlock st;
    ASSERT_EQ(1, startTsk(&st, &task_->gtid, TaskAnchor(), &log_, &word, 100, 0, &info, "lcl/CLILOG",
                          reinterpret_cast<uint64_t>(CTABLE)));
    uint64_t open[3] = {0x10000, 0, 0};
    ASSERT_NE(0, VHOpenLog("lcl/CLILOG", open, &hInitPH, &hLogPH));
  }
  void StopLog() {
    if (log_ == nullptr) return;
    VHCloseLog(&hInitPH, &hLogPH);
    StatusBlock st;
    stopTsk(&st, &task_->gtid, TaskAnchor(), &log_, 5000);
    log_ = nullptr;
  }
  TSA** TaskAnchor() { return reinterpret_cast<TSA**>(&CTABLE->slot[CVT_SLOT_TASK_ANCHOR]); }
  // The peer started with its own recording log task at that trace level, and the road.
  void OpenWithPeerLog(ApplyPeer* peer, uint32_t level, const std::string& peerFile) {
    std::string address;
    {
      setenv("ZUK_TESTLOG_FILE", peerFile.c_str(), 1);
      ModulePath path(ZUK_TESTLOG_MODULE_DIR);
      address = peer->Start({"--trace-level", std::to_string(level), "--log-module", "zuklog"});
    }
    if (log_ != nullptr) setenv("ZUK_TESTLOG_FILE", mine_.c_str(), 1);
    ASSERT_FALSE(address.empty());
    address_ = address;
    ASSERT_NO_FATAL_FAILURE(Open(address, kSub, &road_));
    sess_ = road_.sess;
    cc_ = road_.cc;
    dc_ = road_.dc;
    dl_ = road_.dl;
  }

  // A frame the apply target refuses (longer than any receive buffer), from a connection of
  // no link: its receive reports it (severity 8), so that a record reaches its log task at
  // every trace level.
  void Provoke() {
    const int port = std::atoi(address_.substr(address_.rfind('/') + 1).c_str());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // A length word beyond any receive buffer.
      uint8_t frame[30] = {0x80, 0xFF, 0xFF, 0xFF, 0, 26};
      (void)!write(fd, frame, sizeof frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    close(fd);
  }

  std::string dir_, mine_, address_;
  std::vector<std::string> files_;
  TSK* log_ = nullptr;
  uint16_t savedLevel_ = 0, savedFilter_ = 0;
};

TEST_F(CdcSenderLog, CredentialsAppearInNoRecordFileOrOutputAtAnyTraceLevel) {
  SubscriptionRecord r = Subscription(4242);
  r.userId.length = 9;
  std::memcpy(r.userId.bytes, "ZqUser77x", 9);
  r.password.length = 10;
  std::memcpy(r.password.bytes, "Pw9zK3xvQ!", 10);
  const std::vector<std::string> secrets = {"ZqUser77x", "Pw9zK3xvQ!", "5A7155736572373778",
                                            "5077397A4B3378765121", "5a7155736572373778",
                                            "5077397a4b3378765121"};
  for (uint32_t level = 0; level <= 8; ++level) {
    SCOPED_TRACE("trace level " + std::to_string(level));
    const std::string mine = File("capture" + std::to_string(level));
    const std::string theirs = File("peer" + std::to_string(level));
    capture_.traceLevel = level;
    ASSERT_NO_FATAL_FAILURE(StartLog(mine));
    std::vector<std::string> outputs;
    {
      ApplyPeer peer;
      ASSERT_NO_FATAL_FAILURE(OpenWithPeerLog(&peer, level, theirs));
      uint32_t bytes = 0, word = 0;
      for (uint32_t form : {CDC_CREDENTIALS_HEX, 2u})
        ASSERT_EQ(1, VNSend_GWD_SIGN_ON(&st_, task_, 0, sess_, cc_, &r, &form, &bytes));
      ASSERT_EQ(1, VNSend_GWD_MY_CODE_PAGE(&st_, task_, 2, sess_, cc_, 1, &word, &bytes));
      ASSERT_EQ(1, VNSend_GWD_CAPS_REPORT(&st_, task_, 0, sess_, cc_, 1, &bytes));
      ASSERT_EQ(1, VNSend_GWD_END_HANDSHAKE(&st_, task_, 0, sess_, cc_, 1, &bytes));
      ASSERT_EQ(1, VNSend_GWD_SHUT_DOWN(&st_, task_, 0, sess_, cc_, &r, 1, 2, &bytes));
      ASSERT_EQ(1, VNSend_GWD_SIGN_OFF(&st_, task_, 0, sess_, cc_, &r, &bytes));
      const std::vector<std::string> lines = peer.TranscriptWhen([](const std::vector<std::string>& l) {
        return transcript::Payloads(l).size() >= 7;
      });
      ASSERT_EQ(7u, transcript::Payloads(lines).size());
      // A failure of each side, so that records arrive at every level.
      const uint32_t controlLink = VNGetSessCBBySlot(&st_, task_, sess_)->linkSlot;
      EXPECT_EQ(0, VNSend_Simple_GWD_Msg(&st_, task_, controlLink, cc_, 0x2000, 1, 1, &bytes));
      Provoke();
      // The apply target's record of it reaches its log task (at most 3 s).
      for (int i = 0; i < 300 && ReadAll(theirs).find("RECORD ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Close(&road_);
      peer.Stop();
      for (const std::string& l : peer.Transcript()) outputs.push_back(l);
    }
    StopLog();
    const std::string a = ReadAll(mine), b = ReadAll(theirs);
    EXPECT_NE(std::string::npos, a.find("RECORD ")) << "the capture process's records arrive";
    EXPECT_NE(std::string::npos, b.find("RECORD ")) << "the apply target's records arrive";
    if (level <= 1) {
      EXPECT_NE(std::string::npos, a.find("DESCRIBE.TYPEFAMILY")) << "frames are traced as data";
      EXPECT_NE(std::string::npos, b.find("DESCRIBE.TYPEFAMILY")) << "received frames are traced";
    }
    std::string out;
    for (const std::string& l : outputs) out += l + "\n";
    for (const std::string& s : secrets) {
      EXPECT_EQ(std::string::npos, a.find(s)) << "capture records: " << s;
      EXPECT_EQ(std::string::npos, b.find(s)) << "apply target records: " << s;
      EXPECT_EQ(std::string::npos, out.find(s)) << "transcript: " << s;
    }
  }
}

TEST_F(CdcSenderLog, ShutDownPayloadIsTracedAtLevelFourAndNotAtFive) {
  SubscriptionRecord r = Subscription(4242);
  // The shut-down message from its id on: id 0x2024, four entries, fields 66 and 67 first.
  const std::string message("\x20\x24\x00\x00\x00\x00\x01\x00\x00\x04\x42\x43\x00\x00", 14);
  for (const auto& [level, traced] : std::vector<std::pair<uint32_t, bool>>{{4, true}, {5, false}}) {
    SCOPED_TRACE(level);
    const std::string file = File("shutdown" + std::to_string(level));
    capture_.traceLevel = level;
    ASSERT_NO_FATAL_FAILURE(StartLog(file));
    if (!open_) {
      ASSERT_NO_FATAL_FAILURE(OpenRoad());
    }
    uint32_t bytes = 0;
    ASSERT_EQ(1, VNSend_GWD_SHUT_DOWN(&st_, task_, 0, sess_, cc_, &r, 0x11111111, 0x22222222, &bytes));
    StopLog();
    const std::string records = ReadAll(file);
    EXPECT_EQ(traced, records.find(message) != std::string::npos);
    EXPECT_EQ(traced, records.find("\x11\x11\x11\x11\x22\x22\x22\x22") != std::string::npos);
  }
}

TEST_F(CdcSenderLog, FailureEventTexts) {
  const std::string file = File("events");
  capture_.traceLevel = 8;
  ASSERT_NO_FATAL_FAILURE(OpenRoad());
  ASSERT_NO_FATAL_FAILURE(StartLog(file));
  uint32_t bytes = 0;
  // An id without a definition: "DP API failed: %i" with the code 4.
  EXPECT_EQ(0, VNSend_Simple_GWD_Msg(&st_, task_, controlLink_, cc_, 0x2000, 1, 1, &bytes));
  // A DATE column: the table name, blank padded and not terminated, is printed to 18.
  CatalogColumn c{};
  std::memset(&c, ' ', 100);
  std::memcpy(c.name, "SHIPPED", 7);
  std::memcpy(c.tableName, "ORDERS", 6);
  std::memcpy(c.owner, "SALES", 5);
  c.sqlType = 385;
  SubscriptionRecord r = Subscription(717);
  EXPECT_EQ(0, VNSend_GWD_COLUMN_DESCRIBE(&st_, task_, &r, dl_, dc_, 717, 7, 0, &c, &bytes));
  StopLog();
  const std::string records = ReadAll(file);
  EXPECT_NE(std::string::npos, records.find("DP API failed: 4"));
  EXPECT_NE(std::string::npos,
            records.find("Subscription ID: 717\nTable: SALES   .ORDERS" + std::string(12, ' ') + "\nColumn: SHIPPED"))
      << "the owner, the table name cut at 18 and the column";
}

TEST_F(CdcSenderLog, AFailedShutDownTracesOnlyWhatItWrote) {
  // The caps report leaves its bytes in the frame buffer behind the shut-down's; a shut-down
  // that fails while it fills its message traces its own bytes, not the buffer behind them.
  const std::string file = File("failed-shutdown");
  capture_.traceLevel = 4;
  ASSERT_NO_FATAL_FAILURE(OpenRoad());
  uint32_t bytes = 0;
  ASSERT_EQ(1, VNSend_GWD_CAPS_REPORT(&st_, task_, 0, sess_, cc_, 1, &bytes));
  ASSERT_NO_FATAL_FAILURE(StartLog(file));
  EXPECT_EQ(0, VNSend_GWD_SHUT_DOWN(&st_, task_, 0, sess_, cc_, nullptr, 1, 2, &bytes));
  EXPECT_EQ(0x00920012u, st_.SpcRC);
  StopLog();
  const std::string records = ReadAll(file);
  EXPECT_NE(std::string::npos, records.find(std::string("\x20\x24\x00\x00\x00\x00\x01\x00\x00\x04", 10)))
      << "the started message is traced";
  EXPECT_EQ(std::string::npos, records.find("DESCRIBE.TYPEFAMILY")) << "an earlier frame's bytes";
}

}  // namespace
