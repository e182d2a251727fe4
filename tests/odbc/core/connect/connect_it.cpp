// Connecting against the real data server (zukdatasrv on a free loopback port): SQLConnect and
// SQLDriverConnect sign on, disconnect and sign on again on the same handle; the recorder
// shows the connect record the driver sent; every refusal and every broken reply (through the
// server's script mode) ends the attempt with the driver's diagnostic and no session left
// behind; the completion modes with the dialog seam; the cancel message; the client code page
// an empty setting stands for.
#include <langinfo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/core_fixture.h"
#include "core/process_support.h"
#include "odbc/connect/connection_functions.h"
#include "odbc/handles/process_state.h"
#include "odbc/login_dialog/login_dialog_launch.h"
#include "support/data_server.h"
#include "support/odbc_settings.h"
#include "zuk_codepage.h"

namespace zuk::odbc::test {
namespace {

// The shared server and each scripted one register this user, password and key, and ConfigText
// gives the driver the same key, so a connect with the defaults signs on. A test that wants a
// refusal changes just one of the three.
constexpr char kUser[] = "demo";
constexpr char kPassword[] = "Tr0ub4dor&3";
constexpr char kKey[] = "KRD58364";

// A loopback port on which nothing listens.
uint16_t DeadPort() {
  // Binding to port 0 lets the system pick a free port, and getsockname then tells which one it
  // was. The socket is closed without a listen, so a connect to that port is refused at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // Stays 0 when the bind or the query fails.
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// The text in more comes last, so a keyword repeated there wins over the one set here: the block
// fetch test appends a FETCH BUFFER SIZE of 65537 and the server then records 65537, not 65536.
std::string ConfigText(const std::string& more = "") {
  return TestConfigText("SIGNON KEY = " + std::string(kKey) + "\nFETCH BUFFER SIZE = 65536\n" + more);
}

// The server all tests of a process share, and the data sources of ODBC.INI that lead to it
// (the installer library keeps what it read of the file, so the file is written once): ZUKDEMO
// at the server, LOGINREQ needing a user id, NOLOC without a location, DEAD where nothing
// listens, OVERRIDE with code pages and bidirectional settings of its own.
struct SharedServer {
  std::string dir = TestDirectory() + "/server";
  std::unique_ptr<zuktest::DataServer> server;
  std::optional<ScopedVariable> ini, sysIni;
  // Turns true only when the directory, the server and the data source file are all there; SetUp
  // asserts it, so a failed start fails each test instead of letting it run against nothing.
  bool ready = false;

  SharedServer() {
    if (mkdir(dir.c_str(), 0700) != 0) return;
    server = std::make_unique<zuktest::DataServer>(dir);
    // The user and the key are in place before the server starts, and the first step that fails
    // skips the rest.
    if (!server->AddUser(kUser, kPassword) || !server->SetKey(kKey) || !server->Start()) return;
    const std::string location = server->location();
    const std::string path = dir + "/odbc.ini";
    // Each entry is a name, a location and further lines. OVERRIDE holds edge cases on purpose: a
    // comment after the code page name, an empty local code page, a lower-case "y" that counts as
    // yes and a lower-case "on" that does not count as ON.
    ready = zuktest::WriteDataSources(
        dir, {{"ZUKDEMO", location, ""},
              {"LOGINREQ", location, "OS LOGINID REQUIRED = Y\n"},
              {"NOLOC", "", ""},
              {"DEAD", "TCP/127.0.0.1/" + std::to_string(DeadPort()), ""},
              {"OVERRIDE", location,
               "CODEPAGE OVERRIDE = Y\nSERVER CODEPAGE = IBM-037 (the server's)\nLOCAL CODEPAGE =\n"
               "BIDI OVERRIDE = y\nTEXT ORIENTATION = RTL\nSHAPING = ON\nSYMMETRIC SWAPPING = on\n"}});
    // Both variables have to be set before the first connect, since the file is looked up through
    // them and then kept in memory.
    ini.emplace("ODBCINI", path.c_str());
    sysIni.emplace("ODBCSYSINI", dir.c_str());
  }
  // Built by the first test that asks and kept until the process ends, so the server starts once
  // and its record grows from test to test.
  static SharedServer& Get() {
    static SharedServer shared;
    return shared;
  }
};

// Fixture for a connection handle against the shared server, with helpers that connect, fetch the
// diagnostic, read the server's record and start a second, scripted server. A test may leave its
// connection open, as TearDown closes it.
class ConnectIt : public CoreFixture {
 protected:
  void SetUp() override {
    shared_ = &SharedServer::Get();
    ASSERT_TRUE(shared_->ready) << shared_->server->firstLine();
    // Lines before this index belong to earlier tests of the process; Recorded skips them.
    recordBase_ = shared_->server->Record().size();
    // The configuration has to exist before the base fixture sets up, so that the handles are made
    // under it.
    config_.emplace(ConfigText(), "connect.cfg");
    CoreFixture::SetUp();
  }
  void TearDown() override {
    // States from 3 on mean connected, and a connected handle has to be disconnected before it can
    // be freed. Tests that free the handle themselves set dbc_ to null, which skips this.
    if (dbc_ != nullptr && DbcRecord()->h.state >= 3) SQLDisconnect(dbc_);
    CoreFixture::TearDown();
    // The scripted server goes last, so that the disconnect above still has its partner.
    scripted_.reset();
  }

  SQLRETURN Connect(const char* dsn, const char* user = kUser, const char* password = kPassword) {
    return SQLConnect(dbc_, Chars(dsn), SQL_NTS, Chars(user), SQL_NTS, Chars(password), SQL_NTS);
  }
  SQLRETURN DriverConnect(const std::string& text, SQLUSMALLINT completion, void* window = nullptr,
                          char* out = nullptr, SQLSMALLINT outLength = 0, SQLSMALLINT* outLengthPtr = nullptr) {
    return SQLDriverConnect(dbc_, window, Chars(text.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out),
                            outLength, outLengthPtr, completion);
  }
  // Each further ODBC call on the handle replaces its diagnostics, so this has to be called right
  // after the call it asks about. After a plain success the state is empty and the native code 0.
  Diag Last() { return DiagRec(SQL_HANDLE_DBC, dbc_); }
  // The record lines of that name, once at least count of them are there.
  std::vector<std::string> Recorded(const std::string& name, size_t count = 1) {
    std::vector<std::string> lines;
    // The server may write a line after the driver's call has returned, so this polls: at most
    // 1000 rounds with 10 ms between them, about ten seconds. After that it returns what it has,
    // so callers must check the size themselves.
    for (int i = 0; i < 1000; ++i) {
      // Every round reads the whole record again; without the clear, lines found earlier would be
      // counted twice.
      lines.clear();
      const std::vector<std::string> all = shared_->server->Record();
      for (size_t i = recordBase_; i < all.size(); ++i) {
        if (zuktest::RecordValue(all[i], "name") == name) lines.push_back(all[i]);
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  std::string DbmsVersion() {
    char text[32] = {};
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, SQL_DBMS_VER, text, sizeof text, &n), SQL_SUCCESS);
    return text;
  }
  // Nothing of a server session is left on the connection.
  void ExpectNoSession() {
    EXPECT_EQ(DbcRecord()->serverService, 0u);
    EXPECT_EQ(DbcRecord()->serverSession, 0u);
    EXPECT_LT(DbcRecord()->h.state, 3);
  }
  // A server of its own that answers the connect as the script says.
  std::string Scripted(const std::string& script) {
    // The previous scripted server is stopped before the next one starts, so a loop over scripts
    // has one at a time. The caller must have disconnected by then.
    scripted_.reset();
    // Counts across all tests of the process, because mkdir fails on a directory that already
    // exists.
    static int count = 0;
    const std::string dir = TestDirectory() + "/scripted" + std::to_string(++count);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    scripted_ = std::make_unique<zuktest::DataServer>(dir);
    EXPECT_TRUE(scripted_->AddUser(kUser, kPassword));
    EXPECT_TRUE(scripted_->SetKey(kKey));
    EXPECT_TRUE(scripted_->Start(script)) << scripted_->firstLine();
    // The data source is still ZUKDEMO, but PROTOCOL STRING takes the place of its location and
    // leads to the scripted server. Recorded reads the shared server only and does not see these
    // connects.
    return "DSN=ZUKDEMO;UID=demo;PWD=" + std::string(kPassword) +
           ";PROTOCOL STRING=" + scripted_->location();
  }

  SharedServer* shared_ = nullptr;
  size_t recordBase_ = 0;
  std::unique_ptr<zuktest::DataServer> scripted_;
};

TEST_F(ConnectIt, SignsOnDisconnectsAndSignsOnAgainOnTheSameHandle) {
  // The second round shows that the disconnect left nothing on the handle that disturbs a new
  // sign-on.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The name is given in lower case; the connection and the server's record both hold it in
    // upper case.
    ASSERT_EQ(Connect("zukdemo"), SQL_SUCCESS) << Last().text;
    ConnectionRecord* c = DbcRecord();
    EXPECT_EQ(c->h.state, 3);
    EXPECT_STREQ(c->dataSourceName, "ZUKDEMO");
    EXPECT_EQ(c->password, nullptr);  // dropped once the connect is answered
    EXPECT_EQ(c->serverOptionFlags, 0x23u);  // what the server granted
    EXPECT_EQ(DbmsVersion(), "09.05.0000");
    EXPECT_NE(c->converters, nullptr);
    // A connect on an open connection is refused without harm to the session: the disconnect below
    // still succeeds.
    EXPECT_EQ(SQLConnect(dbc_, Chars("ZUKDEMO"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(Last().state, "08002");
    ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Last().text;
    EXPECT_EQ(c->converters, nullptr);
    ExpectNoSession();
    // The record is counted from the start of the test, so round 2 waits for two lines, its own
    // and that of round 1.
    EXPECT_EQ(Recorded("DISCONNECT", round).size(), static_cast<size_t>(round));
  }
  std::vector<std::string> connects = Recorded("CONNECT", 2);
  ASSERT_EQ(connects.size(), 2u);
  for (const std::string& line : connects) {
    EXPECT_EQ(zuktest::RecordValue(line, "signon"), "accepted") << line;
    EXPECT_EQ(zuktest::RecordValue(line, "user"), "demo");
    EXPECT_EQ(zuktest::RecordValue(line, "datasource"), "ZUKDEMO");
    EXPECT_EQ(zuktest::RecordValue(line, "flags"), "0x100002AF");
    EXPECT_EQ(zuktest::RecordValue(line, "bufferSize"), "65536");
    // A buffer of exactly 65536 bytes is not yet above the limit, so no fetch-ahead count is asked
    // for.
    EXPECT_EQ(zuktest::RecordValue(line, "fetchAhead"), "0");
    EXPECT_EQ(zuktest::RecordValue(line, "class"), "16");
  }
  // The raw file is searched, not single fields, so the password or the key would be found
  // wherever in the record it stood, lines of earlier tests included.
  const std::string record = zuktest::RunProgram({"/bin/cat", shared_->server->recordPath()}).out;
  EXPECT_EQ(record.find(kPassword), std::string::npos);
  EXPECT_EQ(record.find(kKey), std::string::npos);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  EXPECT_EQ(Last().state, "08003");
}

TEST_F(ConnectIt, AFetchBufferAbove64KAsksForBlockFetchWithAFetchAheadCount) {
  // 65537 is the smallest size above 64K, one more than the size the other tests use.
  Reinitialise(ConfigText("FETCH BUFFER SIZE = 65537\n"));
  ASSERT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
  EXPECT_EQ(DbcRecord()->serverOptionFlags & 0x100, 0x100u);  // block fetch granted
  std::vector<std::string> lines = Recorded("CONNECT");
  ASSERT_EQ(lines.size(), 1u);
  // Compared with the 0x100002AF of an ordinary connect only bit 0x100 is added, the same bit the
  // server grants in its option flags.
  EXPECT_EQ(zuktest::RecordValue(lines[0], "flags"), "0x100003AF");
  EXPECT_EQ(zuktest::RecordValue(lines[0], "bufferSize"), "65537");
  EXPECT_GE(std::stoi(zuktest::RecordValue(lines[0], "fetchAhead")), 10);
}

TEST_F(ConnectIt, RefusalsEndWithTheDriversDiagnosticAndNoSession) {
  struct Case {
    const char* dsn;
    const char* user;
    const char* password;
    const char* state;
    // 0 means that the native code is not compared; the row for the dead port uses it.
    SQLINTEGER native;
    const char* text;  // a part of the diagnostic's text
  } cases[] = {
      {"ZUKDEMO", kUser, "wrong", "08001", 0x560016, "[Data Server]"},
      {"ZUKDEMO", "nobody", kPassword, "08001", 0x560016, "[Data Server]"},
      {"NOLOC", kUser, kPassword, "IM002", 0x560090, ""},
      {"NOSUCH", kUser, kPassword, "IM002", 0x560090, ""},
      {"DEAD", kUser, kPassword, "HY000", 0, "DSN:DEAD/TCP/127.0.0.1/"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dsn + std::string("/") + k.user);
    EXPECT_EQ(Connect(k.dsn, k.user, k.password), SQL_ERROR);
    Diag d = Last();
    EXPECT_EQ(d.state, k.state) << d.text;
    if (k.native != 0) {
      EXPECT_EQ(d.native, k.native);
    }
    // An empty text is found in every string, so such rows do not check the wording.
    EXPECT_NE(d.text.find(k.text), std::string::npos) << d.text;
    ExpectNoSession();
    // The password is dropped after a failed connect just as after a successful one.
    EXPECT_EQ(DbcRecord()->password, nullptr);
  }
  // The handle is as good as new.
  EXPECT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
}

TEST_F(ConnectIt, AnotherSignOnKeyIsRefusedByTheServer) {
  Reinitialise(TestConfigText("SIGNON KEY = OTHERKEY\n"));
  EXPECT_EQ(Connect("ZUKDEMO"), SQL_ERROR);
  Diag d = Last();
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, 0xDA0002);
  EXPECT_NE(d.text.find("[Data Server]"), std::string::npos) << d.text;
  ExpectNoSession();
  // The server records the connect even though it refuses it. If no line came, at() throws and the
  // test fails here.
  EXPECT_EQ(zuktest::RecordValue(Recorded("CONNECT").at(0), "signon"), "key mismatch");
}

TEST_F(ConnectIt, EveryReplyTheScriptGivesEndsTheConnectAsItShould) {
  struct Case {
    const char* script;
    SQLRETURN rc;
    const char* state;
    // A spcrc other than 0 comes back as the native code, so 0x00DA0003 in the script is 0xDA0003
    // here. With spcrc=0 the driver puts in a code of its own: 0x560016 for refuse, 0x560037 for
    // refuse32.
    SQLINTEGER native;
    const char* text;
  } cases[] = {
      {"connect refuse rc=8 spcrc=0", SQL_ERROR, "08001", 0x560016, "[Data Server]"},
      {"connect refuse rc=12 spcrc=0x00DA0003", SQL_ERROR, "HY000", 0xDA0003, "[Data Server]"},
      {"connect refuse rc=4 spcrc=0", SQL_SUCCESS, "", 0, ""},  // a warning still accepts
      {"connect refuse32 spcrc=0x00DA0001", SQL_ERROR, "HY000", 0xDA0001, "[Data Server]"},
      {"connect refuse32 spcrc=0", SQL_ERROR, "HY000", 0x560037, "DSN:ZUKDEMO/TCP/127.0.0.1/"},
      {"connect class class=64", SQL_ERROR, "HY000", 0x560036, "[Data Server]"},
      {"connect class class=128", SQL_ERROR, "HY000", 0x560036, ""},
      {"connect short", SQL_ERROR, "08S01", 0x560098, ""},
      {"connect nopart1", SQL_ERROR, "08S01", 0x560098, ""},
      {"connect close", SQL_ERROR, "08S01", 0x560098, ""},
      {"connect delay ms=300", SQL_SUCCESS, "", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    EXPECT_EQ(DriverConnect(Scripted(k.script), SQL_DRIVER_NOPROMPT), k.rc);
    // Read on success too: the empty state and native code 0 show that the rc=4 warning leaves no
    // diagnostic behind.
    Diag d = Last();
    EXPECT_EQ(d.state, k.state) << d.text;
    EXPECT_EQ(d.native, k.native);
    EXPECT_NE(d.text.find(k.text), std::string::npos) << d.text;
    if (k.rc == SQL_SUCCESS) {
      EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    }
    ExpectNoSession();
  }
}

TEST_F(ConnectIt, TheServerValuesComeFromTheAcceptingReplyOfEachConnect) {
  struct Case {
    const char* script;
    // These are the values expected on the connection, not always those of the script: a granted
    // 0x10000000 is not kept and gives 0. Since the handle is reused, the zeros of the last row
    // also show that nothing of the row before remains.
    uint64_t flags, version, release;
    // Made from the version alone: 0x90400 gives "09.04.0000", and the release 3 does not appear
    // in it. An empty string skips the check.
    const char* dbmsVersion;
  } cases[] = {
      {"connect accept flags=0x123 version=0x90400 release=3", 0x123, 0x90400, 3, "09.04.0000"},
      {"connect accept flags=0x10000000 version=0x90500 release=1", 0, 0x90500, 1, "09.05.0000"},
      {"connect accept flags=0x23", 0x23, 0, 0, ""},  // reply form 1: no version
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    ASSERT_EQ(DriverConnect(Scripted(k.script), SQL_DRIVER_NOPROMPT), SQL_SUCCESS) << Last().text;
    EXPECT_EQ(DbcRecord()->serverOptionFlags, k.flags);
    EXPECT_EQ(DbcRecord()->serverVersion, k.version);
    EXPECT_EQ(DbcRecord()->serverRelease, k.release);
    if (k.dbmsVersion[0] != '\0') {
      EXPECT_EQ(DbmsVersion(), k.dbmsVersion);
    }
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(ConnectIt, NoReplyWithinTheLoginTimeOutEndsTheConnect) {
  // The attribute is an integer carried in the pointer argument, here one second, and is set
  // before the connect it limits.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  EXPECT_EQ(DriverConnect(Scripted("connect noreply"), SQL_DRIVER_NOPROMPT), SQL_ERROR);
  Diag d = Last();
  EXPECT_EQ(d.state, "HYT01");
  EXPECT_EQ(d.native, 0x56008F);
  ExpectNoSession();
}

// The dialog seam: counts its calls, checks what it is shown and answers as told.
struct FakeDialog {
  // Run is a static function without an object, so its state is static too and outlives a test.
  // DriverConnectIt::SetUp resets the calls, the result and the typed values, but not what was
  // shown.
  static inline int calls = 0;
  static inline int result = kDialogOk;
  static inline LoginDialogValues shown, typed;
  static int Run(const LoginDialogValues& in, LoginDialogValues& out) {
    ++calls;
    shown.dataSource = in.dataSource;
    shown.userId = in.userId;
    shown.password.Assign(in.password.View());
    // Only an OK hands values back; after a cancel or a failure out stays as the driver passed it.
    if (result == kDialogOk) {
      // The tests leave the typed name unset and still expect the DSN of the connection string in
      // the result, so the driver keeps the name it knew.
      out.dataSource = typed.dataSource;
      out.userId = typed.userId;
      out.password.Assign(typed.password.View());
    }
    return result;
  }
};

// Adds the fake dialog to ConnectIt. By default it answers OK with the demo user and password, so
// a sign-on completed through it is accepted.
class DriverConnectIt : public ConnectIt {
 protected:
  void SetUp() override {
    ConnectIt::SetUp();
    // The runner is shared by the whole process, so the real one is kept here and TearDown must
    // put it back.
    saved_ = DialogRunner();
    DialogRunner() = &FakeDialog::Run;
    FakeDialog::calls = 0;
    FakeDialog::result = kDialogOk;
    FakeDialog::typed = LoginDialogValues{};
    FakeDialog::typed.userId = kUser;
    FakeDialog::typed.password.Assign(kPassword);
  }
  void TearDown() override {
    DialogRunner() = saved_;
    ConnectIt::TearDown();
  }
  LoginDialogRunner saved_ = nullptr;
  int window_ = 0;  // any handle but null stands for a window
};

TEST_F(DriverConnectIt, CompletionModesAsTheTableSays) {
  const std::string full = "DSN=ZUKDEMO;UID=demo;PWD=" + std::string(kPassword);
  // The final semicolon tells the two ways apart: a string that needed no dialog comes back as it
  // was given, while one completed through the dialog is built anew and ends in a semicolon.
  const std::string typed = "DSN=LOGINREQ;UID=demo;PWD=" + std::string(kPassword) + ";";
  struct Case {
    const char* what;
    std::string text;
    SQLUSMALLINT completion;
    bool window;
    int dialog;  // the seam's answer
    SQLRETURN rc;
    const char* state;
    SQLINTEGER native;
    // A 0 in an error row shows that the driver gave up before asking, as with a missing window; a
    // 1 shows that the error came from the dialog's answer.
    int calls;
    std::string out;  // the completed string on success
  } cases[] = {
      {"no prompt, all known", full, SQL_DRIVER_NOPROMPT, false, kDialogOk, SQL_SUCCESS, "", 0, 0, full},
      {"no prompt, user id missing", "DSN=LOGINREQ", SQL_DRIVER_NOPROMPT, false, kDialogOk, SQL_ERROR, "IM007", 0x560091, 0, ""},
      {"complete asks for the user id", "DSN=LOGINREQ", SQL_DRIVER_COMPLETE, true, kDialogOk, SQL_SUCCESS, "", 0, 1, typed},
      {"complete without a window", "DSN=LOGINREQ", SQL_DRIVER_COMPLETE, false, kDialogOk, SQL_ERROR, "HY092", 0x560082, 0, ""},
      {"complete required needs no window", "DSN=LOGINREQ", SQL_DRIVER_COMPLETE_REQUIRED, false, kDialogOk, SQL_SUCCESS, "", 0, 1, typed},
      {"prompt shows the dialog once", full, SQL_DRIVER_PROMPT, true, kDialogOk, SQL_SUCCESS, "", 0, 1, "DSN=ZUKDEMO;UID=demo;PWD=" + std::string(kPassword) + ";"},
      {"no dialog", "DSN=LOGINREQ", SQL_DRIVER_COMPLETE, true, kDialogFailed, SQL_ERROR, "IM008", 0x560092, 1, ""},
      {"cancel", "DSN=LOGINREQ", SQL_DRIVER_COMPLETE, true, kDialogCancel, SQL_ERROR, "HY000", 0x560035, 1, ""},
      // No user id needed: connects at once, and the server refuses the empty user.
      {"complete, login not required", "DSN=ZUKDEMO", SQL_DRIVER_COMPLETE, true, kDialogOk, SQL_ERROR, "08001", 0x560016, 0, ""},
      {"no data source", "UID=demo", SQL_DRIVER_COMPLETE, true, kDialogOk, SQL_ERROR, "IM002", 0x560090, 0, ""},
      {"completion 4", full, 4, true, kDialogOk, SQL_ERROR, "HY110", 0x56008D, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeDialog::calls = 0;
    FakeDialog::result = k.dialog;
    char out[256] = {};
    // No valid length is -1, so a length the driver did not set is noticed.
    SQLSMALLINT length = -1;
    EXPECT_EQ(DriverConnect(k.text, k.completion, k.window ? &window_ : nullptr, out, sizeof out, &length), k.rc);
    Diag d = Last();
    EXPECT_EQ(d.state, k.state) << d.text;
    EXPECT_EQ(d.native, k.native);
    EXPECT_EQ(FakeDialog::calls, k.calls);
    EXPECT_EQ(DbcRecord()->password, nullptr);
    if (k.rc == SQL_SUCCESS) {
      EXPECT_EQ(std::string(out), k.out);
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(k.out.size()));
      EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    }
    ExpectNoSession();
  }
  // What the dialog was shown last: the known name (its field disabled) and the user id.
  EXPECT_EQ(FakeDialog::shown.dataSource, "LOGINREQ");
}

TEST_F(DriverConnectIt, TheOutputStringIsCutToTheBufferWithItsNul) {
  const std::string full = "DSN=ZUKDEMO;UID=demo;PWD=" + std::string(kPassword);
  // The buffer length counts the closing NUL: size + 1 holds all of the string, size loses its
  // last character, and 1 leaves room for the NUL alone. With 0 nothing is written, yet the cut is
  // still reported.
  struct Case {
    SQLSMALLINT bufferLength;
    SQLRETURN rc;
    const char* state;
    std::string out;
  } cases[] = {
      {static_cast<SQLSMALLINT>(full.size() + 1), SQL_SUCCESS, "", full},
      {static_cast<SQLSMALLINT>(full.size()), SQL_SUCCESS_WITH_INFO, "01004", full.substr(0, full.size() - 1)},
      {1, SQL_SUCCESS_WITH_INFO, "01004", ""},
      {0, SQL_SUCCESS_WITH_INFO, "01004", "untouched"},
      {-1, SQL_ERROR, "HY090", "untouched"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bufferLength);
    // The marker shows whether the driver wrote to the buffer at all.
    char out[128] = "untouched";
    SQLSMALLINT length = -1;
    EXPECT_EQ(DriverConnect(full, SQL_DRIVER_NOPROMPT, nullptr, out, k.bufferLength, &length), k.rc);
    EXPECT_EQ(Last().state, k.state);
    EXPECT_EQ(std::string(out), k.out);
    // A cut string is only a warning, so the connection is open and must be closed. The length
    // reported is that of the full string, not of the part that fitted.
    if (k.rc != SQL_ERROR) {
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
      EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    }
    ExpectNoSession();
  }
}

TEST_F(DriverConnectIt, WithoutADisplayTheRealDialogIsNoDialog) {
  DialogRunner() = saved_;
  // QT_QPA_PLATFORM is removed along with the displays, because a value such as offscreen would
  // let Qt start without any.
  ScopedVariable display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
      platform("QT_QPA_PLATFORM", nullptr);
  // The window is passed so that the attempt gets as far as the dialog; without one this mode ends
  // earlier with HY092.
  EXPECT_EQ(DriverConnect("DSN=LOGINREQ", SQL_DRIVER_COMPLETE, &window_), SQL_ERROR);
  Diag d = Last();
  EXPECT_EQ(d.state, "IM008");
  EXPECT_EQ(d.native, 0x560092);
  ExpectNoSession();
}

TEST_F(ConnectIt, AFailedDisconnectLeavesTheConnectionFreeable) {
  ASSERT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
  ConnectionRecord* c = DbcRecord();
  // A session handle the transport does not know: the close fails.
  const uint64_t session = c->serverSession;
  // The exclusive or with a constant other than 0 is sure to give a different handle from the real
  // one.
  c->serverSession = session ^ 0x5A5A0000u;
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  EXPECT_EQ(Last().state, "HY000");
  EXPECT_EQ(c->serverService, 0u);  // given up all the same
  // The failed call leaves the handle in its connected state although the service is gone, so the
  // application can simply disconnect again.
  EXPECT_EQ(c->h.state, 3);
  // Neither a second disconnect nor the free finds anything to close twice.
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Last().text;
  EXPECT_EQ(c->h.state, 1);
  EXPECT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
  // The second time the handle is freed straight after the failed disconnect, with no successful
  // one in between.
  c->serverSession ^= 0x5A5A0000u;
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  // TearDown must not look at the freed record.
  dbc_ = nullptr;
}

TEST_F(ConnectIt, CancelOfAPendingRequestReachesTheServer) {
  ASSERT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
  // Not freed by the test: SQLDisconnect drops the statements of its connection, so neither stmt
  // nor s may be used after it.
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  auto* s = static_cast<StatementRecord*>(stmt);
  // A request left pending under streaming, as the execution leaves it.
  s->pendingFlag = 1;
  // No statement was executed; the flag and the state are set by hand so that SQLCancel finds
  // something to cancel and sends its message.
  s->h.state = 6;
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(s->h.state, 4);
  EXPECT_EQ(s->pendingFlag, 0);
  // The mark stays on the connection after the cancel and is 0 again once the next connect has
  // succeeded.
  EXPECT_EQ(DbcRecord()->cancelFlag, 1);
  std::vector<std::string> lines = Recorded("CANCEL");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(zuktest::RecordValue(lines[0], "class"), "32");
  EXPECT_EQ(zuktest::RecordValue(lines[0], "request"), "254");
  EXPECT_EQ(zuktest::RecordValue(lines[0], "statement"), s->name);
  // After a cancel the disconnect closes the session itself, and the next connect starts clean.
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << Last().text;
  ExpectNoSession();
  ASSERT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
  EXPECT_EQ(DbcRecord()->cancelFlag, 0);
}

TEST_F(ConnectIt, AServerCodePageWithoutAClientOneConvertsToTheLocalesCodeset) {
  Reinitialise(ConfigText("SERVER CODEPAGE = 1047\n"));
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // Copied into a string, because a later setlocale may overwrite the text it returned.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
    const std::string codeset = nl_langinfo(CODESET);
    SQLRETURN rc = Connect("ZUKDEMO");
    // Put back before the assertion, which would otherwise leave the test with the wrong locale
    // still set. The checks below thus also show that the codeset was settled during the connect.
    std::setlocale(LC_CTYPE, saved.c_str());
    ASSERT_EQ(rc, SQL_SUCCESS) << Last().text;
    const NlsHandle* h = DbcRecord()->converters;
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->serverName, "1047");
    EXPECT_EQ(std::string(h->clientName), codeset);
    // Only this locale has a codeset name that is fixed; what "C" reports depends on the platform.
    if (std::string(locale) == "C.UTF-8") {
      EXPECT_EQ(codeset, "UTF-8");
    }
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(ConnectIt, DataSourceEntriesOfTheConfigurationWithoutAnOdbcVersion) {
  const std::string at = shared_->server->location();
  // After the location come the server and client code pages and then, optionally, presentation,
  // orientation, swapping and shaping, divided by slashes. VISUAL/RTL/ON/OFF gives 1, 1, 1, 0. The
  // client name may be empty but its slash may not be left out, and settings that stop after the
  // first are refused.
  Reinitialise(ConfigText("DATASOURCE = PLAIN " + at + "\n" +
                          "DATASOURCE = PAGES " + at + " IBM-1047/UTF-8\n" +
                          "DATASOURCE = NOLOCAL " + at + " IBM-1047/\n" +
                          "DATASOURCE = BIDI " + at + " IBM-1047/UTF-8/VISUAL/RTL/ON/OFF\n" +
                          "DATASOURCE = NOSLASH " + at + " IBM-1047\n" +
                          "DATASOURCE = SHORTBIDI " + at + " IBM-1047/UTF-8/VISUAL\n" +
                          "DATASOURCE = BADPAGE " + at + " NO-SUCH-PAGE/UTF-8\n"));
  EnvRecord()->odbcVersion = 0;  // no Driver Manager's ODBC.INI: the entries apply
  struct Case {
    const char* dsn;
    const char* state;
    SQLINTEGER native;  // 0: any
    // Null where the converters are not compared: in the error rows, and for PLAIN, which names no
    // code pages.
    const char* server;
    const char* client;  // "": the locale's codeset
    uint64_t presentation, orientation, swapping, shaping;
  } cases[] = {
      {"PLAIN", "", 0, nullptr, nullptr, 0, 0, 0, 0},
      {"PAGES", "", 0, "IBM-1047", "UTF-8", 0, 0, 0, 0},
      {"NOLOCAL", "", 0, "IBM-1047", "", 0, 0, 0, 0},
      {"BIDI", "", 0, "IBM-1047", "UTF-8", 1, 1, 1, 0},
      {"NOSLASH", "HY001", 0x6F0001, nullptr, nullptr, 0, 0, 0, 0},
      {"SHORTBIDI", "HY001", 0x6F0001, nullptr, nullptr, 0, 0, 0, 0},
      {"BADPAGE", "HY000", 0, nullptr, nullptr, 0, 0, 0, 0},
      {"MISSING", "IM002", 0x560090, nullptr, nullptr, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dsn);
    const SQLRETURN rc = Connect(k.dsn);
    Diag d = Last();
    EXPECT_EQ(d.state, k.state) << d.text;
    if (k.state[0] != '\0') {
      EXPECT_EQ(rc, SQL_ERROR);
      if (k.native != 0) {
        EXPECT_EQ(d.native, k.native);
      } else {
        // The upper half of the code names the layer: 0x6F0001 shifted right by 16 is 0x6F. The
        // lower half is left open.
        EXPECT_EQ(static_cast<uint32_t>(d.native) >> 16, 0x6Fu);  // the code-page layer's reason
      }
      ExpectNoSession();
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    const NlsHandle* h = DbcRecord()->converters;
    ASSERT_NE(h, nullptr);
    if (k.server != nullptr) {
      EXPECT_STREQ(h->serverName, k.server);
      EXPECT_EQ(std::string(h->clientName), k.client[0] != '\0' ? std::string(k.client) : std::string(nl_langinfo(CODESET)));
      EXPECT_EQ(h->presentation, k.presentation);
      EXPECT_EQ(h->orientation, k.orientation);
      EXPECT_EQ(h->swapping, k.swapping);
      EXPECT_EQ(h->shaping, k.shaping);
    }
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(ConnectIt, ADataSourceMayOverrideTheCodePagesAndTheBidirectionalSettings) {
  ASSERT_EQ(Connect("OVERRIDE"), SQL_SUCCESS) << Last().text;
  const NlsHandle* h = DbcRecord()->converters;
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->serverName, "IBM-037");  // the name ends at its first blank
  EXPECT_EQ(std::string(h->clientName), nl_langinfo(CODESET));
  // The orientation is taken over, which shows that the lower-case "y" of BIDI OVERRIDE was
  // accepted.
  EXPECT_EQ(h->orientation, 1u);
  EXPECT_EQ(h->shaping, 1u);
  EXPECT_EQ(h->swapping, 0u);  // the words compare exactly: "on" is no setting
  EXPECT_EQ(h->presentation, 0u);
}

TEST_F(ConnectIt, ThePasswordReachesNoLogRecordAtTheFullestTrace) {
  Restored<const char*> module(Settings().logModule);
  // The module and the watched text are set before Reinitialise, so that the log task it starts
  // already works with both.
  Settings().logModule = "zuktestlog";
  ScopedVariable watch("ZUK_TESTLOG_WATCH", kPassword);
  Reinitialise(ConfigText("TRACE LEVEL = 0\n"));
  // The counts run on through the process, so the checks compare them with these values instead of
  // with fixed numbers.
  const auto before = TestLogCounts();
  ASSERT_GT(before[0], 0u);  // the test log task runs
  EXPECT_EQ(Connect("ZUKDEMO"), SQL_SUCCESS) << Last().text;
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // A refused sign-on is traced as well, since error paths write records of their own.
  EXPECT_EQ(Connect("ZUKDEMO", "nobody"), SQL_ERROR);
  // The braces are ODBC quoting for a value, so the password also goes through that form of the
  // connection string.
  const std::string text = "DSN=ZUKDEMO;UID=demo;PWD={" + std::string(kPassword) + "}";
  EXPECT_EQ(DriverConnect(text, SQL_DRIVER_NOPROMPT), SQL_SUCCESS) << Last().text;
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // The last environment stops the log task, which takes everything sent before.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  // The environment can only be freed after its connection, and the counts are final only after
  // this call.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  dbc_ = nullptr;
  env_ = nullptr;
  const auto after = TestLogCounts();
  EXPECT_GT(after[2], before[2]);  // records were traced
  // Exactly one log task came to its end.
  EXPECT_EQ(after[4], before[4] + 1);
  // The watched text, the password, was found in none of the records.
  EXPECT_EQ(zuktest::TestLogWatched(), 0u);
}

}  // namespace
}  // namespace zuk::odbc::test
