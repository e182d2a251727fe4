// AmMessage body conversions against golden images in both directions (AmtoNet, Am2toNet,
// AmtoServer, AmtoLoc, AmtoLocal), the descriptor block's conversion mark, the chain of
// argument blocks, and the refusal of every malformed body before any byte of it changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/sql_golden.h"
#include "zuk_sqlcodec.h"

namespace {

using zuk::golden::Bytes;
namespace g = zuk::golden;

Bytes netOf(const Bytes& host, int (*conv)(void*, const void*)) {
  Bytes out(host.size(), 0xEE);
  EXPECT_EQ(conv(out.data(), host.data()), 0);
  return out;
}

Bytes locOf(const Bytes& net, uint64_t blocks) {
  Bytes out(net.size(), 0xEE);
  EXPECT_EQ(AmtoLoc(out.data(), net.data(), blocks, net.size()), 1);
  return out;
}

Bytes localOf(Bytes net, StatusBlock* status = nullptr) {
  StatusBlock s{};
  EXPECT_EQ(AmtoLocal(status ? status : &s, nullptr, net.data(), net.size()), 1);
  return net;
}

void putBE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void putBE16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<uint8_t>(v);
}

TEST(AmBodyGolden, ImagesAreWholeBodies) {
  for (const Bytes* b : g::kHostImages) {
    uint32_t total;
    std::memcpy(&total, b->data(), 4);
    EXPECT_EQ(total + 4u, b->size());
  }
}

TEST(AmBodyGolden, HeaderOnlyBodyConvertsOnlyItsHeader) {
  EXPECT_EQ(netOf(g::kHeaderOnlyHost, AmtoNet), g::kHeaderOnlyNet);
  EXPECT_EQ(locOf(g::kHeaderOnlyNet, 1), g::kHeaderOnlyHost);
  EXPECT_EQ(localOf(g::kHeaderOnlyNet), g::kHeaderOnlyHost);
  Bytes server = g::kHeaderOnlyHost;
  StatusBlock s{};
  EXPECT_EQ(AmtoServer(&s, nullptr, server.data(), 1), 1);
  EXPECT_EQ(server, g::kHeaderOnlyNet);
  // Bytes 4 to 11 are the same in both forms.
  EXPECT_TRUE(std::equal(server.begin() + 4, server.begin() + 12, g::kHeaderOnlyHost.begin() + 4));
}

TEST(AmBodyGolden, EmptyBodyIsNotConverted) {
  Bytes empty(8, 0);
  Bytes dst(8, 0xEE);
  EXPECT_EQ(AmtoLoc(dst.data(), empty.data(), 1, empty.size()), 0);
  EXPECT_EQ(dst, Bytes(8, 0xEE));
  StatusBlock s{7, 7, 7, {7, 7}};
  EXPECT_EQ(AmtoLocal(&s, nullptr, empty.data(), empty.size()), 0);
  EXPECT_EQ(s.usGenRC, 7);  // untouched
  EXPECT_EQ(s.SpcRC, 7u);
  EXPECT_EQ(AmtoNet(dst.data(), empty.data()), 0);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4), Bytes(4, 0));
  EXPECT_EQ(AmtoServer(&s, nullptr, empty.data(), 0), 1);
  EXPECT_EQ(empty, Bytes(8, 0));
}

TEST(AmBodyGolden, LongFormRequest) {
  EXPECT_EQ(netOf(g::kLongFormHost, AmtoNet), g::kLongFormNet);
  EXPECT_EQ(locOf(g::kLongFormNet, 1), g::kLongFormHost);
  EXPECT_EQ(localOf(g::kLongFormNet), g::kLongFormHost);
  // Towards the server the text is already in the server's code page: only its 32-bit
  // length turns; the strings and the header as for AmtoNet.
  Bytes server = g::kLongFormHost;
  std::memcpy(server.data() + 56, "\xC1\xC2\xC3\xC4\xC5", 5);
  StatusBlock s{};
  EXPECT_EQ(AmtoServer(&s, nullptr, server.data(), 1), 1);
  EXPECT_EQ(server, g::kLongFormNet);
}

