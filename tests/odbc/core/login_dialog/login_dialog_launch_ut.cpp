// The driver's side of the login dialog: the helper zuklogindlg run offscreen and driven by its
// test hook (OK, Cancel, what the widgets show), the cases without a dialog, and helpers that
// misbehave. The tests that need the real helper are skipped when it was not built (no Qt 6).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/login_dialog_support.h"
#include "odbc/login_dialog/login_dialog_launch.h"
#include "platform/install_layout.h"

namespace zuk::odbc::test {
namespace {

// Sets or removes environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const char* value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value != nullptr) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> report;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

class LoginDialogLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuk_logindlg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    env_.Set("DISPLAY", nullptr);
    env_.Set("WAYLAND_DISPLAY", nullptr);
    env_.Set("QT_QPA_PLATFORM", "offscreen");
    env_.Set("ZUK_LOGINDLG_TEST", nullptr);
    env_.Set("XDG_RUNTIME_DIR", dir_.c_str());  // Qt wants one of mode 0700
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The real helper, found where the driver looks for it.
  bool HaveHelper() { return !FindLoginHelper(LoginHelperSearchList({})).empty(); }

  // Runs the real helper with a test script; the widgets' state lands in report_.
  int RunScripted(const LoginDialogValues& in, LoginDialogValues& out, const std::string& script) {
    const std::string reportPath = dir_ + "/report.txt";
    env_.Set("ZUK_LOGINDLG_TEST", (script + ";report=" + reportPath).c_str());
    int rc = RunLoginDialog(in, out);
    report_ = ReadReport(reportPath);
    return rc;
  }

  // A stand-in helper in its own directory: a shell script with the body given.
  std::vector<std::string> FakeHelper(const std::string& body) {
    const std::string fakeDir = dir_ + "/fake";
    std::filesystem::create_directories(fakeDir);
    const std::string path = fakeDir + "/" + kLoginHelperName;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return {fakeDir};
  }

