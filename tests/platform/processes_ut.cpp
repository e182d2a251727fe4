// Processes: programs run without a shell (shell characters reach the program literally), the
// join rule of the three command-line parts and its 255-character cut, and stopping a process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform_test_util.h"
#include "zuk_platform.h"

namespace fs = std::filesystem;
using zuk::test::TempDir;

namespace {

constexpr const char* kTouch = "/usr/bin/touch";

// Waits (generously) until the started program has made its file, then reaps it.
bool madeFile(uint64_t* process, const fs::path& file) {
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) TimeWait(10);
  bool made = fs::exists(file);
  EXPECT_EQ(StopProcess(process), 1);
  return made;
}

TEST(Processes, ShellCharactersArePassedLiterally) {
  TempDir dir;
  const std::string name = "a;b$HOME`c`|d&e";
  const std::string arg = "\"" + dir.path + "/" + name + "\"";
  const char* parts[3] = {"touch", arg.c_str(), nullptr};
  uint64_t process = 0;
  ASSERT_EQ(StartProcess(&process, kTouch, nullptr, parts), 1);
  EXPECT_NE(process, 0u);
  EXPECT_TRUE(madeFile(&process, fs::path(dir.path) / name));
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "a"));
}

TEST(Processes, QuotesGroupBlanksAndBackslashEscapesAQuote) {
  TempDir dir;
  // Two arguments: "<dir>/two words" and <dir>/q"uote.
  const std::string args = "\"" + dir.path + "/two words\" " + dir.path + "/q\\\"uote";
  const char* parts[3] = {"touch", args.c_str(), nullptr};
  uint64_t process = 0;
  ASSERT_EQ(StartProcess(&process, kTouch, nullptr, parts), 1);
  for (int i = 0; i < 3000 && !fs::exists(fs::path(dir.path) / "q\"uote"); ++i) TimeWait(10);
  EXPECT_TRUE(madeFile(&process, fs::path(dir.path) / "two words"));
  EXPECT_TRUE(fs::exists(fs::path(dir.path) / "q\"uote"));
}

TEST(Processes, MissingMiddlePartLeavesTwoBlanks) {
  TempDir dir;
  // The quote opened in part 1 and closed in part 3 keeps the blanks between them.
  const std::string first = "touch \"" + dir.path + "/x";
  const char* parts[3] = {first.c_str(), nullptr, "y\""};
  uint64_t process = 0;
  ASSERT_EQ(StartProcess(&process, kTouch, nullptr, parts), 1);
  EXPECT_TRUE(madeFile(&process, fs::path(dir.path) / "x  y"));
}

TEST(Processes, LineIsCutTo255Characters) {
  TempDir dir;
  const std::string prefix = "touch \"" + dir.path + "/";
  const std::string first = prefix + std::string(300, 'a');
  const char* parts[3] = {first.c_str(), "ignored", "ignored too"};
  uint64_t process = 0;
  ASSERT_EQ(StartProcess(&process, kTouch, nullptr, parts), 1);
  // Part 1 keeps 253 characters; the two blanks stay inside the open quote.
  const std::string name = std::string(253 - prefix.size(), 'a') + "  ";
  EXPECT_TRUE(madeFile(&process, fs::path(dir.path) / name));
}

TEST(Processes, StopProcessKillsAndWaits) {
  const char* parts[3] = {"sleep", "600", nullptr};
  uint64_t process = 0;
  ASSERT_EQ(StartProcess(&process, "/bin/sleep", nullptr, parts), 1);
  EXPECT_EQ(StopProcess(&process), 1);
  EXPECT_EQ(StopProcess(&process), 0);  // stale: already stopped
  EXPECT_EQ(StopProcess(nullptr), 0);
  uint64_t unknown = 0;
  EXPECT_EQ(StopProcess(&unknown), 0);
}

TEST(Processes, RefusalsAndFailedStarts) {
  const char* parts[3] = {"x", nullptr, nullptr};
  uint64_t process = 7;
  EXPECT_EQ(StartProcess(nullptr, kTouch, nullptr, parts), 0);
  EXPECT_EQ(StartProcess(&process, nullptr, nullptr, parts), 0);
  EXPECT_EQ(StartProcess(&process, "/no/such/program", nullptr, parts), 0);
  EXPECT_EQ(process, 0u);
  // A bare name is not looked up in PATH.
  EXPECT_EQ(StartProcess(&process, "touch", nullptr, parts), 0);
}

TEST(Processes, NoPartsRunTheProgramByItsPath) {
  uint64_t process = 0;
  ASSERT_EQ(StartProcess(&process, "/bin/true", nullptr, nullptr), 1);
  EXPECT_EQ(StopProcess(&process), 1);
}

}  // namespace