TEST(AmBodyGolden, ThreeArgumentBlocksFoundByTheirSizes) {
  Bytes server = g::kThreeArgsHost;
  StatusBlock s{};
  EXPECT_EQ(AmtoServer(&s, nullptr, server.data(), 3), 1);
  EXPECT_EQ(server, g::kThreeArgsNet);
  EXPECT_EQ(locOf(g::kThreeArgsNet, 3), g::kThreeArgsHost);

  // One block asked for: the second and third stay in host form.
  server = g::kThreeArgsHost;
  EXPECT_EQ(AmtoServer(&s, nullptr, server.data(), 1), 1);
  EXPECT_TRUE(std::equal(server.begin(), server.begin() + 72, g::kThreeArgsNet.begin()));
  EXPECT_TRUE(std::equal(server.begin() + 72, server.end(), g::kThreeArgsHost.begin() + 72));

  // A fourth block would lie beyond the body: refused, nothing converted.
  server = g::kThreeArgsHost;
  EXPECT_EQ(AmtoServer(&s, nullptr, server.data(), 4), 0);
  EXPECT_EQ(s.usGenRC, ZUK_RC_SEVERE);
  EXPECT_EQ(s.SpcRC, ZUK_AM_BAD_BODY);
  EXPECT_EQ(server, g::kThreeArgsHost);
  Bytes dst(g::kThreeArgsNet.size(), 0xEE);
  EXPECT_EQ(AmtoLoc(dst.data(), g::kThreeArgsNet.data(), 4, g::kThreeArgsNet.size()), 0);
  EXPECT_EQ(dst, Bytes(dst.size(), 0xEE));
}

TEST(AmBodyGolden, DescriptorBlockIsConvertedOnce) {
  // Both slots name one block: its mark 0x0101 and its names are written once.
  EXPECT_EQ(netOf(g::kDescribeHost, Am2toNet), g::kDescribeNet);
  EXPECT_EQ(localOf(g::kDescribeNet), g::kDescribeHost);

  // A block that already carries the mark is left as it is; only the header turns.
  Bytes mixed = g::kDescribeNet;
  std::memcpy(mixed.data(), g::kDescribeHost.data(), 44);
  std::memset(mixed.data() + 32, 0, 4);  // descriptor slot only
  Bytes out = netOf(mixed, AmtoNet);
  Bytes expect = g::kDescribeNet;
  std::memset(expect.data() + 32, 0, 4);
  EXPECT_EQ(out, expect);
}

TEST(AmBodyGolden, RowReply) {
  EXPECT_EQ(netOf(g::kRowReplyHost, AmtoNet), g::kRowReplyNet);
  EXPECT_EQ(locOf(g::kRowReplyNet, 1), g::kRowReplyHost);
  EXPECT_EQ(localOf(g::kRowReplyNet), g::kRowReplyHost);
  // In place, as the data server turns every row message it sends.
  Bytes inPlace = g::kRowReplyHost;
  ASSERT_EQ(AmtoNet(inPlace.data(), inPlace.data()), 0);
  EXPECT_EQ(inPlace, g::kRowReplyNet);
  Bytes back = inPlace;
  ASSERT_EQ(AmtoLoc(back.data(), back.data(), 1, back.size()), 1);
  EXPECT_EQ(back, g::kRowReplyHost);
}

TEST(AmBodyGolden, RowDescriptionsPassTheServerSideButNotAReply) {
  // A fetch request's row description: entries with lengths and value offset 0, no values.
  Bytes host(44 + 20, 0);
  const uint8_t hdr[] = {0x3C, 0, 0, 0, 6};
  std::memcpy(host.data(), hdr, sizeof hdr);
  host[32] = 40;
  const uint8_t block[] = {20, 0, 0, 0, 20, 0, 0, 0, 1, 0, 1, 0, 0xC5, 0x01, 200, 0, 0, 0};
  std::memcpy(host.data() + 44, block, sizeof block);
  Bytes net = netOf(host, AmtoNet);
  EXPECT_EQ(locOf(net, 1), host);
  StatusBlock s{};
  EXPECT_EQ(AmtoLocal(&s, nullptr, net.data(), net.size()), 0);
  EXPECT_EQ(s.SpcRC, ZUK_AM_BAD_BODY);
  EXPECT_EQ(s.ulData[0], 44u + 12 + 4);  // the entry's value offset
}

