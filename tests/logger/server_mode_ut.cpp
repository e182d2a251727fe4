// The log task started by a server program: startNew with a server-wide record and a service
// definition whose parameter area holds the LoggerConfig. The missing records, the EVENTLOG
// checks, events written to the event log stream as EventStreamRecords, an event stream that
// cannot open, the configured listen address, its warning, and the process's log handles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "logger_fixture.h"
#include "zuk_catalogue.h"

namespace ltest {
namespace {

using ServerModeTest = ServerLoggerTest;

TEST_F(ServerModeTest, WithoutAServerRecordTheTaskSaysSoAndEnds) {
  EXPECT_EQ(0, StartServer(false));
  EXPECT_NE(std::string::npos, err_.Text().find("LOGGER: Error no global or server '00000000' '"));
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_LOG_BUFFER]);
}

TEST_F(ServerModeTest, TheEventLogIsCheckedAgainstTheLogStream) {
  ASSERT_EQ(1, StartServer());
  EXPECT_TRUE(err_.WaitFor("ZUKB0105E EVENTLOG not specified. Event messages will not be captured."));
  StopServer();
  Name(config_.streamName, "SAME");
  Name(config_.eventLog, "SAME");
  ASSERT_EQ(1, StartServer());
  EXPECT_TRUE(err_.WaitFor("ZUKB0106E EVENTLOG cannot use the same log stream name"));
  StopServer();
}

TEST_F(ServerModeTest, EventsGoToTheEventLogStreamAndTheLogFile) {
  Name(config_.eventLog, "EVLOG");
  ::setenv("COMPUTERNAME", "NODE-7", 1);
  ASSERT_EQ(1, StartServer());
  {
    Peer peer;
    ASSERT_TRUE(OpenPeer(peer, "lcl/LOGSVC"));
    ASSERT_TRUE(SendEvent(peer, Event(std::string(100, 'v'), 0x8004)));
    ASSERT_TRUE(SendEvent(peer, Event("no stream form", 0x8001)));
    peer.Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
  }
  StopServer();
  ::unsetenv("COMPUTERNAME");
  LogStreamBlock b{};
  std::strcpy(b.name, "EVLOG");
  ASSERT_EQ(LS_OK, LogStream(LS_CONNECT, &b, nullptr, 0, 0));
  LogStream(LS_STARTOLD, &b, nullptr, 0, 0);
  std::vector<std::string> blocks;
  std::vector<char> buffer(65536);
  while (LogStream(LS_BROWSE, &b, buffer.data(), buffer.size(), 0) == LS_OK) {
    blocks.emplace_back(buffer.data(), static_cast<size_t>(b.browseLength));
  }
  LogStream(LS_DISCONNECT, &b, nullptr, 0, 0);
  ASSERT_EQ(3u, blocks.size());  // "lgsz", the size, the one event of flags 2 or 4
  EXPECT_EQ("lgsz", blocks[0]);
  uint32_t size = 0;
  std::memcpy(&size, blocks[1].data(), 4);
  EXPECT_EQ(32000u, size);
  ASSERT_EQ(388u, blocks[2].size());
  EXPECT_EQ("EVTM", blocks[2].substr(8, 4));
  EXPECT_EQ("NODE-7", std::string(blocks[2].data() + 32));
  const LogFileImage f = ReadLogFile(logFile_);
  ASSERT_TRUE(f.sound);
  size_t events = 0;
  for (const std::string& r : f.records) events += r.compare(8, 4, "EVTM") == 0 ? 1 : 0;
  EXPECT_EQ(2u, events);
}

TEST_F(ServerModeTest, AnEventStreamThatCannotOpenIsDroppedAndEventsReachTheLogFile) {
  Name(config_.eventLog, "/nonexistent/EV");
  ASSERT_EQ(1, StartServer());
  EXPECT_NE(std::string::npos, err_.Text().find("ZUKB100E LOG STREAM CONNECT FAILED FOR </nonexistent/EV>"));
  EXPECT_EQ(1u, Count(err_.Text(), "ZUKB0121W"));
  EXPECT_NE(0u, CTABLE->slot[CVT_SLOT_LOG_EVENTS]);
  {
    Peer peer;
    ASSERT_TRUE(OpenPeer(peer, "lcl/LOGSVC"));
    ASSERT_TRUE(SendEvent(peer, Event("kept", 0x8004)));
  }
  StopServer();
  EXPECT_EQ(0u, Count(err_.Text(), "B103E"));
  const LogFileImage f = ReadLogFile(logFile_);
  bool kept = false;
  for (size_t i = 0; i < f.records.size(); ++i) kept = kept || f.Data(i) == "kept";
  EXPECT_TRUE(kept);
}

