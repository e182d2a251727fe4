// The user name and calendar time, and the host-only entry points with their fixed results.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "zuk_platform.h"

namespace {

TEST(Identity, UserNameOfTheProcess) {
  StatusBlock st;
  // The status and the buffer start with wrong values, so the checks pass only if the call itself
  // clears the code and terminates the name.
  st.usGenRC = 8;
  char buffer[32];
  memset(buffer, 'x', sizeof buffer);
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(LLGetUserID(&st, buffer), 1);
  EXPECT_STREQ(buffer, pw->pw_name);
  EXPECT_EQ(st.usGenRC, 0);
  EXPECT_EQ(st.usFlags, ZUK_FLAGS_CLEARED);
  EXPECT_EQ(LLGetUserID(&st, nullptr), 0);
}

TEST(Identity, CalendarTimeInSeconds) {
  uint64_t seconds = 0;
  // Taken before the call, so it is a lower bound for the result; the 60 seconds above it leave
  // room for a slow run.
  uint64_t before = static_cast<uint64_t>(time(nullptr));
  EXPECT_EQ(fpGetCPUTime(nullptr, nullptr, &seconds), 1);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, before + 60);
  EXPECT_EQ(fpGetCPUTime(nullptr, nullptr, nullptr), 0);
}

TEST(HostStubs, FixedResults) {
  EXPECT_EQ(CHAP(), 0);
  EXPECT_EQ(JNWREQ48(), 0);
  EXPECT_EQ(MSLACRNX(), 0);
  EXPECT_EQ(VHOBQTest(), 0);
  EXPECT_EQ(SemOpen(), 1);
  EXPECT_EQ(MSLACCRE(), 1);
  EXPECT_EQ(MSLACDEL(), 1);
  EXPECT_EQ(MSLACREA(), 1);
  EXPECT_EQ(MSLACWRI(), 1);
}

TEST(HostStubs, TextsAndCodes) {
  uint64_t code = 0;
  // Filled with a marker and larger than the text, so that a byte written past the end shows up.
  char text[20];
  memset(text, '#', sizeof text);
  EXPECT_EQ(MSLACLKU(nullptr, nullptr, &code, text), 1);
  EXPECT_EQ(code, 99u);
  EXPECT_EQ(memcmp(text, "NT_PCILIST_STUB ", 16), 0);
  EXPECT_EQ(text[16], '#');  // no terminator

  char job[12];
  memset(job, '#', sizeof job);
  EXPECT_EQ(VHGetJobname(job), 0);
  EXPECT_STREQ(job, "JOBNAME ");
  // Eight characters and the terminator fill indexes 0 to 8, so index 9 must still hold the
  // marker.
  EXPECT_EQ(job[9], '#');  // 9 bytes written
  char dal[12];
  memset(dal, '#', sizeof dal);
  EXPECT_EQ(VHGetDalmireName(dal), 0);
  EXPECT_STREQ(dal, "DALMIRE ");
  EXPECT_EQ(dal[9], '#');

  // Starts nonzero to prove that the call stores the 0 even when its other arguments are null.
  uint32_t result = 7;
  VHEnqDeq(nullptr, nullptr, nullptr, nullptr, &result);
  EXPECT_EQ(result, 0u);
}

}  // namespace
