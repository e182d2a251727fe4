// The rule and replication codecs: golden bytes of each fixed record with a row per field kind
// (text to EBCDIC, numbers big-endian, other bytes unchanged), encode then decode as the
// identity; rule messages with description and value images and their edge cases; the image
// decoders on hand-built images, float text under a decimal-comma locale, and malformed
// messages that every decoder refuses.
#include <arpa/inet.h>
#include <locale.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdc/rule_golden.h"
#include "support/decimal_comma_locale.h"
#include "zuk_rulecodec.h"
#include "zuk_xlate.h"

namespace {

using namespace ztest::rules;

// Host text "AB" repeated is C1 C2 in EBCDIC; the host word 0x11223344 is 11 22 33 44 on the
// wire; unchanged bytes are 0x5A ('Z', which would become E9 if translated).
enum class Kind { Text, Number, Keep };
// A byte range of a record and how the codec treats it. One offset serves host and wire because
// these records are converted in place. A Number row must be a multiple of 4 bytes long, since
// fillHost stores whole words.
struct Row {
  uint32_t offset, size;
  Kind kind;
};

// Writes the host form of one row. The pattern restarts with each row, and the words of a Number
// row differ by their offset: 12 bytes hold 0x11223344, 0x11223348 and 0x1122334C, so swapped or
// skipped words show up.
void fillHost(uint8_t* p, const Row& r) {
  for (uint32_t i = 0; i < r.size; ++i) {
    if (r.kind == Kind::Text) p[r.offset + i] = i % 2 == 0 ? 'A' : 'B';
    if (r.kind == Kind::Keep) p[r.offset + i] = 0x5A;
  }
  if (r.kind == Kind::Number)
    for (uint32_t at = 0; at < r.size; at += 4) {
      uint32_t w = 0x11223344u + at;
      std::memcpy(p + r.offset + at, &w, 4);
    }
}
// Computes each expected wire byte from its position alone, without calling the codec. For byte 5
// of a Number row the word is 0x11223344 + 4 = 0x11223348, shifted right by 8 * (3 - 1) = 16 bits,
// which gives 0x22.
void expectWire(const uint8_t* p, const Row& r) {
  for (uint32_t i = 0; i < r.size; ++i) {
    uint8_t want = 0;
    if (r.kind == Kind::Text) want = i % 2 == 0 ? 0xC1 : 0xC2;
    if (r.kind == Kind::Keep) want = 0x5A;
    if (r.kind == Kind::Number) {
      const uint32_t w = 0x11223344u + (i & ~3u);
      want = static_cast<uint8_t>(w >> (8 * (3 - i % 4)));
    }
    ASSERT_EQ(want, p[r.offset + i]) << "offset " << r.offset + i;
  }
}

// One in-place record for the parameterized test. The codecs take different record types, so
// captureless lambdas wrap them into plain void* function pointers.
struct InPlaceFormat {
  const char* name;
  uint32_t size;
  void (*encode)(void*);
  void (*decode)(void*);
  std::vector<Row> rows;
};

// GoogleTest finds this by argument-dependent lookup and prints the record's name for the
// parameter; otherwise it would dump the object's bytes.
void PrintTo(const InPlaceFormat& f, std::ostream* os) { *os << f.name; }

class InPlace : public ::testing::TestWithParam<InPlaceFormat> {};

// Fills the record row by row, encodes a copy, checks that against the rows, then decodes it and
// compares with the untouched original. The sum of the row sizes must equal the record size, so a
// field added to a record without a row fails here first.
TEST_P(InPlace, GoldenBytesPerFieldKindAndBackAgain) {
  const InPlaceFormat& f = GetParam();
  Bytes host(f.size, 0);
  uint32_t covered = 0;
  for (const Row& r : f.rows) {
    fillHost(host.data(), r);
    covered += r.size;
  }
  ASSERT_EQ(f.size, covered) << "the rows cover the record";
  Bytes m = host;
  f.encode(m.data());
  for (const Row& r : f.rows) expectWire(m.data(), r);
  f.decode(m.data());
  EXPECT_EQ(host, m);
}

// The rows follow the record layouts, and neighbouring rows of the same kind are separate fields.
// The last 40 bytes of RlHdr are ten words at 120 to 159: the offsets and lengths of the message
// parts that the rule message tests read back.
const InPlaceFormat kInPlace[] = {
    {"ECAHdr", 136, [](void* p) { AmEnECAHdr(static_cast<ECAHdr*>(p)); },
     [](void* p) { AmDeECAHdr(static_cast<ECAHdr*>(p)); },
     {{0, 4, Kind::Text}, {4, 16, Kind::Keep}, {20, 32, Kind::Text}, {52, 16, Kind::Text},
      {68, 60, Kind::Keep}, {128, 8, Kind::Text}}},
    {"Cluster", 32, [](void* p) { EXPECT_EQ(32u, AmEnCluster(static_cast<Cluster*>(p))); },
     [](void* p) { AmDeCluster(static_cast<Cluster*>(p)); },
     {{0, 16, Kind::Text}, {16, 16, Kind::Keep}}},
    {"RlHdr", 160, [](void* p) { AmEnRlHdr(static_cast<RlHdr*>(p)); },
     [](void* p) { AmDeRlHdr(static_cast<RlHdr*>(p)); },
     {{0, 4, Kind::Text}, {4, 20, Kind::Number}, {24, 32, Kind::Text}, {56, 12, Kind::Keep},
      {68, 16, Kind::Text}, {84, 8, Kind::Text}, {92, 8, Kind::Text}, {100, 20, Kind::Text},
      {120, 40, Kind::Number}}},
    {"RepMsg", 96,
     [](void* p) {
       // The total has to be read before the call, which turns it big-endian in place. The
       // expected return value is the host-order one, here 0x11223344 from the first word of the
       // row at 4.
       uint32_t total;
       std::memcpy(&total, static_cast<uint8_t*>(p) + 4, 4);
       EXPECT_EQ(total, AmEnRepChg(static_cast<RepMsg*>(p)));
     },
     [](void* p) { AmDeRepMsg(static_cast<RepMsg*>(p)); },
     {{0, 4, Kind::Text}, {4, 12, Kind::Number}, {16, 4, Kind::Keep}, {20, 32, Kind::Text},
      {52, 4, Kind::Number}, {56, 16, Kind::Keep}, {72, 24, Kind::Number}}},
};
// The generator turns the record name into the test name, so a name in the table must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Records, InPlace, ::testing::ValuesIn(kInPlace),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RuleRecords, ClusterLeavesItsSecondHalfAsItWas) {
  Cluster c;
  std::memset(c.name, 'A', 16);
  // Sixteen different bytes, 0xF0 to 0xFF, so a moved or swapped byte shows as well as a
  // translated one.
  for (int i = 0; i < 16; ++i) c.keep[i] = static_cast<uint8_t>(0xF0 + i);
  Cluster before = c;
  EXPECT_EQ(32u, AmEnCluster(&c));
  EXPECT_EQ(0, std::memcmp(c.keep, before.keep, 16));
  EXPECT_EQ(0xC1, static_cast<uint8_t>(c.name[0]));
}

