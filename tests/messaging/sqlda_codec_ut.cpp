// SQLDA encoders, decoders and sizes on the cases that pin the type table (INTEGER, null,
// SMALLINT, VARCHAR in both character modes, CHAR sizes, descriptor sizes, type 0), the
// descriptor block image, 32-bit placement, and the mended faults: values copied only up to
// their declared room, procedure-call arguments refused beyond their area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messaging/sql_golden.h"
#include "messaging/sqlda_fixture.h"
#include "zuk_sqlcodec.h"

namespace {

using namespace zuk::testing;
namespace g = zuk::golden;

// Tests the turning of SQLDAs into message bodies and back, mostly by reading bytes at fixed
// offsets of the encoded block. Encoders fill a body made by headerBody and return the block's
// size, or 0 when they refuse it; a Size call gives the room needed beforehand. Decoders rebuild
// an SQLDA or SQLDA2 in one area, or copy values into a caller's own buffers. Offsets in a body
// count from its byte 4, so a slot of 40 means a block at byte 44. This table type pairs a host
// value with the entry and wire bytes expected for it.
struct RowCase {
  const char* name;
  uint16_t type, len;
  Bytes host;
  bool null;
  uint16_t entryType, entryLen;
  Bytes wire;
};

// SMALLINT widens to four big-endian bytes. VARCHAR loses its length word and the entry carries
// the actual length 3, not the declared 10; its text becomes EBCDIC (C1 C2 C3), while 16832, which
// is 448 with 16384 added, keeps the bytes as they are. A null sends no value and its type gains
// 0x2000: 0x1F1 becomes 0x21F1.
const RowCase kRowCases[] = {
    {"nullable INTEGER 7", 497, 4, bytesOf<int32_t>(7), false, 497, 4, {0, 0, 0, 7}},
    {"null INTEGER", 497, 4, bytesOf<int32_t>(7), true, 0x21F1, 4, {}},
    {"SMALLINT -2", 500, 2, bytesOf<int16_t>(-2), false, 500, 2, {0xFF, 0xFF, 0xFF, 0xFE}},
    {"VARCHAR ABC", 448, 10, varying("ABC"), false, 448, 3, {0xC1, 0xC2, 0xC3}},
    {"binary VARCHAR ABC", 16832, 10, varying("ABC"), false, 16832, 3, {0x41, 0x42, 0x43}},
};

TEST(SqldaRowBlock, EntriesAndValuesOfTheCases) {
  for (const RowCase& c : kRowCases) {
    SCOPED_TRACE(c.name);
    Sqlda s(1);
    s.set(0, c.type, c.len, c.host);
    if (c.null) s.setNull(0);
    Bytes body = headerBody(SizeRowMsg(s.da()));
    const uint32_t size = AmEnRowSqlda(body.data(), s.da());
    // A 12-byte head and one 6-byte entry make 18, rounded to 20, where the values begin.
    ASSERT_EQ(size, 20 + c.wire.size());
    EXPECT_EQ(total(body), 40 + size);
    const size_t blk = blockAt(body, ZUK_AM_OFF_ROW);
    EXPECT_EQ(blk, 44u);
    EXPECT_EQ(at<uint32_t>(body, blk + ZUK_RB_SIZE), size);
    EXPECT_EQ(at<uint32_t>(body, blk + ZUK_RB_DATA), 20u);
    EXPECT_EQ(at<uint16_t>(body, blk + ZUK_RB_SQLD), 1);
    EXPECT_EQ(at<uint16_t>(body, blk + 12), c.entryType);
    EXPECT_EQ(at<uint16_t>(body, blk + 14), c.entryLen);
    EXPECT_EQ(at<uint16_t>(body, blk + 16), 20);
    EXPECT_EQ(Bytes(body.begin() + blk + 20, body.begin() + blk + size), c.wire);
  }
}

TEST(SqldaRowBlock, WholeBodyOfANullableInteger) {
  Sqlda s(1);
  s.set(0, 497, 4, bytesOf<int32_t>(7));
  Bytes body = headerBody(68);
  ASSERT_EQ(AmEnRowSqlda(body.data(), s.da()), 24u);
  // The body has 44 header bytes and a 24-byte block. Its total says 64 (0x40) because the first
  // four bytes are not counted, and the row slot at 32 says 40 (0x28).
  Bytes expect(68, 0);
  const uint8_t head[] = {0x40, 0, 0, 0, 6};
  std::memcpy(expect.data(), head, sizeof head);
  expect[32] = 0x28;
  // Block size 24, values from offset 20, one column, then the entry: type 0x01F1 = 497, length 4,
  // value offset 20. The numbers around the value are in host order, but the value itself is
  // already in network order.
  const uint8_t block[] = {0x18, 0,    0, 0, 0x14, 0, 0, 0, 1, 0, 1, 0,
                           0xF1, 0x01, 4, 0, 0x14, 0, 0, 0, 0, 0, 0, 7};
  std::memcpy(expect.data() + 44, block, sizeof block);
  EXPECT_EQ(body, expect);
}

// The block in the row slot moved to the argument slot, for the argument decoders.
Bytes asArguments(Bytes body) {
  // The slot must be copied before it is cleared. The body came by value, so the caller's own
  // stays as it was.
  put<uint32_t>(body, ZUK_AM_OFF_ARGS, at<uint32_t>(body, ZUK_AM_OFF_ROW));
  put<uint32_t>(body, ZUK_AM_OFF_ROW, 0);
  return body;
}

TEST(SqldaArguments, SmallintAndVarcharDecode) {
  Sqlda s(2);
  s.set(0, 501, 2, bytesOf<int16_t>(-2));
  s.set(1, 449, 10, varying("ABC"));
  Bytes body = headerBody(SizeRowMsg(s.da()), 5);
  ASSERT_NE(AmEnRowSqlda(body.data(), s.da()), 0u);
  body = asArguments(body);
  // The size comes from the encoded body and is the exact room the decoder fills and returns.
  const uint64_t size = SizeArgsSqlda(body.data(), 1);
  Area out(size);
  ASSERT_EQ(AmArgsSqlda(body.data(), out.as<SQLDA>()), size);
  SQLDA* da = out.as<SQLDA>();
  EXPECT_EQ(0, std::memcmp(da->sqldaid, "SQLDA \0", 7));
  EXPECT_EQ(da->sqld, 2);
  // The head has 16 bytes and each of the two SQLVARs 56, together 128; indicators and values lie
  // behind and are not counted.
  EXPECT_EQ(da->sqldabc, 16 + 2 * 56);
  EXPECT_EQ(da->sqlvar[0].sqltype, 501);
  EXPECT_EQ(*static_cast<int16_t*>(da->sqlvar[0].sqldata), -2);
  EXPECT_EQ(*da->sqlvar[0].sqlind, 0);
  EXPECT_EQ(da->sqlvar[1].sqltype, 449);
  EXPECT_EQ(da->sqlvar[1].sqllen, 5);  // the value's length plus its length word
  EXPECT_EQ(0, std::memcmp(da->sqlvar[1].sqldata, varying("ABC").data(), 5));
}

TEST(SqldaSizes, RowMessageAndDescriptorSizes) {
  Sqlda s(1);
  s.set(0, 452, 10, Bytes(10, 'x'));
  // The header's 44, the block's 20 and ten characters make 74, rounded up to 76.
  EXPECT_EQ(SizeRowMsg(s.da()), 76u);
  Sqlda two(2);
  EXPECT_EQ(SizeDescSqlda(two.da()), 172u);
  // Labels add 32 bytes per column: 172 + 2 * 32 = 236.
  EXPECT_EQ(SizeDescSqldaLabels(two.da()), 236u);
  Sqlda bad(1);
  bad.set(0, 777, 4, Bytes(4));
  // A type outside the table makes the size 0, so the caller learns of it before encoding.
  EXPECT_EQ(SizeRowMsg(bad.da()), 0u);
}

// A host body whose row block has one entry of the given type and no value bytes.
Bytes bodyWithEntry(uint16_t type, uint16_t len) {
  // The entry stands at 44 + 12 = 56. Its value offset 20 equals the block's size, so it points at
  // the end, where there is nothing to read.
  Bytes b = headerBody(64);
  b[0] = 40 + 20;
  put<uint32_t>(b, ZUK_AM_OFF_ROW, 40);
  const uint8_t block[] = {20, 0, 0, 0, 20, 0, 0, 0, 1, 0, 1, 0};
  std::memcpy(b.data() + 44, block, sizeof block);
  put<uint16_t>(b, 56, type);
  put<uint16_t>(b, 58, len);
  put<uint16_t>(b, 60, 20);
  return b;
}

TEST(SqldaResult, TypeZeroOnlyInProcedureCalls) {
  Bytes body = bodyWithEntry(0, 0);
  // A type 0 column takes its 56-byte SQLVAR only, with no room for an indicator or a value.
  Area out(SizeCallRsltSqlda(body.data()));
  EXPECT_EQ(SizeCallRsltSqlda(body.data()), 16u + 56);
  EXPECT_EQ(AmCallRsltSqlda(body.data(), out.as<SQLDA>()), 16u + 56);
  EXPECT_EQ(SizeRsltSqlda(body.data()), 0u);
  EXPECT_EQ(AmRsltSqlda(body.data(), out.as<SQLDA>()), 0u);
  // Procedure calls admit type 0 in addition to the table, not just any type outside it.
  Bytes unknown = bodyWithEntry(486, 4);
  EXPECT_EQ(SizeCallRsltSqlda(unknown.data()), 0u);
}

TEST(SqldaResult, ShapedFromARowReply) {
  const Bytes& body = g::kRowReplyHost;
  const uint64_t size = SizeRsltSqlda(body.data());
  // 16 + 2 * 56, then 4 + 4 (INTEGER) and 4 + 3 + 2 rounded (VARCHAR).
  ASSERT_EQ(size, 16u + 112 + 8 + 12);
  Area out(size);
  ASSERT_EQ(AmRsltSqlda(body.data(), out.as<SQLDA>()), size);
  SQLDA* da = out.as<SQLDA>();
  uint8_t* base = out.bytes();
  EXPECT_EQ(da->sqln, 2);
  EXPECT_EQ(da->sqld, 2);
  EXPECT_EQ(da->sqlvar[0].sqltype, 497);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(da->sqlvar[0].sqlind), base + 128);
  EXPECT_EQ(static_cast<uint8_t*>(da->sqlvar[0].sqldata), base + 132);
  EXPECT_EQ(da->sqlvar[1].sqltype, 449);
  // Here the length is that of the text alone, 3, whereas the argument decoder reports 5 for the
  // same value.
  EXPECT_EQ(da->sqlvar[1].sqllen, 3);
  EXPECT_EQ(static_cast<uint8_t*>(da->sqlvar[1].sqldata), base + 140);

