// Host/network character translation: the two exported tables (pinned by fingerprint, by the
// rules their contents follow and by named code points) and the routines that index them,
// including the empty-field rule of network-to-host translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "zuk_xlate.h"

namespace {

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(XlateTables, ContentsAreTheFixedMapping) {
  // Any change to a single entry of either table changes its fingerprint.
  EXPECT_EQ(fnv1a(rDefHtoNTable, 256), 0x0f1cbe784024a533ull);
  EXPECT_EQ(fnv1a(rDefNtoHTable, 256), 0x75701ed25995ebffull);
}

TEST(XlateTables, NamedCodePoints) {
  struct Case {
    uint8_t host, net;
  };
  const Case cases[] = {
      {'A', 0xC1},  {'Z', 0xE9},  {'a', 0x81},  {'z', 0xA9},  {'0', 0xF0},
      {'9', 0xF9},  {' ', 0x40},  {'[', 0xAD},  {']', 0xBD},  {'^', 0x9A},
      {'~', 0xA1},  {'|', 0x4F},  {'!', 0x5A},  {'_', 0x6D},  {'\\', 0xE0},
      {0x0A, 0x15}, {0x00, 0x00}, {0x7F, 0x07}, {0x80, 0x04}, {0x81, 0x06},
      {0x86, 0x15}, {0x87, 0x17}, {0xD2, 0x5F}, {0xE9, 0xCC}, {0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rDefHtoNTable[c.host], c.net) << "host " << int(c.host);
    if (c.host != 0x86) {
      EXPECT_EQ(rDefNtoHTable[c.net], c.host) << "net " << int(c.net);
    }
  }
}

TEST(XlateTables, RoundTripsExceptLineFeedTwins) {
  std::set<uint8_t> hostImages, netImages;
  for (int b = 0; b < 256; ++b) {
    hostImages.insert(rDefHtoNTable[b]);
    netImages.insert(rDefNtoHTable[b]);
    if (b != 0x86) {
      EXPECT_EQ(rDefNtoHTable[rDefHtoNTable[b]], b) << "host " << b;
    }
    if (b != 0x25) {
      EXPECT_EQ(rDefHtoNTable[rDefNtoHTable[b]], b) << "net " << b;
    }
  }
  // Host 0x86 goes out as 0x15 and comes back as line feed.
  EXPECT_EQ(rDefHtoNTable[0x86], 0x15);
  EXPECT_EQ(rDefNtoHTable[0x15], 0x0A);
  // Network 0x25 comes in as line feed and goes back out as 0x15.
  EXPECT_EQ(rDefNtoHTable[0x25], 0x0A);
  EXPECT_EQ(rDefHtoNTable[0x0A], 0x15);
  // So no host byte yields 0x25 and no network byte yields 0x86.
  EXPECT_EQ(hostImages.count(0x25), 0u);
  EXPECT_EQ(netImages.count(0x86), 0u);
  EXPECT_EQ(hostImages.size(), 255u);
  EXPECT_EQ(netImages.size(), 255u);
}

TEST(XlateTables, UpperHalfTakesTheCodePointsTheLowerHalfLeavesFree) {
  // With line feed at 0x25, the lower half's images leave 128 code points free; the upper
  // half takes exactly those, ascending, except that 0x5F stands at host 0xD2.
  std::set<int> used;
  for (int b = 0; b < 128; ++b) used.insert(b == 0x0A ? 0x25 : rDefHtoNTable[b]);
  std::vector<int> freePoints;
  for (int c = 0; c < 256; ++c)
    if (!used.count(c)) freePoints.push_back(c);
  ASSERT_EQ(freePoints.size(), 128u);

  std::vector<int> upper(rDefHtoNTable + 128, rDefHtoNTable + 256);
  std::vector<int> sortedUpper = upper;
  std::sort(sortedUpper.begin(), sortedUpper.end());
  EXPECT_EQ(sortedUpper, freePoints);

  EXPECT_EQ(upper[0xD2 - 0x80], 0x5F);
  upper.erase(upper.begin() + (0xD2 - 0x80));
  EXPECT_TRUE(std::is_sorted(upper.begin(), upper.end()));
}

TEST(A1xHtoN, FieldGoesOutAndComesBack) {
  uint8_t field[10] = {'A', 'B', 'C'};
  A1xHtoN(field, field, sizeof field);
  EXPECT_EQ(std::vector<uint8_t>(field, field + 10),
            bytes({0xC1, 0xC2, 0xC3, 0, 0, 0, 0, 0, 0, 0}));
  uint8_t back[10];
  std::memset(back, 0xEE, sizeof back);
  A1xNtoH(back, field, sizeof back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 10), bytes({'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0}));
  A1xNtoH(field, field, sizeof field);
  EXPECT_EQ(std::memcmp(field, back, sizeof field), 0);
}

TEST(A1xHtoN, TranslatesIntoASeparateBufferAndLeavesTheSource) {
  const uint8_t src[] = {'h', 'i', 0x0A, 0x86, 0xE9};
  uint8_t dst[5] = {};
  A1xHtoN(dst, src, sizeof src);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5), bytes({0x88, 0x89, 0x15, 0x15, 0xCC}));
  EXPECT_EQ(std::vector<uint8_t>(src, src + 5), bytes({'h', 'i', 0x0A, 0x86, 0xE9}));
  uint8_t back[5];
  A1xNtoH(back, dst, sizeof back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), bytes({'h', 'i', 0x0A, 0x0A, 0xE9}));
}