// The wire form is packed differently from the struct: id at 0, the number at 4 with four zero
// bytes behind it, owner at 12, name at 28 and the flag at 72, 73 bytes in total. The spot checks
// sit on the first and last bytes of these fields.
TEST(RuleRecords, ExtMetaDataWireBytes) {
  ExtMetaData h{};
  std::memcpy(h.id, "ABAB", 4);
  h.number = 0xFFFFFFFF11223344ull;  // only the 32-bit value travels
  std::memset(h.owner, 'A', 16);
  std::memset(h.name, 'B', 44);
  h.flag = 0x5A;
  uint8_t w[EXT_META_WIRE_SIZE + 1];
  std::memset(w, 0xEE, sizeof w);
  EXPECT_EQ(73u, AmEnExtMetaData(w, &h));
  EXPECT_EQ(Bytes({0xC1, 0xC2, 0xC1, 0xC2, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0xC1}),
            Bytes(w, w + 13));
  EXPECT_EQ(0xC1, w[27]);
  EXPECT_EQ(0xC2, w[28]);
  EXPECT_EQ(0xC2, w[71]);
  EXPECT_EQ(0x5A, w[72]);
  EXPECT_EQ(0xEE, w[73]);  // nothing past 73
  ExtMetaData back{};
  EXPECT_EQ(73u, AmDeExtMetaData(w, &back));
  // The upper half of the number was dropped on the way out and comes back as zero, so this field
  // does not survive the round trip whole.
  EXPECT_EQ(0x11223344u, back.number);
  EXPECT_EQ(0, std::memcmp(back.id, h.id, 4));
  EXPECT_EQ(0, std::memcmp(back.owner, h.owner, 16));
  EXPECT_EQ(0, std::memcmp(back.name, h.name, 44));
  EXPECT_EQ(0x5A, back.flag);
}