// The task's own trace lines are written before it has a connection of its own: they reach
// its log file as records, the one of a start that goes on and the one of a start that ends
// after its log output opened.
TEST_F(ServerModeTest, TheTasksOwnTraceLinesReachItsLogFile) {
  struct Case {
    const char* eventLog;
    bool failRegister;
    int started;
    uint32_t reason;
    const char* line;
  };
  const Case cases[] = {
      {"/nonexistent/EV", false, 1, 0x48002D, "The event log stream could not be opened."},
      {"", true, 0, 0x480023, "The log task could not start."},  // last: it ends the task
  };
  zuklog::Seams* seams = Seams();
  ASSERT_NE(nullptr, seams);
  for (const Case& c : cases) {
    std::memset(config_.eventLog, 0, sizeof config_.eventLog);
    Name(config_.eventLog, c.eventLog);
    std::error_code ec;
    fs::remove(logFile_, ec);
    if (c.failRegister) zuklog::SetSeam(seams->failRegister, [] { return true; });
    ASSERT_EQ(c.started, StartServer(true, "zuklogseam")) << c.line;
    zuklog::SetSeam(seams->failRegister, nullptr);
    // A failed start has ended the task, and closed its file, before the start returns.
    if (c.started == 1) StopServer();
    const LogFileImage f = ReadLogFile(logFile_);
    ASSERT_TRUE(f.sound) << c.line;
    ASSERT_TRUE(f.trailer) << c.line;
    size_t found = 0;
    for (size_t i = 0; i < f.records.size(); ++i) {
      if (f.Data(i) != c.line) continue;
      ++found;
      EXPECT_EQ(c.reason, f.Word(i, 8 + 28)) << c.line;
      EXPECT_EQ(12u, f.Word(i, 8 + 24) & 0xFFFF) << c.line;
      EXPECT_EQ("logger", std::string(f.records[i].c_str() + 8 + 108)) << c.line;
      EXPECT_EQ("AALCTLOG", std::string(f.records[i].c_str() + 8 + 44)) << c.line;
    }
    EXPECT_EQ(1u, found) << c.line;
  }
}