TEST(A1xNtoH, FieldBeginningWithZeroIsEmpty) {
  const uint8_t net[6] = {0x00, 0xC1, 0xC2, 0x15, 0x40, 0xFF};
  uint8_t dst[6];
  std::memset(dst, 0xEE, sizeof dst);
  A1xNtoH(dst, net, sizeof dst);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(net[1], 0xC1);  // the source is not touched

  uint8_t inPlace[6];
  std::memcpy(inPlace, net, sizeof inPlace);
  A1xNtoH(inPlace, inPlace, sizeof inPlace);
  EXPECT_EQ(std::vector<uint8_t>(inPlace, inPlace + 6), std::vector<uint8_t>(6, 0));
}

TEST(A1xNtoH, NetworkLineFeedTwinsComeInAsLineFeed) {
  uint8_t field[3] = {0xC1, 0x25, 0x15};
  A1xNtoH(field, field, sizeof field);
  EXPECT_EQ(std::vector<uint8_t>(field, field + 3), bytes({'A', 0x0A, 0x0A}));
  A1xHtoN(field, field, sizeof field);
  EXPECT_EQ(std::vector<uint8_t>(field, field + 3), bytes({0xC1, 0x15, 0x15}));
}

TEST(Xlate, LengthZeroReadsAndWritesNothing) {
  // Exactly sized heap blocks: under the address sanitizer any touch past the end fails.
  std::unique_ptr<uint8_t[]> src(new uint8_t[4]{0xC1, 0xC2, 0xC3, 0xC4});
  std::unique_ptr<uint8_t[]> dst(new uint8_t[4]{1, 2, 3, 4});
  A1xHtoN(dst.get() + 4, src.get() + 4, 0);
  A1xNtoH(dst.get() + 4, src.get() + 4, 0);
  A1xNtoH(dst.get(), src.get() + 4, 0);
  EXPECT_EQ(std::vector<uint8_t>(dst.get(), dst.get() + 4), bytes({1, 2, 3, 4}));
}

TEST(Xlate, NullBuffersAreIgnored) {
  uint8_t b[2] = {'A', 'B'};
  A1xHtoN(nullptr, b, 2);
  A1xHtoN(b, nullptr, 2);
  A1xNtoH(nullptr, b, 2);
  A1xNtoH(b, nullptr, 2);
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(b[1], 'B');
}

TEST(Xlate, DoubleByteRoutinesDoNothing) {
  uint8_t src[4] = {0x42, 0xC1, 0x42, 0xC2};
  uint8_t dst[4] = {9, 9, 9, 9};
  A1dbcsHtoN(dst, src, 4);
  A1dbcsNtoH(dst, src, 4);
  A1dbcsHtoN(src, src, 4);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), bytes({9, 9, 9, 9}));
  EXPECT_EQ(std::vector<uint8_t>(src, src + 4), bytes({0x42, 0xC1, 0x42, 0xC2}));
}

TEST(Xlate, InitReportsSuccess) {
  StatusBlock st;
  ZukStatusSet(&st, 8, 0x7FFF, 0x12345678, 1, 2);
  EXPECT_EQ(IVxlateInit(&st), 1);
  EXPECT_EQ(st.usGenRC, 0);
  EXPECT_EQ(st.usFlags, 0x0100);
  EXPECT_EQ(st.SpcRC, 0u);
  EXPECT_EQ(st.ulData[0], 0u);
  EXPECT_EQ(st.ulData[1], 0u);
  EXPECT_EQ(IVxlateInit(nullptr), 1);
}

}  // namespace
