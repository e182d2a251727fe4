// The payload layout: the writer's golden messages, element-table widths, every type written
// and read back, the buffers that are too small, and the two tables the layout stands on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cdc/dp_golden.h"
#include "cdc/dp_support.h"

namespace {

using ztest::Hex;
using ztest::TestContext;
namespace golden = ztest::dpgolden;

// Builds payload messages and element arrays through the writer hooks, compares the bytes with
// golden ones and reads them back. Start opens m_ over buf_, the setters add fields, End closes
// the message and returns a copy, and Read parses such a copy into r_. The messages of a test
// share buf_, so End has to come before the next Start or the bytes are lost. A last test checks
// the field type table and the message definitions directly.
class DpLayout : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, ctx_); }
  // Starts a message of that id in buf_.
  void Start(uint32_t id) { ASSERT_EQ(0, w_.newMessage(ctx_, &m_, id, buf_, sizeof buf_)); }
  std::vector<uint8_t> End() {
    int32_t total = 0;
    EXPECT_EQ(0, w_.endMessage(&m_, &total));
    return std::vector<uint8_t>(buf_, buf_ + total);
  }
  // Reads a message back into r_.
  void Read(const std::vector<uint8_t>& bytes, uint32_t expectId) {
    uint32_t id = 0;
    ASSERT_EQ(0, dpGetMessage(ctx_, &r_, &id, bytes.data(), static_cast<int32_t>(bytes.size())));
    EXPECT_EQ(expectId, id);
  }

  DPContext* ctx_ = TestContext();
  ztest::DpWriter w_;
  DPMessageRecord m_{};
  DPMessageRecord r_{};
  uint8_t buf_[4096] = {};
};

TEST_F(DpLayout, GoldenMessages) {
  Start(0x2015);
  EXPECT_EQ(Hex(golden::kEmpty), End());

  Start(0x2015);
  const int32_t one = 1;
  ASSERT_EQ(0, w_.setField(&m_, 16, &one, 4));
  std::vector<uint8_t> msg = End();
  // Prefix 10, two section headers of 4, three reserved entries of 5 (1 for the id, 4 for the
  // length) and 4 data bytes: 10 + 8 + 15 + 4 = 37. The two unused entries keep their room.
  EXPECT_EQ(37u, msg.size());
  EXPECT_EQ(Hex(golden::kOneInteger), msg);

  Start(0x2006);
  ASSERT_EQ(0, w_.setField(&m_, 81, "2009-12-31-23.59.59.123456", 26));
  msg = End();
  EXPECT_EQ(Hex(golden::kTimestamp), msg);
  Read(msg, 0x2006);
  // One byte more than the size passed below: the reader delivers 26 characters, and the zeroed
  // 27th ends the string for EXPECT_STREQ.
  char text[27] = {};
  int32_t length = 0;
  ASSERT_EQ(0, dpGetField(&r_, 81, text, 26, &length));
  EXPECT_EQ(26, length);
  EXPECT_STREQ("2009-12-31-23.59.59.123456", text);

  Start(0x2045);
  // Field 69 drops the three trailing blanks and field 100 keeps them, so the same six bytes must
  // give different data.
  ASSERT_EQ(0, w_.setField(&m_, 69, "ABC   ", 6));
  EXPECT_EQ(Hex(golden::kTrimmed), End());
  Start(0x2005);
  ASSERT_EQ(0, w_.setField(&m_, 100, "ABC   ", 6));
  EXPECT_EQ(Hex(golden::kUntrimmed), End());

  Start(0x2015);
  const int32_t seven = 7;
  ASSERT_EQ(0, w_.setField(&m_, 27, &seven, 4));
  // Length -1 marks a null. It takes an entry but no data, and the data of field 45 must still be
  // found past it.
  ASSERT_EQ(0, w_.setField(&m_, 33, nullptr, -1));
  ASSERT_EQ(0, w_.setField(&m_, 45, "XY", 2));
  msg = End();
  EXPECT_EQ(Hex(golden::kNullBetween), msg);
  Read(msg, 0x2015);
  const void* p = nullptr;
  ASSERT_EQ(0, dpGetFieldPointer(&r_, 33, &p, &length));
  EXPECT_EQ(-1, length);
  EXPECT_EQ(nullptr, p);
  ASSERT_EQ(0, dpGetFieldPointer(&r_, 45, &p, &length));
  EXPECT_EQ(2, length);
  EXPECT_EQ(0, std::memcmp(p, "XY", 2));
  // Absent and null look alike to the caller: return code 0, length -1 and a null pointer.
  ASSERT_EQ(0, dpGetFieldPointer(&r_, 99, &p, &length));
  EXPECT_EQ(-1, length) << "a field the message does not carry";
  EXPECT_EQ(nullptr, p);
}

