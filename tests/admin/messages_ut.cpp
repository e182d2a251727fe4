// The string table's language, chosen from the locale variables as the catalogue's is, its
// texts in the four languages, and the filling of their placeholders.
#include <gtest/gtest.h>

#include "admin/messages.h"
#include "admin/test_script.h"

namespace zuk::admin {
namespace {

// Runs the string table and the test-script parser on fixed inputs and compares what comes back.
// LanguageFromLocale turns three locale strings into a Language, which together with an id picks a
// text, and Format puts arguments into that text. ParseTestScript stands apart: it splits one
// string into steps and a report path. The tests share no state, so their order does not matter.
TEST(Language, FirstSetLocaleVariableChooses) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    Language expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, Language::kEnglish},
      {"", "", "C", Language::kEnglish},
      {nullptr, nullptr, "POSIX", Language::kEnglish},
      {nullptr, nullptr, "ja_JP.UTF-8", Language::kJapanese},
      {"", "ja_JP.eucJP", "zh_CN.UTF-8", Language::kJapanese},
      {"zh_CN.UTF-8", "ja_JP", nullptr, Language::kSimplifiedChinese},
      {nullptr, nullptr, "zh_SG", Language::kSimplifiedChinese},
      {nullptr, nullptr, "zh", Language::kSimplifiedChinese},
      {nullptr, nullptr, "zh_TW.UTF-8", Language::kTraditionalChinese},
      {nullptr, nullptr, "zh_HK", Language::kTraditionalChinese},
      {nullptr, nullptr, "zh_MO.UTF-8@stroke", Language::kTraditionalChinese},
      {nullptr, "de_DE.UTF-8", "ja_JP", Language::kEnglish},
      {"en_US", nullptr, "ja_JP", Language::kEnglish},
  };
  // Null and empty both count as not set, and the first set string decides even when it names a
  // language without texts: de_DE.UTF-8 ahead of ja_JP gives English, not Japanese.
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageFromLocale(c.all, c.messages, c.lang), c.expected)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(StringTable, EveryLanguageHasTheSheetTextsWithTheirPlaceholders) {
  for (Language l : {Language::kEnglish, Language::kJapanese, Language::kSimplifiedChinese,
                     Language::kTraditionalChinese}) {
    for (int id : {kCaptionId, kRegistryErrorTitleId, kKeyMissingId, kConverterConflictId,
                   kConverterErrorTitleId}) {
      ASSERT_NE(TableString(l, id), nullptr) << id;
    }
    // Arguments fill by position, so each translation has to keep the number before the name.
    const std::string failure = Format(TableText(l, kRegistryErrorId), {int64_t{13}, "TRACE LEVEL"});
    EXPECT_LT(failure.find("13"), failure.find("TRACE LEVEL")) << failure;
    EXPECT_EQ(failure.find('%'), std::string::npos) << failure;
    const std::string missing = Format(TableText(l, kKeyMissingId), {"K\\P"});
    EXPECT_NE(missing.find("'K\\P'"), std::string::npos) << missing;
    // If 1024 came first, find('1') would stop at its leading digit, the two positions would be
    // equal and the check would fail.
    const std::string prompt = Format(Own(l, OwnText::kRangePrompt), {uint32_t{1}, uint32_t{1024}});
    EXPECT_LT(prompt.find('1'), prompt.find("1024")) << prompt;
    EXPECT_EQ(TableText(l, kCaptionId).rfind("Lumivane Vantrel ODBC", 0), 0u);
  }
  EXPECT_EQ(TableString(Language::kEnglish, 100), nullptr);
}

TEST(StringTable, ArgumentsAreInsertedNeverReadAsFormats) {
  // The inserted %s%ld is not scanned again, and the %d stays as plain text.
  EXPECT_EQ(Format("a %s b %ld c %% %d", {"%s%ld", int64_t{-7}}), "a %s%ld b -7 c % %d");
  // A %s with no argument left becomes empty.
  EXPECT_EQ(Format("%s and %s", {"one"}), "one and ");
}

TEST(TestScript, StepsInOrderWithEscapes) {
  TestScript s;
  // A semicolon ends a step, so one inside a value is written %3B: %2Fa%3Bb arrives as /a;b.
  ASSERT_TRUE(ParseTestScript("tab=1;set=1003:%2Fa%3Bb;check=1044:on;pick=1010:ibm-1252;"
                              "press=ok;report=/tmp/r", s));
  // Six items give five steps, because report only sets reportPath.
  ASSERT_EQ(s.steps.size(), 5u);
  EXPECT_EQ(s.steps[0].kind, ScriptStep::Kind::kTab);
  EXPECT_EQ(s.steps[0].id, 1);
  EXPECT_EQ(s.steps[1].kind, ScriptStep::Kind::kSet);
  EXPECT_EQ(s.steps[1].id, 1003);
  EXPECT_EQ(s.steps[1].text, "/a;b");
  EXPECT_EQ(s.steps[2].text, "on");
  EXPECT_EQ(s.steps[3].kind, ScriptStep::Kind::kPick);
  EXPECT_EQ(s.steps[3].text, "ibm-1252");
  EXPECT_EQ(s.steps[4].text, "ok");
  EXPECT_EQ(s.reportPath, "/tmp/r");
  for (const char* bad : {"tab=x", "set=1003", "check=1044:yes", "press=apply", "set=1003:%4", "go=1"}) {
    TestScript t;
    EXPECT_FALSE(ParseTestScript(bad, t)) << bad;
  }
}

}  // namespace
}  // namespace zuk::admin
