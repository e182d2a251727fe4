// The operator commands over the dispdemo fixture: two real tasks (one with a command
// handler, one running a dispatcher with two helpers), a connection anchor of two connections
// with statements, and a configuration record built from a file with service-info and
// data-source entries. Reports are compared with short golden texts.
#include "dispdemo.h"

#include <fstream>
#include <unistd.h>

#include "zuk_config.h"
#include "zuk_operator.h"

namespace {

using dispdemo::Demo;

// The tests run the display, command and change calls against state that the fixture builds by
// hand, and compare the text they write. SetUp starts a second task with two idle helpers, queues
// two connections on one anchor, gives the first connection two statements, and loads a
// configuration record that it also publishes through the control table. Small wrappers turn a
// call into a string, so a test can state a whole report as its expected value. The tests share
// record_ and anchor_ with the code under test, so changes made by one call stay visible to the
// later calls of the same test. The handler here echoes its argument and its task's service name
// and returns fixed numbers, which shows that results pass through OpCmd unchanged.
uint16_t handler(void*, void* argument, void* buffer, uint64_t size, void* tsk, uint64_t* needed) {
  std::snprintf(static_cast<char*>(buffer), size, "handled %s by %s",
                static_cast<const char*>(argument), static_cast<TSK*>(tsk)->serviceName);
  if (needed != nullptr) *needed = 7;
  return 5;
}

// The order of the lines fixes the slots that later tests look at: the data source lands in
// entry[0], QP1 in entry[1] and DS2 in entry[2]. The 0MS of DS2 is deliberate input for the
// display test, which gets it back as 0H.
const char kConfig[] =
    "MESSAGE POOL SIZE = 2097152\n"
    "DATASOURCE = sample TCP/dbhost/5001\n"
    "SERVICE INFO ENTRY = ZUKQP QP1 2 1 1 8 4 5M 2H NO_DATA\n"
    "SERVICE INFO ENTRY = ZUKDS DS2 2 1 1 8 6 1500MS 0MS TEXT\n";

class Operator : public Demo {
 protected:
  // The base fixture has to run first because it supplies task_, which gets the command handler
  // here and the first connection below. The worker gets no handler, and the command test relies
  // on that difference.
  void SetUp() override {
    Demo::SetUp();
    task_->commandHandler = &handler;
    std::memset(&def2_, 0, sizeof def2_);
    std::snprintf(def2_.taskName, sizeof def2_.taskName, "WORKER");
    std::snprintf(def2_.serviceName, sizeof def2_.serviceName, "WORKERSVC");
    def2_.traceLevel = 20;
    def2_.maxHelpers = 2;
    def2_.priority = 1;
    startTask(&worker_, &def2_);
    StatusBlock st{};
    disp_ = createDispatcherWithHTs(&st, worker_, 4, 10, 2);
    ASSERT_NE(nullptr, disp_);
    // Both helpers must be waiting before a test starts, because the task report prints their
    // state and the expected text has READY for the two of them. Without this wait the result
    // would depend on thread timing.
    ASSERT_TRUE(dispdemo::eventually([&] {
      return dispdemo::ld(reinterpret_cast<D_HT*>(disp_->helpers.first)->waiting) == 1 &&
             dispdemo::ld(reinterpret_cast<D_HT*>(disp_->helpers.first->next)->waiting) == 1;
    }));
    ZukTaskSetState(worker_, 6);  // EXECUTE

    anchor_.registered = 1;
    anchor_.maximumConnections = 16;
    AAInitElement(&anchor_.connections);
    // The numbers appear in decimal in the user report: 0x11 and 0x22 as 17 and 34. The empty host
    // of the second connection is printed as "unknown", and only that connection gets a valid
    // session id, so the other one shows -1.
    connect(&alice_, "alice", "hostA", task_, 0x11, 0x22);
    connect(&bob_, "BOB", "", worker_, 0x33, 0x44);
    bob_.sessionIdValid = 1;
    name_.length = 5;
    std::memcpy(name_.text, "CURS1", 5);
    std::memcpy(type_.text, "SELX", 4);
    // The first statement carries a name, a type and memory figures, which the query report prints
    // as CURS1, SELX and 3K/9K. It has both the open and the fetched flag, and FETCHED is the
    // state shown. The second has none of these, so the report falls back to its address, "unk"
    // and 0K/0K.
    s1_ = statement(&name_, ZUK_STMT_OPEN | ZUK_STMT_FETCHED, &type_, 3 * 1024, 9 * 1024);
    s2_ = statement(nullptr, ZUK_STMT_PREPARED, nullptr, 0, 0);
    // The link is set after both assignments, since assigning a fresh record to s1_ replaces the
    // whole structure, including its next pointer.
    s1_.next = &s2_;
    alice_.statements = &s1_;
    alice_.currentStatements = 2;
    alice_.maximumStatements = 10;
    conn_ = &anchor_;

    path_ = "/tmp/zuk_operator_" + std::to_string(getpid()) + ".cfg";
    // The stream is a temporary that is destroyed at the end of this statement, so the text is
    // flushed and the file closed before IVCnfg4 opens it. The process id in the name keeps test
    // processes that run side by side apart.
    std::ofstream(path_) << kConfig;
    ASSERT_EQ(1, IVCnfg4(&st, 4, &record_, nullptr, path_.c_str()));
    // The record becomes the master of a configuration anchor of this table.
    auto* cfga = static_cast<CFGA*>(ASMemAlloc(&st, ZUK_CFGA_SIZE));
    ASSERT_NE(nullptr, cfga);
    std::memset(cfga, 0, ZUK_CFGA_SIZE);
    std::memcpy(cfga->eye, "CFGA", 4);
    cfga->size = ZUK_CFGA_SIZE;
    cfga->bucketCount = ZUK_CFGA_BUCKETS;
    cfga->defaultRecord = record_;
    AAInitElement(&cfga->serviceDefinitions);
    AAInitElement(&cfga->queue2);
    AAInitElement(&cfga->queue3);
    // OpSetSIETraceLevel is given no record, yet it must change this one. Publishing the anchor in
    // the control table is what lets such calls reach record_ through defaultRecord.
    CTABLE->slot[CVT_SLOT_CONFIG_ANCHOR] = reinterpret_cast<uint64_t>(cfga);
  }
  // The dispatcher goes first, while the worker task it was created on and the services of the
  // base fixture still exist. The base TearDown therefore comes last.
  void TearDown() override {
    StatusBlock st{};
    destroyDispatcher(&st, &disp_);
    std::remove(path_.c_str());
    Demo::TearDown();
  }
  // Clears the record, fills it and queues it last. The order matters: clearing a record that is
  // already on the anchor's queue would wipe its links. The memory figures give 2K/4K in the user
  // report, and names longer than their field are cut by snprintf.
  void connect(ConnectionRecord* c, const char* user, const char* host, TSK* t, uint32_t pid,
               uint64_t tid) {
    std::memset(c, 0, sizeof *c);
    std::snprintf(c->userName, sizeof c->userName, "%s", user);
    std::snprintf(c->clientHost, sizeof c->clientHost, "%s", host);
    ZukConnectionSetTask(c, t);
    c->clientProcessId = pid;
    c->clientThreadId = tid;
    c->memory.currentBytes = 2048;
    c->memory.maximumBytes = 4096;
    AAEnQueue(&anchor_.connections, &c->anchorLinks);
  }
  // Returns the record by value without a next link, which the caller sets. It stores the name and
  // type pointers as they are, so both must outlive the record. The current bytes go into pool 0
  // and the maximum into pool 1, so a report of 3K/9K shows that both pools were read.
  static StatementRecord statement(const StatementName* name, uint16_t flags,
                                   const StatementType* type, uint64_t cur, uint64_t max) {
    StatementRecord s{};
    s.name = name;
    s.stateFlags = flags;
    s.type = type;
    s.countMemory = cur != 0 ? 1 : 0;
    s.pools[0].currentBytes = cur;
    s.pools[1].maximumBytes = max;
    return s;
  }
  // The buffer has exactly the given size, so a test can probe the limit. Returning through
  // c_str() ends the string at the first zero byte, which drops the unused rest of the buffer
  // before the comparison.
  std::string tasksReport(const char* filter, uint64_t size, uint16_t* rc, uint64_t* needed) {
    std::string buf(size, '\0');
    StatusBlock st{};
    *rc = OpTasksDisplay(&st, nullptr, anchor(), &conn_, filter, nullptr, buf.data(), size, needed);
    return buf.c_str();
  }
  std::string id(const TSK* t) { return std::to_string(static_cast<int32_t>(t->threadId)); }
  // Fills up to n characters but never shortens: "SERVICE" with 33 gets 26 blanks, while a text
  // longer than n comes back whole.
  static std::string pad(const std::string& s, size_t n) {
    return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
  }
  // Rebuilds one report line from columns of 32, 10, 8 and 12 characters with one blank after
  // each, so the user starts at offset 66, under USER in the heading. An empty user still leaves
  // the blank before the newline.
  std::string taskLine(const char* service, const std::string& tid, const char* name,
                       const char* state, const char* user) {
    return pad(service, 32) + " " + pad(tid, 10) + " " + pad(name, 8) + " " + pad(state, 12) + " " +
           user + "\n";
  }
  // Ordinal 0 asks for the whole configuration, another value for one entry. The output is
  // prefilled with 'x' so that the text ends in the right place only if OpConfigDisplay writes its
  // own terminator.
  std::string display(uint32_t ordinal, uint32_t code = 0) {
    std::vector<char> request(ZUK_OP_REQUEST_SIZE, 0);
    std::memcpy(request.data() + ZUK_OP_REQUEST_ORDINAL, &ordinal, 4);
    std::memcpy(request.data() + ZUK_OP_REQUEST_CODE, &code, 4);
    std::vector<char> out(ZUK_OP_CONFIG_BUFFER, 'x');
    StatusBlock st{};
    OpConfigDisplay(&st, nullptr, record_, request.data(), out.data());
    return out.data();
  }
  // One buffer serves both ways: the new value goes in and the message or the accepted setting
  // comes back in its place. The change is made in record_ itself, so consecutive calls build on
  // each other.
  std::string change(uint32_t ordinal, bool reset, const std::string& value) {
    std::vector<char> text(ZUK_OP_VALUE_TEXT, 0);
    std::snprintf(text.data(), text.size(), "%s", value.c_str());
    StatusBlock st{};
    OpSetSpecConfigValue(&st, nullptr, record_, ordinal, reset ? 1 : 0, text.data());
    return text.data();
  }

