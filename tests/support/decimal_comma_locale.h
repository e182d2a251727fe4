// A test fixture that runs its tests under a decimal-comma LC_NUMERIC: de_DE.UTF-8 is compiled
// with localedef into a temporary directory named by LOCPATH, so that the test needs no
// locale installed on the machine. The tests skip when localedef cannot build it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zuktest {

class DecimalCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuk-locale-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string target = dir_ + "/de_DE.UTF-8";
    const std::string cmd = "localedef -c -i de_DE -f UTF-8 " + target + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    struct stat st;
    if (stat((target + "/LC_NUMERIC").c_str(), &st) != 0) {
      GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (rc " << rc
                   << "); install the package \"locales\"";
    }
    setenv("LOCPATH", dir_.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale did not take effect";
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  // The process still formats with its decimal comma (nothing changed the locale).
  static std::string processFormat(double v) {
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.2f", v);
    return probe;
  }
  std::string dir_;
};

}  // namespace zuktest