  // Binary flag and null mark stay in the result's types.
  Bytes flagged = body;
  // Offset 62 is the second entry's type: 44 + 12 + 6.
  put<uint16_t>(flagged, 62, 16832 | 1 | ZUK_SQLT_NULL);
  Area f(SizeRsltSqlda(flagged.data()));
  ASSERT_NE(AmRsltSqlda(flagged.data(), f.as<SQLDA>()), 0u);
  EXPECT_EQ(f.as<SQLDA>()->sqlvar[1].sqltype, 16833 | ZUK_SQLT_NULL);

  Area two(Size2RsltSqlda(body.data()));
  // Only the head and two 24-byte entries, 64 bytes, are counted here, with nothing added for
  // values.
  EXPECT_EQ(Am2RsltSqlda(body.data(), two.as<SQLDA2>()), 16u + 48);
  EXPECT_EQ(0, std::memcmp(two.as<SQLDA2>()->sqldaid, "SQLDA2\0", 7));
  EXPECT_EQ(two.as<SQLDA2>()->sqlvar[1].sqltype, 449);

  AmRowEntry e;
  ASSERT_EQ(AmRowValue(body.data(), 1, &e), 1);
  EXPECT_EQ(e.extent, 3u);
  // The value pointer leads into the body itself, so it holds only as long as the body does.
  EXPECT_EQ(e.value, body.data() + 44 + 28);
  // Columns count from 0, so 2 is the first index outside a row of two.
  EXPECT_EQ(AmRowValue(body.data(), 2, &e), 0);

