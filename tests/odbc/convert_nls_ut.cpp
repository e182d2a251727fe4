// Delivery through a connection's real converters: a UTF-8 client of an IBM-037 server
// defers character conversion to delivery, so CHAR, VARCHAR and NUL-terminated values are
// converted into the buffer (whole, in pieces, and ahead of parsing), while texts that were
// already converted when the row was unpacked and binary data are never converted again.
#include <string>

#include "convert_test_support.h"
#include "tests/messaging/codepage_test_support.h"

namespace zuktest {
namespace {

using namespace zuk::odbc;

const ByteString kCafeEbcdic{0xC3, 0x81, 0x86, 0x51};  // "Café" in IBM-037
const std::string kCafeUtf8 = "Caf\xC3\xA9";

class DeferredConversion : public NlsTest {
 protected:
  void SetUp() override {
    NlsTest::SetUp();
    nls_ = Open("IBM-037", "UTF-8");
    ASSERT_NE(nullptr, nls_);
    ASSERT_NE(0u, nls_->flags & NLS_FLAGS_SPECIAL);
    scratch_.pool = pool_;
    connection_.nls = nls_;
    connection_.scratch = &scratch_;
  }
  void TearDown() override {
    fnReleaseScratch(scratch_);
    NlsTest::TearDown();
  }
  Outcome deliver(const Value& v, ConvertTarget& t, const RowMessage* row = nullptr) {
    return convert(v, t, &connection_, row);
  }