struct Corruption {
  const char* name;
  const Bytes* image;
  void (*apply)(Bytes&);
  int64_t heldDelta;  // bytes held relative to the image
  uint32_t where;     // body offset reported in ulData[0]
  bool locRefuses;    // AmtoLoc (no value checks, row slot as row blocks) refuses it too
};

const Corruption kCorruptions[] = {
    {"bytes held short of the total", &g::kRowReplyNet, [](Bytes&) {}, -1, 0, true},
    {"total below the header", &g::kRowReplyNet, [](Bytes& b) { putBE32(b, 0, 39); }, 0, 0, true},
    {"string A beyond the body", &g::kLongFormNet, [](Bytes& b) { putBE32(b, 20, 0xFFF0); }, 0, 20,
     true},
    {"string A inside the header", &g::kLongFormNet, [](Bytes& b) { putBE32(b, 20, 8); }, 0, 20,
     true},
    {"string A longer than the body", &g::kLongFormNet, [](Bytes& b) { putBE16(b, 44, 0xFF); }, 0,
     44, true},
    {"long text longer than the body", &g::kLongFormNet,
     [](Bytes& b) { putBE32(b, 52, 0x7FFFFFFF); }, 0, 52, true},
    {"long text length that would wrap", &g::kLongFormNet,
     [](Bytes& b) { putBE32(b, 52, 0xFFFFFFFF); }, 0, 52, true},
    {"row slot inside the header", &g::kRowReplyNet, [](Bytes& b) { putBE32(b, 32, 8); }, 0, 32,
     true},
    {"row block beyond the body", &g::kRowReplyNet, [](Bytes& b) { putBE32(b, 44, 0x20); }, 0, 44,
     true},
    {"row block size that would wrap", &g::kRowReplyNet,
     [](Bytes& b) { putBE32(b, 44, 0xFFFFFFFF); }, 0, 44, true},
    {"row entries beyond the block", &g::kRowReplyNet, [](Bytes& b) { putBE16(b, 54, 5); }, 0, 54,
     true},
    {"row value beyond the block", &g::kRowReplyNet, [](Bytes& b) { putBE16(b, 60, 0x1C); }, 0, 60,
     false},
    {"varying value longer than the block", &g::kRowReplyNet, [](Bytes& b) { putBE16(b, 64, 4); },
     0, 66, false},
    {"descriptor entries beyond the block", &g::kDescribeNet, [](Bytes& b) { putBE16(b, 58, 3); },
     0, 58, true},
    {"descriptor block beyond the body", &g::kDescribeNet, [](Bytes& b) { putBE32(b, 48, 0x3B); },
     0, 48, true},
    {"name offset beyond the block", &g::kDescribeNet, [](Bytes& b) { putBE32(b, 84, 0x3A); }, 0,
     84, true},
    {"name offset among the entries", &g::kDescribeNet, [](Bytes& b) { putBE32(b, 84, 0x20); }, 0,
     84, true},
    {"name longer than the block", &g::kDescribeNet, [](Bytes& b) { putBE16(b, 96, 5); }, 0, 96,
     true},
    // Overlapping items: the first conversion would change what the second reads.
    {"two entries share one name", &g::kDescribeNet, [](Bytes& b) { putBE32(b, 84, 0x30); }, 0, 84,
     true},
    {"string B over string A", &g::kLongFormNet, [](Bytes& b) { putBE32(b, 24, 0x28); }, 0, 24,
     true},
    {"row slot and argument slot name one block", &g::kRowReplyNet,
     [](Bytes& b) { putBE32(b, 40, 0x28); }, 0, 40, true},
};

TEST(AmBodyRefusals, MalformedBodiesAreRefusedUntouched) {
  for (const Corruption& c : kCorruptions) {
    SCOPED_TRACE(c.name);
    Bytes body = *c.image;
    c.apply(body);
    const Bytes before = body;
    const uint64_t held = body.size() + c.heldDelta;
    StatusBlock s{};
    EXPECT_EQ(AmtoLocal(&s, nullptr, body.data(), held), 0);
    EXPECT_EQ(s.usGenRC, ZUK_RC_SEVERE);
    EXPECT_EQ(s.usFlags, 1);
    EXPECT_EQ(s.SpcRC, ZUK_AM_BAD_BODY);
    EXPECT_EQ(s.ulData[0], c.where);
    EXPECT_EQ(body, before);

    Bytes dst(body.size(), 0xEE);
    const int loc = AmtoLoc(dst.data(), body.data(), 1, held);
    if (c.locRefuses) {
      EXPECT_EQ(loc, 0);
      EXPECT_EQ(dst, Bytes(body.size(), 0xEE));
    }
    EXPECT_EQ(body, before);
  }
}