  // The whole row at once gives what each column's reading gives; more columns than the block
  // holds, or a value outside it, give nothing.
  AmRowEntry all[2];
  ASSERT_EQ(AmRowValues(body.data(), 2, all), 1);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(AmRowValue(body.data(), i, &e), 1);
    EXPECT_EQ(all[i].sqltype, e.sqltype);
    EXPECT_EQ(all[i].sqllen, e.sqllen);
    EXPECT_EQ(all[i].extent, e.extent);
    EXPECT_EQ(all[i].value, e.value);
  }
  AmRowEntry three[3];
  EXPECT_EQ(AmRowValues(body.data(), 3, three), 0);
  Bytes cut = body;
  uint32_t slot;
  std::memcpy(&slot, cut.data() + ZUK_AM_OFF_ROW, 4);
  // Follows the slot to the block, then steps over its head and the first entry; the value offset
  // stands 4 bytes into the entry.
  uint8_t* entry1 = cut.data() + ZUK_AM_BASE + slot + ZUK_RB_ENTRIES + ZUK_RB_ENTRY;
  const uint16_t far = 0x7FFF;
  std::memcpy(entry1 + 4, &far, 2);  // column 2's value offset, past the block's end
  EXPECT_EQ(AmRowValue(cut.data(), 1, &e), 0);
  // One bad column refuses the whole row, although the first column can still be read.
  EXPECT_EQ(AmRowValues(cut.data(), 2, all), 0);
}