  ServiceDefinition def2_{};
  TSK* worker_ = nullptr;
  DISP* disp_ = nullptr;
  ConnectionAnchor anchor_{};
  ConnectionAnchor* conn_ = nullptr;
  ConnectionRecord alice_{}, bob_{};
  // Storage for a counted name: name_ below views these bytes as a StatementName. The length of 5
  // ends CURS1, not a terminator, and a longer test name must fit in the eight characters.
  struct {
    uint16_t length;
    char text[8];
  } nameStore_;
  StatementName& name_ = *reinterpret_cast<StatementName*>(&nameStore_);
  StatementType type_{};
  StatementRecord s1_{}, s2_{};
  std::string path_;
  ConfigRecord* record_ = nullptr;
};

TEST_F(Operator, TasksReportWithHelperLines) {
  uint16_t rc = 0;
  uint64_t needed = 0;
  const std::string out = tasksReport("", 4096, &rc, &needed);
  ASSERT_EQ(1, rc);
  // The report gives the helpers ids that follow the id of their task, so the expected ids are
  // worked out from the worker's own. Both helper lines count towards the total of 4.
  const std::string helper1 = std::to_string(static_cast<int32_t>(worker_->threadId + 1));
  const std::string helper2 = std::to_string(static_cast<int32_t>(worker_->threadId + 2));
  const std::string expected =
      "\n" + pad("SERVICE", 33) + "TASKID     TASKNAME STATUS       USER\n" +
      taskLine("DISPDEMO", id(task_), "DISPDEMO", "RECEIVING", "alice") +
      taskLine("WORKERSVC", id(worker_), "WORKER", "EXECUTE", "BOB") +
      taskLine("WORKERSVC", helper1, "WUQTCB", "READY", "") +
      taskLine("WORKERSVC", helper2, "WUQTCB", "READY", "") + "\nTotal Number of TASKS = 4\n";
  EXPECT_EQ(expected, out);
}

// The size needed is one line more than the lines shown: four task lines of 100 bytes give 500,
// and two user lines of 148 bytes give 444. A buffer below that yields 0 and no report, while a
// filter that matches nothing still yields 1.
TEST_F(Operator, ReportTableOfSizesAndFilters) {
  uint16_t rc = 0;
  uint64_t needed = 0;
  tasksReport("", 499, &rc, &needed);  // 4 lines of 100 do not fit in 499 - 100
  EXPECT_EQ(0, rc);
  EXPECT_EQ(500u, needed);
  const std::string none = tasksReport("NOPE", 4096, &rc, &needed);
  EXPECT_EQ(1, rc);
  EXPECT_EQ("\n" + pad("SERVICE", 33) +
                "TASKID     TASKNAME STATUS       USER\n"
                "\nService NOPE not found\n",
            none);
  // WORKER is the task name and also the start of the service name WORKERSVC. The filtered report
  // keeps the helper lines of the matching task and drops the total.
  const std::string worker = tasksReport("WORKER", 4096, &rc, &needed);
  EXPECT_NE(std::string::npos, worker.find("WUQTCB"));
  EXPECT_EQ(std::string::npos, worker.find("DISPDEMO"));
  EXPECT_EQ(std::string::npos, worker.find("Total"));

  struct Case {
    const char* filter;
    const char* expectUser;  // null: nobody shown
  } cases[] = {{"alice", nullptr}, {"ALICE", "alice   "}, {"BOB", "BOB     "}, {"", "alice   "}};
  // The filter is taken as typed while the user's name is compared in upper case, so "alice" finds
  // nobody although the record holds exactly that text, and "ALICE" finds it.
  for (const Case& c : cases) {
    std::string buf(4096, '\0');
    StatusBlock st{};
    EXPECT_EQ(1, OpUsersDisplay(&st, nullptr, anchor(), &conn_, c.filter, nullptr, buf.data(), 4096,
                                &needed));
    const std::string out = buf.c_str();
    const size_t lines = std::count(out.begin(), out.end(), '\n');
    if (c.expectUser == nullptr) {
      EXPECT_EQ(2u, lines) << c.filter;  // the heading only
    } else {
      EXPECT_NE(std::string::npos, out.find(std::string("\n") + c.expectUser)) << c.filter;
    }
  }
  EXPECT_STREQ("alice", alice_.userName);  // upper-cased on a copy only
  std::string small(200, '\0');
  StatusBlock st{};
  EXPECT_EQ(
      0, OpUsersDisplay(&st, nullptr, anchor(), &conn_, "", nullptr, small.data(), 200, &needed));
  EXPECT_EQ(3u * 148, needed);
  ConnectionAnchor* missing = nullptr;
  EXPECT_EQ(0, OpQueriesDisplay(&st, nullptr, anchor(), &missing, "", nullptr, small.data(), 200,
                                &needed));
}

TEST_F(Operator, UserAndQueryLines) {
  std::string buf(4096, '\0');
  StatusBlock st{};
  uint64_t needed = 0;
  ASSERT_EQ(1,
            OpUsersDisplay(&st, nullptr, anchor(), &conn_, "", nullptr, buf.data(), 4096, &needed));
  std::string out = buf.c_str();
  char line[256];
  std::snprintf(line, sizeof line,
                "%-8.8s %-8d   %-62.62s       %-10d %-10.10s  %-10d %-10d %02d/%02d %dK/%dK\n",
                "BOB", static_cast<int32_t>(worker_->threadId), "WORKERSVC",
                static_cast<int32_t>(reinterpret_cast<uintptr_t>(&bob_)), "unknown", 0x33, 0x44, 0,
                0, 2, 4);
  EXPECT_NE(std::string::npos, out.find(line)) << out;
  EXPECT_NE(std::string::npos, out.find("hostA       17         34         02/10 2K/4K\n"));
  EXPECT_NE(std::string::npos, out.find("   -1         hostA"));  // no valid session id
  EXPECT_NE(std::string::npos, out.find("\nTotal Number of USERS (current/maximum) = 2/16\n"));
  // The length counts the newline. The bound of 148 is the same figure the size check allows per
  // line, so a longer line could overrun a buffer that was accepted as big enough.
  for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
    EXPECT_LE(next - at + 1, 148u);

  ASSERT_EQ(
      1, OpQueriesDisplay(&st, nullptr, anchor(), &conn_, "", nullptr, buf.data(), 4096, &needed));
  out = buf.c_str();
  // The query report prints the low half of the connection's address as session id even for alice,
  // whose session id is not valid and shows as -1 in the user report.
  const int32_t session = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&alice_));
  char unnamed[16];
  std::snprintf(unnamed, sizeof unnamed, "x%08x",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&s2_)));
  char l1[200], l2[200];
  std::snprintf(l1, sizeof l1, "CURS1      alice      %-10d DISPDEMO %-8d SELX FETCHED     3K/9K\n",
                session, static_cast<int32_t>(task_->threadId));
  std::snprintf(l2, sizeof l2, "%s  alice      %-10d DISPDEMO %-8d unk  PREPARED    0K/0K\n",
                unnamed, session, static_cast<int32_t>(task_->threadId));
  EXPECT_EQ(std::string(
                "\nQUERY      USER       SESSIONID  SERVICE  TASKID   TYPE STATE       MEMORY\n") +
                l1 + l2 + "\nTotal Number of QUERIES = 2\n",
            out);

  // Thirty statements and a buffer that fills up.
  std::vector<StatementRecord> many(30, statement(nullptr, ZUK_STMT_CLOSED, nullptr, 0, 0));
  // Linking by address works because the vector is not resized afterwards. Unlike the task and
  // user reports, this one accepts a buffer that is too small, returns 1 and ends with the
  // truncation notice, which has to be the last text in the buffer.
  for (size_t i = 0; i + 1 < many.size(); ++i) many[i].next = &many[i + 1];
  bob_.statements = many.data();
  std::string small(1000, '\0');
  ASSERT_EQ(1, OpQueriesDisplay(&st, nullptr, anchor(), &conn_, "BOB", nullptr, small.data(), 1000,
                                &needed));
  const std::string cut = small.c_str();
  EXPECT_NE(std::string::npos, cut.find("CLOSED"));
  EXPECT_EQ(cut.size() - std::strlen("Buffer full, report truncated...\n"),
            cut.rfind("Buffer full, report truncated...\n"));
}

