// The forwarder's server values: which are usable and which are in error, the list key, and
// the delay after a failed delivery in the event's own clock.
#include <gtest/gtest.h>

#include <cstring>

#include "logger/pvn_servers.h"

namespace {

using zuklog::ServerValue;

TEST(ServerValues, OnlyTcpAddressesWithoutBlanksAreUsable) {
  struct Case {
    std::string value;
    ServerValue verdict;
    const char* address;
  };
  const Case cases[] = {
      {"TCP/127.0.0.1/5001", ServerValue::kUsable, "TCP/127.0.0.1/5001"},
      {"TCP/evhost\t/5001", ServerValue::kUsable, "TCP/evhost/5001"},
      {"", ServerValue::kEmpty, ""},
      {"TCP/", ServerValue::kNotTcp, ""},
      {"UDP/127.0.0.1/5001", ServerValue::kNotTcp, ""},
      {"tcp/127.0.0.1/5001", ServerValue::kNotTcp, ""},
      {"TCP/127.0.0.1 /5001", ServerValue::kBlank, ""},
      // A blank at the 64th character is past the ones looked at, and cut off.
      {"TCP/" + std::string(59, 'h') + " x", ServerValue::kUsable, nullptr},
  };
  for (const Case& c : cases) {
    std::string address = "left over";
    EXPECT_EQ(c.verdict, zuklog::CheckServerValue(c.value, &address)) << c.value;
    if (c.address != nullptr) {
      EXPECT_EQ(c.address, address) << c.value;
    }
  }
  std::string address;
  ASSERT_EQ(ServerValue::kUsable, zuklog::CheckServerValue("TCP/" + std::string(59, 'h') + " x", &address));
  EXPECT_EQ("TCP/" + std::string(59, 'h'), address);
}

TEST(ServerValues, TheKeyIsTheValueZeroPadded) {
  const zuklog::ServerKey k = zuklog::KeyOf("TCP/a/1");
  EXPECT_EQ(0, std::memcmp(k.data(), "TCP/a/1", 7));
  for (size_t i = 7; i < k.size(); ++i) EXPECT_EQ('\0', k[i]);
  EXPECT_EQ(zuklog::KeyOf(std::string(80, 'x')), zuklog::KeyOf(std::string(64, 'x')));
  EXPECT_NE(zuklog::KeyOf("TCP/a/1"), zuklog::KeyOf("TCP/a/2"));
}

TEST(ServerDelay, ADelayEndsThreeSecondsOfEventTimeLater) {
  // A clock value whose low word carries into the next byte when 3 seconds are added.
  const uint8_t clock[16] = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                             1,    2,    3,    4,    5,    6,    7,    8};
  const zuklog::DelayEnd end = zuklog::DelayEndAfter(clock);
  const uint8_t expected[16] = {0x00, 0x00, 0x00, 0x04, 0xDC, 0x6B, 0xFF, 0xFF,
                                1,    2,    3,    4,    5,    6,    7,    8};
  EXPECT_EQ(0, std::memcmp(end.data(), expected, 16));
  EXPECT_FALSE(zuklog::DelayOver(end, clock));
  uint8_t later[16];
  std::memcpy(later, end.data(), 16);
  EXPECT_TRUE(zuklog::DelayOver(end, later));  // not after: over
  later[7] = 0xFE;
  EXPECT_FALSE(zuklog::DelayOver(end, later));
}

}  // namespace