// On the wire the text runs from 12 to 143, number2 sits at 144 with four zero bytes behind it,
// and the tail fills 152 to 163. The local field has no place there, so decoding must leave the
// receiver's own bytes standing.
TEST(RuleRecords, ReplAdminMessageWireBytesAndTheLocalFieldUntouched) {
  ReplAdminMessage h{};
  std::memcpy(h.id, "ABAB", 4);
  h.number1 = 7;
  std::memset(h.text, 'A', 132);
  h.number2 = 0x01020304;
  std::memset(h.local, 0x77, 12);
  std::memset(h.tail, 'B', 12);
  uint8_t w[REPL_ADMIN_WIRE_SIZE];
  EXPECT_EQ(164u, AmEnReplAdminMessage(w, &h));
  EXPECT_EQ(Bytes({0xC1, 0xC2, 0xC1, 0xC2, 0, 0, 0, 7, 0, 0, 0, 0, 0xC1}), Bytes(w, w + 13));
  EXPECT_EQ(0xC1, w[143]);
  EXPECT_EQ(Bytes({1, 2, 3, 4, 0, 0, 0, 0, 0xC2}), Bytes(w + 144, w + 153));
  EXPECT_EQ(0xC2, w[163]);
  ReplAdminMessage back;
  // Filled with a value that the message does not contain, so that a write to the local field
  // would be visible at the end.
  std::memset(&back, 0x99, sizeof back);
  EXPECT_EQ(164u, AmDeReplAdminMessage(w, &back));
  EXPECT_EQ(7u, back.number1);
  EXPECT_EQ(0x01020304u, back.number2);
  EXPECT_EQ(0, std::memcmp(back.text, h.text, 132));
  EXPECT_EQ(0, std::memcmp(back.tail, h.tail, 12));
  for (uint8_t b : back.local) EXPECT_EQ(0x99, b);
}

TEST(RuleRecords, UserDataMessageType) {
  uint8_t w[8];
  std::memset(w, 0xEE, 8);
  const uint64_t v = AmEnUserDataMsgType(w, 7);
  EXPECT_EQ(Bytes({0, 0, 0, 7, 0, 0, 0, 0}), Bytes(w, w + 8));
  // The result is the wire bytes loaded as they lie in memory, not the type number: for 7 a
  // little-endian host sees 0x07000000.
  EXPECT_EQ(0, std::memcmp(&v, w, 8));  // the 8 bytes in host memory order
  // Preset above the expected value, so the check shows that decoding replaces the whole 64-bit
  // variable.
  uint64_t type = 0xFFFF;
  EXPECT_EQ(7u, AmDeUserDataMsgType(w, &type));
  EXPECT_EQ(7u, type);
}

// The parts lie behind the 96-byte header without padding: 3 bytes at 96, 2 at 99 and two entries
// of 9 bytes at 101, 119 in total. The six header words from 72 on hold these offsets and lengths
// in pairs, and the 0xEE behind the end must survive.
TEST(RuleRecords, ReplicationMessagePartsAndEntriesFollowTheHeader) {
  Bytes m(256, 0xEE);
  std::memcpy(m.data(), "ABAB", 4);
  const Bytes one = {1, 2, 3}, two = {4, 5};
  const uint8_t entries[18] = {7};
  const uint32_t total = AmEnRepMsg(m.data(), one.data(), 3, two.data(), 2, entries, 2);
  EXPECT_EQ(96u + 3 + 2 + 18, total);
  EXPECT_EQ(Bytes({0xC1, 0xC2, 0xC1, 0xC2, 0, 0, 0, 119}), Bytes(m.begin(), m.begin() + 8));
  EXPECT_EQ(Bytes({0, 0, 0, 96, 0, 0, 0, 3, 0, 0, 0, 99, 0, 0, 0, 2, 0, 0, 0, 101, 0, 0, 0, 18}),
            Bytes(m.begin() + 72, m.begin() + 96));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 7}), Bytes(m.begin() + 96, m.begin() + 102));
  EXPECT_EQ(0xEE, m[total]);
  AmDeRepMsg(reinterpret_cast<RepMsg*>(m.data()));
  EXPECT_EQ(total, reinterpret_cast<RepMsg*>(m.data())->totalLength);
  // Without parts the message is just its header, and the null pointers go with zero lengths.
  Bytes bare(96, 0);
  EXPECT_EQ(96u, AmEnRepMsg(bare.data(), nullptr, 0, nullptr, 0, nullptr, 0));
}