SQLVAR& column(Sqlda& s, uint16_t i, uint16_t type, uint16_t len, const char* name) {
  // Descriptions carry no values, so four bytes of data are enough whatever length is declared.
  SQLVAR& v = s.set(i, type, len, Bytes(4));
  s.name(i, name);
  return v;
}

TEST(SqldaDescriptor, BlockImageAndItsRoundTrip) {
  Sqlda s(2);
  column(s, 0, 497, 4, "ID");
  column(s, 1, 449, 20, "NAME");
  Bytes body = headerBody(SizeDescSqlda(s.da()), 3);
  // Head 16, two entries of 16, then the names with their length words, 2 + 2 for "ID" and 2 + 4
  // for "NAME": 58 in all.
  ASSERT_EQ(AmEnDescSqlda(body.data(), s.da()), 58u);
  const Bytes& golden = g::kDescribeHost;
  // Only the bytes from the block on are compared; the header in front is left out.
  EXPECT_TRUE(std::equal(golden.begin() + 44, golden.end(), body.begin() + 44));
  EXPECT_EQ(total(body), 98u);

  // To the wire and back, then into an SQLDA of descriptions.
  Bytes net(total(body) + 4);
  // The four bytes outside the total belong to the body too, so the buffer has total + 4.
  ASSERT_EQ(AmtoNet(net.data(), body.data()), 0);
  StatusBlock st{};
  ASSERT_EQ(AmtoLocal(&st, nullptr, net.data(), net.size()), 1);
  // No columns yet, but room for four. The length word below follows that room, 16 + 4 * 56, not
  // the two columns filled in.
  Sqlda d(0, 4);
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, d.da(), nullptr};
  ASSERT_EQ(AFGetSqldaData(&st, net.data(), 18, 1, &target), 1);
  EXPECT_EQ(d.da()->sqld, 2);
  EXPECT_EQ(0, std::memcmp(d.da()->sqldaid, "SQLDA   ", 8));
  EXPECT_EQ(d.da()->sqldabc, 16 + 4 * 56);
  EXPECT_EQ(d.var(1).sqltype, 449);
  EXPECT_EQ(d.var(1).sqllen, 20);
  EXPECT_EQ(std::string(d.var(1).sqlname.data, d.var(1).sqlname.length), "NAME");
}

TEST(SqldaDescriptor, ParametersLabelsAndShortSqldas) {
  // Parameters: the attribute word is the 16-bit value at the data address.
  Sqlda p(1);
  // The data address holds no CHAR(8) value here but two bytes of attributes, which the encoder
  // puts into the entry as a word.
  p.set(0, 453, 8, bytesOf<uint16_t>(0x1234));
  p.name(0, "P1");
  Bytes body = headerBody(SizeDescSqlda(p.da()), 3);
  ASSERT_NE(AmEnParmsSqlda(body.data(), p.da()), 0u);
  const size_t blk = blockAt(body, ZUK_AM_OFF_ROW);
  EXPECT_EQ(at<uint32_t>(body, blk + 16 + 4), 0x1234u);

  // Labels from entry sqld + i; a 40-byte name keeps 30 bytes.
  Sqlda l(1, 2);
  column(l, 0, 452, 3, "C");
  // With one column in use and room for two, the label of column 0 stands in the name of entry 1.
  l.name(1, "LABEL");
  // Claims more than the 30 bytes a name may have, so the encoder has to cut it.
  l.var(0).sqlname.length = 40;
  Bytes lb = headerBody(SizeDescSqldaLabels(l.da()));
  lb[ZUK_AM_LABELS] = ZUK_AM_WITH_LABELS;
  const uint32_t size = AmEnDescSqlda(lb.data(), l.da());
  // The head and one entry take 32, the name cut to 30 takes 32 with its length word, and the
  // label's 2 + 5 bytes round up to 8. The label therefore starts at 64, the offset its entry must
  // give.
  EXPECT_EQ(size, 32u + 32 + 8);
  const size_t lblk = blockAt(lb, ZUK_AM_OFF_DESC);
  EXPECT_EQ(at<uint16_t>(lb, lblk + 32), 30);
  EXPECT_EQ(at<uint32_t>(lb, lblk + 16 + 12), 64u);
  EXPECT_EQ(at<uint16_t>(lb, lblk + 64), 5);
  Sqlda back(0, 2);
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, back.da(), nullptr};
  StatusBlock st{};
  ASSERT_EQ(AFGetSqldaData(&st, lb.data(), 33, 1, &target), 1);
  EXPECT_EQ(std::string(back.var(1).sqlname.data, back.var(1).sqlname.length), "LABEL");
  EXPECT_EQ(back.var(0).sqlname.length, 30);

  // More columns than allocated: a 16-byte block that tells the count only.
  Sqlda over(3, 2);
  Bytes ob = headerBody(SizeDescSqlda(over.da()));
  // The result 1 is a mark, not a size: three columns were announced with room for two, and the
  // block says just how many there are.
  EXPECT_EQ(AmEnDescSqlda(ob.data(), over.da()), 1u);
  EXPECT_EQ(total(ob), 40u + 16);
  EXPECT_EQ(at<uint16_t>(ob, blockAt(ob, ZUK_AM_OFF_DESC) + ZUK_DB_SQLD), 3);
  Bytes net(total(ob) + 4);
  // A block with no entries must pass the conversion both ways; the way back is done in place,
  // with one buffer as source and target.
  ASSERT_EQ(AmtoNet(net.data(), ob.data()), 0);
  ASSERT_EQ(AmtoLoc(net.data(), net.data(), 1, net.size()), 1);
}

