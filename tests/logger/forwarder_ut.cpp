// The event forwarder of a server's log task against stand-in event servers on the loopback:
// events with flag 32 reach every usable server; servers in error, refused, gone, changed
// and stalled; the largest text; ids without a layout; the anchor in slot 51 and the
// shut-down.
#include <algorithm>
#include <chrono>

#include "logger/pvn_forwarder.h"
#include "logger_fixture.h"
#include "support/event_server.h"
#include "zuk_cfga.h"
#include "zuk_time.h"

namespace ltest {
namespace {

using zuklog::PvnAnchor;
using ztest::EventServer;

constexpr uint16_t kForward = 0x8000 | 32 | 4;  // an event for the servers and the console
constexpr uint64_t kSecond = 1000000ull << 12;  // clock units

std::string Inserts(std::initializer_list<std::string> values) {
  std::string out;
  for (const std::string& v : values) out += v + std::string(1, '\0');
  return out;
}

class ForwarderTest : public ServerLoggerTest {
 protected:
  void SetUp() override {
    ServerLoggerTest::SetUp();
    // The controller's definition on the configuration anchor: its local code page.
    auto* cfga = reinterpret_cast<CFGA*>(cfga_.data());
    std::memcpy(cfga->eye, "CFGA", 4);
    cfga->size = sizeof(CFGA);
    AAInitElement(&cfga->serviceDefinitions);
    std::strcpy(controller_.taskName, "ZUKCNTL");
    const uint32_t utf8 = 1208;
    std::memcpy(controller_.parameters + ZUK_CONTROLLER_LOCAL_CODEPAGE, &utf8, 4);
    AAEnQueue(&cfga->serviceDefinitions, &controller_);
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(cfga);
    VHGSTime(clock_);
  }
  void TearDown() override {
    peer_.Disconnect();
    ServerLoggerTest::TearDown();
  }