// ---- Rule messages ----------------------------------------------------------------------------

TEST(RuleMessage, DescriptionImagesAndEveryPartInOrder) {
  HostSqlda one(2), two(1);
  one.column(0, 497, 4, 0x80000000u, "ID");
  one.column(1, 448, 10, 0, "AB");
  two.column(0, 452, 3, 0, "A");
  Bytes m(1024, 0xEE);
  std::memcpy(m.data(), "ABAB", 4);
  const Bytes user = {1, 2, 3};
  ECAHdr eca;
  std::memset(&eca, 'A', sizeof eca);
  Cluster cl;
  std::memset(&cl, 'B', sizeof cl);
  const uint8_t entries[18] = {9, 9, 9};
  const uint32_t total = AmEnRuleMsg(m.data(), one.d(), 111, two.d(), 222, user.data(), 3, &eca,
                                     &cl, 2, entries);
  // A description image is a 16-byte header plus 56 bytes a column, so these are 128 and 72. The
  // parts then start at 160, 288, 360, 363, 499 and 531, and the total is 549. The 111 and 222
  // passed above appear nowhere, as the length words carry the real sizes.
  const uint32_t img1 = 16 + 56 * 2, img2 = 16 + 56;
  EXPECT_EQ(160 + img1 + img2 + 3 + 136 + 32 + 18, total);
  // The header as the wire carries it.
  EXPECT_EQ(total, be32(&m[4]));
  EXPECT_EQ(160u, be32(&m[120]));
  EXPECT_EQ(img1, be32(&m[124]));
  EXPECT_EQ(160 + img1, be32(&m[128]));
  EXPECT_EQ(img2, be32(&m[132]));
  EXPECT_EQ(160 + img1 + img2, be32(&m[136]));
  EXPECT_EQ(3u, be32(&m[140]));
  EXPECT_EQ(160 + img1 + img2 + 3, be32(&m[144]));
  EXPECT_EQ(160 + img1 + img2 + 3 + 136, be32(&m[148]));
  EXPECT_EQ(160 + img1 + img2 + 3 + 168, be32(&m[152]));
  EXPECT_EQ(18u, be32(&m[156]));
  // The first image: header, then the two entries.
  const uint8_t* p = &m[160];
  // The name is padded with EBCDIC blanks, 0x40, and followed by the image length 128 and the two
  // column counts.
  EXPECT_EQ(Bytes({0xE2, 0xD8, 0xD3, 0xC4, 0xC1, 0x40, 0x40, 0x40, 0, 0, 0, 128, 0, 2, 0, 2}),
            Bytes(p, p + 16));
  // 0x01F1 is type 497 with length 4. The indicator 0x80000000 travels big-endian, and the name is
  // its length 2 followed by EBCDIC "ID".
  EXPECT_EQ(Bytes({0x01, 0xF1, 0, 4, 0x5A, 0x5B, 0x5C, 0x5D, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0,
                   0, 0, 0, 0, 0, 0, 2, 0xC9, 0xC4}),
            Bytes(p + 16, p + 44));
  EXPECT_EQ(Bytes({0x01, 0xC0, 0, 10}), Bytes(p + 72, p + 76));
  EXPECT_EQ(Bytes({1, 2, 3}), Bytes(&m[be32(&m[136])], &m[be32(&m[136]) + 3]));
  EXPECT_EQ(0xC1, m[be32(&m[144])]);                       // the ECA header converted
  EXPECT_EQ(0xC2, m[be32(&m[148])]);                       // the cluster's text converted
  EXPECT_EQ(0x42, m[be32(&m[148]) + 16]);                  // and its second half unchanged
  EXPECT_EQ(9, m[be32(&m[152])]);
  EXPECT_EQ(0xEE, m[total]);
}