TEST(SqldaDescriptor, MoreColumnsThanTheTargetAllocates) {
  Sqlda s(3);
  column(s, 0, 497, 4, "A");
  column(s, 1, 497, 4, "B");
  column(s, 2, 497, 4, "C");
  Bytes body = headerBody(SizeDescSqlda(s.da()));
  ASSERT_GT(AmEnDescSqlda(body.data(), s.da()), 1u);
  Sqlda d(0, 2);
  // A mark that would be gone if the call filled in even the first entry.
  d.var(0).sqltype = 0x5555;
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, d.da(), nullptr};
  StatusBlock st{};
  EXPECT_EQ(AFGetSqldaData(&st, body.data(), 18, 1, &target), 1);
  // The call succeeds and reports 3, so the caller can see from sqld above sqln that it needs a
  // larger SQLDA.
  EXPECT_EQ(d.da()->sqld, 3);
  EXPECT_EQ(d.var(0).sqltype, 0x5555);  // no entry filled
}

TEST(SqldaPlacement, ComputedInThirtyTwoBits) {
  Sqlda s(1);
  s.set(0, 496, 4, bytesOf<int32_t>(9));
  Bytes body = headerBody(65540 + 32);
  // A total of 65534 puts the new block at the next multiple of 4, 65536, which 16 bits would turn
  // into 0. Counted from byte 4, the block then begins at byte 65540.
  put<uint32_t>(body, 0, 65534);
  ASSERT_EQ(AmEnRowSqlda(body.data(), s.da()), 24u);
  EXPECT_EQ(at<uint32_t>(body, ZUK_AM_OFF_ROW), 65536u);  // no wrap to 0
  EXPECT_EQ(total(body), 65536u + 24);
  EXPECT_EQ(at<uint32_t>(body, 65540 + 20), 0x09000000u);  // big-endian 9 at its place
  EXPECT_EQ(at<uint32_t>(body, 44), 0u);                   // the data area is untouched
}

TEST(SqldaPlacement, SixteenBitValueOffsetsThatWouldOverflowFail) {
  Sqlda s(4);
  // Values start at 32, behind a 12-byte head and four 6-byte entries, 36 bytes with this count,
  // so the later columns lie 30000 bytes apart and the fourth offset, beyond 90000, does not fit
  // 16 bits.
  for (uint16_t i = 0; i < 4; ++i) s.set(i, 912, 30000, Bytes(30000, 1));
  Bytes body = headerBody(SizeRowMsg(s.da()));
  EXPECT_EQ(AmEnRowSqlda(body.data(), s.da()), 0u);
  EXPECT_EQ(total(body), 40u);
  EXPECT_EQ(at<uint32_t>(body, ZUK_AM_OFF_ROW), 0u);
  Sqlda three(3);
  for (uint16_t i = 0; i < 3; ++i) three.set(i, 912, 30000, Bytes(30000, 1));
  Bytes ok = headerBody(SizeRowMsg(three.da()));
  // Three columns still work: head and entries take 30 bytes, rounded to 32, and the third value
  // starts at 32 + 60000 = 60032, below 65536.
  EXPECT_EQ(AmEnRowSqlda(ok.data(), three.da()), 60032u + 30000);
}

