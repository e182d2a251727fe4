// Column values of a row image as array elements: one table of cases (type, stored type, image
// bytes, flags) against the element each gives (bytes, length, copy mode), and the hexadecimal
// float conversion against an ldexp reference on random values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cdc/changes_support.h"

namespace {

using ztest::Bytes;
using ztest::ColumnDef;

// The bits are combined in a case's flags and turned into set-up by the test body. A missing bit
// has an effect too: without kSignCheck the invalid-data mode is written as 0, and without
// kFormat4 the record format is 0.
enum Flag : unsigned {
  kSignCheck = 1,        // the task's invalid-data mode is 1: unsigned numbers are checked
  kIndicatorNull = 2,    // the column's null indicator is 1
  kNullValue = 4,        // the column has the case's null value
  kRecordImage = 8,      // a record-image column
  kFormat4 = 16,         // the subscription's record format is 4
  kFixedFragment = 32,   // the column lies in a fragment at offset 4
  kVaryingFragment = 64, // the column lies in a varying fragment at offset 0
  kFragmentBeyond = 128, // the column's fragment lies beyond the record
};

// A zero spc in the table means success, so a failure that leaves SpcRC at zero needs a value of
// its own. The test body maps this one back to an expected SpcRC of 0.
constexpr uint32_t kNoStatus = 0xFFFFFFFFu;  // fails without a status of its own

// The rows of the table initialize these fields by position, so their order is part of the table.
// With a nonzero spc the test compares just the return code and SpcRC; bytes, length and mode in
// such a row are filler. A length of 0 is a present, empty value and differs from -1.
struct Case {
  const char* name;
  ColumnDef column;
  Bytes image;
  unsigned flags;
  Bytes nullValue;
  Bytes bytes;     // the element's bytes
  int32_t length;  // -1: absent
  int32_t mode;
  uint32_t spc;    // nonzero: the column fails with that SpcRC
};

// The varchar rows read a two-byte big-endian prefix: 0,3 gives three bytes from offset 2, 0,9 in
// a field of 6 is cut to 6 - 2 = 4, and FF FE, which is -2, gives an empty element that is still
// present. Where both lengths are 6, the prefix 5 includes its own two bytes and leaves 3. A
// vargraphic prefix of 2 counts two-byte characters and gives 4 bytes. For the float -100,
// exponent 0x42 is 66 and fraction 0x64 is 100/256, so the magnitude is 100/256 x 16^2 = 100.
const Case kCases[] = {
    {"char", {"C", 452, 'C', 0, 5, 5}, {'A', 'B', 'C', 'D', 'E'}, 0, {}, {'A', 'B', 'C', 'D', 'E'}, 5, 0, 0},
    {"varchar", {"V", 448, 'V', 0, 10, 8}, {0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0}, 0, {}, {'a', 'b', 'c'}, 3, 0, 0},
    {"varchar prefix beyond the field is cut", {"V", 448, 'V', 0, 6, 4}, {0, 9, 'a', 'b', 'c', 'd'}, 0, {}, {'a', 'b', 'c', 'd'}, 4, 0, 0},
    {"varchar negative prefix", {"V", 448, 'V', 0, 6, 4}, {0xFF, 0xFE, 'a', 'b', 'c', 'd'}, 0, {}, {}, 0, 0, 0},
    {"varchar prefix counting itself", {"V", 448, 'V', 0, 6, 6}, {0, 5, 'a', 'b', 'c', 0}, 0, {}, {'a', 'b', 'c'}, 3, 0, 0},
    {"varbinary", {"VB", 908, 'V', 0, 6, 4}, {0, 2, 0xDE, 0xAD, 0, 0}, 0, {}, {0xDE, 0xAD}, 2, 0, 0},
    {"vargraphic doubles its prefix", {"VG", 464, 'V', 0, 10, 4}, {0, 2, 1, 2, 3, 4, 0, 0, 0, 0}, 0, {}, {1, 2, 3, 4}, 4, 0, 0},
    {"graphic", {"G", 468, 'C', 0, 4, 2}, {1, 2, 3, 4}, 0, {}, {1, 2, 3, 4}, 4, 0, 0},
    {"binary", {"B", 912, 'C', 0, 3, 3}, {0, 0xFF, 7}, 0, {}, {0, 0xFF, 7}, 3, 0, 0},
    {"short float 1.0", {"F", 480, 'C', 0, 4, 4}, {0x41, 0x10, 0, 0}, 0, {}, {0x3F, 0x80, 0, 0}, 4, 3, 0},
    {"long float 1.0", {"F", 480, 'C', 0, 8, 8}, {0x41, 0x10, 0, 0, 0, 0, 0, 0}, 0, {}, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 8, 3, 0},
    {"long float -100", {"F", 480, 'C', 0, 8, 8}, {0xC2, 0x64, 0, 0, 0, 0, 0, 0}, 0, {}, {0xC0, 0x59, 0, 0, 0, 0, 0, 0}, 8, 3, 0},
    {"long float zero", {"F", 480, 'C', 0, 8, 8}, Bytes(8, 0), 0, {}, Bytes(8, 0), 8, 3, 0},
    {"float of length 6", {"F", 480, 'C', 0, 6, 6}, Bytes(6, 0x41), 0, {}, {}, 0, 0, 0x00920019},
    {"zoned", {"Z", 484, 'C', 0, 3, 2, 3}, {0xF1, 0xF2, 0xD3}, 0, {}, {0x12, 0x3D}, 2, 0, 0},
    {"zoned even precision", {"Z", 484, 'C', 0, 4, 3, 4}, {'+', '1', '.', '5'}, 0, {}, {0x00, 0x01, 0x5C}, 3, 0, 0},
    {"zoned precision 32", {"Z", 484, 'C', 0, 3, 2, 32}, {0xF1, 0xF2, 0xF3}, 0, {}, {}, 0, 0, 0x00920019},
    {"zoned field of 32", {"Z", 484, 'C', 0, 32, 2, 3}, Bytes(32, 0xF1), 0, {}, {}, 0, 0, 0x00920019},
    {"binary decimal", {"D", 484, 'F', 0, 4, 4, 9}, {0, 0, 0, 1}, 0, {}, {}, 0, 0, 0x0092001A},
    {"packed decimal", {"P", 484, 'P', 0, 3, 3, 5}, {0x12, 0x34, 0x5C}, 0, {}, {0x12, 0x34, 0x5C}, 3, 0, 0},
    {"signed integer", {"I", 496, 'F', 0, 4, 4}, {0x80, 0, 0, 1}, kSignCheck, {}, {0x80, 0, 0, 1}, 4, 3, 0},
    {"unsigned integer replaced", {"I", 496, 'F', 0, 4, 4, 0, 0, 0}, {0x80, 0, 0, 1}, kSignCheck, {}, {0xC4, 0x65, 0x36, 0x01}, 4, 3, 0},
    {"unsigned smallint replaced", {"S", 500, 'H', 0, 2, 2, 0, 0, 0}, {0x80, 1}, kSignCheck, {}, {0xD8, 0xF1}, 2, 3, 0},
    {"unsigned integer, no check", {"I", 496, 'F', 0, 4, 4, 0, 0, 0}, {0x80, 0, 0, 1}, 0, {}, {0x80, 0, 0, 1}, 4, 3, 0},
    {"integer field above 8", {"I", 496, 'F', 0, 9, 4}, Bytes(9, 1), 0, {}, {}, 0, 0, 0x00920019},
    {"integer field below its value", {"I", 496, 'F', 0, 2, 4}, Bytes(4, 1), 0, {}, {}, 0, 0, 0x00920019},
    {"unknown type", {"X", 392, 'C', 0, 4, 4}, Bytes(4, 1), 0, {}, {}, 0, 0, 0x00920019},
    {"null by indicator", {"C", 453, 'C', 0, 2, 2}, {'A', 'B'}, kIndicatorNull, {}, {}, -1, 0, 0},
    {"null by null value", {"C", 453, 'C', 0, 2, 2}, {'?', '?'}, kNullValue, {'?', '?'}, {}, -1, 0, 0},
    {"not the null value", {"C", 453, 'C', 0, 2, 2}, {'?', '!'}, kNullValue, {'?', '?'}, {'?', '!'}, 2, 0, 0},
    {"varchar of prefix 0 with a null value", {"V", 449, 'V', 0, 6, 4}, {0, 0, 'a', 0, 0, 0}, kNullValue, {'x'}, {}, -1, 0, 0},
    {"varchar null value behind the prefix", {"V", 449, 'V', 0, 6, 4}, {0, 1, 'x', 0, 0, 0}, kNullValue, {'x'}, {}, -1, 0, 0},
    {"row shorter than the offset", {"C", 452, 'C', 8, 2, 2}, {'A', 'B'}, 0, {}, {}, -1, 0, 0},
    {"value ending past its image", {"C", 452, 'C', 0, 5, 5}, {'A', 'B', 'C'}, 0, {}, {}, -1, 0, 0},
    {"varchar data past its image", {"V", 448, 'V', 0, 10, 8}, {0, 6, 'a', 'b'}, 0, {}, {}, -1, 0, 0},
    {"integer past its image", {"I", 496, 'F', 0, 4, 4}, {0, 0, 1}, 0, {}, {}, -1, 0, 0},
    {"record image, format 4", {"R", 448, 'V', 0, 100, 100}, {9, 8, 7, 6, 5}, kRecordImage | kFormat4, {}, {9, 8, 7, 6, 5}, 5, 0, 0},
    {"record image cut to its field", {"R", 448, 'V', 0, 3, 3}, {9, 8, 7, 6, 5}, kRecordImage | kFormat4, {}, {9, 8, 7}, 3, 0, 0},
    {"record image, other format", {"R", 448, 'V', 0, 100, 100}, {9, 8, 7}, kRecordImage, {}, {}, 0, 0, kNoStatus},
    {"fixed fragment", {"C", 452, 'C', 0, 2, 2}, {0, 0, 0, 0, 'F', 'G'}, kFixedFragment, {}, {'F', 'G'}, 2, 0, 0},
    {"inside a varying fragment", {"C", 452, 'C', 2, 5, 5}, {0, 7, 'a', 'b', 'c', 'd', 'e'}, kVaryingFragment, {}, {'a', 'b', 'c', 'd', 'e'}, 5, 0, 0},
    {"past a varying fragment", {"C", 452, 'C', 2, 5, 5}, {0, 4, 'a', 'b', 'c', 'd', 'e'}, kVaryingFragment, {}, {}, -1, 0, 0},
    {"fragment beyond the record", {"C", 452, 'C', 0, 2, 2}, {'A', 'B'}, kFragmentBeyond, {}, {}, -1, 0, 0},
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ColumnCases : public ztest::CdcTest, public ::testing::WithParamInterface<Case> {};

// Each case runs through two entry points. formatImage converts the whole row and shows the
// element's length and bytes; setupColumn is then called on the same column and image because the
// copy mode is visible there alone.
TEST_P(ColumnCases, GiveTheirElement) {
  const Case& k = GetParam();
  ztest::ChangeOps ops;
  ztest::TableBuilder t;
  // The reference leads to the builder's own column, so what is set through it below reaches
  // formatImage by way of t.columns() and setupColumn by way of &c.
  CatalogColumn& c = t.Add(k.column);
  if (k.flags & kRecordImage) c.recordImage = 1;
  if (k.flags & kNullValue) {
    // The null value is stored without a varchar prefix: {'x'} matches the image 0, 1, 'x', where
    // the data begins at offset 2.
    c.hasNullValue = 1;
    c.nullValueLength = static_cast<int16_t>(k.nullValue.size());
    std::memcpy(c.nullValue, k.nullValue.data(), k.nullValue.size());
  }
  // The column's offset counts from its fragment: 4 + 0 finds 'F', 'G' in the fixed case. In the
  // varying case the column spans offsets 2 to 7, which fits a prefix of 7 and gives an absent
  // value with a prefix of 4.
  if (k.flags & kFixedFragment) t.Fragment(4);
  if (k.flags & kVaryingFragment) t.Fragment(0, 'Y');
  if (k.flags & kFragmentBeyond) t.Fragment(5000);
  // Both values are written, so a case without the flag does not depend on what the fixture left
  // here. The same unsigned image 80 00 00 01 is replaced under mode 1 and passed through under
  // mode 0.
  ZukCaptureParameters(&capture_)->invalidDataMode = (k.flags & kSignCheck) ? 1 : 0;
  ztest::SubscriptionSet sub;
  sub.statistics.recordFormat = (k.flags & kFormat4) ? 4 : 0;
  // One byte is enough because the table has one column. The change image keeps a pointer to this
  // local, so it must live until the last call below.
  const uint8_t indicator = (k.flags & kIndicatorNull) ? 1 : 0;
  // The image in storage of exactly its length, so that a read past it is seen by ASan.
  std::unique_ptr<uint8_t[]> image(new uint8_t[k.image.size()]);
  std::memcpy(image.get(), k.image.data(), k.image.size());
  ChangeImages im{};
  // An insert has a row after the change and none before it, so a single output array is passed to
  // formatImage.
  im.kind = CDC_CHANGE_INSERT;
  im.lengthA = static_cast<uint32_t>(k.image.size());
  im.imageA = image.get();
  im.nullIndicators = &indicator;
  ztest::ArrayOf after(3, 1);
  ASSERT_TRUE(after.ok);
  uint16_t unchanged = 1;
  StatusBlock st{};
  const uint16_t rc = ops.formatImage(&st, task_, t.table(), t.columns(), t.fragments(), nullptr,
                                      after.record.get(), nullptr, &im, &sub.context, &unchanged);
  // A failing case ends here, since the array holds no result to compare. The status block was
  // zeroed before the call, so an expected 0 means that formatImage reported no specific code.
  if (k.spc != 0) {
    EXPECT_EQ(0, rc);
    EXPECT_EQ(k.spc == kNoStatus ? 0u : k.spc, st.SpcRC) << std::hex << st.SpcRC;
    return;
  }
  ASSERT_EQ(1, rc) << std::hex << st.SpcRC;
  EXPECT_EQ(k.length, after.Length(0));
  EXPECT_EQ(ztest::HexOf(k.bytes), ztest::HexOf(after.Element(0)));
  // For an absent value the checks above have already compared -1 and an empty byte string. The
  // mode in such a row has no meaning and is not compared.
  if (k.length < 0) return;
  const uint8_t* data = nullptr;
  // The mode starts at -1, which no case expects, so a call that forgets to set it cannot pass as
  // mode 0.
  int32_t length = 0, mode = -1;
  ASSERT_EQ(1, ops.setupColumn(&st, task_, t.table(), &c, t.fragments(), image.get(), im.lengthA,
                               &data, &length, &mode, &sub.context, &im, 1));
  EXPECT_EQ(k.length, length);
  EXPECT_EQ(k.mode, mode);
}

INSTANTIATE_TEST_SUITE_P(Table, ColumnCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // GoogleTest accepts letters, digits and underscores in a test name and
                           // wants each name once. "long float -100" becomes "long_float__100";
                           // two case names that differ in punctuation alone would collide.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Reads n bytes, most significant first, so 3F 80 00 00 gives 0x3F800000 on a host of either byte
// order. n must be at most 8, or the leading bytes are shifted out.
uint64_t Big(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Short values: the 24-bit fraction fits a float exactly; exponents from 34 to 96 keep the
// result a normal number (the range outside which the conversion gives +0).
TEST(HexFloat, ShortEqualsTheLdexpReference) {
  ztest::ChangeOps ops;
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing word
  // comes up again on the next run.
  std::mt19937_64 rng(20261219);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t sign = rng() & 1;
    // The result's biased exponent is 4 x exponent - 130, less the zero bits that lead the first
    // hexadecimal digit (0 to 3). It therefore runs from 4 x 34 - 133 = 3 to 4 x 96 - 130 = 254.
    const uint32_t exponent = 34 + rng() % 63;
    uint32_t fraction = rng() & 0xFFFFFF;
    // Makes the fraction normalized: when its first hexadecimal digit is 0, one of that digit's
    // four bits is set, giving 1, 2, 4 or 8. This also rules out a zero fraction.
    if ((fraction >> 20) == 0) fraction |= 0x100000u << (rng() % 4);
    const uint32_t word = (sign << 31) | (exponent << 24) | fraction;
    const uint8_t in[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    uint8_t out[4];
    ops.float4(in, out);
    // The fraction is taken as an integer, hence the -24, and a power of 16 is four powers of 2.
    // For 41 10 00 00 that is 2^20 x 2^(4 - 24) = 1.0.
    const float expected = static_cast<float>(
        std::ldexp(static_cast<double>(fraction), 4 * (static_cast<int>(exponent) - 64) - 24) *
        (sign ? -1 : 1));
    uint32_t bits = 0;
    std::memcpy(&bits, &expected, 4);
    ASSERT_EQ(bits, Big(out, 4)) << std::hex << word;
  }
}

// Long values: the reference keeps the fraction's 53 leading significant bits (the
// conversion truncates, it does not round).
TEST(HexFloat, LongEqualsTheTruncatingLdexpReference) {
  ztest::ChangeOps ops;
  std::mt19937_64 rng(19);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t sign = rng() & 1;
    // The full range of exponents can be used here: 16^63 is 2^252, far inside what a double
    // holds, so no value has to be left out as in the short test.
    const uint64_t exponent = rng() % 128;
    uint64_t fraction = rng() & 0x00FFFFFFFFFFFFFFull;
    if ((fraction >> 52) == 0) fraction |= 0x0010000000000000ull << (rng() % 4);
    const uint64_t word = (sign << 63) | (exponent << 56) | fraction;
    uint8_t in[8];
    for (int b = 0; b < 8; ++b) in[b] = uint8_t(word >> (56 - 8 * b));
    uint8_t out[8];
    ops.float8(in, out);
    // The normalized fraction has its leading bit at 52 to 55. The step above must come first,
    // because __builtin_clzll is undefined for zero.
    const int top = 63 - __builtin_clzll(fraction);
    // Clears the top - 52 lowest bits: three for a leading bit at 55, none at 52. Without this the
    // cast to double would round to nearest and could differ from the conversion in the last bit.
    const uint64_t kept = fraction & ~((1ull << (top - 52)) - 1);
    const double expected =
        std::ldexp(static_cast<double>(kept), 4 * (static_cast<int>(exponent) - 64) - 56) *
        (sign ? -1 : 1);
    uint64_t bits = 0;
    std::memcpy(&bits, &expected, 8);
    ASSERT_EQ(bits, Big(out, 8)) << std::hex << word;
  }
}

// Exponents that would make infinity, NaN or a denormal of another value give +0, as the
// exponents beyond them do.
TEST(HexFloat, ShortExponentsOutsideTheNormalRangeGiveZero) {
  ztest::ChangeOps ops;
  const uint32_t words[] = {
      0x7FFFFFFFu,  // 4 x 127 - 130 = 378
      0x60800000u,  // 4 x 96 - 130 = 254 is the largest kept ...
      0x61100000u,  // ... 4 x 97 - 130 - 3 = 255: infinity's exponent
      0x21100000u,  // 4 x 33 - 130 - 3 = -1
      0x21800000u,  // 4 x 33 - 130 = 2, kept
      0x20800000u,  // 4 x 32 - 130 = -2
      0x20F00000u,  // 4 x 32 - 130 = -2
      0x21400000u,  // 4 x 33 - 131 = 1, kept
      0x21200000u,  // 4 x 33 - 132 = 0: a denormal
  };
  // The entries pair with words by index. The loop takes its length from words, so a new word
  // needs its flag at the same position.
  const bool kept[] = {false, true, false, false, true, false, false, true, false};
  for (size_t i = 0; i < std::size(words); ++i) {
    const uint32_t w = words[i];
    const uint8_t in[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    uint8_t out[4];
    ops.float4(in, out);
    // A zero result means all 32 bits are zero, so a negative zero would count as kept.
    EXPECT_EQ(kept[i], Big(out, 4) != 0) << std::hex << w;
    if (kept[i]) {
      // The eight bits above the 23-bit fraction are the exponent: 0 would be a zero or denormal,
      // 255 an infinity or NaN.
      const uint32_t e = (Big(out, 4) >> 23) & 0xFF;
      EXPECT_TRUE(e > 0 && e < 255) << std::hex << w;
    }
  }
}

}  // namespace

namespace {

// Converted values wait in a buffer of the calling thread: two subscriptions converting on
// two threads at once never see each other's value.
class ConversionBuffer : public ztest::CdcTest {};

// The two threads convert 1.0 and -100 through the same catalog column. With a buffer common to
// both, one thread's value could be overwritten between its setupColumn and its memcmp.
TEST_F(ConversionBuffer, IsTheCallingThreads) {
  ztest::ChangeOps ops;
  ztest::TableBuilder t;
  const CatalogColumn& c = t.Add({"F", 480, 'C', 0, 8, 8});
  const uint8_t values[2][8] = {{0x41, 0x10, 0, 0, 0, 0, 0, 0}, {0xC2, 0x64, 0, 0, 0, 0, 0, 0}};
  const uint8_t ieee[2][8] = {{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, {0xC0, 0x59, 0, 0, 0, 0, 0, 0}};
  std::atomic<int> wrong{0};
  ztest::RaceTwoTasks(&capture_, 20000, [&](int who, TSK* task, StatusBlock* st) {
    // The subscription and the change image are local to each call, so the threads do not share
    // them.
    ztest::SubscriptionSet sub;
    ChangeImages im{};
    im.kind = CDC_CHANGE_INSERT;
    const uint8_t* data = nullptr;
    int32_t length = 0, mode = 0;
    ops.setupColumn(st, task, t.table(), &c, nullptr, values[who], 8, &data, &length, &mode,
                    &sub.context, &im, 1);
    if (std::memcmp(data, ieee[who], 8) != 0) ++wrong;
  });
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