// AmEnRuleMsg moves a lone second SQLDA into the first image's place: 16 + 56 = 72 bytes at 160,
// with the second pair of words zero. Given the same arguments, Am2EnRuleMsg writes no image, and
// its ten part words stay zero.
TEST(RuleMessage, OnlyTheSecondSqldaIsTheFirstImageOrNoImage) {
  HostSqlda two(1);
  two.column(0, 496, 4, 0, "N");
  two.value(0, hostBytes<int32_t>(5));
  Bytes a(512, 0), b(512, 0);
  const uint32_t ta = AmEnRuleMsg(a.data(), nullptr, 1, two.d(), 2, nullptr, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(160u + 72, ta);
  EXPECT_EQ(160u, be32(&a[120]));
  EXPECT_EQ(72u, be32(&a[124]));
  EXPECT_EQ(0u, be32(&a[128]));
  EXPECT_EQ(0u, be32(&a[132]));
  const uint32_t tb = Am2EnRuleMsg(b.data(), nullptr, 1, two.d(), 2, nullptr, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(160u, tb);
  for (int at = 120; at < 160; at += 4) EXPECT_EQ(0u, be32(&b[at])) << at;
}

// A value image holds, for each column, a 4-byte word and then the value padded to a multiple of
// 4. A null stops after its word. FLOAT travels as text, and its word is replaced by the text's
// length, which counts the closing zero.
TEST(RuleMessage, ValueImageGoldenBytes) {
  HostSqlda d(7);
  d.column(0, 496, 4, 0, "A");                   // INTEGER
  d.column(1, 497, 4, 0x80000000u, "B");         // nullable INTEGER, null: only its word
  d.column(2, 448, 10, 0, "C");                  // VARCHAR "AB"
  d.column(3, 452 | 0x4000, 2, 0, "D");          // CHAR not translated
  d.column(4, 500, 2, 0, "E");                   // SMALLINT
  // The length field packs precision and scale as 5 << 8 | 2, and five digits plus the sign nibble
  // need 3 bytes.
  d.column(5, 484, (5 << 8) | 2, 0, "F");        // DECIMAL(5,2): 3 bytes
  d.column(6, 480, 8, 0, "G");                   // FLOAT
  d.value(0x01010101, hostBytes<int32_t>(0x01020304));
  d.value(0x02020202, {});
  Bytes vc = hostBytes<uint16_t>(2);
  vc.push_back('A');
  vc.push_back('B');
  d.value(0x03030303, vc);
  d.value(0x04040404, {'A', 'B'});
  d.value(0x05050505, hostBytes<int16_t>(-2));
  d.value(0x06060606, {0x12, 0x34, 0x5C});
  d.value(0, hostBytes<double>(1.5));
  Bytes m(1024, 0xEE);
  const uint32_t total = Am2EnRuleMsg(m.data(), d.d(), 99, nullptr, 0, nullptr, 0, nullptr,
                                      nullptr, 0, nullptr);
  const uint8_t* p = &m[160];
  const std::string floatText = "( 1.5000000000000000e+00)";
  const uint32_t floatLength = static_cast<uint32_t>(floatText.size() + 1);
  const Bytes head = {0xE2, 0xD8, 0xD3, 0xC4, 0xC1, 0xF3, 0x40, 0x40};
  EXPECT_EQ(head, Bytes(p, p + 8));
  Bytes want = {0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04,   // word, INTEGER
                0x02, 0x02, 0x02, 0x02,                           // null: the word alone
                0x03, 0x03, 0x03, 0x03, 0x00, 0x02, 0xC1, 0xC2,   // VARCHAR
                0x04, 0x04, 0x04, 0x04, 'A', 'B', 0, 0,           // CHAR, padding
                0x05, 0x05, 0x05, 0x05, 0xFF, 0xFE, 0, 0,         // SMALLINT
                0x06, 0x06, 0x06, 0x06, 0x12, 0x34, 0x5C, 0,      // DECIMAL
                0, 0, 0, static_cast<uint8_t>(floatLength)};      // FLOAT: its text's length
  EXPECT_EQ(want, Bytes(p + 16, p + 16 + want.size()));
  std::string text(reinterpret_cast<const char*>(p + 16 + want.size()), floatLength);
  // One byte longer than the text, so the closing zero is converted and compared with it.
  Bytes ebcdic(floatText.size() + 1, 0);
  A1xHtoN(ebcdic.data(), floatText.c_str(), static_cast<uint32_t>(ebcdic.size()));
  EXPECT_EQ(std::string(ebcdic.begin(), ebcdic.end()), text);
  // The header is 16 bytes, the columns up to the float text 48 and the text 26, which makes 90
  // and rounds up to 92.
  const uint32_t length = static_cast<uint32_t>((16 + want.size() + floatLength + 3) & ~3u);
  EXPECT_EQ(length, be32(p + 8));
  EXPECT_EQ(length, be32(&m[124]));
  EXPECT_EQ(160 + length, total);
}

TEST(RuleMessage, AnImageOfAnUnknownTypeTakesNoRoom) {
  HostSqlda bad(1), good(1);
  bad.column(0, 492, 8, 0, "BIG");  // BIGINT is outside the value table
  bad.value(0, hostBytes<int64_t>(1));
  good.column(0, 500, 2, 0, "S");
  good.value(0, hostBytes<int16_t>(1));
  Bytes m(512, 0);
  const uint32_t total = Am2EnRuleMsg(m.data(), bad.d(), 0xABCD, good.d(), 7, nullptr, 0, nullptr,
                                      nullptr, 0, nullptr);
  EXPECT_EQ(160u, be32(&m[120]));
  EXPECT_EQ(0xABCDu, be32(&m[124]));  // the word given with it
  EXPECT_EQ(160u, be32(&m[128]));     // the next part starts at its offset
  // The 16-byte header, the word and the 2-byte value make 22, padded to 24. The total is
  // therefore 160 + 24, with nothing added for the refused image.
  EXPECT_EQ(24u, be32(&m[132]));
  EXPECT_EQ(184u, total);
}

TEST(RuleMessage, EncodeThenDecodeIsTheIdentityForTheHeader) {
  RlHdr h;
  auto* b = reinterpret_cast<uint8_t*>(&h);
  // The bytes run from 0x20 to 0x79, inside printable ASCII, so the text fields are filled with
  // characters that the translation can bring back.
  for (size_t i = 0; i < sizeof h; ++i) b[i] = static_cast<uint8_t>(0x20 + i % 90);
  const RlHdr before = h;
  AmEnRlHdr(&h);
  EXPECT_NE(0, std::memcmp(&h, &before, sizeof h));
  AmDeRlHdr(&h);
  EXPECT_EQ(0, std::memcmp(&h, &before, sizeof h));
}

// ---- Image decoders -----------------------------------------------------------------------------

// Output of AmDeRlSqlda sized by the rule (16 + 56 x sqln + the image's length), then guards.
struct SqldaOut {
  // Stores the column capacity in sqln before decoding, since the decoder compares the image's
  // column count with it. The 64 bytes behind the computed size are guards.
  SqldaOut(uint16_t sqln, uint32_t imageLength)
      : size(ZUK_SQLDA_SIZE(sqln) + imageLength), bytes(size + 64, 0xEE) {
    d()->sqln = sqln;
  }
  SQLDA* d() { return reinterpret_cast<SQLDA*>(bytes.data()); }
  bool guardsIntact() const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != 0xEE) return false;
    return true;
  }
  // Has to stay declared before bytes: members are initialized in declaration order, and bytes
  // takes its length from this one.
  size_t size;
  Bytes bytes;
};