TEST_F(Operator, CommandsReachTheirTaskAndTraceLevels) {
  char buf[128] = {};
  uint64_t needed = 0;
  StatusBlock st{};
  char arg[] = "ARG";
  // DISP is enough to find DISPDEMO, and the 5 and 7 are the handler's own results. WORKERSVC is
  // running too, but it has no handler, and the command answers as if the service were not active.
  EXPECT_EQ(5, OpCmd(&st, nullptr, anchor(), "DISP", arg, buf, sizeof buf, nullptr, &needed));
  EXPECT_STREQ("handled ARG by DISPDEMO", buf);
  EXPECT_EQ(7u, needed);
  EXPECT_EQ(0, OpCmd(&st, nullptr, anchor(), "WORKERSVC", arg, buf, sizeof buf, nullptr, &needed));
  EXPECT_STREQ("ZUK00235W ACTIVE TASK WITH SERVICE NAME NOT FOUND WORKERSVC\n", buf);

  char out[ZUK_OP_TRACE_BUFFER];
  // DS2X finds the entry DS2, and the message repeats the name as it was given. The call returns 1
  // for unknown names as well, so the text alone tells whether a level changed; there a long name
  // is cut to 64 characters.
  EXPECT_EQ(1, OpSetSIETraceLevel(nullptr, nullptr, "DS2X", out, 2));
  EXPECT_STREQ("ZUK00221I DS2X TRACE LEVEL 6 CHANGED TO 2\n", out);
  EXPECT_EQ(2u, record_->entry[2].sie.traceLevel);  // behind the data source's entry
  EXPECT_EQ(1, OpSetSIETraceLevel(nullptr, nullptr, "QQ", out, 2));
  EXPECT_STREQ("ZUK00217W SERVICE NAME NOT FOUND QQ\n", out);
  EXPECT_EQ(1, OpSetSIETraceLevel(nullptr, nullptr, "", out, 2));  // empty names match nothing
  EXPECT_STREQ("ZUK00217W SERVICE NAME NOT FOUND \n", out);
  const std::string longName(300, 'N');
  EXPECT_EQ(1, OpSetSIETraceLevel(nullptr, nullptr, longName.c_str(), out, 2));
  EXPECT_EQ(std::string("ZUK00217W SERVICE NAME NOT FOUND ") + std::string(64, 'N') + "\n", out);
}

