// The driver under unixODBC's Driver Manager: registered in an odbcinst.ini of the test's own
// folder, loaded when an application connects, its environment and connection handles
// allocated, asked for its functions and released again. Under the manager the driver takes
// its settings from the registry file that ZUK_REGISTRY names. Nothing listens at the data
// source's location, so every attempt ends with a clean diagnostic, at once.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class DriverManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zuk_odbc_dm_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "odbcinst.ini") << "[ZUK]\nDescription = zukdrv32\nDriver = "
                                         << ZUK_DRIVER_PATH << "\n";
    std::ofstream(dir_ / "odbc.ini") << "[ZUKTEST]\nDriver = ZUK\nLOCATION = tcp/127.0.0.1/1\n";
    WriteRegistry(kGoodValues());
    setenv("ZUK_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string kGoodValues() {
    return std::string("\"VZINSTALLPATH\"=\"") + fs::path(ZUK_DRIVER_PATH).parent_path().string() +
           "\"\r\n\"SIGNON KEY\"=\"KRD58364\"\r\n";
  }

  // The registry file with the client key and those values ("name"="text" lines).
  static void WriteRegistry(const std::string& clientValues) {
    std::ofstream(dir_ / "registry.reg", std::ios::trunc)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]\r\n" << clientValues;
  }

  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }

  // The first diagnostic of the connection: SQLSTATE and text.
  std::pair<std::string, std::string> FirstDiag() {
    SQLCHAR state[6] = {};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, text, sizeof text, &length);
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)};
  }

  static fs::path dir_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

fs::path DriverManager::dir_;

TEST_F(DriverManager, ConnectLoadsTheDriverAndEndsWithACleanDiagnostic) {
  SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZUKTEST")), SQL_NTS,
                            nullptr, 0, nullptr, 0);
  EXPECT_EQ(rc, SQL_ERROR);
  auto [state, text] = FirstDiag();
  // The manager found and loaded the driver, allocated its handles and read its functions:
  // what fails is reaching the data source's location.
  EXPECT_EQ(state, "HY000") << text;
  EXPECT_NE(text.find("[Lumi Vantrel][ODBC/CLI Driver] SQLConnect - "), std::string::npos) << text;
  EXPECT_NE(text.find("DSN:ZUKTEST/tcp/127.0.0.1/1"), std::string::npos) << text;
}

TEST_F(DriverManager, RepeatedConnectAttemptsLoadAndReleaseTheDriverEachTime) {
  for (int i = 0; i < 3; ++i) {
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=ZUKTEST")),
                                    SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_ERROR);
    auto [state, text] = FirstDiag();
    EXPECT_EQ(state, "HY000") << text;
    EXPECT_NE(text.find("[Lumi Vantrel][ODBC/CLI Driver] SQLDriverConnect - "), std::string::npos)
        << text;
  }
}

// Without an install directory in the registry the driver's first environment records the
// failed initialisation, and the manager cannot get a connection from it.
TEST_F(DriverManager, ARegistryWithoutTheInstallDirectoryLeavesTheDriverWithoutConnections) {
  WriteRegistry("\"TRACE LEVEL\"=\"8\"\r\n");
  SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZUKTEST")), SQL_NTS,
                            nullptr, 0, nullptr, 0);
  auto [state, text] = FirstDiag();
  WriteRegistry(kGoodValues());
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(state, "IM004") << text;  // the driver's SQLAllocHandle of a connection failed
  // With the registry mended, the next attempt initialises the driver's process again.
  rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ZUKTEST")), SQL_NTS, nullptr,
                  0, nullptr, 0);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(FirstDiag().first, "HY000");
}

}  // namespace