TEST(RuleImages, ADataImageDecodesIntoAHostSqlda) {
  Bytes m = ruleMessage(sampleDataImage());
  SqldaOut out(3, headerOf(m).image1Length);
  const uint32_t n = AmDeRlSqlda(m.data(), out.d(), 1);
  EXPECT_EQ(200u, n);  // 16 + 3 x 56 + 5 + 8, rounded up
  SQLDA* d = out.d();
  EXPECT_EQ(0, std::memcmp(d->sqldaid, "SQLDA   ", 8));
  EXPECT_EQ(3, d->sqld);
  EXPECT_EQ(448, d->sqlvar[0].sqltype);
  EXPECT_EQ(10, d->sqlvar[0].sqllen);
  EXPECT_EQ(4, d->sqlvar[0].sqlname.length);
  EXPECT_EQ("NAME", std::string(d->sqlvar[0].sqlname.data, 4));
  // After decoding, sqldata holds no pointer but a distance from the start of its own sqlvar
  // entry, hence the copies into integers. The third value lies at 16 + 168 + 5 = 189 and its
  // entry at 16 + 2 * 56 = 128, which gives 61. The null column keeps 0.
  uint64_t offset0, offset1, offset2;
  std::memcpy(&offset0, &d->sqlvar[0].sqldata, 8);
  std::memcpy(&offset1, &d->sqlvar[1].sqldata, 8);
  std::memcpy(&offset2, &d->sqlvar[2].sqldata, 8);
  EXPECT_EQ(168u, offset0);  // the data area starts behind the three entries
  EXPECT_EQ(0u, offset1);
  EXPECT_EQ(61u, offset2);   // values follow without padding
  uint32_t indicator;
  std::memcpy(&indicator, &d->sqlvar[1].sqlind, 4);
  EXPECT_EQ(0x80000000u, indicator);
  const uint8_t* v0 = reinterpret_cast<const uint8_t*>(&d->sqlvar[0]) + offset0;
  EXPECT_EQ(Bytes({3, 0, 'A', 'B', 'C'}), Bytes(v0, v0 + 5));
  double f;
  std::memcpy(&f, reinterpret_cast<const uint8_t*>(&d->sqlvar[2]) + offset2, 8);
  EXPECT_EQ(-2.25, f);
  EXPECT_TRUE(out.guardsIntact());
  // The last argument picks the image, 1 for the first and 0 for the second, and an offset of 0
  // means that the image is absent.
  headerOf(m).image2Offset = 0;
  EXPECT_EQ(0u, AmDeRlSqlda(m.data(), out.d(), 0));  // no second image
}

