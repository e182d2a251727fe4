// The real zukadmin, offscreen and driven through its test hook: what its widgets show, what
// OK writes into the registry file and what the library then reads from it (zukcfgdump), a
// refused range, Cancel, a missing key, and real permission failures as a user who may not
// write the file or its directory.
#include <gtest/gtest.h>

#include "admin_test_support.h"

namespace zuk::admin::test {
namespace {

// The same text as kClient, under which RegistryFixture writes the key. The expected messages
// below are built from it, so the two must change together.
constexpr const char* kKeyPathText = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client";

// Shares its name with the function AdminProgram() of the support header; inside this unnamed
// namespace the plain name means the class.
class AdminProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a build without the program reports
    // skipped tests, not failures.
    if (!HaveAdminProgram()) GTEST_SKIP() << "zukadmin was not built (Qt 6 Widgets missing)";
  }
};

TEST_F(AdminProgram, AnEmptyKeyShowsTheDefaultsAndOkWritesThemAndTheVersion) {
  RegistryFixture reg;
  RunResult r = RunAdmin(reg.file, "press=ok");
  ASSERT_EQ(r.status, 0);
  // Has compares whole lines, so the blank at the end of the first entry matters: control 1003 is
  // shown with an empty value.
  for (const char* line : {"control 1003 1 ", "control 1005 1 32768", "control 1006 1 8",
                           "control 1008 1 360000", "control 1009 1 8", "closed 1"}) {
    EXPECT_TRUE(r.Has(line)) << line << "\n" << r.Report();
  }
  const std::string text = reg.Text();
  EXPECT_NE(text.find("\"FETCH BUFFER SIZE\"=\"32768\""), std::string::npos) << text;
  // The control shows 8 while the file holds bytes: 8 * 1048576 = 8388608.
  EXPECT_NE(text.find("\"MESSAGE POOL SIZE\"=\"8388608\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"VERSION\"=\"11.1\""), std::string::npos) << text;
  EXPECT_EQ(text.find("NL CAT"), std::string::npos) << "nothing typed, nothing written\n" << text;
}

TEST_F(AdminProgram, WhatOkWritesTheLibraryReadsAndOtherValuesSurvive) {
  // Values and a subkey that the sheet does not edit; they must still be in the file after OK.
  RegistryFixture reg("\"SIGNON KEY\"=\"k3y\"\r\n\"VZINSTALLPATH\"=\"/opt/zuk\"\r\n",
                      std::string("[") + kClient + "\\Data Sources]\r\n\"SALES\"=\"tcp/127.0.0.1:1\"\r\n");
  // The script writes each slash of the path as %2F; the dump below expects plain slashes.
  // 4000000000 is above the largest signed 32-bit number, so it would show a signed conversion on
  // the way.
  RunResult r = RunAdmin(reg.file,
                         "set=1009:12;set=1005:65536;set=1008:4000000000;set=1006:3;"
                         "set=1003:%2Fopt%2Fzuk%2Fnls;press=ok");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.Has("closed 1")) << r.Report();
  const std::string text = reg.Text();
  for (const char* kept : {"\"SIGNON KEY\"=\"k3y\"", "\"VZINSTALLPATH\"=\"/opt/zuk\"", "\"SALES\"="}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  // The fixture created the file with mode 0600; saving must not widen it.
  EXPECT_EQ(registry::test::ModeOf(reg.file), 0600u);
  // Read back by a second program, so the test covers what the library makes of the file and not
  // just its text: 12 in the control arrives as 12582912.
  std::map<std::string, std::string> dump = DumpConfig(reg.file);
  EXPECT_EQ(dump["MESSAGE POOL SIZE"], "12582912");
  EXPECT_EQ(dump["FETCH BUFFER SIZE"], "65536");
  EXPECT_EQ(dump["RESPONSE TIME OUT"], "4000000000");
  EXPECT_EQ(dump["TRACE LEVEL"], "3");
  EXPECT_EQ(dump["NL CAT"], "/opt/zuk/nls");
}

TEST_F(AdminProgram, StoredValuesShowAsThePageRulesSay) {
  // Values the page cannot show as they stand: 524288 bytes is half a megabyte and shows as 1,
  // level 12 shows as 8, and 5000000000 as 4294967295, the largest unsigned 32-bit number.
  RegistryFixture reg("\"MESSAGE POOL SIZE\"=\"524288\"\r\n\"TRACE LEVEL\"=\"12\"\r\n"
                      "\"RESPONSE TIME OUT\"=\"5000000000\"\r\n\"NL CAT\"=\"/srv/nls\"\r\n");
  // With an empty script only the report step that RunAdmin adds is run. No button is pressed,
  // hence "closed 0".
  RunResult r = RunAdmin(reg.file, "");
  for (const char* line : {"control 1009 1 1", "control 1006 1 8", "control 1008 1 4294967295",
                           "control 1003 1 /srv/nls", "closed 0"}) {
    EXPECT_TRUE(r.Has(line)) << line << "\n" << r.Report();
  }
}

TEST_F(AdminProgram, ARefusedRangeKeepsTheSheetOpenAndWritesNothing) {
  RegistryFixture reg;
  const std::string before = reg.Text();
  // One below the lowest accepted value, 32768.
  RunResult r = RunAdmin(reg.file, "set=1005:32767;press=ok");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.Has("message 0 Enter a whole number from 32768 to 33554432.")) << r.Report();
  // The refused number stays in the control for the user to correct.
  EXPECT_TRUE(r.Has("control 1005 1 32767")) << r.Report();
  EXPECT_TRUE(r.Has("closed 0")) << r.Report();
  EXPECT_EQ(reg.Text(), before);
}

