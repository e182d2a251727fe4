// The zukcfgdump tool as a person runs it: a configuration file and a registry file each give
// the dump of the record a process would build, with the password and the sign-on key masked;
// a file that does not parse gives its parser lines and a failure.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "config_test_support.h"
#include "platform/registry/registry.h"

namespace zuktest {
namespace {

class ConfigTool : public ConfigTest {
 protected:
  // Runs the tool with the arguments; its standard output and standard error, and its exit code.
  int run(const std::string& args, std::string* out) {
    const char* bin = std::getenv("ZUK_TEST_BIN");
    if (bin == nullptr) return -1;
    const std::string command =
        "env -u ZUK_REGISTRY " + std::string(bin) + "/bin/zukcfgdump " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    out->clear();
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ConfigTool, DumpsAConfigurationFile) {
  if (std::getenv("ZUK_TEST_BIN") == nullptr) GTEST_SKIP() << "run through ctest";
  const std::string file = put("client.cfg",
                               "TRACE LEVEL = 2\nUSERPASSWORD = hunter2\nSIGNON KEY = k9\n"
                               "DATASOURCE = sample TCP/dbhost/5001\n");
  std::string out;
  ASSERT_EQ(0, run("--file " + file, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("TRACE LEVEL: 2\n")) << out;
  EXPECT_NE(std::string::npos, out.find("USERPASSWORD: ********\n"));
  EXPECT_NE(std::string::npos, out.find("SIGNON KEY: set (not shown)\n"));
  EXPECT_NE(std::string::npos, out.find("entry 0: DSE SAMPLE = TCP/dbhost/5001\n"));
  EXPECT_NE(std::string::npos, out.find("entries: 31\n"));
  EXPECT_EQ(std::string::npos, out.find("hunter2"));
  EXPECT_EQ(std::string::npos, out.find("k9"));

  put("bad.cfg", "PDQ = 7\n");
  EXPECT_EQ(1, run("--file " + path("bad.cfg"), &out));
  EXPECT_NE(std::string::npos, out.find("PDQ can be 0, 1, 2, or 3 at line 2\n")) << out;
  EXPECT_NE(std::string::npos, out.find("SpcRC(0065000A) line 2")) << out;
}

TEST_F(ConfigTool, DumpsTheClientAndServerRegistry) {
  if (std::getenv("ZUK_TEST_BIN") == nullptr) GTEST_SKIP() << "run through ctest";
  namespace reg = zuk::registry;
  const std::string client = std::string("HKEY_LOCAL_MACHINE\\") + ZUK_CFG_CLIENT_KEY;
  ASSERT_TRUE(reg::SetValue(registry_, client, reg::Value::Sz("TRACE LEVEL", "3")).ok());
  ASSERT_TRUE(reg::SetValue(registry_, client, reg::Value::Sz("USERPASSWORD", "pw1")).ok());
  ASSERT_TRUE(reg::SetValue(registry_, client + "\\Data Sources",
                            reg::Value::Sz("db", "TCP/h/1")).ok());
  std::string out;
  ASSERT_EQ(0, run("--registry " + registry_, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("TRACE LEVEL: 3\n")) << out;
  EXPECT_NE(std::string::npos, out.find("entry 0: DSE DB = TCP/h/1\n"));
  EXPECT_NE(std::string::npos, out.find("USERPASSWORD: ********\n"));
  EXPECT_EQ(std::string::npos, out.find("pw1"));
  ASSERT_EQ(0, run("--registry " + registry_ + " --server 'SOFTWARE\\Qor\\Data Server\\Master\\Settings'",
                   &out));
  EXPECT_NE(std::string::npos,
            out.find("UNABLE TO OPEN REGISTRY KEY SOFTWARE\\Qor\\Data Server\\Master\\Settings\n"))
      << out;
}

}  // namespace
}  // namespace zuktest