TEST(RuleImages, ASlotImageDecodesIntoTheOutputRecord) {
  Bytes img = sampleSlotImage();
  Bytes m = ruleMessage(img);
  HostSqlda types = sampleTypes();
  const size_t size = img.size() + 3 * 4;
  Bytes out(size + 64, 0xEE);
  const uint32_t n = Am3DeRuleSqlda(m.data(), out.data(), types.d(), 1);
  EXPECT_EQ(64u, n);  // 16 + 4 slots + 4 + 4 + 8
  EXPECT_EQ("SQLDA3  ", std::string(out.begin(), out.begin() + 8));
  uint32_t length;
  std::memcpy(&length, &out[8], 4);
  // The header keeps the length of the image as received, not the 64 bytes written here.
  EXPECT_EQ(img.size(), length);
  const Bytes slots(out.begin() + 16, out.begin() + 48);
  // Slots are 8-byte little-endian distances from the end of the 16-byte header: 32 leads to byte
  // 48, 36 to 52 and 40 to 56. The null column's slot is 0, which no value can have because the
  // slots themselves come first.
  EXPECT_EQ(Bytes({32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0,
                   40, 0, 0, 0, 0, 0, 0, 0}),
            slots);
  int32_t i;
  std::memcpy(&i, &out[16 + 32], 4);
  EXPECT_EQ(0x01020304, i);
  EXPECT_EQ(Bytes({2, 0, 'A', 'B'}), Bytes(out.begin() + 52, out.begin() + 56));
  double f;
  std::memcpy(&f, &out[16 + 40], 8);
  EXPECT_EQ(0.1, f);
  for (size_t k = size; k < out.size(); ++k) ASSERT_EQ(0xEE, out[k]) << k;
}

class RuleFloatText : public zuktest::DecimalCommaLocale {};