  void Servers(std::vector<std::string> values) {
    std::vector<const char*> texts;
    for (const std::string& v : values) texts.push_back(v.c_str());
    ASSERT_EQ(1, ZukSetServiceParameter(&def_, "PVNEVENTSERVERS", texts.data(),
                                        static_cast<uint32_t>(texts.size())));
  }
  // Starts the task and waits for its forwarder; configured: until it is initialised.
  void Start(bool configured = true) {
    ASSERT_EQ(1, StartServer());
    ASSERT_TRUE(OpenPeer(peer_, "lcl/LOGSVC"));
    // The forwarder starts once the task has started.
    for (int i = 0; i < 500 && (Anchor() == nullptr || (configured && !Initialised())); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(nullptr, Anchor());
    ASSERT_TRUE(!configured || Initialised());
  }
  // Starts the task whose forwarder ends at the start (its server, at address, closed again)
  // and waits until slot 51 is cleared.
  void StartEnding(const std::string& address) {
    ASSERT_EQ(1, StartServer());
    ASSERT_TRUE(OpenPeer(peer_, "lcl/LOGSVC"));
    EXPECT_TRUE(err_.WaitFor("ZUKB0112I Closed the connection to the PVN server at " + address +
                             "."));
    for (int i = 0; i < 500 && Anchor() != nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(nullptr, Anchor());
  }
  bool Initialised() {
    PvnAnchor* a = Anchor();
    if (a == nullptr) return false;
    std::lock_guard l(a->lock);
    return a->initialised;
  }
  // One event of the id with the inserts, its clock that many seconds after the test's start.
  void Send(uint32_t id, const std::string& inserts, double seconds = 0,
            uint16_t flags = kForward) {
    std::vector<uint8_t> e = Event(inserts, flags);
    std::memcpy(e.data() + 28, &id, 4);
    uint64_t clock = 0;
    for (int i = 0; i < 8; ++i) clock = (clock << 8) | clock_[i];
    clock += static_cast<uint64_t>(seconds * static_cast<double>(kSecond));
    for (int i = 0; i < 8; ++i) e[200 + i] = static_cast<uint8_t>(clock >> (56 - 8 * i));
    ASSERT_TRUE(SendEvent(peer_, e));
  }
  void Down(double seconds = 0, const std::string& workload = "WL1") {
    Send(0x0101008A,
         Inserts({"CG1", "SRC1", "DS1", "SUB1", workload, "TYPE1", "Normal", "PIT1", "OPERATOR"}),
         seconds);
  }

  // The forwarder's counters and one server's, read under the anchor's lock while it runs.
  uint64_t Count(zuklog::PvnCount which) {
    PvnAnchor* a = Anchor();
    if (a == nullptr) return ~0ull;
    std::lock_guard l(a->lock);
    return a->counts[which].load();
  }
  uint64_t ServerCount(const std::string& value, zuklog::PvnServerCount which) {
    PvnAnchor* a = Anchor();
    if (a == nullptr) return ~0ull;
    std::lock_guard l(a->lock);
    auto it = a->servers.find(zuklog::KeyOf(value));
    return it == a->servers.end() ? ~0ull : it->second->counts[which].load();
  }
  // Waits (boundedly) until the forwarder counted n events, sent or not.
  bool WaitForEvents(uint64_t n) {
    for (int i = 0; i < 500; ++i) {
      if (Count(zuklog::kSent) + Count(zuklog::kNotSent) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  PvnAnchor* Anchor() { return zuklog::PublishedAnchor(); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  // The flags of the log file's event records of that id, in order.
  std::vector<uint16_t> LoggedFlags(uint32_t id) {
    std::vector<uint16_t> out;
    const LogFileImage f = ReadLogFile(logFile_);
    for (size_t i = 0; i < f.records.size(); ++i) {
      if (f.records[i].compare(8, 4, "EVTM") == 0 && f.Word(i, 8 + 28) == id) {
        out.push_back(static_cast<uint16_t>(f.Word(i, 8 + 24) >> 16));
      }
    }
    return out;
  }

  std::vector<uint8_t> cfga_ = std::vector<uint8_t>(sizeof(CFGA), 0);
  ServiceDefinition controller_{};
  uint8_t clock_[8] = {};
  Peer peer_;
};

TEST_F(ForwarderTest, EventsReachEveryUsableServerAndServersInErrorAreSaidSo) {
  EventServer a, b;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  ASSERT_TRUE(b.Start(Path("b.bin")));
  Servers({a.Address(), "SNA/LU62/1", b.Address(), "TCP/127.0.0.1/ 1"});
  Start();
  const std::string started = err_.Text();
  EXPECT_EQ(1u, ltest::Count(started, "ZUKB0108I The Vantrel data server will send Pavinor (PVN) "
                                      "events to " + a.Address() + "."));
  EXPECT_EQ(1u, ltest::Count(started, "ZUKB0108I The Vantrel data server will send Pavinor (PVN) "
                                      "events to " + b.Address() + "."));
  EXPECT_EQ(1u, ltest::Count(started, "ZUKB0111W The PVNEVENTSERVERS service list URL does not "
                                      "contain the TCP/ protocol."));
  EXPECT_EQ(1u, ltest::Count(started, "ZUKB0114W The PVNEVENTSERVERS service list URL "
                                      "<SNA/LU62/1> is in error."));
  EXPECT_EQ(1u, ltest::Count(started, "ZUKB0114W The PVNEVENTSERVERS service list URL "
                                      "<TCP/127.0.0.1/ 1> is in error."));
  ASSERT_NE(nullptr, Anchor());
  EXPECT_EQ(0, std::memcmp(Anchor()->eye, "PVNANCHR", 8));
  EXPECT_EQ(3u, Count(zuklog::kInError));

  Down(0, "Z\xC3\xBCrich's");  // UTF-8 in, ISO-8859-1 out, the apostrophe doubled
  Down(1);
  ASSERT_TRUE(a.WaitForTexts(2));
  ASSERT_TRUE(b.WaitForTexts(2));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(2u, Count(zuklog::kSent));
  EXPECT_EQ(0u, Count(zuklog::kNotSent));
  const std::vector<std::string> texts = a.Texts();
  EXPECT_EQ(texts, b.Texts());
  ASSERT_EQ(2u, texts.size());
  EXPECT_NE(std::string::npos, texts[0].find("AA_replication_workload_down;"));
  EXPECT_NE(std::string::npos, texts[0].find("workload_name='Z\xFCrich''s';"));
  EXPECT_NE(std::string::npos, texts[1].find("workload_name='WL1';"));
  EXPECT_EQ(0, texts[0].compare(texts[0].size() - 5, 5, std::string("END\n\0", 5)));
  // The origin is the local address of the first server session.
  EXPECT_NE(std::string::npos, texts[0].find("credibility=0;adapter_host='"));
  EXPECT_NE(std::string::npos, texts[0].find("';origin='127.0.0.1';END\n")) << texts[0].substr(texts[0].size() - 80);
  // Each event printed the line of each server in error.
  EXPECT_EQ(4u, ltest::Count(err_.Text(), "fnSendPVNEvent:"));
  EXPECT_EQ(2u, ltest::Count(err_.Text(), ":URL SNA/LU62/1 is in error.\n"));
  // The forwarder took them: their console bit is cleared before they are logged.
  EXPECT_EQ((std::vector<uint16_t>{0x8020, 0x8020}), LoggedFlags(0x0101008A));

  peer_.Disconnect();
  StopServer();
  EXPECT_EQ(0u, CTABLE->slot[CVT_SLOT_FORWARDER]);
  const std::string ended = err_.Text();
  EXPECT_EQ(1u, ltest::Count(ended, "ZUKB0112I Closed the connection to the PVN server at " +
                                        a.Address() + "."));
  EXPECT_EQ(1u, ltest::Count(ended, "ZUKB0112I Closed the connection to the PVN server at " +
                                        b.Address() + "."));
  EXPECT_EQ(2u, ltest::Count(ended, "ZUKB0112I"));
  // Every line of the forwarder came before the task's end.
  EXPECT_LT(ended.rfind("ZUKB0112I"), ended.find("ZUK00106I LOG: TERMINATING"));
}

TEST_F(ForwarderTest, AServerRefusedAtTheStartIsOpenedByTheNextEventWithoutAMessage) {
  EventServer refusing;
  ASSERT_TRUE(refusing.Start(Path("r.bin"), "refuse"));
  const int port = refusing.port();
  const std::string address = refusing.Address();
  Servers({address});
  Start();
  EXPECT_EQ(1u, ltest::Count(err_.Text(), "ZUKB0109E Failed to open the connection to the PVN "
                                          "event server at " + address + "."));
  refusing.Stop();
  EventServer reading;
  ASSERT_TRUE(reading.Start(Path("s.bin"), "read", port));
  Down();
  ASSERT_TRUE(reading.WaitForTexts(1));
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(1u, Count(zuklog::kSent));
  EXPECT_EQ(std::string::npos, err_.Text().find("ZUKB0108I"));
  EXPECT_EQ(std::string::npos, err_.Text().find("ZUKB0113I"));
  EXPECT_EQ(1u, ServerCount(address, zuklog::kConnectOk));
}

TEST_F(ForwarderTest, AFailedDeliveryPausesTheServerForThreeSecondsOfEventTime) {
  EventServer first;
  ASSERT_TRUE(first.Start(Path("f.bin")));
  const int port = first.port();
  const std::string address = first.Address();
  Servers({address});
  Start();
  Down(0);
  ASSERT_TRUE(first.WaitForTexts(1));
  first.Stop();
  // The first sends after the server's end may still be taken by the system: the failure
  // shows within a few events.
  const std::string warning = "ZUKB0110W Delivery of an PVN event to the PVN event server at " +
                              address + " failed.";
  double at = 0.1;
  for (int i = 0; i < 5 && !err_.WaitFor(warning, 300); ++i, at += 0.1) Down(at);
  ASSERT_TRUE(err_.WaitFor(warning));
  const uint64_t events = Count(zuklog::kSent) + Count(zuklog::kNotSent);
  const uint64_t failedConnects = ServerCount(address, zuklog::kConnectFailed);
  EXPECT_EQ(0u, ServerCount(address, zuklog::kDelays));
  // Within 3 seconds of the failed event: skipped, a delay counted, no connect tried.
  Down(at + 1);
  ASSERT_TRUE(WaitForEvents(events + 1));
  EXPECT_EQ(1u, ServerCount(address, zuklog::kDelays));
  EXPECT_EQ(failedConnects, ServerCount(address, zuklog::kConnectFailed));
  EventServer again;
  ASSERT_TRUE(again.Start(Path("g.bin"), "read", port));
  Down(at + 3.5);
  ASSERT_TRUE(again.WaitForTexts(1));
  EXPECT_TRUE(err_.WaitFor("ZUKB0113I Resumed sending events to the PVN event server at " +
                           address + "."));
  EXPECT_EQ(1u, ltest::Count(err_.Text(), warning));
}

// The first server (whose open registered the shared service) is the one removed: the other
// servers keep their sessions.
TEST_F(ForwarderTest, AChangedServerListClosesTheOldServerAndOpensTheNewOne) {
  EventServer a, b, c;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  ASSERT_TRUE(b.Start(Path("b.bin")));
  ASSERT_TRUE(c.Start(Path("c.bin")));
  Servers({a.Address(), b.Address()});
  Start();
  Down(0);
  ASSERT_TRUE(a.WaitForTexts(1));
  ASSERT_TRUE(b.WaitForTexts(1));
  Servers({c.Address(), b.Address()});
  Down(1);
  ASSERT_TRUE(c.WaitForTexts(1));
  ASSERT_TRUE(b.WaitForTexts(2));
  EXPECT_TRUE(err_.WaitFor("ZUKB0112I Closed the connection to the PVN server at " +
                           a.Address() + "."));
  EXPECT_EQ(1u, a.Texts().size());
  // The server that stayed kept its session; the list holds each server once.
  EXPECT_EQ(1u, ServerCount(b.Address(), zuklog::kConnectOk));
  EXPECT_EQ(0u, ServerCount(b.Address(), zuklog::kDisconnectOk));
  EXPECT_EQ(0u, ServerCount(b.Address(), zuklog::kSendFailed));
  EXPECT_EQ(~0ull, ServerCount(a.Address(), zuklog::kConnectOk));
  {
    std::lock_guard l(Anchor()->lock);
    EXPECT_EQ(2u, Anchor()->servers.size());
    EXPECT_EQ(1u, Anchor()->counts[zuklog::kAdded].load());
    EXPECT_EQ(1u, Anchor()->counts[zuklog::kDeleted].load());
  }
  // The same list again (new value records, the same texts): nothing changes.
  Servers({c.Address(), b.Address()});
  Down(2);
  ASSERT_TRUE(b.WaitForTexts(3));
  ASSERT_TRUE(c.WaitForTexts(2));
  EXPECT_EQ(1u, ServerCount(c.Address(), zuklog::kConnectOk));
  EXPECT_EQ(1u, ltest::Count(err_.Text(), "ZUKB0112I"));
  EXPECT_EQ(3u, b.Texts().size());
}

// A first value in error and a server refused at the start (closed again after its failed
// open) leave the shared service to the others: every usable server gets every event, and
// the first one's session is never dropped.
TEST_F(ForwarderTest, ServersInErrorOrRefusedAtTheStartLeaveTheOthersTheirService) {
  EventServer refusing, a, b;
  ASSERT_TRUE(refusing.Start(Path("r.bin"), "refuse"));
  ASSERT_TRUE(a.Start(Path("a.bin")));
  ASSERT_TRUE(b.Start(Path("b.bin")));
  Servers({"SNA/LU62/1", refusing.Address(), a.Address(), refusing.Address(), b.Address()});
  Start();
  EXPECT_EQ(1u, ltest::Count(err_.Text(), "ZUKB0109E"));
  Down(0);
  Down(1);
  ASSERT_TRUE(a.WaitForTexts(2));
  ASSERT_TRUE(b.WaitForTexts(2));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(2u, Count(zuklog::kSent));
  EXPECT_EQ(1u, ServerCount(a.Address(), zuklog::kConnectOk));
  EXPECT_EQ(1u, ServerCount(b.Address(), zuklog::kConnectOk));
  {
    std::lock_guard l(Anchor()->lock);
    EXPECT_EQ(4u, Anchor()->servers.size());  // the value named twice is one server
  }
}

TEST_F(ForwarderTest, ServersConfiguredAfterTheStartAreServedFromTheNextEvent) {
  EventServer a;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  Start(false);
  Down(0);
  // Without PVNEVENTSERVERS the forwarder is not initialised: the event is not sent.
  for (int i = 0; i < 500 && Count(zuklog::kNotSent) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(1u, Count(zuklog::kNotSent));
  Servers({a.Address()});
  Down(1);
  ASSERT_TRUE(a.WaitForTexts(1));
  EXPECT_TRUE(err_.WaitFor("ZUKB0108I"));
}

TEST_F(ForwarderTest, ATextOverTwoThousandFiveHundredBytesGoesNowhere) {
  EventServer a;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  Servers({a.Address()});
  Start();
  Down(0, "w");
  ASSERT_TRUE(a.WaitForTexts(1));
  // The text grows byte for byte with the workload name.
  const size_t base = a.Texts()[0].size();
  ASSERT_LT(base, 2500u);
  Down(1, std::string(2501 - base + 1, 'x'));
  Down(2, std::string(2500 - base + 1, 'y'));
  ASSERT_TRUE(a.WaitForTexts(2));
  ASSERT_TRUE(WaitForEvents(3));
  const std::vector<std::string> texts = a.Texts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(2500u, texts[1].size());
  EXPECT_EQ(1u, Count(zuklog::kNotSent));
  EXPECT_EQ(2u, Count(zuklog::kSent));
  // The server's session was not disturbed by the text it never got.
  EXPECT_EQ(1u, ServerCount(a.Address(), zuklog::kConnectOk));
  EXPECT_EQ(1u, ServerCount(a.Address(), zuklog::kSendFailed));
  EXPECT_EQ(std::string::npos, err_.Text().find("ZUKB0110W"));
}

TEST_F(ForwarderTest, AnIdWithoutALayoutIsNotForwardedAndKeepsItsConsoleBit) {
  EventServer a;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  Servers({a.Address()});
  Start();
  Send(0x01010091, Inserts({"CG1"}));
  Down(1);
  ASSERT_TRUE(a.WaitForTexts(1));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(1u, a.Texts().size());
  EXPECT_EQ(1u, Count(zuklog::kNotSent));
  peer_.Disconnect();
  StopServer();
  EXPECT_EQ((std::vector<uint16_t>{0x8024}), LoggedFlags(0x01010091));
  EXPECT_EQ((std::vector<uint16_t>{0x8020}), LoggedFlags(0x0101008A));
}

// Without the controller's definition there is no local code page: the forwarder is ended
// at the start (its server closed again, slot 51 cleared) and events go to no server.
TEST_F(ForwarderTest, WithoutTheControllersDefinitionTheForwarderEnds) {
  CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = 0;
  EventServer a;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  Servers({a.Address()});
  StartEnding(a.Address());
  Down(0);
  peer_.Disconnect();
  StopServer();
  EXPECT_EQ(0u, a.Size());
  // The event is still logged, its console bit kept.
  EXPECT_EQ((std::vector<uint16_t>{0x8024}), LoggedFlags(0x0101008A));
}

// At the forwarder trace level 2 each event's local text and the text sent go to the log
// file as binary trace records, with the class line.
TEST_F(ForwarderTest, AtTraceLevelTwoTheTextsAreTracedWhole) {
  traceLevel_ = 2;
  EventServer a;
  ASSERT_TRUE(a.Start(Path("a.bin")));
  Servers({a.Address()});
  Start();
  Down(0, "Z\xC3\xBCrich");
  ASSERT_TRUE(a.WaitForTexts(1));
  const std::string sent = a.Texts()[0];
  peer_.Disconnect();
  StopServer();
  const LogFileImage f = ReadLogFile(logFile_);
  bool local = false, iso = false, className = false;
  for (size_t i = 0; i < f.records.size(); ++i) {
    const std::string data = f.Data(i);
    className = className ||
                data.find("PVN event class to be sent=AA_replication_workload_down;.") !=
                    std::string::npos;
    if (f.Word(i, 8 + 244) != ZUK_LOGM_FORM_BINARY || data.compare(0, 8, "<START>>") != 0) continue;
    // Binary trace data are capped by the log calls: each record holds the text's start.
    iso = iso || data == sent.substr(0, data.size());
    uint32_t word = 0;
    std::memcpy(&word, data.data() + 28, 4);
    local = local || word == sent.size() + 1 - 36;  // machine order; "ü" is two bytes there
  }
  EXPECT_TRUE(local);
  EXPECT_TRUE(iso);
  EXPECT_TRUE(className);
}

// A server that accepts and never reads holds the task up only for the event that finds it
// so; the other server gets every event. The reading server's arrivals show it: the longest
// time without one is a single bounded wait, while thousands of events skip the paused server.
TEST_F(ForwarderTest, AStalledServerHoldsUpOnlyTheEventThatFindsItSo) {
  EventServer stalled, reading;
  ASSERT_TRUE(stalled.Start(Path("st.bin"), "stall"));
  ASSERT_TRUE(reading.Start(Path("rd.bin")));
  Servers({stalled.Address(), reading.Address()});
  Start();
  const std::string big(1750, 'b');  // a text of about 2.4 KB
  constexpr int kEvents = 3000;      // some 7 MB: more than the stalled sockets hold
  for (int i = 0; i < kEvents; ++i) Down(i * 0.002, big);
  // The arrivals at the reading server, watched every 5 ms (bounded at a minute).
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest{};
  uint64_t size = 0;
  for (int i = 0; i < 12000 && reading.Texts().size() < static_cast<size_t>(kEvents); ++i) {
    const uint64_t now = reading.Size();
    const auto t = std::chrono::steady_clock::now();
    if (now != size) {
      longest = std::max(longest, t - last);
      last = t;
      size = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(static_cast<size_t>(kEvents), reading.Texts().size());
  ASSERT_TRUE(WaitForEvents(kEvents));
  const uint64_t failed = ServerCount(stalled.Address(), zuklog::kSendFailed);
  const uint64_t delays = ServerCount(stalled.Address(), zuklog::kDelays);
  EXPECT_GE(failed, 1u);
  // The server found stalled is paused: the events of the next 3 seconds skip it.
  EXPECT_GE(delays, 100u);
  // No second try on a new session after a stall: one connect a stall, and the one after it.
  EXPECT_LE(ServerCount(stalled.Address(), zuklog::kConnectOk), failed + 1);
  // One bounded wait (1 s) at a time, never one per skipped event.
  EXPECT_LT(longest, std::chrono::milliseconds(2500));
  EXPECT_EQ(static_cast<uint64_t>(kEvents), Count(zuklog::kSent));
  std::printf("stall: %d events, %llu failed sends, %llu delays, longest gap %lld ms\n", kEvents,
              static_cast<unsigned long long>(failed), static_cast<unsigned long long>(delays),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
}

// A server whose connect is neither accepted nor refused (its listen backlog is full) holds
// the task up for the forwarder's connect wait and no longer: once at the start (B0109E) and
// once at the first event that tries it again, after which it is paused like any failed
// delivery. The other server gets every event meanwhile.
TEST_F(ForwarderTest, AConnectThatGetsNoAnswerHoldsTheTaskForOneWaitOnly) {
  using namespace std::chrono_literals;
  EventServer silent, reading;
  ASSERT_TRUE(silent.Start(Path("si.bin"), "silent"));
  ASSERT_TRUE(reading.Start(Path("rd.bin")));
  Servers({silent.Address(), reading.Address()});
  auto begin = std::chrono::steady_clock::now();
  Start();
  const auto startUp = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(1u, ltest::Count(err_.Text(), "ZUKB0109E Failed to open the connection to the PVN "
                                          "event server at " + silent.Address() + "."));
  EXPECT_EQ(1u, ltest::Count(err_.Text(), "ZUKB0108I The Vantrel data server will send Pavinor "
                                          "(PVN) events to " + reading.Address() + "."));
  EXPECT_GE(startUp, 900ms);  // the connect was waited for, not refused
  EXPECT_LT(startUp, 2500ms);

  constexpr int kEvents = 8;  // within the 3 seconds of event time of the pause
  begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i) Down(i * 0.3);
  ASSERT_TRUE(reading.WaitForTexts(kEvents));
  const auto delivered = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(WaitForEvents(kEvents));
  EXPECT_LT(delivered, 2500ms);
  EXPECT_EQ(static_cast<uint64_t>(kEvents), Count(zuklog::kSent));
  EXPECT_EQ(2u, ServerCount(silent.Address(), zuklog::kConnectFailed));
  EXPECT_EQ(static_cast<uint64_t>(kEvents - 1), ServerCount(silent.Address(), zuklog::kDelays));
  EXPECT_EQ(0u, ServerCount(silent.Address(), zuklog::kConnectOk));
  EXPECT_EQ(0u, silent.Size());
}

// The statistics texts of a forwarder that ends without having been initialised, at the
// forwarder trace level 3 or below: B0115I for each server of its list, B0116I for it, in
// the task's trace (its log file). A forwarder that was initialised, or a higher trace level,
// gives neither.
TEST_F(ForwarderTest, TheStatisticsOfAForwarderEndedUninitialisedGoToTheTrace) {
  struct Case {
    const char* name;
    bool controller;   // the controller's definition (the local code page) is there
    bool servers;      // PVNEVENTSERVERS names a reading server
    uint32_t level;    // the service's trace level
    bool perServer;    // B0115I expected
    const char* summary;  // the start of B0116I's counts, or null for no B0116I
  };
  const Case cases[] = {
      {"initialisation failed", false, true, 3, true,
       "ZUKB0116I PVN stats:\n\tEvent objects sent=0, not sent=0\n\tServers last configured=1\n"
       "\tServers last added=0\n\tServers last deleted=0\n\tServer configurations in error=0\n"},
      {"no servers configured", true, false, 3, false,
       "ZUKB0116I PVN stats:\n\tEvent objects sent=0, not sent=2\n\tServers last configured=0\n"},
      {"trace level 4", false, true, 4, false, nullptr},
      {"initialised", true, true, 3, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = c.controller ? reinterpret_cast<uint64_t>(cfga_.data())
                                                        : 0;
    traceLevel_ = c.level;
    EventServer a;
    ASSERT_TRUE(a.Start(Path("a.bin")));
    ZukFreeServiceParameters(&def_);
    if (c.servers) Servers({a.Address()});
    if (c.controller) {
      Start(c.servers);
      Down(0);
      Down(1);
      ASSERT_TRUE(WaitForEvents(2));
    } else {
      StartEnding(a.Address());
    }
    peer_.Disconnect();
    StopServer();
    std::string traced;
    const LogFileImage f = ReadLogFile(logFile_);
    for (size_t i = 0; i < f.records.size(); ++i) traced += f.Data(i) + "\n";
    const std::string perServer =
        "ZUKB0115I PVN server >" + a.Address() +
        "< stats:\n\tConnections:\tSuccessful=1 Failed=0\n\tDisconnections:\tSuccessful=0 "
        "Failed=0\n\tSends:\tSuccessful=0 Failed=0\n\tResume/Delay: 0\n\tLast time connected: ";
    EXPECT_EQ(c.perServer ? 1u : 0u, ltest::Count(traced, perServer));
    if (c.perServer) {
      const size_t at = traced.find(perServer);
      ASSERT_NE(std::string::npos, at);
      EXPECT_NE(std::string::npos,
                traced.find("\n\tLast state: Processing normally\n", at + perServer.size()));
    }
    EXPECT_EQ(c.summary != nullptr ? 1u : 0u, ltest::Count(traced, "ZUKB0116I"));
    if (c.summary != nullptr) {
      EXPECT_EQ(1u, ltest::Count(traced, c.summary));
    }
    std::filesystem::remove(logFile_);
  }
}

}  // namespace
}  // namespace ltest