TEST_F(Operator, ConfigurationDisplay) {
  // A star marks a value that was set, here by the file, and a blank marks a default. Ordinal 3 is
  // a gap in the numbering. Service entries start at 121, so DS2 as the second one is 122.
  EXPECT_EQ("Configuration: MASTER\n (17)DATA CONVERSION ERROR ACTION = FAIL\n", display(17));
  EXPECT_EQ("ZUK00224W ORDINAL VALUE 3 NOT FOUND\n", display(3));
  EXPECT_EQ("Configuration: MASTER\n*(1)MESSAGE POOL SIZE = 2097152\n", display(1));
  EXPECT_EQ(
      "Configuration: MASTER\n*(122)SERVICE INFO ENTRY = ZUKDS DS2 2 1 1 8 6 1500MS 0H TEXT\n",
      display(122));
  // The list of changed values drops the heading, stars and ordinals and has the form of a
  // configuration file. The data source is not in it, although the file set one.
  EXPECT_EQ(
      "MESSAGE POOL SIZE = 2097152\n"
      "SERVICE INFO ENTRY = ZUKQP QP1 2 1 1 8 4 5M 2H NO_DATA\n"
      "SERVICE INFO ENTRY = ZUKDS DS2 2 1 1 8 6 1500MS 0H TEXT\n",
      display(0, ZUK_OP_CHANGED_ONLY));
  const std::string all = display(0);
  EXPECT_NE(std::string::npos, all.find(" (2)TASK PARAMETERS = NULL\n"));
  EXPECT_NE(std::string::npos, all.find(" (18)STATEMENT RETENTION = SYNCPOINT\n"));
  EXPECT_NE(std::string::npos, all.find(" (9)LD TEMP SPACE = ALCUNIT=TRK,SPACE=15,EXTEND=5\n"));
}