  EnvGuard env_;
  std::string dir_;
  std::map<std::string, std::string> report_;
};

#define REQUIRE_HELPER()                                                           \
  if (!HaveHelper()) GTEST_SKIP() << "zuklogindlg was not built (Qt 6 Widgets missing)"

TEST_F(LoginDialogLaunch, OkWithTypedUserAndPasswordShowsTheDialogAsDescribed) {
  REQUIRE_HELPER();
  LoginDialogValues out = Values("old", "old", "old");
  ASSERT_EQ(RunScripted(Values("SAMPLE", "", ""), out, "dsn=IGNORED;uid=bob;pwd=s3%3Bcr=t;press=ok"),
            kDialogOk);
  EXPECT_EQ(out.dataSource, "SAMPLE");  // the disabled field cannot be typed into
  EXPECT_EQ(out.userId, "bob");
  EXPECT_EQ(out.password.View(), "s3;cr=t");

  const std::map<std::string, std::string> shown = {
      {"caption", "Data Source Connection Information"},
      {"visible", "1"},
      {"modal", "1"},
      {"group1", "Selected Data Source"},
      {"group2", "Authorization"},
      {"label1", "User ID:"},
      {"label2", "Password:"},
      {"1004.text", "SAMPLE"},
      {"1004.enabled", "0"},
      {"1002.enabled", "1"},
      {"1003.enabled", "1"},
      {"1002.echo", "normal"},
      {"1003.echo", "password"},
      {"1002.maxLength", "31"},
      {"1003.maxLength", "31"},
      {"1004.maxLength", "31"},
      {"ok.text", "OK"},
      {"ok.default", "1"},
      {"cancel.text", "Cancel"},
  };
  for (const auto& [key, value] : shown) EXPECT_EQ(report_[key], value) << key;
}

TEST_F(LoginDialogLaunch, WithoutAKnownNameTheNameFieldIsTypedAndTextsStopAt31) {
  REQUIRE_HELPER();
  const std::string forty(40, 'u');
  LoginDialogValues out;
  ASSERT_EQ(RunScripted(Values("", "known", "pw"), out, "dsn=TYPED;uid=" + forty + ";press=ok"),
            kDialogOk);
  EXPECT_EQ(report_["1004.enabled"], "1");
  EXPECT_EQ(report_["1002.text"], "known");
  EXPECT_EQ(report_["1003.length"], "2");
  EXPECT_EQ(out.dataSource, "TYPED");
  EXPECT_EQ(out.userId, forty.substr(0, 31));
  EXPECT_EQ(out.password.View(), "pw");
}

TEST_F(LoginDialogLaunch, UntouchedFieldsKeepTheirBytesAndAClearedPasswordIsEmpty) {
  REQUIRE_HELPER();
  // Bytes that are no UTF-8 survive a field the user leaves alone.
  LoginDialogValues out;
  ASSERT_EQ(RunScripted(Values("S", "J\xF6rg", "p\xE4ss\x01"), out, "press=ok"), kDialogOk);
  EXPECT_EQ(out.userId, "J\xF6rg");
  EXPECT_EQ(out.password.View(), "p\xE4ss\x01");

  ASSERT_EQ(RunScripted(Values("S", "bob", "secret"), out, "pwd=;press=ok"), kDialogOk);
  EXPECT_EQ(out.userId, "bob");
  EXPECT_TRUE(out.password.Empty());
}

TEST_F(LoginDialogLaunch, CancelLeavesTheValuesAlone) {
  REQUIRE_HELPER();
  LoginDialogValues out = Values("keep", "keep", "keep");
  ASSERT_EQ(RunScripted(Values("S", "bob", "pw"), out, "uid=alice;press=cancel"), kDialogCancel);
  EXPECT_EQ(out.dataSource, "keep");
  EXPECT_EQ(out.userId, "keep");
  EXPECT_EQ(out.password.View(), "keep");
  EXPECT_EQ(report_["caption"], "Data Source Connection Information");
}

// An application that ignores SIGCHLD has its children reaped for it: the reply still counts.
TEST_F(LoginDialogLaunch, AnApplicationIgnoringChildSignalsStillGetsTheAnswer) {
  REQUIRE_HELPER();
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  LoginDialogValues out;
  int rc = RunScripted(Values("S", "", ""), out, "uid=bob;press=ok");
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(rc, kDialogOk);
  EXPECT_EQ(out.userId, "bob");
}

TEST_F(LoginDialogLaunch, NoDisplayMeansNoDialog) {
  env_.Set("QT_QPA_PLATFORM", nullptr);
  LoginDialogValues out = Values("keep", "", "");
  EXPECT_EQ(RunLoginDialog(Values("S", "u", "p"), out), kDialogFailed);
  env_.Set("DISPLAY", "");
  EXPECT_EQ(RunLoginDialog(Values("S", "u", "p"), out), kDialogFailed);
  EXPECT_EQ(out.dataSource, "keep");
}

TEST_F(LoginDialogLaunch, ADisplayThatCannotBeReachedMeansNoDialog) {
  REQUIRE_HELPER();
  env_.Set("QT_QPA_PLATFORM", nullptr);
  env_.Set("DISPLAY", ":9876");
  LoginDialogValues out = Values("keep", "", "");
  EXPECT_EQ(RunLoginDialog(Values("S", "u", "p"), out), kDialogFailed);
  EXPECT_EQ(out.dataSource, "keep");
}

TEST_F(LoginDialogLaunch, NoHelperMeansNoDialog) {
  std::filesystem::create_directories(dir_ + "/empty");
  LoginDialogValues out;
  EXPECT_EQ(RunLoginDialogFrom({dir_ + "/empty"}, Values("S", "u", "p"), out), kDialogFailed);
  // A file that is not executable, or that anyone may change, is no helper.
  std::vector<std::string> dirs = FakeHelper("exit 0");
  const std::string path = dirs[0] + "/" + kLoginHelperName;
  chmod(path.c_str(), 0644);
  EXPECT_EQ(FindLoginHelper(dirs), "");
  chmod(path.c_str(), 0757);
  EXPECT_EQ(FindLoginHelper(dirs), "");
  chmod(path.c_str(), 0755);
  EXPECT_EQ(FindLoginHelper(dirs), path);
}

TEST_F(LoginDialogLaunch, TheSearchListHoldsAbsoluteDirectoriesOnly) {
  env_.Set("ZUK_MODULE_PATH", ("relative:" + dir_ + "::/second").c_str());
  std::vector<std::string> dirs = LoginHelperSearchList("install/relative");
  ASSERT_GE(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], dir_);
  EXPECT_EQ(dirs[1], "/second");
  for (const std::string& d : dirs) EXPECT_EQ(d[0], '/') << d;
  EXPECT_EQ(LoginHelperSearchList("/opt/zuk").back(), "/opt/zuk");
}