  NlsHandle* nls_ = nullptr;
  ScratchBuffer scratch_;
  ConvertConnection connection_;
};

TEST_F(DeferredConversion, CharacterValuesReachTheBufferInUtf8) {
  struct Case {
    const char* what;
    Value value;
    std::string expected;
  };
  const Case cases[] = {
      {"CHAR", Value(453, 4, kCafeEbcdic), kCafeUtf8},
      {"CHAR keeps its blank-padded length", Value(453, 6, kCafeEbcdic + ByteString{0x40, 0x40}),
       kCafeUtf8 + " "},
      {"VARCHAR", varying(449, 10, kCafeEbcdic), kCafeUtf8},
      {"LONG VARCHAR", varying(457, 10, kCafeEbcdic), kCafeUtf8},
      {"NUL-terminated", Value(461, 6, kCafeEbcdic + ByteString{0, 0}), kCafeUtf8},
      {"NUL-terminated filling its area", Value(461, 4, kCafeEbcdic), kCafeUtf8},
  };
  for (const Case& c : cases) {
    Buffer buffer(16);
    ConvertTarget target = buffer.target(SQL_C_CHAR);
    const Outcome o = deliver(c.value, target);
    EXPECT_EQ(0, o.rc) << c.what << " " << o.state;
    EXPECT_EQ(c.expected, buffer.str()) << c.what;
    EXPECT_EQ(static_cast<SQLLEN>(c.expected.size()), buffer.indicator) << c.what;
  }
}

TEST_F(DeferredConversion, ConvertedValueInPieces) {
  const Value v = Value(453, 4, ByteString(4, 0x51));  // "éééé": 8 bytes of UTF-8
  const std::string whole = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  Buffer buffer(4);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  std::string got;
  for (int call = 0; call < 10; ++call) {
    const SQLLEN left = static_cast<SQLLEN>(whole.size() - got.size());
    const Outcome o = deliver(v, target);
    EXPECT_EQ(left, buffer.indicator);
    got += buffer.str();
    if (o.rc == 0) break;
    EXPECT_EQ("01004", o.state);
  }
  EXPECT_EQ(whole, got);
}

TEST_F(DeferredConversion, NumbersAreConvertedBeforeTheyAreParsed) {
  const Value v = Value(453, 5, ebcdic(" 42  "));
  Buffer buffer(4);
  ConvertTarget target = buffer.target(SQL_C_LONG);
  ASSERT_EQ(0, deliver(v, target).rc);
  EXPECT_EQ(bytesOf<int32_t>(42), buffer.prefix(4));
  const Value d = varying(449, 8, ebcdic("-2.5"));
  Buffer dbl(8);
  ConvertTarget t = dbl.target(SQL_C_DOUBLE);
  ASSERT_EQ(0, deliver(d, t).rc);
  EXPECT_EQ(bytesOf(-2.5), dbl.prefix(8));
}

TEST_F(DeferredConversion, TextsConvertedAtUnpackingStayAsTheyAre) {
  // DATE values and formatted numbers are client text already.
  Buffer buffer(16);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  ASSERT_EQ(0, deliver(fixed(385, "2024-01-31"), target).rc);
  EXPECT_EQ("2024-01-31", buffer.str());
  ConvertTarget again = buffer.target(SQL_C_CHAR);
  ASSERT_EQ(0, deliver(floating(2.5), again).rc);
  EXPECT_EQ("2.5", buffer.str());
  Buffer dbl(8);
  ConvertTarget t = dbl.target(SQL_C_DOUBLE);
  ASSERT_EQ(0, deliver(smallint(-7), t).rc);
  EXPECT_EQ(bytesOf(-7.0), dbl.prefix(8));
  ConvertTarget l = dbl.target(SQL_C_LONG);
  ASSERT_EQ(0, deliver(fixed(389, "12"), l).rc);
  EXPECT_EQ(bytesOf<int32_t>(12), dbl.prefix(4));
}

TEST_F(DeferredConversion, BinaryDataIsNeverConverted) {
  const ByteString bytes{0xC1, 0xC2};
  Buffer buffer(8);
  ConvertTarget hex = buffer.target(SQL_C_CHAR);
  ASSERT_EQ(0, deliver(Value(16837, 2, bytes), hex).rc);
  EXPECT_EQ("c1c2", buffer.str());
  ConvertTarget raw = buffer.target(SQL_C_DEFAULT);
  ASSERT_EQ(0, deliver(varying(16833, 4, bytes), raw).rc);
  EXPECT_EQ(bytes, buffer.prefix(2));
  // SQL_C_RAWBINARY: the CHAR column's bytes as the server sent them, terminated like text.
  ConvertTarget rawText = buffer.target(SQL_C_RAWBINARY);
  ASSERT_EQ(0, deliver(Value(453, 2, bytes), rawText).rc);
  EXPECT_EQ(bytes + ByteString{0}, buffer.prefix(3));
  EXPECT_EQ(2, buffer.indicator);
  // SQL_C_BINARY of a CHAR column: the row block's bytes.
  const RowMessage row(453, 4, kCafeEbcdic);
  ConvertTarget bin = buffer.target(SQL_C_BINARY);
  ASSERT_EQ(0, deliver(Value(453, 4, kCafeEbcdic), bin, &row).rc);
  EXPECT_EQ(kCafeEbcdic, buffer.prefix(4));
}

TEST_F(DeferredConversion, ScratchBufferIsReusedAndFreed) {
  const uint64_t before = FreeBytes();
  Buffer buffer(64);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  for (int i = 0; i < 20; ++i) {
    target.pieceOffset = 0;
    ASSERT_EQ(0, deliver(varying(449, 10, kCafeEbcdic), target).rc);
  }
  const uint8_t* kept = scratch_.data;
  target.pieceOffset = 0;
  ASSERT_EQ(0, deliver(Value(453, 4, kCafeEbcdic), target).rc);
  EXPECT_EQ(kept, scratch_.data) << "a value no larger reuses the buffer";
  fnReleaseScratch(scratch_);
  EXPECT_EQ(before, FreeBytes());
  // Without a scratch buffer a deferred conversion has no storage.
  connection_.scratch = nullptr;
  target.pieceOffset = 0;
  const Outcome o = deliver(Value(453, 4, kCafeEbcdic), target);
  EXPECT_EQ(-1, o.rc);
  EXPECT_EQ("HY001", o.state);
  EXPECT_EQ(kNativeNoStorage, o.native);
}

// A bound column's delivery takes the text converted ahead of it only for the same column,
// type, length and server bytes, whole when it fits; everything else (another value's text,
// no text ahead, a buffer that cuts it, pieces) is converted as the table converts it.
TEST_F(DeferredConversion, BoundDeliveryTakesATextConvertedAheadOnlyForItsOwnValue) {
  const Value varchar = varying(449, 10, kCafeEbcdic);
  const Value fixedChar = Value(453, 4, kCafeEbcdic);
  // Types as the entries hold them without the nullable bit: 448 VARCHAR, 452 CHAR.
  const ByteString ahead = text("CAFE!");  // unlike what converting now gives, to tell them apart
  const ByteString otherBytes{0xC3, 0x81, 0x86, 0x85};
  struct Case {
    const char* what;
    const Value* value;
    ConvertedText made;
    int64_t room;
    std::string expected;  // the buffer's text after delivery
  };
  const Case cases[] = {
      {"VARCHAR, its own text", &varchar, {0, 448, 10, kCafeEbcdic.data(), 4, ahead.data(), 5}, 16, "CAFE!"},
      {"CHAR, its own text", &fixedChar, {0, 452, 4, kCafeEbcdic.data(), 4, ahead.data(), 5}, 16, "CAFE!"},
      {"another column's text", &varchar, {1, 448, 10, kCafeEbcdic.data(), 4, ahead.data(), 5}, 16, kCafeUtf8},
      {"another type's text", &varchar, {0, 452, 10, kCafeEbcdic.data(), 4, ahead.data(), 5}, 16, kCafeUtf8},
      {"another length's text", &varchar, {0, 448, 12, kCafeEbcdic.data(), 4, ahead.data(), 5}, 16, kCafeUtf8},
      {"other bytes' text", &varchar, {0, 448, 10, otherBytes.data(), 4, ahead.data(), 5}, 16, kCafeUtf8},
      {"its own text, cut", &varchar, {0, 448, 10, kCafeEbcdic.data(), 4, ahead.data(), 5}, 5, "CAFE"},
      {"its own text, just fitting", &varchar, {0, 448, 10, kCafeEbcdic.data(), 4, ahead.data(), 5}, 6, "CAFE!"},
  };
  for (const Case& c : cases) {
    ConvertConnection withText = connection_;
    withText.converted = &c.made;
    withText.convertedCount = 1;
    expectDeliveryAsTheTable(*c.value, SQL_C_CHAR, c.room, &withText, nullptr, c.what);
    Buffer buffer(c.room);
    ConvertTarget target = buffer.target(SQL_C_CHAR);
    char state[6] = "";
    int32_t native = 0;
    fnDeliverValue(c.value->var, target, nullptr, state, &native, false, &withText, nullptr, 0);
    EXPECT_EQ(c.expected, buffer.str()) << c.what;
  }
}

TEST_F(DeferredConversion, PlainHandleConvertsNothingAtDelivery) {
  NlsHandle* single = Open(Kind::Single);
  ASSERT_NE(nullptr, single);
  ConvertConnection plain;
  plain.nls = single;
  plain.scratch = &scratch_;
  // Unpacking converted the value already: the client's Latin-1 bytes are copied.
  const ByteString latin1{'C', 'a', 'f', 0xE9};
  Buffer buffer(8);
  ConvertTarget target = buffer.target(SQL_C_CHAR);
  ASSERT_EQ(0, convert(Value(453, 4, latin1), target, &plain).rc);
  EXPECT_EQ(latin1, buffer.prefix(4));
}

}  // namespace
}  // namespace zuktest
