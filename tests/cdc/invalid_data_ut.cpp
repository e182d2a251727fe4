// The invalid-data history and its log, read back from the recording test log task: what is
// remembered under the mode and the limit, the two lines per image in pieces of 256, and the
// display text of every column type.
#include <gtest/gtest.h>

#include "cdc/changes_support.h"

namespace {

using ztest::Bytes;
using ztest::RecordView;

constexpr uint32_t kSpcInvalid = 0x002F0001;

// History() lays this over the task's untyped history block, so order and sizes must match that
// block; a shifted member would read its neighbour's value without any error.
struct InvalidHistoryView {
  char eye[4];
  uint32_t entryCount;
  uint32_t totalCount;
  uint32_t pad;
  void* first;
  void* last;
};

class InvalidData : public ztest::CdcLogTest {
 protected:
  void SetUp() override {
    CdcLogTest::SetUp();
    capture_.traceLevel = 4;
    settings_ = ZukCaptureParameters(&capture_);
    settings_->invalidDataMode = 2;
  }
  void TearDown() override {
    // The entries go first, while the header that leads to them still exists. Clearing keeps the
    // header, so it is freed separately and its pointer reset before the base class tears down the
    // rest.
    ops_.clearInvData(task_);
    StatusBlock st;
    if (task_->invalidDataHistory != nullptr) ASMemFree(&st, task_->invalidDataHistory);
    task_->invalidDataHistory = nullptr;
    CdcLogTest::TearDown();
  }
  const InvalidHistoryView* History() {
    return static_cast<const InvalidHistoryView*>(task_->invalidDataHistory);
  }
  // The field starts at offset at. The image's end goes along as the bound for a field whose
  // stated length runs too far.
  void Save(const CatalogColumn* c, const Bytes& image, size_t at = 0) {
    ops_.saveInvData(task_, settings_, t_.table(), c, image.data(), image.data() + at,
                     image.data() + image.size());
  }
  // The pieces of the invalid-data lines received: (detail word 2, flags, text).
  struct Piece {
    uint32_t number;
    uint16_t flags;
    std::string text;
  };
  std::vector<Piece> Pieces(size_t n) {
    std::vector<Piece> out;
    for (RecordView& r : RecordsWith(kSpcInvalid, n))
      out.push_back({r.At<uint32_t>(36), r.At<uint16_t>(26), r.data()});
    return out;
  }

