// Process initialisation and shutdown through environment handles: the configuration from
// ZUK_CONFIG or, under a Driver Manager, from the registry file (with the install directory in
// the module search), the failed environment of each failed step, a control table that cannot
// be made or grown, the last environment and the next, a controller service that keeps the
// process up, and the log task with and without its module.
#include <filesystem>
#include <optional>
#include <string>

#include "core/process_support.h"
#include "zuk_config.h"
#include "zuk_log.h"
#include "zuk_task.h"
#include "zuk_transport.h"

namespace zuk::odbc::test {
namespace {

class Process : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SQLHENV env : envs_) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(CTABLE, nullptr);  // the last environment took the process down
  }
  // An environment that the test's end frees.
  SQLHENV Env(SQLRETURN expected = SQL_SUCCESS) {
    SQLHENV env = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), expected);
    if (env != nullptr) envs_.push_back(env);
    return env;
  }
  void Free(SQLHENV env) {
    std::erase(envs_, env);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
  static uint64_t LogTasks() {
    StatusBlock st;
    GTID g = CallerGtid();
    return TaskAnchor() != nullptr ? countTsks(&st, &g, TaskAnchor(), "CLILOG") : 0;
  }

  std::vector<SQLHENV> envs_;
  Restored<ProcessSettings> settings_{Settings()};
};

TEST_F(Process, WithoutADriverManagerTheFileThatZukConfigNamesIsRead) {
  ScopedConfig config(TestConfigText("FETCH BUFFER SIZE = 131072\nRESPONSE TIME OUT = 2M\n"
                                     "TRACE LEVEL = 9\n"));
  SQLHENV env = Env();
  ASSERT_NE(ProcessConfig(), nullptr);
  EXPECT_EQ(ProcessConfig()->fetchBufferSize, 131072u);
  EXPECT_EQ(ResponseTimeoutMs(), 120000u);
  EXPECT_EQ(usTraceLevel, 9);
  EXPECT_EQ(CTABLE->slot[CVT_SLOT_SIZE], 16777216u);  // grown to the message pool size
  EXPECT_EQ(static_cast<EnvironmentRecord*>(env)->h.state, 1);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

// A failed environment: return 1, one record that tells the reasons, no connection.
void ExpectFailedEnvironment(SQLHENV env, int reason, uint32_t reported) {
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(static_cast<EnvironmentRecord*>(env)->h.state, 0);
  Diag d = DiagRec(SQL_HANDLE_ENV, env);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, 0x560031);
  const std::string text = "Environment initialization failed, initial reason(" +
                           std::to_string(reason) + "), reported reason(" +
                           std::to_string(reported) + ")";
  EXPECT_NE(d.text.find(text), std::string::npos) << d.text;
  SQLHDBC dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
  EXPECT_EQ(dbc, nullptr);
  EXPECT_EQ(DiagCount(SQL_HANDLE_ENV, env), 1);
  EXPECT_EQ(DiagRec(SQL_HANDLE_ENV, env).native, 0x560031);
}

TEST_F(Process, EachFailedStepGivesAnEnvironmentThatReportsIt) {
  struct Case {
    const char* what;
    const char* config;       // ZUK_CONFIG, null for none
    bool driverManager;
    const char* registry;     // client values, null for no client key
    int reason;
    uint32_t reported;
  };
  const std::string missing = TestDirectory() + "/missing.cfg";
  const Case cases[] = {
      {"no configuration file", nullptr, false, nullptr, 2, 0x560034},
      {"a file that cannot be read", missing.c_str(), false, nullptr, 3, 0x65000A},
      {"no client key", nullptr, true, nullptr, 35, 0},
      {"no install directory", nullptr, true, "\"TRACE LEVEL\"=\"8\"\r\n", 34, 0},
      {"a relative install directory", nullptr, true, "\"VZINSTALLPATH\"=\"lib\"\r\n", 34, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVariable config("ZUK_CONFIG", c.config);
    ScopedRegistry registry(c.registry != nullptr ? c.registry : "", c.registry != nullptr);
    std::optional<ScopedDriverManager> manager;
    if (c.driverManager) {
      ASSERT_TRUE(manager.emplace().loaded());
    }
    SQLHENV env = Env(SQL_SUCCESS_WITH_INFO);
    ExpectFailedEnvironment(env, c.reason, c.reported);
    Free(env);
    EXPECT_EQ(CTABLE, nullptr);
  }
}

TEST_F(Process, AControlTableThatCannotBeMadeOrGrownGivesNoHandle) {
  {
    Settings().controlTableSize = 0;
    SQLHENV env = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_ERROR);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(CTABLE, nullptr);
    Settings().controlTableSize = CVT_DEFAULT_SIZE;
  }
  {
    ScopedConfig config("MESSAGE POOL SIZE = 4294967295\n");
    SQLHENV env = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_ERROR);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(CTABLE, nullptr);
  }
  Env();  // and the next attempt initialises the process
}

