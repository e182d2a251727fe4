// The running zukdatasrv over TCP, driven through the message API as the driver drives it:
// its first line and command line, the connect and its refusals, SQL round trips and errors,
// fetches block by block, streaming, cancel, script mode over the wire, the recorder, bad
// bytes on the socket, and a clean end on SIGTERM and SIGINT that rolls back open units of
// work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "server_process.h"
#include "zuk_transport.h"

namespace dlg {
namespace {

constexpr uint32_t kWait = 30000;  // generous: sanitizers and loaded machines

class ServerIt : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteServerFiles(dir_);
    nls_ = OpenConverters();
    ASSERT_NE(nls_, nullptr);
  }
  void TearDown() override {
    client_.Close();
    CloseConverters(nls_);
  }
  void Launch(const std::string& script = {}) {
    ASSERT_TRUE(server_.Start(script)) << server_.firstLine();
    ASSERT_TRUE(client_.Open(server_.port()));
  }
  Bytes Roundtrip(const Bytes& m) {
    EXPECT_TRUE(client_.Send(m));
    auto r = client_.Receive(kWait);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Bytes{});
  }
  Reply Connect(const ConnectParams& p = {}) { return DecodeConnectReply(Roundtrip(ConnectMessage(p))); }
  Reply Request(const RequestParams& p) {
    return DecodeReply(nls_, Roundtrip(RequestMessage(nls_, p)), p.type);
  }
  Reply Exec(const std::string& sql, std::vector<std::vector<Arg>> sets = {}) {
    return PrepareAndExecute([this](const RequestParams& p) { return Request(p); }, sql,
                             std::move(sets));
  }
  Reply Commit() { return Request(EndRequest(true)); }
  std::vector<std::string> Record() {
    std::istringstream in(ReadFile(server_.recordPath()));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  int CountRows(const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(server_.dbPath().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  ScratchDir dir_;
  ServerProcess server_{dir_};
  NetClient client_;
  NlsHandle* nls_ = nullptr;
};

TEST_F(ServerIt, ConnectsAndRefusesOverTheNetwork) {
  Launch();
  EXPECT_EQ(server_.firstLine(), "zukdatasrv listening on 127.0.0.1:" + std::to_string(server_.port()));
  const Bytes m = Roundtrip(ConnectMessage(ConnectParams{}));
  ASSERT_EQ(m.size(), ZUK_MSG1_SIZE + 888u);
  // The connect reply's BND1 head, status image and version words, and its CSF1, as bytes.
  const uint8_t* b = m.data() + ZUK_MSG1_SIZE;
  EXPECT_EQ(Bytes(b, b + 16), (Bytes{0xC2, 0xD5, 0xC4, 0xF1, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x23}));
  EXPECT_EQ(Bytes(b + 136, b + 152), (Bytes{0, 0, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(b + 280, b + 292), (Bytes{0, 0, 0, 2, 0, 0x09, 0x05, 0x00, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(b + 800, b + 816), (Bytes{0xC3, 0xE2, 0xC6, 0xF1, 0, 0, 0, 0x58, 0, 0, 0, 4,
                                            0, 0, 0, 0x10}));
  // Refusals on sessions of their own.
  for (const char* password : {"guess", ""}) {
    NetClient other;
    ASSERT_TRUE(other.Open(server_.port()));
    ConnectParams p;
    p.password = password;
    ASSERT_TRUE(other.Send(ConnectMessage(p)));
    const auto r = other.Receive(kWait);
    ASSERT_TRUE(r.has_value());
    const Reply rep = DecodeConnectReply(*r);
    EXPECT_EQ(rep.header.ulMessageClass, 16u);
    EXPECT_EQ(rep.bnd.status.usGenRC, 8);
    EXPECT_EQ(rep.bnd.status.SpcRC, 0u);
  }
  const auto record = Record();
  ASSERT_EQ(record.size(), 3u);
  EXPECT_NE(record[0].find("\"signon\":\"accepted\""), std::string::npos);
  EXPECT_NE(record[1].find("\"signon\":\"password mismatch\""), std::string::npos);
  EXPECT_EQ(ReadFile(server_.recordPath()).find("wonder1and"), std::string::npos);
}

// Each kind of answer to a connect that the driver tells apart, from the real program: the
// scripted refusal variants first, then the server's own refusals.
TEST_F(ServerIt, EveryConnectRefusalReachesTheDriver) {
  Launch("connect refuse rc=8 spcrc=0\n"
         "connect refuse rc=12 spcrc=0x00DA1111 text=\"scripted\"\n"
         "connect refuse32 spcrc=0x00DA2222\n"
         "connect refuse32 spcrc=0\n"
         "connect class class=128\n"
         "connect accept flags=0x10000123 version=0x90500 release=2\n");
  struct Case {
    const char* name;
    ConnectParams params;
    uint32_t messageClass;
    uint16_t rc;
    uint32_t spcrc;
    uint32_t options;
  };
  ConnectParams foreign;
  foreign.key = foreign.sentKey = "OTHERKEY";
  ConnectParams stranger;
  stranger.user = "mallory";
  const Case cases[] = {
      {"refused, no reason", {}, 16, 8, 0, 0},
      {"refused with a reason", {}, 16, 12, 0x00DA1111, 0},
      {"class 32 with a reason", {}, 32, 8, 0x00DA2222, 0},
      {"class 32 without a reason", {}, 32, 8, 0, 0},
      {"another class", {}, 128, 0, 0, 0x23},
      {"flags not to be adopted", {}, 16, 0, 0, 0x10000123},
      {"foreign sign-on key", foreign, 16, 8, 0x00DA0002, 0},
      {"unknown user", stranger, 16, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetClient session;
    ASSERT_TRUE(session.Open(server_.port()));
    ASSERT_TRUE(session.Send(ConnectMessage(c.params)));
    const auto m = session.Receive(kWait);
    ASSERT_TRUE(m.has_value());
    const Reply r = DecodeConnectReply(*m);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.ulMessageClass, c.messageClass);
    EXPECT_EQ(r.bnd.status.usGenRC, c.rc);
    EXPECT_EQ(r.bnd.status.SpcRC, c.spcrc);
    EXPECT_EQ(r.bnd.ulOptions, c.options);
  }
}

TEST_F(ServerIt, SqlRoundTripsAndErrors) {
  Launch();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  ASSERT_EQ(Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10))").sqlcode(), 0);
  const Reply ins = Exec("INSERT INTO t VALUES (?, ?)",
                         {{IntArg(1), CharArg(nls_, "one")}, {IntArg(2), CharArg(nls_, "two")}});
  EXPECT_EQ(ins.sqlcode(), 0);
  EXPECT_EQ(ins.sqlcas[0].sqlerrd[2], 2);
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'dup')").sqlcode(), -803);
  EXPECT_EQ(Exec("SELECT * FROM missing").sqlcode(), -204);
  EXPECT_EQ(Exec("SELECT nope FROM t").sqlcode(), -206);
  EXPECT_EQ(Exec("SELEKT 1").sqlcode(), -104);
  const Reply pr = Request(PrepareRequest("Q", "SELECT id, name FROM t ORDER BY id", "C"));
  ASSERT_EQ(pr.result.size(), 2u);
  EXPECT_EQ(pr.result[1].name, "name");
  const Reply o = Request(OpenRequest("Q", "C"));
  ASSERT_EQ(o.rows.size(), 2u);
  EXPECT_TRUE(o.endOfData());
  EXPECT_EQ(TextOf(nls_, o.rows[1][1]), "two");
  EXPECT_EQ(Commit().sqlcode(), 0);
  EXPECT_EQ(CountRows("t"), 2);
}

TEST_F(ServerIt, StreamsBlocksAheadAndStopsAtTheEnd) {
  Launch();
  ConnectParams cp;
  cp.fetchBuffer = 70000;
  cp.fetchAhead = 2;
  ASSERT_EQ(Connect(cp).bnd.ulOptions & 0x100u, 0x100u);
  ASSERT_EQ(Exec("CREATE TABLE r (n INTEGER, pad CHAR(200))").sqlcode(), 0);
  ASSERT_EQ(Exec(FillRows("r", 4000)).sqlcode(), 0);
  ASSERT_EQ(Request(PrepareRequest("Q", "SELECT n, pad FROM r ORDER BY n", "C")).sqlcode(), 0);
  ASSERT_TRUE(client_.Send(RequestMessage(nls_, OpenRequest("Q", "C"))));
  int next = 1, blocks = 0, sinceAsk = 0;
  for (;;) {
    const auto m = client_.Receive(kWait);
    ASSERT_TRUE(m.has_value());
    const Reply r = DecodeReply(nls_, *m, 23);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.sqlcode(), 0);
    for (const auto& row : r.rows) ASSERT_EQ(IntOf(row[0]), next++);
    ++blocks;
    if (r.endOfData()) break;
    // After the open's block, 2 blocks come unasked; then one fetch for every 2 received.
    if (blocks > 1 && ++sinceAsk == 2) {
      sinceAsk = 0;
      ASSERT_TRUE(client_.Send(RequestMessage(nls_, FetchRequest("C"))));
    }
  }
  EXPECT_EQ(next, 4001);
  EXPECT_GT(blocks, 4);
  uint64_t kind = 0;
  EXPECT_FALSE(client_.Receive(300, &kind).has_value());  // nothing after the end
  EXPECT_EQ(kind, ZUK_EV_NOTHING);
}

// One block per fetch (no streaming, the driver's default): the blocks come in order whether
// the client asks at once or takes its time (its next block was read ahead by then), and
// whatever comes between two fetches: a cancel of the fetch answered already leaves the next
// one alone, one that overtakes its fetch answers it as cancelled and the cursor goes on,
// fetches sent before their replies are read are answered in order, a close ends the cursor,
// and a disconnect behind a fetch ends the session.
TEST_F(ServerIt, FetchesBlockByBlockInOrderAroundCancelsAndCloses) {
  Launch();
  ASSERT_EQ(Connect().bnd.ulOptions & 0x100u, 0u);
  ASSERT_EQ(Exec("CREATE TABLE r (n INTEGER, pad CHAR(200))").sqlcode(), 0);
  ASSERT_EQ(Exec(FillRows("r", 3000)).sqlcode(), 0);
  ASSERT_EQ(Request(PrepareRequest("Q", "SELECT n, pad FROM r ORDER BY n", "C")).sqlcode(), 0);
  const uint32_t corr[4] = {0x11, 0x22, 0x33, 0x44};
  uint32_t sequence = 0x100;
  int next = 1, fetches = 0;
  auto fetch = [&](uint32_t s) {
    RequestParams f = FetchRequest("C");
    f.correlation[3] = s;
    ++fetches;
    return RequestMessage(nls_, f);
  };
  auto receive = [&] {
    const auto m = client_.Receive(kWait);
    return m ? DecodeReply(nls_, *m, 23) : Reply{};
  };
  auto takeBlock = [&](const Reply& r) {
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.sqlcode(), 0);
    ASSERT_FALSE(r.endOfData());
    ASSERT_GT(r.rows.size(), 1u);
    for (const auto& row : r.rows) ASSERT_EQ(IntOf(row[0]), next++);
  };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };

  ASSERT_NO_FATAL_FAILURE(takeBlock(Request(OpenRequest("Q", "C"))));
  for (int i = 0; i < 6; ++i) {
    if (i % 2 == 1) pause();
    ASSERT_TRUE(client_.Send(fetch(++sequence)));
    ASSERT_NO_FATAL_FAILURE(takeBlock(receive()));
  }
  ASSERT_TRUE(client_.Send(CancelMessage(corr, "Q", sequence)));
  pause();
  ASSERT_TRUE(client_.Send(fetch(++sequence)));
  ASSERT_NO_FATAL_FAILURE(takeBlock(receive()));
  pause();
  ASSERT_TRUE(client_.Send(CancelMessage(corr, "Q", sequence + 1)));
  ASSERT_TRUE(client_.Send(fetch(++sequence)));
  const Reply cancelled = receive();
  EXPECT_EQ(cancelled.sqlcode(), -4911);
  EXPECT_TRUE(cancelled.endOfData());
  EXPECT_TRUE(cancelled.rows.empty());
  ASSERT_TRUE(client_.Send(fetch(++sequence)));
  ASSERT_NO_FATAL_FAILURE(takeBlock(receive()));
  pause();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.Send(fetch(++sequence)));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(takeBlock(receive()));
  pause();
  EXPECT_EQ(Request(CloseRequest("Q", "C")).sqlcode(), 0);
  ASSERT_TRUE(client_.Send(fetch(++sequence)));
  EXPECT_EQ(receive().sqlcode(), -501);
  // Every fetch recorded once as it came, the cancelled one once more with its note.
  const auto names = server_.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "FETCH"), fetches + 1);
  EXPECT_EQ(server_.Names("cancelled before it ran"), std::vector<std::string>{"FETCH"});
  EXPECT_EQ(std::count(names.begin(), names.end(), "CANCEL"), 2);

  // Reopened, its next block read ahead, then a fetch with a disconnect right behind it: the
  // fetch is answered (with its block, or as cancelled when the disconnect overtook it) and
  // the session ends.
  next = 1;
  ASSERT_NO_FATAL_FAILURE(takeBlock(Request(OpenRequest("Q", "C"))));
  pause();
  ASSERT_TRUE(client_.Send(fetch(++sequence)));
  ASSERT_TRUE(client_.Send(CloseMessage(corr)));
  const Reply last = receive();
  ASSERT_TRUE(last.ok);
  if (last.sqlcode() != -4911) {
    ASSERT_NO_FATAL_FAILURE(takeBlock(last));
  }
  uint64_t kind = 0;
  EXPECT_FALSE(client_.Receive(kWait, &kind).has_value());
  EXPECT_EQ(kind, ZUK_EV_CLOSED);
}

