// The system log: a text split into console lines at each backslash-n pair, written behind
// the time of day, from a text that is only read (a string literal in read-only storage).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "zuk_log.h"

namespace {

// The console lines written by the call, each with or without the time prefix.
std::vector<std::string> ConsoleLines(const char* text) {
  testing::internal::CaptureStdout();
  StatusBlock st;
  ZukStatusSet(&st, 8, 1, 2, 3, 4);
  EXPECT_EQ(1, VHSysLog(&st, text));
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool Prefixed(const std::string& line, const std::string& text) {
  return std::regex_match(line, std::regex("\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{6} " + text));
}

TEST(SysLog, SplitsAtBackslashNOfAReadOnlyText) {
  // A literal lives in read-only storage: a write into it would end the test program.
  static const char* const kText = "A\\nB\\n";
  std::vector<std::string> lines = ConsoleLines(kText);
  ASSERT_EQ(2u, lines.size());
  EXPECT_TRUE(Prefixed(lines[0], "A")) << lines[0];
  EXPECT_TRUE(Prefixed(lines[1], "B")) << lines[1];
  EXPECT_STREQ("A\\nB\\n", kText);
}

TEST(SysLog, RealLineFeedsStayInOneConsoleCall) {
  // One console call: the time prefix only once, the later line without it.
  std::vector<std::string> lines = ConsoleLines("first\nsecond");
  ASSERT_EQ(2u, lines.size());
  EXPECT_TRUE(Prefixed(lines[0], "first"));
  EXPECT_EQ("second", lines[1]);
}

TEST(SysLog, EdgesOfTheSplit) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"only\\n", {"only"}},                  // an empty rest writes nothing more
      {"\\nafter", {"", "after"}},            // an empty first piece is a line of its own
      {"100% \\ntext %s%n", {"100% ", "text %s%n"}},  // percent signs are text
      {"back\\slash", {"back\\slash"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = ConsoleLines(c.text);
    ASSERT_EQ(c.lines.size(), lines.size()) << c.text;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string escaped = std::regex_replace(c.lines[i], std::regex("[\\\\%.*+?()]"), "\\$&");
      EXPECT_TRUE(Prefixed(lines[i], escaped)) << c.text << ": " << lines[i];
    }
  }
  StatusBlock st;
  EXPECT_EQ(1, VHSysLog(&st, nullptr));
  EXPECT_EQ(1, VHSysLog(nullptr, "no status\\n"));
}

}  // namespace