TEST_F(DpLayout, GoldenArrays) {
  DPArrayRecord a;
  uint8_t room[64];
  std::memset(room, 0, sizeof room);
  ASSERT_EQ(8, dpNewExternalArray(&a, 9, 8001, 10, room, sizeof room, ctx_));
  EXPECT_EQ(std::vector<uint8_t>(64, 0), std::vector<uint8_t>(room, room + 64)) << "nothing written";
  ASSERT_EQ(0, dpNewExternalArray(&a, 9, 3, 200, room, sizeof room, ctx_));
  EXPECT_EQ(Hex(golden::kWideTable), std::vector<uint8_t>(room, room + a.used));

  Start(0x2002);
  static DPArrayRecord names, values;
  ASSERT_EQ(0, w_.newArrayField(&names, 9, 2, 10, &m_));
  ASSERT_EQ(0, dpSetArrayElement(&names, 0, "AB", 2, 0));
  ASSERT_EQ(0, dpSetArrayElement(&names, 1, "C", 1, 0));
  EXPECT_EQ(6, dpSetArrayElement(&names, 1, "D", 1, 0)) << "every element set";
  ASSERT_EQ(0, w_.addArrayField(&m_, 9, &names));
  ASSERT_EQ(0, dpNewExternalArray(&values, 10, 2, 10, room, sizeof room, ctx_));
  ASSERT_EQ(0, dpSetArrayElement(&values, 0, nullptr, -1, 3));
  ASSERT_EQ(0, dpSetArrayElement(&values, 1, "XYZ", 3, 3));
  ASSERT_EQ(0, w_.addArrayField(&m_, 10, &values));
  std::vector<uint8_t> msg = End();
  EXPECT_EQ(Hex(golden::kArrays), msg);

  Read(msg, 0x2002);
  static DPArrayRecord in;
  uint32_t count = 0;
  ASSERT_EQ(0, dpGetArray(&r_, 10, &in, &count));
  EXPECT_EQ(2u, count);
  char out[8];
  int32_t length = 0;
  ASSERT_EQ(0, dpGetArrayElement(&in, 0, out, sizeof out, &length, 3));
  EXPECT_EQ(-1, length);
  ASSERT_EQ(0, dpGetArrayElement(&in, 1, out, sizeof out, &length, 3));
  EXPECT_EQ("XYZ", std::string(out, length));
  EXPECT_EQ(7, dpGetArrayElement(&in, 1, out, 2, &length, 3));
  EXPECT_EQ(6, dpGetArrayElement(&in, 2, out, sizeof out, &length, 3)) << "index equal to the count";

  Start(0x201F);
  ASSERT_EQ(0, w_.newArrayField(&names, 104, 2, 0, &m_));
  const int64_t big = 1;
  const int16_t minus2 = -2;
  ASSERT_EQ(0, dpSetArrayElement(&names, 0, &big, 8, 0));
  // The two bytes FE FF on a little-endian host are read back as 8, so the sign has to fill the
  // other six on the way; without that 65534 would come back.
  ASSERT_EQ(0, dpSetArrayElement(&names, 1, &minus2, 2, 0));
  ASSERT_EQ(0, w_.addArrayField(&m_, 104, &names));
  msg = End();
  EXPECT_EQ(Hex(golden::kFixedArray), msg);
  Read(msg, 0x201F);
  ASSERT_EQ(0, dpGetArray(&r_, 104, &in, &count));
  int64_t wide = 0;
  ASSERT_EQ(0, dpGetArrayElement(&in, 1, &wide, 8, &length, 0));
  EXPECT_EQ(-2, wide) << "sign-extended";
  EXPECT_EQ(8, length);
}