TEST_F(Process, TheLastEnvironmentShutsTheProcessDownAndTheNextStartsItAgain) {
  Settings().logModule = "zuktestlog";
  ScopedConfig config(TestConfigText("TRACE LEVEL = 4\n"));
  const auto before = TestLogCounts();
  SQLHENV first = Env();
  SQLHENV second = Env();
  CVT* table = CTABLE;
  ConfigRecord* record = ProcessConfig();
  EXPECT_TRUE(TestLogCountReaches(1, before[1] + 1));  // one log task, one log connection
  EXPECT_EQ(LogTasks(), 1u);
  Free(first);
  EXPECT_EQ(CTABLE, table);
  EXPECT_EQ(ProcessConfig(), record);
  EXPECT_EQ(LogTasks(), 1u);
  Free(second);
  EXPECT_EQ(CTABLE, nullptr);
  auto after = TestLogCounts();
  EXPECT_EQ(after[3], before[3] + 1);  // the log connection was closed
  EXPECT_EQ(after[4], before[4] + 1);  // and the task ended by itself
  EXPECT_EQ(after[1], before[1] + 1);
  Env();
  ASSERT_NE(ProcessConfig(), nullptr);
  EXPECT_EQ(TestLogCounts()[0], before[0] + 2);  // a fresh log task
  EXPECT_EQ(LogTasks(), 1u);
}

TEST_F(Process, TheLogTaskStartsBelowTraceLevelEightAndItsConnectionIsOpened) {
  Settings().logModule = "zuktestlog";
  struct Case {
    const char* level;
    bool task;
  };
  for (const Case& c : {Case{"4", true}, Case{"7", true}, Case{"8", false}, Case{"20", false}}) {
    SCOPED_TRACE(c.level);
    ScopedConfig config(TestConfigText(std::string("TRACE LEVEL = ") + c.level + "\n"));
    const auto before = TestLogCounts();
    SQLHENV env = Env();
    EXPECT_EQ(usTraceLevel, std::stoi(c.level));
    EXPECT_EQ(LogTasks(), c.task ? 1u : 0u);
    EXPECT_EQ(hInitPH != 0, c.task);  // the log connection's service
    if (c.task) {
      EXPECT_TRUE(TestLogCountReaches(1, before[1] + 1));
    }
    EXPECT_EQ(TestLogCounts()[0], before[0] + (c.task ? 1 : 0));
    Free(env);
    EXPECT_EQ(hInitPH, 0u);
  }
}

TEST_F(Process, WithoutItsModuleTheLogTaskIsNotStartedAndTracingIsOff) {
  Settings().logModule = "zuknosuchlog";
  ScopedConfig config(TestConfigText("TRACE LEVEL = 4\n"));
  SQLHENV env = Env();
  EXPECT_EQ(usTraceLevel, 99);
  EXPECT_EQ(ProcessConfig()->traceLevel, 99u);
  EXPECT_EQ(hLogPH, 0u);
  EXPECT_EQ(LogTasks(), 0u);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);  // the driver works on
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

TEST_F(Process, AControllerServiceInTheProcessKeepsItsTableAndConfiguration) {
  SQLHENV env = Env();
  StatusBlock st;
  uint64_t controller = 0, options = 0, sessions = 4;
  ASSERT_EQ(VCReg(&st, &controller, "lcl/CNTL", &options, &sessions, "CTABLE"), 1);
  CVT* table = CTABLE;
  ConfigRecord* record = ProcessConfig();
  Free(env);
  EXPECT_EQ(CTABLE, table);
  EXPECT_EQ(ProcessConfig(), record);
  EXPECT_EQ(VCDeReg(&st, &controller), 1);
  // A later environment finds the table and is an ordinary one; as the last, it shuts down.
  EXPECT_EQ(static_cast<EnvironmentRecord*>(Env())->h.state, 1);
  EXPECT_EQ(CTABLE, table);
}

TEST_F(Process, AnEnvironmentAfterAFailedConfigurationCannotAllocateAConnection) {
  ScopedConfig config("this is no configuration\n");
  Env(SQL_SUCCESS_WITH_INFO);  // reason 3: the table stays, without a configuration
  SQLHENV later = Env();
  SQLHDBC dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, later, &dbc), SQL_ERROR);
  Diag d = DiagRec(SQL_HANDLE_ENV, later);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.native, 0x560031);
}

TEST_F(Process, UnderADriverManagerTheRegistryGivesTheSettingsAndTheInstallDirectory) {
  namespace fs = std::filesystem;
  // The log module lies only in the install directory, under a name of its own.
  const std::string install = TestDirectory() + "/install";
  fs::create_directories(install);
  fs::copy_file(TestModuleDirectory() + "/libzuktestlog.so", install + "/libzukinstlog.so",
                fs::copy_options::overwrite_existing);
  Settings().logModule = "zukinstlog";
  ScopedRegistry registry("\"VZINSTALLPATH\"=\"" + install + "\"\r\n\"TRACE LEVEL\"=\"4\"\r\n"
                          "\"FETCH BUFFER SIZE\"=\"99999\"\r\n");
  ScopedDriverManager manager;
  ASSERT_TRUE(manager.loaded());
  SQLHENV env = Env();
  ASSERT_NE(ProcessConfig(), nullptr);
  EXPECT_EQ(ProcessConfig()->fetchBufferSize, 99999u);  // not the ZUK_CONFIG file's
  EXPECT_EQ(usTraceLevel, 4);
  EXPECT_EQ(LogTasks(), 1u);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

}  // namespace
}  // namespace zuk::odbc::test
