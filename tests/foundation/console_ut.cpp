// The console writer: the time prefix on the first line only, segments at line feeds, long
// segments in pieces of 283 characters, a long text without line feed as one line, and the
// status set to ok.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuk_log.h"

namespace {

std::vector<std::string> Console(const std::string& text, StatusBlock* st) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, VHConsole(st, text.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

constexpr size_t kPrefix = 16;  // "hh.mm.ss.uuuuuu "

TEST(Console, LinesPiecesAndPrefix) {
  StatusBlock st;
  ZukStatusSet(&st, 8, 1, 2, 3, 4);
  std::vector<std::string> l = Console("first\nsecond", &st);
  ASSERT_EQ(2u, l.size());
  EXPECT_EQ("first", l[0].substr(kPrefix));
  EXPECT_EQ("second", l[1]);
  EXPECT_EQ(0, st.usGenRC);
  EXPECT_EQ(0x7FFF, st.usFlags);
  EXPECT_EQ(0u, st.SpcRC);

  const std::string long600(600, 'w');
  l = Console(long600, &st);
  ASSERT_EQ(1u, l.size());  // no line feed: one line, however long
  EXPECT_EQ(long600, l[0].substr(kPrefix));

  l = Console(long600 + "\nend\n", &st);
  ASSERT_EQ(4u, l.size());  // 283 + 283 + 34, then "end"; nothing after the last line feed
  EXPECT_EQ(std::string(283, 'w'), l[0].substr(kPrefix));
  EXPECT_EQ(std::string(283, 'w'), l[1]);
  EXPECT_EQ(std::string(34, 'w'), l[2]);
  EXPECT_EQ("end", l[3]);
}

}  // namespace