TEST_F(DpLayout, ElementTableWidthFromTheLargestSize) {
  // A stored length is signed, since -1 stands for null, so a width of 1 ends at 127 and a width
  // of 2 at 32767; one more moves to the next width. A largest size of 0 gets a width of 4.
  const struct {
    int32_t largest;
    int width;
  } cases[] = {{0, 4}, {1, 1}, {127, 1}, {128, 2}, {32767, 2}, {32768, 4}};
  DPArrayRecord a;
  uint8_t room[64];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.largest);
    ASSERT_EQ(0, dpNewExternalArray(&a, 9, 2, c.largest, room, sizeof room, ctx_));
    EXPECT_EQ(c.width, a.width);
    EXPECT_EQ(c.width, room[0]);
    // The header of 4 (the width byte and a 3-byte count) plus two lengths: 6, 8 or 12 bytes.
    EXPECT_EQ(4 + 2 * c.width, a.used);
  }
  // Types and the table fix the width for fixed arrays and for field 98.
  ASSERT_EQ(0, dpNewExternalArray(&a, 99, 2, 1, room, sizeof room, ctx_));
  // By the rule above a largest size of 1 would give a width of 1; the 8 is the element size that
  // the type table holds for field 99.
  EXPECT_EQ(8, a.width);
  ASSERT_EQ(0, dpNewExternalArray(&a, 98, 2, 1, room, sizeof room, ctx_));
  EXPECT_EQ(4, a.width);
  ASSERT_EQ(0, dpNewExternalArray(&a, 3, 2, 1, room, sizeof room, ctx_));
  EXPECT_EQ(1, a.width);
  EXPECT_EQ(1, dpNewExternalArray(&a, 16, 2, 1, room, sizeof room, ctx_)) << "not an array field";
}