  ztest::ChangeOps ops_;
  ztest::TableBuilder t_;
  CaptureParameters* settings_ = nullptr;
};

TEST_F(InvalidData, TheLimitStopsRememberingTheTotalGoesOn) {
  settings_->invalidDataLimit = 3;
  const CatalogColumn& c = t_.Add({"QTY", 496, 'F', 0, 4, 4});
  // The five values all differ, so the count of 2 comes from the limit and not from duplicates: a
  // limit of 3 keeps two entries, while the total counts all five.
  for (uint8_t i = 0; i < 5; ++i) Save(&c, {0x80, 0, 0, i});
  ASSERT_NE(nullptr, History());
  EXPECT_EQ(0, std::memcmp(History()->eye, "INVH", 4));
  EXPECT_EQ(2u, History()->entryCount);
  EXPECT_EQ(5u, History()->totalCount);
}

TEST_F(InvalidData, EachDistinctValueOfAColumnOnce) {
  const CatalogColumn& c = t_.Add({"QTY", 496, 'F', 0, 4, 4});
  t_.Add({"OTHER", 496, 'F', 4, 4, 4});
  Save(&c, {0x80, 0, 0, 1});
  Save(&c, {0x80, 0, 0, 1});
  EXPECT_EQ(1u, History()->entryCount);
  Save(&c, {0x80, 0, 0, 2});
  EXPECT_EQ(2u, History()->entryCount);
  ops_.clearInvData(task_);
  EXPECT_EQ(0u, History()->entryCount);
  // Three saves, the repeated one included: clearing drops the entries but leaves the total.
  EXPECT_EQ(3u, History()->totalCount);
  settings_->invalidDataMode = 1;
  Save(&c, {0x80, 0, 0, 3});
  EXPECT_EQ(0u, History()->entryCount) << "only mode 2 remembers";
}

// A value whose field runs past its image is remembered only as far as the image goes.
TEST_F(InvalidData, TheCopyStopsAtTheImagesEnd) {
  const CatalogColumn& c = t_.Add({"NAME", 448, 'V', 0, 300, 298});
  // The prefix 0x0140 claims 320 bytes where 3 follow. The array is exactly as long as the image,
  // so a memory checker can catch a read beyond it.
  std::unique_ptr<uint8_t[]> image(new uint8_t[5]{0x01, 0x40, 'a', 'b', 'c'});
  ops_.saveInvData(task_, settings_, t_.table(), &c, image.get(), image.get(), image.get() + 5);
  ASSERT_EQ(1u, History()->entryCount);
}

TEST_F(InvalidData, TwoColumnsOfOneImageShareTheirTwoLines) {
  t_.Add({"ID", 452, 'C', 0, 2, 2});
  const CatalogColumn& a = t_.Add({"QTY", 496, 'F', 2, 4, 4});
  const CatalogColumn& b = t_.Add({"NOTE", 448, 'V', 6, 6, 4});
  t_.Add({"TAG", 452, 'C', 12, 4, 4});
  // ID is K1, QTY 80000007, NOTE the prefix 9 with xyzw, and TAG %s%n. NOTE's prefix claims more
  // than the 4 bytes the column holds.
  const Bytes image = {'K', '1', 0x80, 0, 0, 7, 0, 9, 'x', 'y', 'z', 'w', '%', 's', '%', 'n'};
  Save(&a, image, 2);
  Save(&b, image, 6);
  ops_.logInvData(task_, t_.table(), t_.columns(), nullptr, image.data(), image.size());
  std::vector<Piece> p = Pieces(2);
  ASSERT_EQ(2u, p.size());
  EXPECT_EQ("Table: SALES.ORDERS, Column(s): QTY, NOTE", p[0].text);
  EXPECT_EQ(0x8801, p[0].flags);
  EXPECT_EQ(1u, p[0].number);
  // The two saved columns appear as hex of their whole field, NOTE with its prefix 0009; the
  // others appear as display text.
  EXPECT_EQ("SALES.ORDERS,K1,X'80000007',X'000978797a77',%s%n", p[1].text)
      << "format characters in the data stand as they are";
  EXPECT_EQ(0xA001, p[1].flags);
  EXPECT_EQ(2u, p[1].number);
}

TEST_F(InvalidData, LongLinesGoOutInNumberedPieces) {
  const CatalogColumn& a = t_.Add({"QTY", 496, 'F', 0, 4, 4});
  t_.Add({"TEXT", 452, 'C', 4, 600, 600});
  Bytes image = {0x80, 0, 0, 1};
  image.resize(604, 'q');
  Save(&a, image);
  ops_.logInvData(task_, t_.table(), t_.columns(), nullptr, image.data(), image.size());
  // One piece names the table and column, three carry the row, and the numbering runs on across
  // both lines.
  std::vector<Piece> p = Pieces(4);
  ASSERT_EQ(4u, p.size());
  // "SALES.ORDERS,X'80000001'," and 600 characters: 625, in pieces of 256, 256 and 113.
  EXPECT_EQ(1u, p[0].number);
  EXPECT_EQ(256u, p[1].text.size());
  EXPECT_EQ(256u, p[2].text.size());
  EXPECT_EQ(113u, p[3].text.size());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}),
            (std::vector<uint32_t>{p[0].number, p[1].number, p[2].number, p[3].number}));
}

// The display text of every column type.
struct Shown {
  const char* name;
  ztest::ColumnDef column;
  // For varying columns the first two bytes are a big-endian length. It counts bytes for 448 and
  // 908, two-byte characters for 464 (2 gives abcd), and includes itself for 456 and 472 (5 gives
  // xyz).
  Bytes field;
  // Null marks the one case whose expected text the test builds itself: 254 bytes of 0x11 are 508
  // digits.
  const char* text;
};