TEST_F(RuleFloatText, FloatTextIsWrittenAndReadWithAPointUnderACommaLocale) {
  HostSqlda d(1);
  d.column(0, 480, 8, 0, "F");
  d.value(0, hostBytes<double>(0.1));
  Bytes m(512, 0);
  Am2EnRuleMsg(m.data(), d.d(), 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
  const Bytes want = floatText(0.1);
  // The text starts at 180, behind the message header, the image header and the length word. A
  // comma from the locale would be 0x6B here.
  EXPECT_EQ(0x4B, m[160 + 16 + 4 + 3]);  // the EBCDIC point behind "( 1"
  EXPECT_EQ(want, Bytes(m.begin() + 180, m.begin() + 180 + want.size()));
  Bytes slot = ruleMessage(sampleSlotImage(0.1));
  HostSqlda types = sampleTypes();
  Bytes out(256, 0);
  ASSERT_NE(0u, Am3DeRuleSqlda(slot.data(), out.data(), types.d(), 1));
  double f;
  std::memcpy(&f, &out[16 + 40], 8);
  // Exact equality holds because the text has 17 significant digits, enough to bring a double back
  // unchanged.
  EXPECT_EQ(0.1, f);
  Bytes data = ruleMessage(sampleDataImage(1.0e-300));
  SqldaOut o(3, headerOf(data).image1Length);
  ASSERT_NE(0u, AmDeRlSqlda(data.data(), o.d(), 1));
  std::memcpy(&f, reinterpret_cast<uint8_t*>(&o.d()->sqlvar[2]) + 61, 8);
  EXPECT_EQ(1.0e-300, f);
}

// One defect to put into a good message, and the column capacity of the output. The capacity is 3,
// as many as the sample has, except where the column count is the point of the case.
struct Malformed {
  const char* name;
  void (*mutate)(Bytes& m);
  uint16_t outSqln;
};

TEST(RuleImages, MalformedDataImagesAreRefusedWithoutWritingPastTheOutput) {
  // Most cases break one bound and leave the others in order. A length of 0xFFFFFFF0 added to 160
  // wraps to 144 in 32 bits and would look small enough. The 0x01 at byte 14 turns 3 columns into
  // 259, which an output for 300 can hold, so the image's own end has to stop it. The 31 is one
  // more than the 30 bytes of a name.
  const Malformed cases[] = {
      {"total below the header", [](Bytes& m) { headerOf(m).totalLength = 100; }, 3},
      {"no image", [](Bytes& m) { headerOf(m).image1Offset = 0; }, 3},
      {"image inside the header", [](Bytes& m) { headerOf(m).image1Offset = 150; }, 3},
      {"image beyond the total", [](Bytes& m) { headerOf(m).image1Offset = 100000; }, 3},
      {"length beyond the total", [](Bytes& m) { headerOf(m).image1Length += 1; }, 3},
      {"length wraps", [](Bytes& m) { headerOf(m).image1Length = 0xFFFFFFF0u; }, 3},
      {"length below 16", [](Bytes& m) { headerOf(m).image1Length = 15; }, 3},
      {"more columns than the output holds", [](Bytes&) {}, 2},
      {"entries past the image", [](Bytes& m) { imageIn(m)[14] = 0x01; }, 300},
      {"value offset past the image", [](Bytes& m) { imageIn(m)[16 + 8] = 0x7F; }, 3},
      {"varying length past the image", [](Bytes& m) { imageIn(m)[184] = 0x40; }, 3},
      {"name longer than its field", [](Bytes& m) { imageIn(m)[16 + 25] = 31; }, 3},
      {"type outside the table", [](Bytes& m) { imageIn(m)[16 + 1] = 0xEC; }, 3},
      {"float text without its zero", [](Bytes& m) { m.back() = 0x40; }, 3},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = ruleMessage(sampleDataImage());
    // Taken before the mutation, which may change this very field; the output is sized for the
    // valid image, and the guards start right behind that.
    const uint32_t imageLength = headerOf(m).image1Length;
    c.mutate(m);
    SqldaOut out(c.outSqln, imageLength);
    EXPECT_EQ(0u, AmDeRlSqlda(m.data(), out.d(), 1));
    EXPECT_TRUE(out.guardsIntact());
  }
}

TEST(RuleImages, MalformedSlotImagesAreRefusedWithoutWritingPastTheOutput) {
  struct Case {
    const char* name;
    // Takes the type description too, because some defects lie in what the caller supplies and not
    // in the message.
    std::function<void(Bytes&, HostSqlda&)> mutate;
  };
  // The message is big-endian and the types are in host order, so 0xEC goes into byte 0 of a type
  // entry here, while the data image cases put it into byte 1. A float of length 6 is neither the
  // 4-byte nor the 8-byte form.
  const Case cases[] = {
      {"total below the header", [](Bytes& m, HostSqlda&) { headerOf(m).totalLength = 159; }},
      {"image beyond the total", [](Bytes& m, HostSqlda&) { headerOf(m).image1Offset = 9999; }},
      {"more columns than entries", [](Bytes&, HostSqlda& t) { t.d()->sqln = 3; }},
      {"slots past the image", [](Bytes& m, HostSqlda&) { headerOf(m).image1Length = 40; }},
      {"value length past the image", [](Bytes& m, HostSqlda&) { imageIn(m)[16] = 0x10; }},
      {"varying length past its slot", [](Bytes& m, HostSqlda&) { imageIn(m)[45] = 9; }},
      {"float of length 6", [](Bytes&, HostSqlda& t) { t.entry(3)[2] = 6; }},
      {"type outside the table", [](Bytes&, HostSqlda& t) { t.entry(0)[0] = 0xEC; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = ruleMessage(sampleSlotImage());
    HostSqlda types = sampleTypes();
    // Computed before the mutation, since one case shortens the image length to 40 and would move
    // the guards with it.
    const size_t size = headerOf(m).image1Length + 3 * 4;
    c.mutate(m, types);
    Bytes out(size + 64, 0xEE);
    EXPECT_EQ(0u, Am3DeRuleSqlda(m.data(), out.data(), types.d(), 1));
    for (size_t k = size; k < out.size(); ++k) ASSERT_EQ(0xEE, out[k]) << k;
  }
}

}  // namespace