// Each scalar type written and read back, with sign extension and cutting.
TEST_F(DpLayout, WriterToReaderByType) {
  struct Case {
    const char* what;
    uint32_t field;
    std::vector<uint8_t> value;  // host order for integers
    int32_t readSize;
    std::vector<uint8_t> expected;
    int32_t expectedLength;
  };
  // Takes the low n bytes of v, so n may be 8 at most. host(-5, 2) is FB FF and host(-5, 8) is FB
  // followed by seven FF. In the cut case 78 56 34 12 is read into 2 bytes, which leaves the low
  // half, 78 56.
  auto host = [](int64_t v, int n) {
    std::vector<uint8_t> b(n);
    std::memcpy(b.data(), &v, n);  // a little-endian host
    return b;
  };
  const Case cases[] = {
      {"int 2 -> 8, sign-extended", 16, host(-5, 2), 8, host(-5, 8), 8},
      {"int 4 -> 2, cut", 16, host(0x12345678, 4), 2, host(0x5678, 2), 2},
      {"int 1 positive -> 4", 16, host(0x7F, 1), 4, host(0x7F, 4), 4},
      {"int 8 -> 8", 19, host(-1234567890123LL, 8), 8, host(-1234567890123LL, 8), 8},
      {"bytes", 7, {1, 2, 0, 3}, 4, {1, 2, 0, 3}, 4},
      {"char trimmed", 69, {'a', ' ', 'b', ' '}, 8, {'a', ' ', 'b'}, 3},
      {"char untrimmed", 100, {'a', ' '}, 8, {'a', ' '}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t id = c.field == 69 ? 0x2045 : c.field == 100 ? 0x2005 : c.field == 19 ? 0x2006 : 0x2015;
    Start(id);
    ASSERT_EQ(0, w_.setField(&m_, c.field, c.value.data(), static_cast<int32_t>(c.value.size())));
    std::vector<uint8_t> msg = End();
    Read(msg, id);
    // The 0xEE filling shows up in the comparison if the reader reports more bytes than it wrote.
    std::vector<uint8_t> out(c.readSize, 0xEE);
    int32_t length = 0;
    ASSERT_EQ(0, dpGetField(&r_, c.field, out.data(), c.readSize, &length));
    EXPECT_EQ(c.expectedLength, length);
    out.resize(length);
    EXPECT_EQ(c.expected, out);
  }
}

TEST_F(DpLayout, TooSmallAndRefusedCalls) {
  // A buffer that cannot hold the reserved sections.
  EXPECT_EQ(7, w_.newMessage(ctx_, &m_, 0x2015, buf_, 18 + 15 - 1));
  EXPECT_EQ(4, w_.newMessage(ctx_, &m_, 0x2000, buf_, sizeof buf_));
  // A field that does not fit is not recorded; the message ends without it.
  ASSERT_EQ(0, w_.newMessage(ctx_, &m_, 0x2015, buf_, 18 + 15 + 3));
  const int32_t v = 1;
  // The 36 bytes leave 3 for data after the prefix, the headers and three entries, so 4 bytes fail
  // in either field and "ABC" fits exactly.
  EXPECT_EQ(7, w_.setField(&m_, 16, &v, 4));
  EXPECT_EQ(7, w_.setField(&m_, 45, "ABCD", 4));
  EXPECT_EQ(0u, m_.fieldsSet);
  ASSERT_EQ(0, w_.setField(&m_, 45, "ABC", 3));
  EXPECT_EQ(1, w_.setField(&m_, 16, &v, -2));
  EXPECT_EQ(1, w_.setField(&m_, 9, "x", 1)) << "arrays go through dpAddArrayField";
  EXPECT_EQ(1, w_.setField(&m_, 81, "2009-12-31", 10)) << "a timestamp is 26 characters";
  EXPECT_EQ(1, w_.setField(&m_, 200, &v, 4)) << "a field id without a type";
  // An empty field and a null one need no data room, so both succeed with the buffer full; they
  // use the second and third entry.
  ASSERT_EQ(0, w_.setField(&m_, 27, nullptr, 0));
  ASSERT_EQ(0, w_.setField(&m_, 33, nullptr, -1));
  EXPECT_EQ(5, w_.setField(&m_, 27, nullptr, 0)) << "every entry used";
  // Reading into buffers that are too small.
  std::vector<uint8_t> msg = End();
  Read(msg, 0x2015);
  char two[2];
  int32_t length = 0;
  EXPECT_EQ(7, dpGetField(&r_, 45, two, 2, &length));
  Start(0x2006);
  ASSERT_EQ(0, w_.setField(&m_, 81, "2009-12-31-23.59.59.123456", 26));
  msg = End();
  Read(msg, 0x2006);
  char text[25];
  EXPECT_EQ(7, dpGetField(&r_, 81, text, 25, &length));
  Start(0x2045);
  ASSERT_EQ(0, w_.setField(&m_, 69, "ABCDEF", 6));
  msg = End();
  Read(msg, 0x2045);
  char four[4] = {};
  EXPECT_EQ(7, dpGetField(&r_, 69, four, 4, &length));
  // Return code 7 does not mean an untouched buffer: the first four of six characters are there,
  // without a terminator, hence the string built with a length.
  EXPECT_EQ("ABCD", std::string(four, 4)) << "a character copy stops at the buffer size";
  // An element that does not fit its array's buffer.
  DPArrayRecord a;
  uint8_t room[8];
  ASSERT_EQ(0, dpNewExternalArray(&a, 9, 2, 10, room, sizeof room, ctx_));
  // Header and table take 4 + 2 * 1 = 6 of the 8 bytes, which leaves 2 for three characters.
  EXPECT_EQ(7, dpSetArrayElement(&a, 0, "ABC", 3, 3));
  EXPECT_EQ(7, dpNewExternalArray(&a, 9, 3, 1000, room, sizeof room, ctx_));
}

// The reader places element data in index order, so the writer takes data only in that order;
// an element length must fit the table's width.
TEST_F(DpLayout, ElementDataOnlyInIndexOrder) {
  DPArrayRecord a;
  uint8_t room[300];
  ASSERT_EQ(0, dpNewExternalArray(&a, 9, 4, 10, room, sizeof room, ctx_));
  // Starting at index 2 is allowed. From then on data for index 1 would land behind that of 2,
  // where the reader would take it for a later element.
  ASSERT_EQ(0, dpSetArrayElement(&a, 2, "CC", 2, 3));
  EXPECT_EQ(6, dpSetArrayElement(&a, 1, "B", 1, 3));
  EXPECT_EQ(6, dpSetArrayElement(&a, 2, "D", 1, 3)) << "the same index twice";
  ASSERT_EQ(0, dpSetArrayElement(&a, 0, nullptr, 0, 3)) << "no data: any index";
  ASSERT_EQ(0, dpSetArrayElement(&a, 3, "DDD", 3, 3));
  std::vector<uint8_t> big(200, 'x');
  ASSERT_EQ(0, dpNewExternalArray(&a, 9, 2, 100, room, sizeof room, ctx_));
  // Space is not the cause, as 4 + 2 + 200 = 206 fits into 300. A largest size of 100 gave
  // one-byte signed lengths, which end at 127.
  EXPECT_EQ(1, dpSetArrayElement(&a, 0, big.data(), 200, 3)) << "200 does not fit a width of 1";
}

TEST(DpTables, EveryFieldIdHasOneTypeAndTheDefinitionsAreAsTabled) {
  const auto* types = reinterpret_cast<const DPFieldType*>(ZukTestHook("DPFieldType"));
  const auto* defs = reinterpret_cast<const DPMessageDef*>(ZukTestHook("DPMessageDef"));
  ASSERT_NE(nullptr, types);
  ASSERT_NE(nullptr, defs);
  for (uint32_t f = 0; f < DP_FIELD_IDS; ++f) {
    // The row number equals the field id, so a type can be found by plain indexing; a missing or
    // doubled row would shift the ones behind it.
    EXPECT_EQ(f, types[f].fieldId);
    EXPECT_LE(types[f].type, 8u) << f;
  }
  // A few rows by type.
  EXPECT_EQ(1u, types[81].type);
  EXPECT_EQ(8u, types[100].type);
  EXPECT_EQ(4u, types[99].type);
  EXPECT_EQ(8u, types[99].elementSize);
  EXPECT_EQ(7u, types[98].type);
  EXPECT_EQ(4u, types[98].elementSize);
  EXPECT_EQ(5u, types[80].type);
  // The definitions in search order: id, then the field ids.
  const char* const expected[] = {
#include "cdc/dp_definitions.inc"
  };
  ASSERT_EQ(87u, sizeof expected / sizeof expected[0]);
  std::set<uint32_t> ids;
  for (uint32_t i = 0; i < 87; ++i) {
    std::ostringstream row;
    // Hex is for the message id alone; std::dec has to come before the field ids, which are tabled
    // in decimal.
    row << "0x" << std::hex << std::uppercase << defs[i].messageId << std::dec << ":";
    for (uint32_t f = 0; f < defs[i].fieldCount; ++f) row << (f ? " " : "") << defs[i].fieldIds[f];
    EXPECT_EQ(expected[i], row.str()) << i;
    EXPECT_LE(defs[i].fieldCount, 64u);
    ids.insert(defs[i].messageId);
  }
  // A set drops duplicates, so 87 here means that no message id is defined twice.
  EXPECT_EQ(87u, ids.size());
}

}  // namespace