TEST_F(Operator, ConfigurationChanges) {
  // The table below keeps only the pointer to this text, so the string has to live until the loop
  // has run.
  const std::string longValue(256, 'L');
  const uint64_t traceBefore = record_->traceLevel;
  struct Case {
    uint32_t ordinal;
    bool reset;
    const char* value;
    const char* message;
  } cases[] = {
      {8, false, "abc", "ZUK00218W (8) BTREE BUFFERS CAN ONLY BE AN INTEGER VALUE\n"},
      {8, false, "12", "BTREE BUFFERS = 12\n"},
      {8, true, "", "ZUK00221I (8) BTREE BUFFERS RESET TO ITS DEFAULT VALUE\n"},
      {3, false, "1", "ZUK00217W ORDINAL VALUE NOT IN RANGE  3\n"},
      {28, false, "1", "ZUK00217W ORDINAL VALUE NOT IN RANGE  28\n"},
      {62, false, "topsecret", "ZUK00217W ORDINAL VALUE NOT IN RANGE  62\n"},
      {60, true, "", "ZUK00217W ORDINAL VALUE NOT IN RANGE  60\n"},
      {22, false, "de_DE", "LOCALE = de_DE\n"},
      {22, false, longValue.c_str(), "ZUK00219W SYNTAX ERROR - VALUES NOT CONSISTENT FOR LOCALE\n"},
      {123, true, "", "ZUK00222W ENTRY IS ALREADY NULL\n"},
  };
  // The rows run in order on one record: 8 is set to 12 and then reset, which is why the checks
  // below find 4 and no set mark. The overlong LOCALE is refused and leaves de_DE in place.
  for (const Case& c : cases)
    EXPECT_EQ(c.message, change(c.ordinal, c.reset, c.value)) << c.ordinal;
  EXPECT_EQ(4u, record_->btreeBuffers);
  EXPECT_FALSE(ZukCfgIsSet(record_, 8));
  EXPECT_STREQ("de_DE", record_->locale);
  EXPECT_TRUE(ZukCfgIsSet(record_, 22));
  EXPECT_FALSE(ZukCfgIsSet(record_, 62));
  EXPECT_STREQ("", record_->userpassword);
  EXPECT_EQ(traceBefore, record_->traceLevel);  // 60 changes nothing

  // Service-info entries: the data source's slot is never taken, a removed entry leaves a
  // free slot that the next addition fills, and the ordinals count the entries in use.
  EXPECT_EQ("ZUK00220I (121) The SERVICE INFO ENTRY REMOVED FROM CONFIGURATION\n",
            change(121, true, ""));
  EXPECT_EQ(0, std::memcmp(record_->entry[0].dse.eye, "DSE", 4));
  EXPECT_EQ(ZUK_SIE_FREE, record_->entry[1].sie.number1);
  EXPECT_NE(std::string::npos, display(121).find("*(121)SERVICE INFO ENTRY = ZUKDS DS2"));
  // After the removal DS2 is the sole entry in use and has become 121, so 122 asks for a new one.
  // It fills the free slot before DS2, which makes the new entry 121 and moves DS2 back to 122.
  EXPECT_EQ("SERVICE INFO ENTRY = NEWT NEWSVC 2 1 1 8 3 1S 1M X\n",
            change(122, false, "NEWT NEWSVC 2 1 1 8 3 1S 1M X"));
  EXPECT_STREQ("NEWT", record_->entry[1].sie.taskName);
  EXPECT_EQ(0, std::memcmp(record_->entry[0].dse.eye, "DSE", 4));
  EXPECT_NE(std::string::npos, display(121).find("*(121)SERVICE INFO ENTRY = NEWT NEWSVC"));
  EXPECT_NE(std::string::npos, display(122).find("*(122)SERVICE INFO ENTRY = ZUKDS DS2"));
  EXPECT_EQ("SERVICE INFO ENTRY = MORE MORESVC 2 1 1 8 3 1S 1M Y\n",
            change(123, false, "MORE MORESVC 2 1 1 8 3 1S 1M Y"));
  EXPECT_EQ("ZUK00223W MAX SERVICE INFO ENTRIES IN USE\n",
            change(124, false, "FULL FULLSVC 2 1 1 8 3 1S 1M Z"));
}

}  // namespace
