// The Code Pages tab of the real zukadmin, offscreen through the test hook: its lists over real
// combo box changes, a bidirectional pair written and read back by the library, a refused
// mixed pair, stored values the user did not touch, and a key the user may not write.
#include <gtest/gtest.h>

#include "admin_test_support.h"

namespace zuk::admin::test {
namespace {

// Runs zukadmin once per test on a registry file made for it, with the user's actions given as one
// text of steps separated by semicolons. The outcome is then checked from two sides: the lines in
// the RunResult, which tell the state of the controls, the messages and whether the window closed,
// and the text of the file afterwards. Where it matters how the stored values are understood,
// DumpConfig reads the same file again.
constexpr const char* kKeyPathText = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client";

class CodePagesProgram : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so a build without the program reports
  // skipped tests and not failures. CodePagesChanges inherits this.
  void SetUp() override {
    if (!HaveAdminProgram()) GTEST_SKIP() << "zukadmin was not built (Qt 6 Widgets missing)";
  }
};

TEST_F(CodePagesProgram, TheTabOpensWithEverythingDisabledWithoutUseIcu) {
  RegistryFixture reg;
  RunResult r = RunAdmin(reg.file, "tab=1");
  for (const char* line : {"control 1044 1 off", "control 1010 0 ", "control 1011 0 ", "control 1015 0 ",
                           "control 1016 0 ", "control 1018 0 ", "control 1019 0 ", "closed 0"}) {
    EXPECT_TRUE(r.Has(line)) << line << "\n" << r.Report();
  }
}

// There is no tab step, so only the General page is opened, and its VERSION shows that OK did
// write. Searching for "CODEPAGE" covers the local and the server value at once.
TEST_F(CodePagesProgram, APageNeverOpenedWritesNothing) {
  RegistryFixture reg("\"USE ICU\"=\"Y\"\r\n");
  RunResult r = RunAdmin(reg.file, "press=ok");
  EXPECT_TRUE(r.Has("closed 1")) << r.Report();
  const std::string text = reg.Text();
  EXPECT_NE(text.find("\"VERSION\"=\"11.1\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"USE ICU\"=\"Y\""), std::string::npos) << text;
  EXPECT_EQ(text.find("CODEPAGE"), std::string::npos) << text;
}

// The change handler follows every change of the lists and of the check box.
struct ChangeCase {
  const char* name;
  // Added after the steps that open the tab and switch conversion on, so an empty text tests just
  // that state.
  const char* steps;
  // One character per control, '1' for enabled, in the order of the ids.
  const char* enabled;  // 1010 1011 1015 1016 1018 1019
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from CodePagesProgram.
class CodePagesChanges : public CodePagesProgram, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CodePagesChanges, EnablingFollowsTheWidgets) {
  const ChangeCase& c = GetParam();
  RegistryFixture reg;
  RunResult r = RunAdmin(reg.file, std::string("tab=1;check=1044:on;") + c.steps);
  const int ids[] = {1010, 1011, 1015, 1016, 1018, 1019};
  for (int i = 0; i < 6; ++i) {
    // Only the start of the line is compared, because the text after the enabled digit depends on
    // the selection. For the Hebrew pair the last prefix is "control 1019 0 ".
    const std::string prefix = "control " + std::to_string(ids[i]) + " " + c.enabled[i] + " ";
    bool found = false;
    for (const std::string& line : r.lines) found = found || line.rfind(prefix, 0) == 0;
    EXPECT_TRUE(found) << prefix << "\n" << r.Report();
  }
}

// OtherServer picks two servers in turn: the options enabled by the Hebrew pair must go off again
// when ibm-37 replaces its server.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagesChanges,
    ::testing::Values(
        ChangeCase{"ConversionOn", "", "110000"},
        ChangeCase{"ArabicPair", "pick=1010:ibm-1256;pick=1011:ibm-420", "111111"},
        ChangeCase{"Logical", "pick=1010:ibm-1256;pick=1011:ibm-420;pick=1015:LOGICAL", "111001"},
        ChangeCase{"VisualAgain", "pick=1010:ibm-1256;pick=1011:ibm-420;pick=1015:LOGICAL;pick=1015:VISUAL",
                   "111111"},
        ChangeCase{"HebrewPair", "pick=1010:ibm-1255;pick=1011:ibm-424", "111110"},
        ChangeCase{"OtherServer", "pick=1010:ibm-1255;pick=1011:ibm-424;pick=1011:ibm-37_", "110000"},
        ChangeCase{"ConversionOff", "pick=1010:ibm-1256;pick=1011:ibm-420;check=1044:off", "000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGNON KEY belongs to neither page and must survive the update of the file, whose mode must be
// 0600 afterwards.
TEST_F(CodePagesProgram, ABidirectionalPairIsWrittenAndTheLibraryReadsIt) {
  RegistryFixture reg("\"SIGNON KEY\"=\"k3y\"\r\n");
  RunResult r = RunAdmin(reg.file,
                         "tab=1;check=1044:on;pick=1010:ibm-1256;pick=1011:ibm-420;pick=1015:VISUALTLTR;"
                         "pick=1016:DLTR;pick=1018:OFF;pick=1019:OFF;press=ok");
  ASSERT_TRUE(r.Has("closed 1")) << r.Report();
  const std::string text = reg.Text();
  EXPECT_NE(text.find("\"LOCAL CODEPAGE\"=\"ibm-1256_P110-1997 - SBCS (Windows Arabic)\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"SIGNON KEY\"=\"k3y\""), std::string::npos) << text;
  EXPECT_EQ(registry::test::ModeOf(reg.file), 0600u);
  std::map<std::string, std::string> dump = DumpConfig(reg.file);
  // The file holds whole item texts, while the dump gives the name up to the first blank. It lists
  // LOCAL CODEPAGE as CLIENT CODEPAGE and the option words as numbers: VISUALTLTR is 2, DLTR is
  // 254 and OFF is 0.
  EXPECT_EQ(dump["SERVER CODEPAGE"], "ibm-420_X120-1999");
  EXPECT_EQ(dump["CLIENT CODEPAGE"], "ibm-1256_P110-1997");
  EXPECT_EQ(dump["TEXT PRESENTATION"], "2");
  EXPECT_EQ(dump["TEXT ORIENTATION"], "254");
  EXPECT_EQ(dump["SYMMETRIC SWAPPING"], "0");
  EXPECT_EQ(dump["SHAPING"], "0");
}

// The file must be identical to the earlier text, so the General page may not write its VERSION
// either, although its own values are valid.
TEST_F(CodePagesProgram, AMixedPairIsRefusedAndNothingIsWritten) {
  RegistryFixture reg("\"USE ICU\"=\"Y\"\r\n");
  const std::string before = reg.Text();
  RunResult r = RunAdmin(reg.file, "tab=1;pick=1010:ibm-1252;pick=1011:ibm-930;press=ok");
  EXPECT_TRUE(r.Has("message 274 Code page converter conflict detected. Both converters must be "
                    "classified as SBCS or DBCS."))
      << r.Report();
  EXPECT_TRUE(r.Has("closed 0")) << r.Report();
  EXPECT_EQ(reg.Text(), before);
}

// Nothing is picked, so the three values without a matching item must keep their exact spelling,
// and the dump must give both converter names unchanged.
TEST_F(CodePagesProgram, StoredConvertersTheListsDoNotHoldStayAfterOk) {
  RegistryFixture reg("\"USE ICU\"=\"Y\"\r\n\"SERVER CODEPAGE\"=\"IBM-37\"\r\n\"LOCAL CODEPAGE\"=\"IBM-819\"\r\n"
                      "\"TEXT PRESENTATION\"=\"logical\"\r\n");
  RunResult r = RunAdmin(reg.file, "tab=1;press=ok");
  ASSERT_TRUE(r.Has("closed 1")) << r.Report();
  const std::string text = reg.Text();
  for (const char* kept : {"\"SERVER CODEPAGE\"=\"IBM-37\"", "\"LOCAL CODEPAGE\"=\"IBM-819\"",
                           "\"TEXT PRESENTATION\"=\"logical\"", "\"USE ICU\"=\"Y\""}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  std::map<std::string, std::string> dump = DumpConfig(reg.file);
  EXPECT_EQ(dump["SERVER CODEPAGE"], "IBM-37");
  EXPECT_EQ(dump["CLIENT CODEPAGE"], "IBM-819");
}

// Root is not stopped by file permissions, so as root the program is started under another user.
// When the test already runs as an ordinary user, -1 is passed instead.
TEST_F(CodePagesProgram, AReadOnlyFileGives272FromEachPageAndNothingIsWritten) {
  std::optional<int> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "cannot run the program as a user other than root here";
  RegistryFixture reg("\"USE ICU\"=\"Y\"\r\n");
  ASSERT_TRUE(SetWritable(reg, *user, false, true));
  const std::string before = reg.Text();
  RunResult r = RunAdmin(reg.file, "tab=1;press=ok", getuid() == 0 ? *user : -1);
  // The message names the key's path and not a value, because opening the key for writing fails
  // before the first value is reached.
  const std::string line = "message 272 Error updating the Registry. Error code is " + std::to_string(EACCES) +
                           " for setting " + kKeyPathText + ".";
  int count = 0;
  for (const std::string& l : r.lines) count += l == line;
  // One message from each opened page: the General page shown at the start and the Code Pages tab.
  // The failed writes do not keep the window open.
  EXPECT_EQ(count, 2) << r.Report();
  EXPECT_TRUE(r.Has("closed 1")) << r.Report();
  EXPECT_EQ(reg.Text(), before);
}

}  // namespace
}  // namespace zuk::admin::test