TEST_F(ServerIt, CancelOnTheSessionInterruptsTheRunningRequest) {
  Launch();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  ASSERT_EQ(Request(PrepareRequest("LONG", kEndlessCount)).sqlcode(), 0);
  ASSERT_TRUE(client_.Send(RequestMessage(nls_, ExecuteRequest("LONG"))));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint32_t corr[4] = {0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(client_.Send(CancelMessage(corr, "LONG")));
  const auto m = client_.Receive(kWait);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(DecodeReply(nls_, *m, 20).sqlcode(), -4911);
  EXPECT_EQ(Exec("SELECT 1").sqlcode(), 0);
}

// A cancel that names its request by sequence number and overtakes it (the request is on its
// way behind it): the request is answered as cancelled when it comes, and only that one.
TEST_F(ServerIt, ACancelThatOvertakesItsRequestAnswersItWhenItComes) {
  Launch();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  ASSERT_EQ(Request(PrepareRequest("LONG", kEndlessCount)).sqlcode(), 0);
  const uint32_t corr[4] = {0x11, 0x22, 0x33, 0x777};
  ASSERT_TRUE(client_.Send(CancelMessage(corr, "LONG", 0x777)));
  RequestParams execute = ExecuteRequest("LONG");
  execute.correlation[3] = 0x777;
  EXPECT_EQ(Request(execute).sqlcode(), -4911);
  EXPECT_EQ(Exec("SELECT 1").sqlcode(), 0);
}

// A client that disconnects while its request runs, or whose session closes: the request is
// interrupted at once and the session ends (its answer is the cancelled one, if any).
TEST_F(ServerIt, ADisconnectOrAClosedSessionInterruptsTheRunningRequest) {
  for (const bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "disconnect" : "closed session");
    Launch();
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
    ASSERT_EQ(Exec("CREATE TABLE IF NOT EXISTS w (n INTEGER)").sqlcode(), 0);
    ASSERT_EQ(Commit().sqlcode(), 0);
    ASSERT_EQ(Request(PrepareRequest("LONG", std::string("INSERT INTO w SELECT count(*) FROM (") +
                                                 kEndlessCount + ")"))
                  .sqlcode(),
              0);
    ASSERT_TRUE(client_.Send(RequestMessage(nls_, ExecuteRequest("LONG"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (disconnect) {
      const uint32_t corr[4] = {0x11, 0x22, 0x33, 0x44};
      ASSERT_TRUE(client_.Send(CloseMessage(corr)));
      uint64_t kind = 0;
      std::optional<Bytes> m;
      while ((m = client_.Receive(kWait, &kind)).has_value()) EXPECT_EQ(DecodeReply(nls_, *m, 20).sqlcode(), -4911);
      EXPECT_EQ(kind, ZUK_EV_CLOSED);
    }
    client_.Close();
    // A second session writes at once: the first one's unit of work is gone.
    ASSERT_TRUE(client_.Open(server_.port()));
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
    EXPECT_EQ(Exec("INSERT INTO w VALUES (1)").sqlcode(), 0);
    EXPECT_EQ(Commit().sqlcode(), 0);
    client_.Close();
    server_.Stop(SIGTERM);
    EXPECT_EQ(CountRows("w"), disconnect ? 1 : 2);
  }
}

TEST_F(ServerIt, ScriptedFaultsReachTheClient) {
  Launch("connect refuse32 spcrc=0x00DA4242\nconnect close\nprepare short\n");
  Reply r = Connect();
  EXPECT_EQ(r.header.ulMessageClass, 32u);
  EXPECT_EQ(r.bnd.status.SpcRC, 0x00DA4242u);
  ASSERT_TRUE(client_.Send(ConnectMessage(ConnectParams{})));
  uint64_t kind = 0;
  EXPECT_FALSE(client_.Receive(kWait, &kind).has_value());
  EXPECT_EQ(kind, ZUK_EV_CLOSED);
  NetClient second;
  ASSERT_TRUE(second.Open(server_.port()));
  ASSERT_TRUE(second.Send(ConnectMessage(ConnectParams{})));
  ASSERT_TRUE(second.Receive(kWait).has_value());
  ASSERT_TRUE(second.Send(RequestMessage(nls_, PrepareRequest("S", "SELECT 1"))));
  EXPECT_FALSE(second.Receive(kWait, &kind).has_value());  // a message cut short, then the end
}

TEST_F(ServerIt, GarbageOnTheSocketEndsOnlyThatSession) {
  Launch();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  NetClient bad;
  ASSERT_TRUE(bad.Open(server_.port()));
  Bytes junk(600, 0x5A);
  ASSERT_TRUE(bad.Send(junk));
  uint64_t kind = 0;
  EXPECT_FALSE(bad.Receive(kWait, &kind).has_value());
  EXPECT_EQ(kind, ZUK_EV_CLOSED);
  // A message that stops arriving before its header's total.
  NetClient cut;
  ASSERT_TRUE(cut.Open(server_.port()));
  Bytes half = ConnectMessage(ConnectParams{});
  half.resize(half.size() / 2);
  ASSERT_TRUE(cut.Send(half));
  EXPECT_FALSE(cut.Receive(kWait, &kind).has_value());
  EXPECT_EQ(kind, ZUK_EV_CLOSED);
  EXPECT_EQ(Exec("SELECT 1").sqlcode(), 0);
}

TEST_F(ServerIt, TerminationRollsBackOpenUnitsOfWork) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    client_.Close();
    Launch();
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
    if (sig == SIGTERM) {
      ASSERT_EQ(Exec("CREATE TABLE w (a INTEGER)").sqlcode(), 0);
      ASSERT_EQ(Commit().sqlcode(), 0);
    }
    ASSERT_EQ(Exec("INSERT INTO w VALUES (1)").sqlcode(), 0);  // left open
    EXPECT_EQ(server_.Stop(sig), 0);
    EXPECT_EQ(CountRows("w"), 0);
  }
}

TEST_F(ServerIt, CommandLineAndFilesAreChecked) {
  const std::string prog = ProgramPath("zukdatasrv");
  EXPECT_EQ(RunProgram({prog}).status, 2);
  EXPECT_EQ(RunProgram({prog, "--listen", "127.0.0.1", "--db", "x", "--users", "y",
                        "--signon-key-file", "z"}).status, 2);
  // A key file that others can read keeps the server from starting.
  ::chmod(dir_.file("key").c_str(), 0644);
  const RunResult open = RunProgram({prog, "--listen", "127.0.0.1:0", "--db", dir_.file("d.db"),
                                     "--users", dir_.file("users"), "--signon-key-file",
                                     dir_.file("key")});
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("mode must be 0600"), std::string::npos) << open.err;
  // --add-user stores a hash, never the password, in a file of mode 0600.
  const std::string users = dir_.file("newusers");
  EXPECT_EQ(RunProgram({prog, "--add-user", users, "bob"}, "hunter2hunter2\n").status, 0);
  EXPECT_EQ(RunProgram({prog, "--add-user", users, "carol"}, "s3cret\n").status, 0);
  EXPECT_EQ(RunProgram({prog, "--add-user", users, "bob"}, "changed\n").status, 0);
  const std::string text = ReadFile(users);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("changed"), std::string::npos);
  EXPECT_EQ(text.rfind("bob:$", 0) == 0 || text.find("\nbob:$") != std::string::npos, true);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  struct stat st;
  ASSERT_EQ(::stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RunProgram({prog, "--add-user", users, "a:b"}, "x\n").status, 1);
  EXPECT_EQ(RunProgram({prog, "--add-user", users, "dave"}, std::string(33, 'p') + "\n").status, 1);
}

}  // namespace
}  // namespace dlg