TEST_F(AdminProgram, CancelWritesNothing) {
  RegistryFixture reg("\"FETCH BUFFER SIZE\"=\"40000\"\r\n");
  const std::string before = reg.Text();
  // 50000 is within the accepted range, so only Cancel can be what keeps it out of the file.
  RunResult r = RunAdmin(reg.file, "set=1005:50000;press=cancel");
  EXPECT_TRUE(r.Has("closed 1")) << r.Report();
  EXPECT_EQ(reg.Text(), before);
}

TEST_F(AdminProgram, AMissingKeyIsReportedAndNothingIsWritten) {
  registry::test::ScratchDir dir;
  const std::string file = dir.file("registry.reg");
  // The file is valid and holds a key, just not the client key, so the message is about the key
  // and not about an unreadable file.
  registry::test::WriteFile(file, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n");
  const std::string before = registry::test::ReadFile(file);
  RunResult r = RunAdmin(file, "set=1005:50000;press=ok");
  // The missing key is told by message 273; the exit status is still 0.
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.Has(std::string("message 273 Key '") + kKeyPathText +
                    "' was not found in Registry. The ODBC Driver was not properly installed."))
      << r.Report();
  EXPECT_TRUE(r.Has("closed 1"));
  EXPECT_EQ(registry::test::ReadFile(file), before);
}

TEST_F(AdminProgram, TheMessagesFollowTheLanguageOfTheLocale) {
  registry::test::ScratchDir dir;
  // The file is never created; that gives the same message 273 as a file without the key.
  const std::string file = dir.file("absent.reg");
  // This entry replaces the LANG=C that RunAdmin sets. LC_ALL and LC_MESSAGES are passed empty
  // there, so LANG decides the language.
  RunResult r = RunAdmin(file, "", -1, {{"LANG", "ja_JP.UTF-8"}});
  EXPECT_TRUE(r.Has(std::string("message 273 キー '") + kKeyPathText +
                    "' がレジストリに見つかりませんでした。ODBC ドライバーが正しくインストールされていません。"))
      << r.Report();
}

TEST_F(AdminProgram, TheHookActsOnlyOnTheOffscreenPlatform) {
  RegistryFixture reg;
  const std::string before = reg.Text();
  // On another platform the sheet shows and waits for a user: it is ended after a while.
  RunResult r = RunAdmin(reg.file, "set=1005:50000;press=ok", -1, {{"QT_QPA_PLATFORM", "minimal"}}, 1500);
  // RunProgram kills the program after 1500 ms and returns -1; a script that ran would have
  // pressed OK and ended it normally.
  EXPECT_EQ(r.status, -1) << "the sheet stayed open";
  // The report is a step of the same script, so no lines means that no step was run.
  EXPECT_TRUE(r.lines.empty()) << r.Report();
  EXPECT_EQ(reg.Text(), before);
}

// The permission failures: the key may be read but not written, because the file or the
// directory that holds it is not writable for the user who runs the program.
struct PermissionCase {
  // Also becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool fileWritable;
  bool directoryWritable;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PermissionCase;
// without it a failing case is printed as raw bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class AdminPermissions : public AdminProgram, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(AdminPermissions, AKeyTheUserMayNotWriteGives272WithEaccesAndWritesNothing) {
  const PermissionCase& c = GetParam();
  // Root passes the permission checks whatever the modes are, so the program has to run as some
  // other user for the write to fail.
  std::optional<int> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "cannot run the program as a user other than root here";
  RegistryFixture reg("\"FETCH BUFFER SIZE\"=\"40000\"\r\n");
  ASSERT_TRUE(SetWritable(reg, *user, c.fileWritable, c.directoryWritable));
  const std::string before = reg.Text();
  // Only root can switch users; otherwise -1 runs the program as the present user.
  RunResult r = RunAdmin(reg.file, "set=1005:50000;press=ok", getuid() == 0 ? *user : -1);
  // Gives the directory its write permission back before the first assertion that can leave the
  // test, so that the scratch directory can be emptied.
  chmod(reg.dir.path().c_str(), 0755);
  ASSERT_EQ(r.status, 0) << r.Report();
  // Tells this failure from a missing key: the sheet opened and took the new value, and only
  // saving failed.
  EXPECT_TRUE(r.Has("control 1005 1 50000")) << "the key could be read\n" << r.Report();
  EXPECT_TRUE(r.Has("message 272 Error updating the Registry. Error code is " + std::to_string(EACCES) +
                    " for setting " + kKeyPathText + "."))
      << r.Report();
  // Unlike a refused range, a failed write closes the sheet.
  EXPECT_TRUE(r.Has("closed 1")) << r.Report();
  EXPECT_EQ(reg.Text(), before);
}

// Each case takes away one permission. The second leaves the file itself writable and still
// expects EACCES, so saving needs write access to the directory as well.
INSTANTIATE_TEST_SUITE_P(Cases, AdminPermissions,
                         ::testing::Values(PermissionCase{"ReadOnlyFile", false, true},
                                           PermissionCase{"ReadOnlyDirectory", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuk::admin::test