// Floats are hexadecimal floating point, not IEEE: 0x41180000 has exponent 0x41 - 64 = 1 and
// fraction 0x18 / 256, so 16 * 0.09375 = 1.5. Packed 00 12 3D with scale 2 has digits 00123 and
// sign D, hence -1.23. Zero bytes in character data show as dots.
const Shown kShown[] = {
    {"integer", {"I", 496, 'F', 0, 4, 4}, {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
    {"smallint", {"S", 500, 'H', 0, 2, 2}, {0x80, 0x00}, "-32768"},
    {"binary", {"B", 912, 'C', 0, 3, 3}, {0x0A, 0xBC, 0x00}, "0ABC00"},
    {"binary of 254", {"B", 912, 'C', 0, 254, 254}, Bytes(254, 0x11), nullptr},
    {"binary beyond 254", {"B", 912, 'C', 0, 255, 255}, Bytes(255, 0x11), "BINARY VALUE TOO LONG"},
    {"varbinary", {"VB", 908, 'V', 0, 6, 4}, {0, 2, 0xFE, 0x01, 0, 0}, "FE01"},
    {"varbinary too long", {"VB", 908, 'V', 0, 300, 298}, {0x01, 0x00}, "VARBIN VALUE TOO LONG"},
    {"varchar", {"V", 448, 'V', 0, 8, 6}, {0, 4, 'a', 0, 'b', 'c', 0, 0}, "a.bc"},
    {"long varchar counting its prefix", {"L", 456, 'V', 0, 6, 6}, {0, 5, 'x', 'y', 'z', 0}, "xyz"},
    {"varchar empty", {"V", 448, 'V', 0, 8, 6}, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
    {"varchar prefix beyond the field", {"V", 448, 'V', 0, 6, 4}, {0x7F, 0xFF, 'a', 'b', 'c', 'd'}, "abcd"},
    {"vargraphic", {"VG", 464, 'V', 0, 10, 4}, {0, 2, 'a', 'b', 'c', 'd', 0, 0, 0, 0}, "abcd"},
    {"long vargraphic", {"LG", 472, 'V', 0, 6, 6}, {0, 4, 'a', 'b', 0, 0}, "ab"},
    {"short float", {"F", 480, 'C', 0, 4, 4}, {0x41, 0x18, 0, 0}, "1.500000"},
    {"long float", {"F", 480, 'C', 0, 8, 8}, {0xC2, 0x64, 0, 0, 0, 0, 0, 0}, "-100"},
    {"zoned", {"Z", 484, 'C', 0, 3, 2, 3}, {'1', 0, '3'}, "1.3"},
    {"packed", {"P", 484, 'P', 0, 3, 3, 5, 2}, {0x00, 0x12, 0x3D}, "-1.23"},
    {"packed below one", {"P", 484, 'P', 0, 2, 2, 3, 2}, {0x00, 0x5C}, "0.05"},
    {"packed integer", {"P", 484, 'P', 0, 2, 2, 3, 0}, {0x00, 0x0F}, "0"},
    {"packed precision equal to scale", {"P", 484, 'P', 0, 2, 2, 3, 3}, {0x12, 0x3C}, "+.123"},
    {"nullable type shown as bytes", {"N", 497, 'F', 0, 4, 4}, {'a', 0, 'b', 'c'}, "a.bc"},
    {"char", {"C", 452, 'C', 0, 3, 3}, {'A', 0, 'C'}, "A.C"},
};

class DisplayText : public ztest::CdcTest, public ::testing::WithParamInterface<Shown> {};
void PrintTo(const Shown& s, std::ostream* os) { *os << s.name; }

TEST_P(DisplayText, OfEveryType) {
  const Shown& s = GetParam();
  ztest::ChangeOps ops;
  ztest::TableBuilder t;
  t.Add(s.column);
  // The heap copy has the field's exact size, so a memory checker can catch a read past it. This
  // matters where the prefix claims more than is there, as 0x0100 does in an image of two bytes.
  std::unique_ptr<uint8_t[]> image(new uint8_t[s.field.size()]);
  std::memcpy(image.get(), s.field.data(), s.field.size());
  char text[1024];
  ops.formatValue(text, t.table(), t.columns(), nullptr, image.get(), s.field.size());
  if (s.text != nullptr) EXPECT_EQ(std::string(s.text), text);
  else EXPECT_EQ(std::string(508, '1'), text);
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayText, ::testing::ValuesIn(kShown),
                         [](const ::testing::TestParamInfo<Shown>& i) {
                           std::string n = i.param.name;
                           // gtest accepts only letters, digits and underscores in these names and
                           // wants them unique, so two entries must not differ in punctuation
                           // alone.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

class DisplayLimits : public ztest::CdcTest {};

TEST_F(DisplayLimits, NullsAndLongValues) {
  ztest::ChangeOps ops;
  ztest::TableBuilder t;
  CatalogColumn& c = t.Add({"C", 452, 'C', 0, 4, 4});
  char text[1024];
  const Bytes q = {'?', '?', '?', '?'};
  c.hasNullValue = 1;
  c.nullValueLength = 2;
  std::memcpy(c.nullValue, "??", 2);
  ops.formatValue(text, t.table(), &c, nullptr, q.data(), q.size());
  EXPECT_STREQ("null", text);
  // Switched off so that the nulls below can come only from the bounds.
  c.hasNullValue = 0;
  t.table()->recordLength = 3;
  ops.formatValue(text, t.table(), &c, nullptr, q.data(), q.size());
  EXPECT_STREQ("null", text) << "a field beyond the record";
  t.table()->recordLength = 4000;
  const Bytes shortImage = {'a', 'b'};
  // A fixed-length field cut short by its image turns into null, whereas the varying one at the
  // end of this test is shown as far as it goes.
  ops.formatValue(text, t.table(), &c, nullptr, shortImage.data(), shortImage.size());
  EXPECT_STREQ("null", text) << "a field beyond its image";
  // A varying value longer than the text holds is cut at 1023 characters; its prefix counts
  // only as far as its field and its image go.
  CatalogColumn& v = t.Add({"V", 448, 'V', 0, 3000, 2998});
  Bytes image(3000, 'w');
  // 0x0BB6 is 2998, the column's full length, so only the text buffer of 1024 with its terminator
  // does the cutting.
  image[0] = 0x0B;
  image[1] = 0xB6;
  ops.formatValue(text, t.table(), &v, nullptr, image.data(), image.size());
  EXPECT_EQ(1023u, std::strlen(text));
  // The prefix claims 32767 bytes; the field would allow 2998, but the image has 2 left after the
  // prefix.
  Bytes cut = {0x7F, 0xFF, 'a', 'b'};
  ops.formatValue(text, t.table(), &v, nullptr, cut.data(), cut.size());
  EXPECT_STREQ("ab", text);
}

}  // namespace