TEST(AmBodyRefusals, HostBodiesWithItemsOutsideAreRefusedByTheEncodings) {
  Bytes host = g::kLongFormHost;
  host[44] = 0x30;  // string A longer than the body
  Bytes dst(host.size(), 0xEE);
  EXPECT_EQ(AmtoNet(dst.data(), host.data()), -1);
  EXPECT_EQ(dst, Bytes(host.size(), 0xEE));
  // The descriptor block read as a row block (AmtoNet's row slot): its size is 0.
  EXPECT_EQ(AmtoNet(dst.data(), g::kDescribeHost.data()), -1);
  StatusBlock s{};
  EXPECT_EQ(AmtoServer(&s, nullptr, host.data(), 1), 0);
  EXPECT_EQ(s.ulData[0], 44u);
  EXPECT_EQ(AmtoServer(&s, nullptr, nullptr, 1), 0);
  EXPECT_EQ(AmtoLocal(&s, nullptr, nullptr, 100), 0);
}

TEST(AmStrings, SixteenAndThirtyTwoBitLengths) {
  uint8_t s16[] = {3, 0, 'A', 'b', '1'};
  AmStrtoNet(s16);
  const uint8_t n16[] = {0, 3, 0xC1, 0x82, 0xF1};
  EXPECT_EQ(0, std::memcmp(s16, n16, sizeof n16));
  AmStrtoLocal(s16);
  EXPECT_EQ(0, std::memcmp(s16,
                           "\x03\x00"
                           "Ab1",
                           5));
  uint8_t s32[] = {2, 0, 0, 0, 'x', 'y'};
  AmLStrtoNet(s32);
  const uint8_t n32[] = {0, 0, 0, 2, 0xA7, 0xA8};
  EXPECT_EQ(0, std::memcmp(s32, n32, sizeof n32));
  AmLStrtoLocal(s32);
  EXPECT_EQ(0, std::memcmp(s32, "\x02\x00\x00\x00xy", 6));
}

// A row message converted with its columns: the body becomes what AmtoLocal makes of it, and
// the columns are what AmRowValues reads from the result; too little room, a type outside the
// table or a malformed body give none (the malformed one is refused as AmtoLocal refuses it).
TEST(AmBodyGolden, RowMessageConvertsWithItsColumns) {
  struct Case {
    const char* what;
    uint32_t capacity;
    uint16_t secondType;  // 0: as the image has it
    bool converts;
    uint32_t found;
  } cases[] = {{"room for both", 2, 0, true, 2},
               {"room for one", 1, 0, true, 0},
               {"a type outside the table", 2, 486, true, 0},
               {"a value past the block", 2, 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes net = g::kRowReplyNet;
    if (c.secondType != 0) putBE16(net, 62, c.secondType);
    if (!c.converts) putBE16(net, 66, 0x7FFF);
    Bytes plain = net;
    StatusBlock s{}, t{};
    AmRowEntry entries[4];
    uint32_t found = 99;
    EXPECT_EQ(AmtoLocalRow(&s, nullptr, net.data(), net.size(), entries, c.capacity, &found), c.converts ? 1 : 0);
    EXPECT_EQ(AmtoLocal(&t, nullptr, plain.data(), plain.size()), c.converts ? 1 : 0);
    EXPECT_EQ(net, plain);
    EXPECT_EQ(s.SpcRC, t.SpcRC);
    EXPECT_EQ(found, c.found);
    if (c.found == 0) continue;
    AmRowEntry read[2];
    ASSERT_EQ(AmRowValues(net.data(), 2, read), 1);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(entries[i].sqltype, read[i].sqltype);
      EXPECT_EQ(entries[i].sqllen, read[i].sqllen);
      EXPECT_EQ(entries[i].extent, read[i].extent);
      EXPECT_EQ(entries[i].value, read[i].value);
    }
  }
}

}  // namespace