TEST(SqldaRowBlock, RefusedColumnsLeaveTheBodyAsItWas) {
  struct Bad {
    const char* name;
    uint16_t type, len;
    Bytes host;
    bool noData;
  };
  const Bad cases[] = {
      {"type outside the table", 486, 4, Bytes(4), false},
      {"varying value longer than declared", 448, 2, varying("ABC"), false},
      {"value without data", 496, 4, Bytes(4), true},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    Sqlda s(1);
    s.set(0, c.type, c.len, c.host);
    if (c.noData) s.var(0).sqldata = nullptr;
    Bytes body = headerBody(256);
    EXPECT_EQ(AmEnRowSqlda(body.data(), s.da()), 0u);
    // The body still holds its 40 counted header bytes and an empty row slot, so a refused
    // encoding leaves no half-made block.
    EXPECT_EQ(total(body), 40u);
    EXPECT_EQ(at<uint32_t>(body, ZUK_AM_OFF_ROW), 0u);
  }
  Sqlda over(2, 1);
  Bytes body = headerBody(256);
  // Two columns with room for one are refused here, while the descriptor encoder answers the same
  // case with a block that gives the count.
  EXPECT_EQ(AmEnRowSqlda(body.data(), over.da()), 0u);
}

TEST(SqldaRowBlock, Sqlda2ColumnsWithoutValue) {
  Area area(ZUK_SQLDA2_SIZE(2) + 16);
  SQLDA2* da = area.as<SQLDA2>();
  da->sqln = da->sqld = 2;
  int32_t value = 5;
  std::memcpy(area.bytes() + ZUK_SQLDA2_SIZE(2), &value, 4);
  // The offset counts from the entry, not from the start of the SQLDA2: entry 0 is at 16 and the
  // value at 64, so it is 48.
  da->sqlvar[0] = SQLVAR2{497, 4, 0, static_cast<int64_t>(ZUK_SQLDA2_SIZE(2) - 16), 0};
  da->sqlvar[1] = SQLVAR2{497, 4, 0, 0, ZUK_SQLDA2_NO_VALUE};
  Bytes body = headerBody(SizeSQLDA2Row(da, 1));
  EXPECT_EQ(SizeSQLDA2Row(da, 0), 44u + 24 + 4);  // the column without value counts 0
  // The head and two 6-byte entries take 24 bytes, and the one value sent adds 4.
  ASSERT_EQ(Am2EnSqlda(body.data(), da), 28u);
  const size_t blk = blockAt(body, ZUK_AM_OFF_ROW);
  EXPECT_EQ(at<uint32_t>(body, blk + 24), 0x05000000u);
  EXPECT_EQ(at<uint16_t>(body, blk + 18), 0);  // no value at all: type 0
  da->sqlvar[1].indicator = ZUK_SQLDA2_NULL;
  Bytes nb = headerBody(SizeSQLDA2Row(da, 1));
  ASSERT_NE(Am2EnSqlda(nb.data(), da), 0u);
  // A null differs from no value: the entry keeps its type 497 and gains the null mark instead of
  // becoming type 0.
  EXPECT_EQ(at<uint16_t>(nb, blockAt(nb, ZUK_AM_OFF_ROW) + 18), 497 | ZUK_SQLT_NULL);
}