// An installed helper sits in the install layout's helper directory, named relative to the
// services library's directory; it is searched after that directory, before the install one.
TEST_F(LoginDialogLaunch, TheHelperDirectoryFollowsTheServicesLibrary) {
  env_.Set("ZUK_MODULE_PATH", nullptr);
  const std::vector<std::string> dirs = LoginHelperSearchList("/opt/zuk");
  const std::string relative = std::string("/") + ZUK_LIBDIR_TO_HELPERS;
  size_t at = dirs.size();
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& d = dirs[i];
    if (d.size() > relative.size() && d.compare(d.size() - relative.size(), relative.size(), relative) == 0)
      at = i;
  }
  ASSERT_LT(at, dirs.size());
  const std::string library = dirs[at].substr(0, dirs[at].size() - relative.size());
  EXPECT_NE(std::find(dirs.begin(), dirs.begin() + static_cast<std::ptrdiff_t>(at), library),
            dirs.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_EQ(at + 2, dirs.size());
  EXPECT_EQ(dirs.back(), "/opt/zuk");
}

// The helper sees the password on its stdin only: its command line and environment are
// written out by a stand-in, as is whether a descriptor of ours leaked into it.
TEST_F(LoginDialogLaunch, ThePasswordTravelsOnlyThroughThePipe) {
  const std::string seen = dir_ + "/seen";
  int leak = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leak, 3);
  std::vector<std::string> dirs = FakeHelper(
      "{ printf '%s\\n' \"$0\" \"$@\"; env; [ -e /proc/$$/fd/" + std::to_string(leak) +
      " ] && echo LEAKED; } > " + seen + "\ncat > " + dir_ + "/stdin\nexit 3");
  LoginDialogValues out;
  EXPECT_EQ(RunLoginDialogFrom(dirs, Values("S", "user", "TopSecretPw"), out), kDialogFailed);
  close(leak);
  const std::string outside = ReadText(seen);
  ASSERT_FALSE(outside.empty());
  EXPECT_EQ(outside.find("TopSecretPw"), std::string::npos);
  EXPECT_EQ(outside.find("LEAKED"), std::string::npos);
  EXPECT_NE(ReadText(dir_ + "/stdin").find("TopSecretPw"), std::string::npos);
}

// Helpers that cannot show, answer nonsense, flood their output or stop reading: no dialog,
// never a hang, a crash or a SIGPIPE in the application.
TEST_F(LoginDialogLaunch, AMisbehavingHelperMeansNoDialog) {
  const std::string okReply = "printf 'ZLDA\\001\\001\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"cannot show", "cat > /dev/null; exit 2"},
      {"nonsense", "cat > /dev/null; echo hello; exit 0"},
      {"cancel reply with the OK code", "cat > /dev/null; printf 'ZLDA\\001\\000'; exit 0"},
      {"OK reply with the cancel code", "cat > /dev/null; " + okReply + "; exit 1"},
      {"killed after answering", "cat > /dev/null; " + okReply + "; kill -9 $$"},
      {"flood", "cat > /dev/null; head -c 1000000 /dev/zero; exit 0"},
      {"stops reading at once", "exec 0<&-; exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoginDialogValues out = Values("keep", "", "");
    EXPECT_EQ(RunLoginDialogFrom(FakeHelper(c.body), Values("S", "u", "p"), out), kDialogFailed);
    EXPECT_EQ(out.dataSource, "keep");
  }
  // The same OK reply with the right code is an answer.
  LoginDialogValues out = Values("keep", "", "");
  EXPECT_EQ(RunLoginDialogFrom(FakeHelper("cat > /dev/null; " + okReply + "; exit 0"),
                               Values("S", "u", "p"), out),
            kDialogOk);
  EXPECT_EQ(out.dataSource, "S");
  EXPECT_EQ(out.userId, "");
}

TEST(LoginDialogWindow, ANullHandleIsNoWindow) {
  EXPECT_FALSE(IsWindow(nullptr));
  int any = 0;
  EXPECT_TRUE(IsWindow(&any));
}

}  // namespace
}  // namespace zuk::odbc::test