TEST_F(ServerModeTest, TheConfiguredListenAddress) {
  struct Case {
    const char* configured;
    const char* used;
  };
  const Case cases[] = {
      {"lcl/LOGALT and more", "lcl/LOGALT"},
      {"lcl/XM1/LOGALT", "lcl/LOGSVC"},
      {"LOGALT", "lcl/LOGSVC"},
      {"", "lcl/LOGSVC"},
      {"lcl/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "lcl/ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
  };
  for (const Case& c : cases) {
    std::memset(config_.listenAddress, 0, sizeof config_.listenAddress);
    std::memcpy(config_.listenAddress, c.configured,
                std::min(std::strlen(c.configured), sizeof config_.listenAddress));
    ASSERT_EQ(1, StartServer()) << c.configured;
    EXPECT_EQ(std::string(c.used), task_->address) << c.configured;
    StopServer();
  }
}

// A free TCP port of the loopback address.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

TEST_F(ServerModeTest, ATcpListenAtLoopbackTakesRecordsWithoutTheWarning) {
  const int port = FreePort();
  ASSERT_NE(0, port);
  const std::string address = "TCP/127.0.0.1/" + std::to_string(port);
  Name(config_.listenAddress, address.c_str());
  ASSERT_EQ(1, StartServer());
  EXPECT_EQ(address, task_->address);
  {
    Peer peer;
    ASSERT_TRUE(OpenPeer(peer, address.c_str()));
    std::vector<uint8_t> r(ZUK_LOGM_HEADER + 6, 0);
    LOGM h{};
    h.usGenRC = 8;
    h.usFlags = 0x7FFF;
    h.dataLength = 6;
    std::memcpy(r.data(), &h, sizeof h);
    std::memcpy(r.data() + ZUK_LOGM_HEADER, "by tcp", 6);
    ASSERT_TRUE(peer.Send(MC_DATA, r.data(), r.size(), [](MSG1*) {}));
    peer.Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
    // The record is filed before the stop.
    for (int i = 0; i < 400; ++i) {
      std::error_code ec;
      if (fs::file_size(logFile_, ec) >= 12 + 264 + 6) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  StopServer();
  EXPECT_EQ(std::string::npos, err_.Text().find("B0122W"));
  const LogFileImage f = ReadLogFile(logFile_);
  bool found = false;
  for (size_t i = 0; i < f.records.size(); ++i) found = found || f.Data(i) == "by tcp";
  EXPECT_TRUE(found);
}

TEST(ListenWarning, OnlyAHostOtherThanLoopbackIsWarnedOf) {
  EXPECT_FALSE(zuklog::ListenWarning("lcl/LOGSVC"));
  EXPECT_FALSE(zuklog::ListenWarning("TCP/127.0.0.1/5001"));
  EXPECT_FALSE(zuklog::ListenWarning("tcp/localhost/5001"));
  EXPECT_TRUE(zuklog::ListenWarning("TCP/10.1.2.3/5001"));
  EXPECT_TRUE(zuklog::ListenWarning("TCP/loghost/5001"));
  EXPECT_TRUE(zuklog::ListenWarning("TCP/0.0.0.0/5001"));
}

TEST_F(ServerModeTest, TheTaskTakesTheProcessLogHandlesOnlyWhenBothAreEmpty) {
  ASSERT_EQ(1, StartServer());
  auto service = [] { return __atomic_load_n(&hInitPH, __ATOMIC_ACQUIRE); };
  for (int i = 0; i < 200 && service() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(0u, service());  // the session handle may be 0, the service handle never is
  Line("a server line");
  StopServer();
  EXPECT_EQ(0u, service());
  bool found = false;
  const LogFileImage f = ReadLogFile(logFile_);
  for (size_t i = 0; i < f.records.size(); ++i) found = found || f.Data(i) == "a server line";
  EXPECT_TRUE(found);
  // With the handles held by the program, they stay as they are.
  const uint64_t held[2] = {0x1234, 0x5678};
  __atomic_store_n(&hInitPH, held[0], __ATOMIC_RELEASE);
  __atomic_store_n(&hLogPH, held[1], __ATOMIC_RELEASE);
  ASSERT_EQ(1, StartServer());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held[0], service());
  EXPECT_EQ(held[1], __atomic_load_n(&hLogPH, __ATOMIC_ACQUIRE));
  StopServer();
  __atomic_store_n(&hInitPH, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&hLogPH, 0, __ATOMIC_RELEASE);
}

}  // namespace
}  // namespace ltest

namespace ltest {
namespace {

// A fixture catalogue of two event messages, compiled by the build's zukmsgc and loaded.
class FilterTest : public ServerModeTest {
 protected:
  void SetUp() override {
    ServerModeTest::SetUp();
    const fs::path source = dir_ / "events.txt";
    std::ofstream(source) << "# Event messages of the tests.\n"
                             "0x01000001 I WUQ00001I Disk space is low on %1$s.\n"
                             "0x01000002 W WUQ00002W The link to %1$s is down.\n"
                             "0x01000003 W WUQ00003W First part\\\\nsecond part.\n";
    const char* bin = std::getenv("ZUK_TEST_BIN");
    ASSERT_NE(nullptr, bin);
    const std::string compile = std::string(bin) + "/bin/zukmsgc " + source.string() + " " +
                                (dir_ / "zukmsg_us_EN.cat").string();
    ASSERT_EQ(0, std::system(compile.c_str()));
    StatusBlock st;
    ASSERT_EQ(1, IVResourceInit(&st, 0, 0, dir_.c_str()));
  }
  void Set(std::vector<const char*> values) {
    ASSERT_EQ(1, ZukSetServiceParameter(&def_, "MSGLIST", values.data(),
                                        static_cast<uint32_t>(values.size())));
  }
  // The flags the log file holds for the events of that id, in order.
  std::vector<uint16_t> FlagsOf(uint32_t id) {
    std::vector<uint16_t> out;
    const LogFileImage f = ReadLogFile(logFile_);
    for (size_t i = 0; i < f.records.size(); ++i) {
      if (f.Word(i, 8 + 28) == id) out.push_back(static_cast<uint16_t>(f.Word(i, 8 + 24) >> 16));
    }
    return out;
  }
  uint64_t Counter(int which) {
    const auto* e = reinterpret_cast<const zuklog::EventBuffer*>(CTABLE->slot[CVT_SLOT_LOG_EVENTS]);
    return e != nullptr ? __atomic_load_n(&e->filterCounts[which], __ATOMIC_ACQUIRE) : 0;
  }
};

std::vector<uint8_t> EventOf(uint32_t id, uint16_t flags) {
  std::vector<uint8_t> e = Event("disk0", flags);
  std::memcpy(e.data() + 28, &id, 4);
  return e;
}

TEST_F(FilterTest, MsglistValuesSetTheDestinationsOfTheirMessages) {
  // The definition's parameters are set before the start, as a server program does.
  def_ = ServiceDefinition{};
  std::vector<const char*> values = {"WUQ00001I /CONSOLE",          "ZUK00001I /CONSOLE",
                                     "WUQ00099I /EVENT",            "WUQ00001I /DIAGLOG",
                                     "WUQ00002W /CONSOLE /SUPPRESS"};
  Set(values);
  ServiceParameter* keep = def_.parameterList;
  ASSERT_EQ(1, StartServer());
  ASSERT_EQ(keep, def_.parameterList);
  const std::string text = err_.Text();
  EXPECT_NE(std::string::npos, text.find("ZUKB0119I Message ID WUQ00001I destination has been set to CONSOLE."));
  EXPECT_NE(std::string::npos, text.find("ZUKB0118E Message ID ZUK00001I is not a supported message filter."));
  EXPECT_NE(std::string::npos, text.find("ZUKB0117E Message ID WUQ00099I is not an event message"));
  EXPECT_NE(std::string::npos, text.find("Failure because of dup entry for resource ID=0x01000001"));
  EXPECT_EQ(2u, Counter(3));  // rejected
  {
    Peer peer;
    ASSERT_TRUE(OpenPeer(peer, "lcl/LOGSVC"));
    ASSERT_TRUE(SendEvent(peer, EventOf(0x01000001, 0x8001)));  // to /CONSOLE: 4
    ASSERT_TRUE(SendEvent(peer, EventOf(0x01000002, 0x8004)));  // suppressed
    ASSERT_TRUE(SendEvent(peer, EventOf(0, 0x8004)));           // id 0: never filtered
    // The first ones filed: the last of them (id 0) is in the file, so its flush has read
    // the parameter. The file's size alone does not say so, since the task's own lines
    // may be in it too. The parameter is then changed while the task runs: taken at the
    // next event flush.
    for (int i = 0; i < 400 && FlagsOf(0).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(1u, FlagsOf(0).size());
    const std::vector<const char*> changed = {"WUQ00001I /EVENT"};
    Set(changed);
    ASSERT_TRUE(SendEvent(peer, EventOf(0x01000001, 0x8001)));  // flushed with the old entry
    ASSERT_TRUE(SendEvent(peer, EventOf(0x01000001, 0x8001)));  // /EVENT: 2 and 16
    ASSERT_TRUE(SendEvent(peer, EventOf(0x01000002, 0x8004)));  // its entry was removed
    peer.Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
  }
  for (int i = 0; i < 200 && Counter(2) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(1u, Counter(1));  // added
  EXPECT_EQ(1u, Counter(2));  // removed
  StopServer();
  EXPECT_EQ((std::vector<uint16_t>{0x8004, 0x8004, 0x8012}), FlagsOf(0x01000001));
  EXPECT_EQ((std::vector<uint16_t>{0x8004}), FlagsOf(0x01000002));
  EXPECT_EQ((std::vector<uint16_t>{0x8004}), FlagsOf(0));
  ZukFreeServiceParameters(&def_);
}

TEST_F(FilterTest, TheDestinationOfEachValueIsItsOwn) {
  struct Case {
    std::vector<const char*> values;
    uint16_t first;   // the flags filed for an event 0x01000001 of flags 0x801F
    uint16_t second;  // and for one of 0x01000002
    size_t said;      // B0119I lines
  };
  const Case cases[] = {
      // The second value's word is its own, not the one before it.
      {{"WUQ00001I /EVENT", "WUQ00002W /CONSOLE"}, 0x8012, 0x8004, 2},
      // Without a destination word: no line, and the five low bits go.
      {{"WUQ00001I to nowhere"}, 0x8000, 0x801F, 0},
      {{"WUQ00002W", "WUQ00001I /DIAGLOG"}, 0x8001, 0x8000, 1},
  };
  for (const Case& c : cases) {
    def_ = ServiceDefinition{};
    Set(c.values);
    std::error_code ec;
    fs::remove(logFile_, ec);
    const size_t saidBefore = Count(err_.Text(), "ZUKB0119I");
    ASSERT_EQ(1, StartServer());
    {
      Peer peer;
      ASSERT_TRUE(OpenPeer(peer, "lcl/LOGSVC"));
      ASSERT_TRUE(SendEvent(peer, EventOf(0x01000001, 0x801F)));
      ASSERT_TRUE(SendEvent(peer, EventOf(0x01000002, 0x801F)));
      peer.Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
    }
    StopServer();
    EXPECT_EQ(c.said, Count(err_.Text(), "ZUKB0119I") - saidBefore) << c.values[0];
    // A suppressed event (flag 8 kept) is not filed.
    const auto expect = [](uint16_t f) {
      return (f & 8) != 0 ? std::vector<uint16_t>{} : std::vector<uint16_t>{f};
    };
    EXPECT_EQ(expect(c.first), FlagsOf(0x01000001)) << c.values[0];
    EXPECT_EQ(expect(c.second), FlagsOf(0x01000002)) << c.values[0];
    ZukFreeServiceParameters(&def_);
  }
}

// The console text goes with the record's send options when they are set: the console
// writer takes the text as it stands, while the system log splits it at its "\n" marks.
TEST_F(FilterTest, SendOptionsTakeTheConsoleTextWhole) {
  ASSERT_EQ(1, StartServer());
  {
    Peer peer;
    ASSERT_TRUE(OpenPeer(peer, "lcl/LOGSVC"));
    std::vector<uint8_t> plain = EventOf(0x01000003, 0x8004);
    ASSERT_TRUE(SendEvent(peer, plain));
    std::vector<uint8_t> opted = plain;
    const uint32_t option1 = 0x40;
    std::memcpy(opted.data() + 228, &option1, sizeof option1);
    ASSERT_TRUE(SendEvent(peer, opted));
    peer.Send(MC_CLOSE, nullptr, 0, [](MSG1*) {});
  }
  StopServer();
  const std::string text = err_.Text();
  // (The stdout print of each shows the text too, padded in its quoted line.)
  EXPECT_EQ(1u, Count(text, "WUQ00003W First part\\nsecond part.\n")) << text;
  EXPECT_EQ(1u, Count(text, "WUQ00003W First part\n")) << text;
}

TEST_F(FilterTest, TheParameterChangesFromAnotherThreadWhileEventsFlow) {
  Set({"WUQ00001I /CONSOLE"});
  ASSERT_EQ(1, StartServer());
  std::atomic<bool> go{true};
  std::thread changer([&] {
    const char* a[] = {"WUQ00001I /EVENT"};
    const char* b[] = {"WUQ00001I /DIAGLOG", "WUQ00002W /SUPPRESS"};
    for (int i = 0; go.load(); ++i) {
      if (i % 2 == 0) ZukSetServiceParameter(&def_, "MSGLIST", a, 1);
      else ZukSetServiceParameter(&def_, "MSGLIST", b, 2);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  {
    Peer peer;
    ASSERT_TRUE(OpenPeer(peer, "lcl/LOGSVC"));
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(SendEvent(peer, EventOf(i % 2 ? 0x01000001 : 0x01000002, 0x8004)));
    }
  }
  go = false;
  changer.join();
  StopServer();
  EXPECT_TRUE(ReadLogFile(logFile_).sound);
  ZukFreeServiceParameters(&def_);
}

}  // namespace
}  // namespace ltest