// A fetch reply in host form with one CHAR(10), one VARCHAR(10) and one FLOAT value.
Bytes threeColumnReply() {
  Sqlda s(3);
  s.set(0, 453, 10, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
  s.set(1, 449, 10, varying("klmnopq"));
  s.set(2, 481, 8, bytesOf<double>(2.5));
  Bytes body = headerBody(SizeRowMsg(s.da()));
  // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
  // value.
  EXPECT_NE(AmEnRowSqlda(body.data(), s.da()), 0u);
  return body;
}

TEST(SqldaGetData, ValuesAreCutToTheirDeclaredRoom) {
  const Bytes body = threeColumnReply();
  Sqlda d(3);
  // The buffers have more bytes than declared and are filled with 0xEE, so a write beyond the
  // declared length shows up.
  d.set(0, 453, 4, Bytes(8, 0xEE));
  d.set(1, 449, 3, Bytes(8, 0xEE));
  d.set(2, 481, 8, Bytes(8, 0xEE));
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, d.da(), nullptr};
  StatusBlock st{};
  ASSERT_EQ(AFGetSqldaData(&st, body.data(), 23, 3, &target), 1);
  // Cutting is a warning: the call still returns 1, and the status names the first column cut,
  // counted from 1.
  EXPECT_EQ(st.usGenRC, ZUK_RC_WARNING);
  EXPECT_EQ(st.SpcRC, ZUK_AF_TRUNCATED);
  EXPECT_EQ(st.ulData[0], 1u);
  EXPECT_EQ(st.ulData[1], 2u);
  EXPECT_EQ(Bytes(d.value(0), d.value(0) + 8), (Bytes{'a', 'b', 'c', 'd', 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(d.var(0).sqllen, 4);
  // The length word is set to the shortened length 3, not the 7 that arrived, and does not itself
  // count towards the declared room.
  EXPECT_EQ(Bytes(d.value(1), d.value(1) + 8), (Bytes{3, 0, 'k', 'l', 'm', 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(d.var(1).sqllen, 3);
  double f;
  std::memcpy(&f, d.value(2), 8);
  EXPECT_EQ(f, 2.5);
  EXPECT_EQ(d.da()->sqld, 3);
  EXPECT_EQ(*d.var(0).sqlind, 0);

  // Item mode: the item's declared length is the room.
  Bytes a(12, 0xEE), b(12, 0xEE), c(12, 0xEE);
  // Seven is neither the null mark nor the mark for a value, so a 0 afterwards was written by the
  // call.
  int16_t ia = 7, ib = 7, ic = 7;
  AFDataItem items[3] = {
      {0, 10, 0, a.data(), &ia}, {0, 1, 0, b.data(), &ib}, {0, 4, 0, c.data(), &ic}};
  ASSERT_EQ(AFGetSqldaData(&st, body.data(), 0, 3, items), 1);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 11),
            (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xEE}));
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{1, 0, 'k', 0xEE}));
  float single;
  std::memcpy(&single, c.data(), 4);
  EXPECT_EQ(single, 2.5f);  // a FLOAT declared with 4 bytes is stored as a float
  EXPECT_EQ(c[4], 0xEE);
  EXPECT_EQ(ia, 0);
  EXPECT_EQ(st.SpcRC, ZUK_AF_TRUNCATED);
  // The CHAR(10) fits its item whole, so the first one cut is the VARCHAR in item 2.
  EXPECT_EQ(st.ulData[0], 2u);
}

TEST(SqldaGetData, NullsEmptyBlocksAndMalformedBodies) {
  Bytes body = g::kRowReplyHost;
  put<uint16_t>(body, 56, 497 | ZUK_SQLT_NULL);
  Sqlda d(2);
  d.set(0, 497, 4, bytesOf<int32_t>(99));
  d.set(1, 449, 10, Bytes(12, 0));
  AFDataItem target{ZUK_AF_SQLDA_MODE, 0, 0, d.da(), nullptr};
  StatusBlock st{};
  ASSERT_EQ(AFGetSqldaData(&st, body.data(), 32, 2, &target), 1);
  EXPECT_EQ(st.usGenRC, 0);
  EXPECT_EQ(st.usFlags, 0x7FFF);
  EXPECT_EQ(*d.var(0).sqlind, -1);
  // For a null only the indicator is set to -1; the value area keeps what the caller had there.
  EXPECT_EQ(at<int32_t>(Bytes(d.value(0), d.value(0) + 4), 0), 99);  // passed over
  EXPECT_EQ(0, std::memcmp(d.value(1),
                           "\x03\x00"
                           "ABC",
                           5));

  Bytes empty = g::kHeaderOnlyHost;
  ASSERT_EQ(AFGetSqldaData(&st, empty.data(), 23, 2, &target), 1);
  // A body without a row is no failure: the call returns 1 and sets the column count to 0.
  EXPECT_EQ(d.da()->sqld, 0);
  EXPECT_EQ(AFGetSqldaData(&st, empty.data(), 5, 0, &target), 1);

  Bytes broken = g::kRowReplyHost;
  // The VARCHAR's value offset moves from 28 to 29, and one byte is enough for the refusal.
  put<uint16_t>(broken, 66, 0x1D);  // the VARCHAR's bytes run past the block
  EXPECT_EQ(AFGetSqldaData(&st, broken.data(), 23, 2, &target), 0);
  EXPECT_EQ(st.SpcRC, ZUK_AM_BAD_BODY);
}

// An execute request of a procedure call: row slot with the declared VARCHAR(3), argument
// block with a VARCHAR value of the given text.
Bytes callRequest(const std::string& value) {
  Sqlda decl(1);
  decl.set(0, 449, 3, varying("xyz"));
  Sqlda arg(1);
  arg.set(0, 449, 32, varying(value));
  // Both sizes include the header, so their sum is more than enough for the two blocks.
  Bytes body = headerBody(SizeRowMsg(decl.da()) + SizeRowMsg(arg.da()), 5, ZUK_AM_OPTION_CALL);
  // The encoder enters its block in the row slot, so the argument block goes first and its slot is
  // saved; the second call then overwrites the row slot with the declaration.
  EXPECT_NE(AmEnRowSqlda(body.data(), arg.da()), 0u);
  const uint32_t argSlot = at<uint32_t>(body, ZUK_AM_OFF_ROW);
  EXPECT_NE(AmEnRowSqlda(body.data(), decl.da()), 0u);
  put<uint32_t>(body, ZUK_AM_OFF_ARGS, argSlot);
  return body;
}

TEST(SqldaArguments, ProcedureCallAreasHaveTheDeclaredRoom) {
  Bytes fits = callRequest("ab");
  // The room follows the declared length: 2 + 3 bytes round up to 8 for a VARCHAR(3), whatever the
  // value's own length. The sum 52 then becomes 56.
  const uint64_t size2 = Size2ArgsSqlda(fits.data(), 1);
  EXPECT_EQ(size2, 56u);  // 16 + 24 + indicator 4 + VARCHAR(3) room 8, to a multiple of 8
  Area out(size2);
  ASSERT_EQ(Am2ArgsSqlda(fits.data(), out.bytes(), 1), 1);
  SQLDA2* da = out.as<SQLDA2>();
  EXPECT_EQ(da->sqldabc, static_cast<int32_t>(size2));
  // The entry starts at 16, so the value is at 16 + 28 = 44.
  EXPECT_EQ(da->sqlvar[0].offset, 28);  // from the entry: past it and the indicator
  EXPECT_EQ(0, std::memcmp(out.bytes() + 44,
                           "\x02\x00"
                           "ab",
                           4));

  Bytes tooLong = callRequest("abcdefghij");
  // The 64 spare bytes leave it to the return value to show the refusal. Ten characters for a
  // VARCHAR(3) are refused, not cut as AFGetSqldaData would do.
  Area big(Size2ArgsSqlda(tooLong.data(), 1) + 64);
  EXPECT_EQ(Am2ArgsSqlda(tooLong.data(), big.bytes(), 1), 0);
  Area one(SizeArgsSqlda(tooLong.data(), 1) + 64);
  EXPECT_EQ(AmArgsSqlda(tooLong.data(), one.as<SQLDA>()), 0u);
}

TEST(SqldaArguments, ThreeBlocksIntoThreeAreas) {
  const Bytes& body = g::kThreeArgsHost;
  const uint64_t size = Size2ArgsSqlda(body.data(), 3);
  // A value area needs 16 + 24 + 4 + 4 = 48 bytes; the null one needs 44, which rounds to 48 as
  // well. The areas therefore start at 0, 48 and 96.
  EXPECT_EQ(size, 3u * 48);  // each area to a multiple of 8; the null one has no value area
  Area out(size);
  ASSERT_EQ(Am2ArgsSqlda(body.data(), out.bytes(), 3), 1);
  const uint8_t* p = out.bytes();
  int32_t v;
  // The value lies behind the head, the entry and the indicator, at byte 44 of its area.
  std::memcpy(&v, p + 16 + 24 + 4, 4);
  EXPECT_EQ(v, 1);
  const auto* second = reinterpret_cast<const SQLDA2*>(p + 48);
  EXPECT_EQ(second->sqlvar[0].indicator, ZUK_SQLDA2_NULL);
  std::memcpy(&v, p + 96 + 16 + 24 + 4, 4);
  EXPECT_EQ(v, 3);
  // The SQLDA form keeps value room for the null argument too, so each of the three takes 80
  // bytes.
  EXPECT_EQ(SizeArgsSqlda(body.data(), 3), 3u * (16 + 56 + 4 + 4));
  // The count must match what the body holds: 4 asks for more than its three blocks, and a count
  // of 0 is refused as well.
  EXPECT_EQ(SizeArgsSqlda(body.data(), 4), 0u);
  EXPECT_EQ(SizeArgsSqlda(body.data(), 0), 0u);
}

}  // namespace
