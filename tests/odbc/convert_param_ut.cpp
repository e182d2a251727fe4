// Conversion of parameters: the length of an application value, the application type behind
// SQL_C_DEFAULT, one value into the form its wire type asks, and whole parameter rows written
// into a request body (golden bytes of each wire form, NULL values, arrays, the described
// mode, output parameters, data at execution, refusals), read back through the library's own
// argument decoder.
#include <map>
#include <string>

#include "convert_test_support.h"
#include "tests/messaging/codepage_test_support.h"
#include "tests/support/decimal_comma_locale.h"
#include "zuk_log.h"

namespace zuktest {
namespace {

using namespace zuk::odbc;

// ---- fnValueLength and SQL_C_DEFAULT ------------------------------------------------------

TEST(ParamLength, FromIndicatorOrText) {
  // Six characters in an area of eight, so the text's length and its buffer's differ.
  char text[8] = "abcdef";
  int32_t number = -12345;
  SQLLEN ind = 0;
  struct Case {
    int16_t type;
    void* data;
    int64_t octetLength;
    SQLLEN* ind;
    SQLLEN indValue;
    int64_t length;
  };
  // NULL and default values report length 1, not 0. Without an indicator the text is measured up
  // to its zero byte, at most octetLength bytes; with a length in the indicator the data is not
  // needed, which is why a null pointer gives 5 in one case and -1 in the other.
  const Case cases[] = {
      {SQL_C_CHAR, text, 8, &ind, SQL_DEFAULT_PARAM, 1},
      {SQL_C_CHAR, text, 8, &ind, SQL_NULL_DATA, 1},
      {SQL_C_CHAR, text, 8, &ind, SQL_NTS, 6},
      {SQL_C_CHAR, text, 8, &ind, 3, 3},
      {SQL_C_CHAR, text, 8, nullptr, 0, 6},
      {SQL_C_CHAR, text, 4, nullptr, 0, 4},  // the string within its buffer
      {SQL_C_CHAR, nullptr, 8, nullptr, 0, -1},
      {SQL_C_CHAR, nullptr, 8, &ind, 5, 5},
      {SQL_C_BINARY, text, 8, &ind, 2, 2},
      // A number's length is that of its text, whatever its indicator says.
      {SQL_C_LONG, &number, 0, nullptr, 0, 6},
      {SQL_C_SLONG, &number, 0, &ind, 4, 6},
      {SQL_C_LONG, &number, 0, &ind, SQL_NULL_DATA, 1},
  };
  for (const Case& c : cases) {
    ParamAppRecord app;
    app.type = c.type;
    app.data = c.data;
    app.octetLength = c.octetLength;
    app.lengthIndicator = c.ind;
    // The record holds only the indicator's address, so setting the shared variable after binding
    // is enough for the call to see this case's value.
    ind = c.indValue;
    EXPECT_EQ(c.length, fnValueLength(app, nullptr)) << c.type << " " << c.indValue;
  }
  // The bind offset moves both pointers.
  struct {
    char text[4];
    SQLLEN ind;
  } rows[2] = {{"ab", 2}, {"xyz", SQL_NTS}};
  ParamAppRecord app;
  app.type = SQL_C_CHAR;
  app.data = rows[0].text;
  app.lengthIndicator = &rows[0].ind;
  // One row further on are "xyz" and SQL_NTS, hence 3. Had only the data pointer moved, rows[0]'s
  // indicator would still give 2.
  const SQLLEN offset = sizeof rows[0];
  EXPECT_EQ(2, fnValueLength(app, nullptr));
  EXPECT_EQ(3, fnValueLength(app, &offset));
}

TEST(ParamLength, DefaultApplicationTypes) {
  // Decimals and dates default to text, while binary types default to bytes and numbers to the C
  // type of their own kind.
  const std::pair<int16_t, int16_t> cases[] = {
      {SQL_INTEGER, SQL_C_SLONG},    {SQL_SMALLINT, SQL_C_SSHORT},
      {SQL_FLOAT, SQL_C_DOUBLE},     {SQL_DOUBLE, SQL_C_DOUBLE},
      {SQL_REAL, SQL_C_FLOAT},       {SQL_BINARY, SQL_C_BINARY},
      {SQL_VARBINARY, SQL_C_BINARY}, {SQL_LONGVARBINARY, SQL_C_BINARY},
      {kSqlRawBinary, SQL_C_BINARY}, {SQL_CHAR, SQL_C_CHAR},
      {SQL_DECIMAL, SQL_C_CHAR},     {SQL_TYPE_DATE, SQL_C_CHAR},
  };
  for (const auto& [sql, c] : cases) EXPECT_EQ(c, fnDefaultParamCType(sql)) << sql;
}

// ---- fnConvertParameter --------------------------------------------------------------------

const ByteString kNone;  // no bytes are checked

struct Converted {
  int rc;
  std::string state;
  int32_t native;
  ByteString bytes;
};

// Runs one conversion into an area of exactly `room` bytes and returns its first `expect` bytes,
// so expect must not exceed room. The SQL type goes into the implementation record, where
// SQL_C_DEFAULT finds the application type to use.
Converted convertParameter(int16_t cType, void* data, SQLLEN length, uint16_t wireType,
                           uint16_t wireLength, int16_t sqlType, size_t expect,
                           uint64_t room = 64) {
  ParamAppRecord app;
  app.type = cType;
  app.data = data;
  SQLLEN ind = length;
  app.lengthIndicator = &ind;
  ParamImplRecord impl;
  impl.sqlType = sqlType;
  std::unique_ptr<uint8_t[]> area(new uint8_t[room]);
  // Bytes the conversion leaves alone stay 0xEE and differ from the expected ones.
  std::memset(area.get(), 0xEE, room);
  WireValue wire;
  wire.type = wireType;
  wire.length = wireLength;
  wire.buffer = area.get();
  wire.room = room;
  char state[6] = "";
  int32_t native = 0;
  const int rc = fnConvertParameter(app, nullptr, wire, state, &native, false, impl);
  // The bytes are copied out because the area is freed on return.
  return Converted{rc, state, native, ByteString(area.get(), area.get() + expect)};
}

TEST(ParamConvert, ValuesIntoEveryWireForm) {
  char t42[] = "42", dec[] = "-1.50", hex[] = "0a1B", date[] = "2024-01-31", word[] = "word";
  int32_t l = -9;
  int16_t s = 300;
  uint16_t us = 65535;
  uint32_t big = 3000000000u;
  float f = 2.5f;
  double d = -0.125;
  uint8_t raw[] = {1, 2, 3};
  // Varying wire values begin with a two-byte length in host order, which counts the value without
  // its terminating zero.
  const ByteString len4 = bytesOf<uint16_t>(4);
  struct Case {
    const char* what;
    int16_t cType;
    void* data;
    SQLLEN length;
    uint16_t wireType, wireLength;
    int16_t sqlType;
    int rc;
    const char* state;
    ByteString bytes;
  };
  // A DECIMAL's wire length packs precision and scale into one word, 5 << 8 | 2 for DECIMAL(5,2).
  // The long -9 gets there as the text "-9", scaled to 00900 with sign D: 00 90 0D. Fixed and
  // varying texts get a zero byte behind them, binary values do not.
  const Case cases[] = {
      {"text to INTEGER", SQL_C_CHAR, t42, 2, 497, 4, SQL_INTEGER, 0, "", bytesOf<int32_t>(42)},
      {"LONG to INTEGER", SQL_C_LONG, &l, 0, 497, 4, SQL_INTEGER, 0, "", bytesOf<int32_t>(-9)},
      {"USHORT widened to INTEGER", SQL_C_USHORT, &us, 0, 497, 4, SQL_INTEGER, 0, "",
       bytesOf<int32_t>(65535)},
      {"ULONG beyond 31 bits to INTEGER", SQL_C_ULONG, &big, 0, 497, 4, SQL_INTEGER, -1, "22003",
       kNone},
      {"DEFAULT of an INTEGER is SLONG", SQL_C_DEFAULT, &l, 0, 497, 4, SQL_INTEGER, 0, "",
       bytesOf<int32_t>(-9)},
      {"SSHORT to SMALLINT", SQL_C_SSHORT, &s, 0, 501, 2, SQL_SMALLINT, 0, "",
       bytesOf<int16_t>(300)},
      {"LONG -9 to SMALLINT", SQL_C_LONG, &l, 0, 501, 2, SQL_SMALLINT, 0, "", bytesOf<int16_t>(-9)},
      {"text to FLOAT 4", SQL_C_CHAR, t42, 2, 481, 4, SQL_REAL, 0, "", bytesOf(42.0f)},
      {"FLOAT to FLOAT 8", SQL_C_FLOAT, &f, 0, 481, 8, SQL_DOUBLE, 0, "", bytesOf(2.5)},
      {"DOUBLE to FLOAT 8", SQL_C_DOUBLE, &d, 0, 481, 8, SQL_DOUBLE, 0, "", bytesOf(-0.125)},
      {"text to DECIMAL", SQL_C_CHAR, dec, 5, 485, 5 << 8 | 2, SQL_DECIMAL, 0, "",
       ByteString{0x00, 0x15, 0x0D}},
      {"LONG to DECIMAL, through its text", SQL_C_LONG, &l, 0, 485, 5 << 8 | 2, SQL_DECIMAL, 0, "",
       ByteString{0x00, 0x90, 0x0D}},
      {"text no decimal", SQL_C_CHAR, word, 4, 485, 5 << 8 | 2, SQL_DECIMAL, -1, "22018", kNone},
      {"text to DATE", SQL_C_CHAR, date, 10, 385, 10, SQL_TYPE_DATE, 0, "", nul(date)},
      {"text to CHAR", SQL_C_CHAR, word, 4, 453, 4, SQL_CHAR, 0, "", nul(word)},
      {"LONG to CHAR", SQL_C_LONG, &l, 0, 453, 2, SQL_CHAR, 0, "", nul("-9")},
      {"text to VARCHAR: behind its length", SQL_C_CHAR, word, 4, 449, 4, SQL_VARCHAR, 0, "",
       len4 + nul(word)},
      {"text to VARGRAPHIC", SQL_C_CHAR, word, 4, 465, 4, SQL_CHAR, 0, "", len4 + nul(word)},
      {"text to GRAPHIC", SQL_C_CHAR, word, 4, 469, 2, SQL_CHAR, 0, "", nul(word)},
      {"hex text to BINARY", SQL_C_CHAR, hex, 4, 913, 2, SQL_BINARY, 0, "", ByteString{0x0A, 0x1B}},
      {"bytes to BINARY", SQL_C_BINARY, raw, 3, 913, 3, SQL_BINARY, 0, "", ByteString{1, 2, 3}},
      {"bytes to VARBINARY: behind its length", SQL_C_BINARY, raw, 3, 909, 3, SQL_VARBINARY, 0, "",
       bytesOf<uint16_t>(3) + ByteString{1, 2, 3}},
      {"bytes to binary CHAR", SQL_C_BINARY, raw, 3, 16837, 3, kSqlRawBinary, 0, "",
       ByteString{1, 2, 3}},
      {"LONG to a binary wire type", SQL_C_LONG, &l, 0, 913, 4, SQL_BINARY, -1, "HYC00", kNone},
      {"empty binary", SQL_C_BINARY, raw, 0, 913, 1, SQL_BINARY, -1, "HYC00", kNone},
      {"negative text length", SQL_C_CHAR, word, -7, 453, 4, SQL_CHAR, -1, "HYC00", kNone},
      {"a wire type outside the table", SQL_C_CHAR, word, 4, 505, 4, SQL_CHAR, -1, "HYC00", kNone},
  };
  for (const Case& c : cases) {
    // The number of expected bytes decides how much is compared; kNone compares nothing, so
    // refused cases check only the return code and the state.
    const Converted got = convertParameter(c.cType, c.data, c.length, c.wireType, c.wireLength,
                                           c.sqlType, c.bytes.size());
    EXPECT_EQ(c.rc, got.rc) << c.what << " " << got.state;
    EXPECT_EQ(std::string(c.state), got.state) << c.what;
    EXPECT_EQ(c.bytes, got.bytes) << c.what;
  }
}

TEST(ParamConvert, NumericStructureTravelsAsItsText) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 11;
  n.scale = 2;
  n.sign = 0;
  const uint64_t v = 1234567890;
  // The value is stored lowest byte first; with scale 2 and sign 0 it reads as -12345678.90.
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(v >> 8 * i);
  // Twelve characters and the terminating zero make the 13 bytes compared.
  EXPECT_EQ(nul("-12345678.90"),
            convertParameter(SQL_C_NUMERIC, &n, 19, 453, 12, SQL_CHAR, 13).bytes);
  EXPECT_EQ(bytesOf(-12345678.90),
            convertParameter(SQL_C_NUMERIC, &n, 19, 481, 8, SQL_DOUBLE, 8).bytes);
}

TEST(ParamConvert, CheckOnlyAndTooSmallAreas) {
  ParamAppRecord app;
  ParamImplRecord impl;
  WireValue wire;
  char state[6];
  int32_t native;
  struct Pair {
    int16_t cType;
    uint16_t wireType;
    int rc;
  };
  // Only the pairing of application and wire type is judged here: text goes to an integer, a
  // decimal or a binary type, while a LONG for a binary wire type and bytes for an INTEGER are
  // refused.
  const Pair pairs[] = {{SQL_C_CHAR, 497, 0},   {SQL_C_CHAR, 485, 0},   {SQL_C_LONG, 485, 0},
                        {SQL_C_BINARY, 913, 0}, {SQL_C_LONG, 913, -1},  {SQL_C_BINARY, 497, -1},
                        {SQL_C_CHAR, 16837, 0}, {SQL_C_DOUBLE, 453, 0}, {SQL_C_CHAR, 1, -1}};
  for (const Pair& p : pairs) {
    app.type = p.cType;
    wire.type = p.wireType;
    wire.length = p.wireType == 485 ? (5 << 8 | 2) : 4;
    // Check-only mode has to decide without an area to write to, so the buffer is null.
    wire.buffer = nullptr;
    EXPECT_EQ(p.rc, fnConvertParameter(app, nullptr, wire, state, &native, true, impl))
        << p.cType << " " << p.wireType;
  }
  // An area smaller than the wire form needs is refused, never written past.
  char word[] = "word";
  // VARCHAR needs 2 bytes of length, 4 of text and the terminating zero, 7 in all; the area has 6.
  const Converted small = convertParameter(SQL_C_CHAR, word, 4, 449, 4, SQL_VARCHAR, 0, 6);
  EXPECT_EQ(-1, small.rc);
  EXPECT_EQ("HY001", small.state);
  EXPECT_EQ(kNativeRowsTooLarge, small.native);
}

// ---- Parameter rows -------------------------------------------------------------------------

// The driver's records of a statement's parameters, kept in vectors.
class Params : public ParameterSource {
 public:
  // One diagnostic as the encoder reported it; they are kept in order, so a test can count them
  // and look at the last.
  struct Posted {
    std::string state;
    int rc;
    int32_t native;
  };
  std::vector<ParamAppRecord> app;
  std::vector<ParamImplRecord> impl;
  // Values received at execution, keyed by parameter number from 1 and parameter set from 0.
  std::map<std::pair<uint16_t, uint64_t>, ParamAppRecord> buffers;
  std::vector<Posted> posted;
  std::vector<std::string> traces;

  // Binds parameter number app.size() + 1.
  void bind(int16_t cType, void* data, SQLLEN* ind, int16_t sqlType,
            int16_t parameterType = SQL_PARAM_INPUT, int64_t octetLength = 0,
            uint32_t elementSize = 0) {
    // Both records are added together, so the same index in app and impl belongs to one parameter.
    ParamAppRecord a;
    a.type = cType;
    a.data = data;
    a.octetLength = octetLength;
    a.lengthIndicator = ind;
    a.elementSize = elementSize;
    app.push_back(a);
    ParamImplRecord i;
    i.sqlType = sqlType;
    i.parameterType = parameterType;
    impl.push_back(i);
  }
  const ParamAppRecord* application(uint16_t n) override {
    // Numbers start at 1 and an unknown one gives null, which the encoder reports as 07002. The
    // pointer leads into the vector, so bind must not be called while it is in use.
    return n >= 1 && n <= app.size() ? &app[n - 1] : nullptr;
  }
  const ParamImplRecord* implementation(uint16_t n) override {
    return n >= 1 && n <= impl.size() ? &impl[n - 1] : nullptr;
  }
  const ParamAppRecord* executionBuffer(uint16_t n, uint64_t set) override {
    auto it = buffers.find({n, set});
    return it == buffers.end() ? nullptr : &it->second;
  }
  void post(const char* state, int rc, int32_t native) override {
    posted.push_back(Posted{state, rc, native});
  }
  // The level is dropped, so tests see every line the encoder passes on, whatever its level.
  void trace(int, const char* text) override { traces.push_back(text); }
};

struct Entry {
  // The wire type with its NULL flag, and the length field, which for a DECIMAL packs precision
  // and scale.
  uint16_t type, len;
  ByteString slot;  // the value's bytes up to the next value (or the row's end)
};

// A host-form body of a bare header with `size` bytes of exact storage.
struct Body {
  // The allocation is exactly `size` bytes, so that a memory checker can see a write beyond it.
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size;
  explicit Body(uint64_t n = 4096) : bytes(new uint8_t[n]), size(n) {
    std::memset(bytes.get(), 0, n);
    // An empty body already has its total set, since a row is appended behind what the total
    // covers. The number is in host order, as in the rest of the body until AmtoServer converts
    // it.
    const uint32_t total = ZUK_AM_HEADER_TOTAL;
    std::memcpy(bytes.get(), &total, 4);
  }
  // Copied with memcpy because an offset into the body need not be aligned for its type.
  uint32_t word32(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes.get() + at, 4);
    return v;
  }
  uint16_t word16(uint64_t at) const {
    uint16_t v;
    std::memcpy(&v, bytes.get() + at, 2);
    return v;
  }
  // The entries of argument block k (counted from the first, each after the one before).
  std::vector<Entry> row(int k) const {
    // The header's argument offset counts from ZUK_AM_BASE and not from the start of the storage.
    uint64_t at = ZUK_AM_BASE + word32(ZUK_AM_OFF_ARGS);
    // Blocks lie directly behind one another, so block k is found by adding up the sizes of those
    // before it.
    for (int i = 0; i < k; ++i) at += word32(at + ZUK_RB_SIZE);
    const uint32_t size = word32(at + ZUK_RB_SIZE);
    const uint16_t n = word16(at + ZUK_RB_SQLD);
    std::vector<Entry> out;
    for (uint16_t i = 0; i < n; ++i) {
      const uint64_t e = at + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * i;
      // A value's offset counts from the start of its own block.
      const uint16_t off = word16(e + 4);
      uint32_t end = size;
      // A slot ends where the next later value starts. Entries whose offset is not larger are
      // passed over, so one without bytes of its own cannot cut the slot short; the last value
      // runs to the block's end. Filling bytes therefore belong to the slot, which is why expected
      // values go through padded().
      for (uint16_t j = i + 1; j < n; ++j) {
        const uint16_t next = word16(at + ZUK_RB_ENTRIES + ZUK_RB_ENTRY * j + 4);
        if (next > off) {
          end = next;
          break;
        }
      }
      out.push_back(Entry{word16(e), word16(e + 2),
                          ByteString(bytes.get() + at + off, bytes.get() + at + end)});
    }
    return out;
  }
};

ByteString floatText(double v) {
  // The text is written into the largest room it can need and then cut to the length returned.
  ByteString out(ZUK_FLOAT_TEXT_MAX);
  const uint16_t n = FloatToStr(reinterpret_cast<char*>(out.data()), v);
  out.resize(n);
  return out;
}

ByteString padded(ByteString b, size_t n) {
  // Growing fills with zero bytes, as the gaps between values are filled. A smaller n would cut
  // the value, so callers pass at least its length.
  b.resize(n, 0);
  return b;
}

// The server's description of a statement's parameters: types and lengths.
class Description {
 public:
  // The storage is made of 64-bit words to align the SQLDA and its pointers, and the extra word
  // covers the remainder of the division. It starts as zeros, so fields not set here are null.
  Description(std::initializer_list<std::pair<uint16_t, uint16_t>> entries)
      : storage_(ZUK_SQLDA_SIZE(entries.size()) / 8 + 1, 0) {
    SQLDA* da = sqlda();
    da->sqln = da->sqld = static_cast<uint16_t>(entries.size());
    int i = 0;
    for (const auto& [type, len] : entries) {
      da->sqlvar[i].sqltype = type;
      da->sqlvar[i++].sqllen = len;
    }
  }
  // The SQLDA lives inside storage_, so the Description has to outlast every encoding that uses
  // the pointer.
  SQLDA* sqlda() const { return reinterpret_cast<SQLDA*>(const_cast<uint64_t*>(storage_.data())); }

 private:
  std::vector<uint64_t> storage_;
};

class ParamRows : public ::testing::Test {
 protected:
  // Encodes params into body as st describes them. It returns 1 when the request can go, warnings
  // included, and 0 when it was refused, with the reason in params.posted; `sets` receives the
  // number of sets sent.
  int encode(uint64_t* sets = nullptr) {
    uint64_t sent = 0;
    const int rc = fnEncodeParameters(body.bytes.get(), st, params, body.size, &sent);
    if (sets != nullptr) *sets = sent;
    return rc;
  }
  ParamStatement st;
  Params params;
  Body body;
};

TEST_F(ParamRows, GoldenFormsOfTheWireTypes) {
  char t42[] = "42", dec[] = "12.50", abc[] = "abc", hello[] = "hello", half[] = "0.1";
  char hex[] = "0a1b2";
  int16_t seven = 7;
  double d = 1.5;
  float f = 2.5f;
  char real[] = "2.5";
  uint8_t raw[] = {1, 2, 3};
  SQLLEN nts = SQL_NTS, three = 3;
  // One parameter for each wire form, without a description from the server, so the SQL type and
  // the value alone decide what is sent. The order must match the table of expected entries below.
  params.bind(SQL_C_CHAR, t42, &nts, SQL_INTEGER);
  params.bind(SQL_C_SSHORT, &seven, nullptr, SQL_SMALLINT);
  params.bind(SQL_C_DOUBLE, &d, nullptr, SQL_DOUBLE);
  params.bind(SQL_C_CHAR, dec, &nts, SQL_DECIMAL);
  params.bind(SQL_C_CHAR, abc, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, abc, &nts, SQL_VARCHAR);
  params.bind(SQL_C_CHAR, hello, &nts, SQL_LONGVARCHAR);
  params.bind(SQL_C_FLOAT, &f, nullptr, SQL_REAL);
  params.bind(SQL_C_CHAR, real, &nts, SQL_REAL);
  params.bind(SQL_C_CHAR, half, &nts, SQL_DOUBLE);
  params.bind(SQL_C_BINARY, raw, &three, SQL_BINARY);
  params.bind(SQL_C_CHAR, hex, &nts, kSqlRawBinary);
  char date[] = "2024-01-31", stamp[] = "2024-01-31-12.00.00.000000";
  params.bind(SQL_C_CHAR, date, &nts, SQL_TYPE_DATE);
  params.bind(SQL_C_CHAR, stamp, &nts, SQL_TYPE_TIMESTAMP);
  params.bind(SQL_C_DEFAULT, &d, nullptr, SQL_FLOAT);  // a double, sent as a 4-byte FLOAT
  params.bind(SQL_C_DEFAULT, raw, &three, SQL_VARBINARY);
  params.bind(SQL_C_DEFAULT, t42, &nts, SQL_CHAR);
  // Taken from the vector, so a new bind above needs no other change than its expected entry.
  st.recordCount = static_cast<uint16_t>(params.app.size());
  st.parameterCount = st.recordCount;
  uint64_t sets = 0;
  ASSERT_EQ(1, encode(&sets));
  EXPECT_TRUE(params.posted.empty());
  EXPECT_EQ(1u, sets);
  const std::vector<Entry> e = body.row(0);
  ASSERT_EQ(17u, e.size());
  struct Expect {
    uint16_t type, len;
    ByteString slot;
  };
  // Integers are four bytes, highest first, SMALLINT too. Floats travel as EBCDIC text in 32
  // bytes. A decimal goes as FLOAT with its own digits in parentheses, "(12.50)" and a zero byte
  // making 8. VARCHAR and dates go as CHAR of the value's length, and values end on a multiple of
  // four: 10 characters take 12 bytes. The odd hexadecimal text "0a1b2" gives three bytes, the
  // last 0x20.
  const Expect expected[] = {
      {497, 4, ByteString{0, 0, 0, 0x2A}},
      {501, 2, ByteString{0, 0, 0, 7}},
      {481, 8, padded(floatText(1.5), 32)},
      {481, 8, padded(ebcdic("(12.50)") + ByteString{0}, 8)},
      {453, 3, padded(ebcdic("abc"), 4)},
      {453, 3, padded(ebcdic("abc"), 4)},
      {457, 5, padded(ebcdic("hello"), 8)},
      {481, 4, padded(floatText(2.5), 32)},
      {481, 4, padded(ebcdic("(2.5)") + ByteString{0}, 32)},
      {481, 8, padded(floatText(0.1), 32)},
      {913, 3, padded(ByteString{1, 2, 3}, 4)},
      {16837, 3, padded(ByteString{0x0A, 0x1B, 0x20}, 4)},
      {453, 10, padded(ebcdic("2024-01-31"), 12)},
      {453, 26, padded(ebcdic("2024-01-31-12.00.00.000000"), 28)},
      {481, 4, padded(floatText(1.5), 32)},
      {913, 3, padded(ByteString{1, 2, 3}, 4)},
      {453, 2, padded(ebcdic("42"), 4)},
  };
  // The index in a failure is the parameter number less one.
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(expected[i].type, e[i].type) << i;
    EXPECT_EQ(expected[i].len, e[i].len) << i;
    EXPECT_EQ(expected[i].slot, e[i].slot) << i;
  }
  EXPECT_EQ("( 1.5000000000000000e+00)", [&] {
    std::string s(25, 0);
    // 25 is the length of the text without its filling: parenthesis, blank, 18 characters of
    // number, four of exponent, parenthesis.
    A1xNtoH(s.data(), e[2].slot.data(), 25);
    return s;
  }());
  // The row is a well-formed argument block: the header is (6n + 15) AND ~3 bytes and the
  // body's total grew by the row.
  const uint64_t row = ZUK_AM_BASE + body.word32(ZUK_AM_OFF_ARGS);
  // The first block follows the bare header directly.
  EXPECT_EQ(ZUK_AM_HEADER_TOTAL, body.word32(ZUK_AM_OFF_ARGS));
  // For 17 parameters this is 117 & ~3 = 116, the distance from the block's start to its first
  // value.
  EXPECT_EQ((6u * 17 + 15) & ~3u, body.word32(row + ZUK_RB_DATA));
  EXPECT_EQ(17, body.word16(row + ZUK_RB_SQLN));
  EXPECT_EQ(body.word32(ZUK_AM_OFF_ARGS) + body.word32(row + ZUK_RB_SIZE),
            body.word32(ZUK_AM_TOTAL));
  // Sizes in whole words keep the next block of a chain aligned.
  EXPECT_EQ(0u, body.word32(row + ZUK_RB_SIZE) % 4);
}

TEST_F(ParamRows, RowsReadBackThroughTheArgumentDecoder) {
  int32_t n = -42;
  int16_t s = 7;
  // This sum is not the double nearest to 0.3; it takes 17 significant digits to come back
  // unchanged, which a shorter text would lose.
  double d = 0.1 + 0.2;
  char abc[] = "abc";
  SQLLEN nts = SQL_NTS, null = SQL_NULL_DATA;
  params.bind(SQL_C_LONG, &n, nullptr, SQL_INTEGER);
  params.bind(SQL_C_SSHORT, &s, nullptr, SQL_SMALLINT);
  params.bind(SQL_C_DOUBLE, &d, nullptr, SQL_DOUBLE);
  params.bind(SQL_C_CHAR, abc, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, abc, &null, SQL_CHAR);
  st.recordCount = 5;
  st.parameterCount = 5;
  ASSERT_EQ(1, encode());
  // To the server's form and back, as the data server reads it.
  StatusBlock status;
  ASSERT_EQ(1, AmtoServer(&status, nullptr, body.bytes.get(), 1));
  const uint8_t* p = body.bytes.get();
  // After AmtoServer the total has its highest byte first, so it is put together byte by byte. It
  // does not count its own four bytes, hence the 4 in front.
  const uint64_t held = 4 + (uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | p[2] << 8 | p[3]);
  // Converted back in place: source and target are the same storage.
  ASSERT_EQ(1, AmtoLoc(body.bytes.get(), body.bytes.get(), 1, held));
  // The size is asked for first, because the decoder writes the SQLDA and its values into storage
  // the caller provides.
  const uint64_t size = SizeArgsSqlda(body.bytes.get(), 1);
  ASSERT_NE(0u, size);
  std::vector<uint64_t> storage(size / 8 + 1);
  auto* da = reinterpret_cast<SQLDA*>(storage.data());
  ASSERT_NE(0u, AmArgsSqlda(body.bytes.get(), da));
  ASSERT_EQ(5, da->sqld);
  int32_t gotN;
  // Copied out, since a value in the decoded area need not be aligned for its type.
  std::memcpy(&gotN, da->sqlvar[0].sqldata, 4);
  EXPECT_EQ(-42, gotN);
  int16_t gotS;
  std::memcpy(&gotS, da->sqlvar[1].sqldata, 2);
  EXPECT_EQ(7, gotS);
  double gotD;
  std::memcpy(&gotD, da->sqlvar[2].sqldata, 8);
  EXPECT_EQ(0, std::memcmp(&d, &gotD, 8)) << "the float text carries the double bit for bit";
  // Decoded characters carry a length and no terminating zero, so exactly three bytes are
  // compared.
  EXPECT_EQ(text("abc"), ByteString(static_cast<uint8_t*>(da->sqlvar[3].sqldata),
                                    static_cast<uint8_t*>(da->sqlvar[3].sqldata) + 3));
  // The NULL sent as a flag in the entry's type comes back as an indicator of -1.
  ASSERT_NE(nullptr, da->sqlvar[4].sqlind);
  EXPECT_EQ(-1, *da->sqlvar[4].sqlind);
}

TEST_F(ParamRows, NullAndDefaultValuesCarryNoBytes) {
  char abc[] = "abc";
  int32_t n = 1;
  SQLLEN null = SQL_NULL_DATA, def = SQL_DEFAULT_PARAM;
  params.bind(SQL_C_CHAR, abc, &null, SQL_CHAR);
  params.bind(SQL_C_LONG, &n, &def, SQL_INTEGER);
  // Neither a value nor an indicator: this too is sent as NULL.
  params.bind(SQL_C_LONG, nullptr, nullptr, SQL_INTEGER);
  params.bind(SQL_C_LONG, &n, nullptr, SQL_INTEGER);
  st.recordCount = 4;
  ASSERT_EQ(1, encode());
  const std::vector<Entry> e = body.row(0);
  // 0x2000 in the type marks a value that is not there; the type below it stays the one the
  // parameter would have had.
  EXPECT_EQ(0x2000 | 453, e[0].type);
  EXPECT_EQ(0x2000 | 497, e[1].type);
  EXPECT_EQ(0x2000 | 497, e[2].type);
  EXPECT_EQ(497, e[3].type);
  EXPECT_EQ((ByteString{0, 0, 0, 1}), e[3].slot) << "the NULL values took no room";
}

TEST_F(ParamRows, ArraysSkipIgnoredSets) {
  int32_t values[4] = {10, 20, 30, 40};
  SQLUSMALLINT status[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED,
                            SQL_PARAM_PROCEED};
  // Column-wise binding: the element size of 4 is the step from one set's value to the next.
  params.bind(SQL_C_LONG, values, nullptr, SQL_INTEGER, SQL_PARAM_INPUT, 0, 4);
  st.recordCount = 1;
  st.parameterCount = 1;
  st.arraySize = 4;
  st.arrayStatus = status;
  uint64_t sets = 0;
  ASSERT_EQ(1, encode(&sets));
  // The ignored set leaves no block at all, so 20 is missing and the third value is in the second
  // block. Block numbers are therefore not set numbers once a set is skipped.
  EXPECT_EQ(3u, sets);
  EXPECT_EQ((ByteString{0, 0, 0, 10}), body.row(0)[0].slot);
  EXPECT_EQ((ByteString{0, 0, 0, 30}), body.row(1)[0].slot);
  EXPECT_EQ((ByteString{0, 0, 0, 40}), body.row(2)[0].slot);
  StatusBlock s;
  EXPECT_EQ(1, AmtoServer(&s, nullptr, body.bytes.get(), sets)) << "three blocks in a chain";
}

TEST_F(ParamRows, RowWiseBindingAndBindOffset) {
  struct RowOf {
    char name[8];
    SQLLEN nameInd;
    int16_t number;
  } rows[3] = {{"x", SQL_NTS, 0}, {"ab", SQL_NTS, 5}, {"cde", 2, 6}};
  params.bind(SQL_C_CHAR, rows[0].name, &rows[0].nameInd, SQL_CHAR, SQL_PARAM_INPUT, 8);
  params.bind(SQL_C_SSHORT, &rows[0].number, nullptr, SQL_SMALLINT);
  st.recordCount = 2;
  st.parameterCount = 2;
  st.arraySize = 2;
  // A bind type other than column-wise is the row's size, and each pointer advances by it per set,
  // whatever the type bound.
  st.bindType = sizeof(RowOf);
  // The two sets are read from rows[1] and rows[2]; "x" in rows[0] is never sent.
  const SQLLEN offset = sizeof(RowOf);  // the application starts one row further on
  st.bindOffset = &offset;
  ASSERT_EQ(1, encode());
  EXPECT_EQ(padded(ebcdic("ab"), 4), body.row(0)[0].slot);
  EXPECT_EQ((ByteString{0, 0, 0, 5}), body.row(0)[1].slot);
  // The indicator moves with the row as well: its 2 cuts "cde" to "cd".
  EXPECT_EQ(2, body.row(1)[0].len);
  EXPECT_EQ(padded(ebcdic("cd"), 4), body.row(1)[0].slot);
  EXPECT_EQ((ByteString{0, 0, 0, 6}), body.row(1)[1].slot);
}

TEST_F(ParamRows, CallWithReturnValueSendsOneFewer) {
  int32_t ret = 0, a = 1, b = 2;
  params.bind(SQL_C_LONG, &ret, nullptr, SQL_INTEGER, SQL_PARAM_OUTPUT);
  params.bind(SQL_C_LONG, &a, nullptr, SQL_INTEGER);
  params.bind(SQL_C_LONG, &b, nullptr, SQL_INTEGER);
  // The first parameter of such a CALL is its return value and is not sent, so entry i of the row
  // belongs to parameter i + 2.
  st.kind = kStatementCallReturn;
  st.recordCount = 3;
  ASSERT_EQ(1, encode());
  const std::vector<Entry> e = body.row(0);
  ASSERT_EQ(2u, e.size());
  EXPECT_EQ((ByteString{0, 0, 0, 1}), e[0].slot);
  EXPECT_EQ((ByteString{0, 0, 0, 2}), e[1].slot);
}

TEST_F(ParamRows, OutputParametersSendRoom) {
  // These areas have no contents yet: what is sent for an output parameter depends only on its
  // type and its described length.
  char out[6];
  int32_t n;
  char graphic[8];
  params.bind(SQL_C_CHAR, out, nullptr, SQL_CHAR, SQL_PARAM_OUTPUT, 6);
  params.bind(SQL_C_LONG, &n, nullptr, SQL_INTEGER, SQL_PARAM_OUTPUT);
  params.bind(SQL_C_CHAR, out, nullptr, SQL_VARCHAR, SQL_PARAM_OUTPUT, 6);
  params.bind(SQL_C_DOUBLE, &n, nullptr, SQL_DOUBLE, SQL_PARAM_OUTPUT);
  params.bind(SQL_C_CHAR, graphic, nullptr, SQL_CHAR, SQL_PARAM_OUTPUT, 8);
  uint8_t bytes[3];
  SQLLEN garbage = 77777;  // an output indicator is the application's answer buffer
  params.bind(SQL_C_BINARY, bytes, &garbage, SQL_BINARY, SQL_PARAM_OUTPUT, 3);
  st.recordCount = 6;
  // The descriptions give the room to send. CHAR(5) is five EBCDIC blanks filled up to 8 bytes,
  // and GRAPHIC(2) is four bytes because its length counts two-byte characters.
  const Description da({{453, 5}, {497, 4}, {449, 3}, {481, 8}, {469, 2}, {913, 3}});
  st.described = da.sqlda();
  ASSERT_EQ(1, encode());
  const std::vector<Entry> e = body.row(0);
  EXPECT_EQ(453, e[0].type);
  EXPECT_EQ(5, e[0].len);
  EXPECT_EQ(padded(ByteString(5, 0x40), 8), e[0].slot);
  EXPECT_EQ((ByteString{0, 0, 0, 0}), e[1].slot);
  EXPECT_EQ(449, e[2].type);
  // A varying value's room is made of zero bytes, not of blanks.
  EXPECT_EQ(padded(ByteString(3, 0), 4), e[2].slot);
  // A FLOAT keeps its text form even as mere room: the text of 0.0 is sent.
  EXPECT_EQ(padded(floatText(0.0), 32), e[3].slot);
  EXPECT_EQ(469, e[4].type);
  EXPECT_EQ(ByteString(4, 0x40), e[4].slot);
  EXPECT_EQ(913, e[5].type) << "not NULL, whatever the output indicator holds";
  EXPECT_EQ(3, e[5].len);
  EXPECT_EQ(padded(ByteString(3, 0x40), 4), e[5].slot);
}

TEST_F(ParamRows, DescribedParameters) {
  char ab[] = "ab", dec[] = "  -1.50", seven[] = "7", bin[] = "xy";
  SQLLEN nts = SQL_NTS;
  params.bind(SQL_C_CHAR, ab, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, dec, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, seven, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, bin, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, ab, &nts, SQL_CHAR);
  char date[] = "2024-01-31";
  params.bind(SQL_C_CHAR, date, &nts, SQL_TYPE_DATE);
  st.recordCount = 6;
  // A description overrides the SQL types bound above: all but the date were bound as SQL_CHAR,
  // yet each goes out in the type the server named.
  const Description da({{453, 10}, {485, 5 << 8 | 2}, {497, 4}, {913, 4}, {449, 10}, {385, 10}});
  st.described = da.sqlda();
  ASSERT_EQ(1, encode());
  const std::vector<Entry> e = body.row(0);
  EXPECT_EQ(453, e[0].type);
  EXPECT_EQ(2, e[0].len) << "trailing blanks are removed";
  EXPECT_EQ(padded(ebcdic("ab"), 4), e[0].slot);
  EXPECT_EQ(485, e[1].type);
  EXPECT_EQ(5 << 8 | 2, e[1].len);
  // A described DECIMAL travels packed, unlike the parenthesized text used without a description:
  // -1.50 is 00150 with sign D.
  EXPECT_EQ(padded(ByteString{0x00, 0x15, 0x0D}, 4), e[1].slot);
  EXPECT_EQ(497, e[2].type);
  EXPECT_EQ(4, e[2].len);
  EXPECT_EQ((ByteString{0, 0, 0, 7}), e[2].slot);
  EXPECT_EQ(16837, e[3].type) << "described as binary: its bytes, never converted";
  EXPECT_EQ(padded(text("xy"), 4), e[3].slot);
  // VARCHAR stays VARCHAR here, and its length is in the entry only: the slot starts with the text
  // itself.
  EXPECT_EQ(449, e[4].type);
  EXPECT_EQ(2, e[4].len);
  EXPECT_EQ(padded(ebcdic("ab"), 4), e[4].slot);
  // The date keeps its own type where the undescribed form sends CHAR.
  EXPECT_EQ(385, e[5].type);
  EXPECT_EQ(padded(ebcdic("2024-01-31"), 12), e[5].slot);
  // A value longer than its description is refused.
  char eleven[] = "abcdefghijk";
  // Eleven characters for a CHAR(10); the other five parameters stay as they are.
  params.app[0].data = eleven;
  Body again;
  // The level is global to the process, so it is kept to be put back before other tests run.
  const uint16_t level = usTraceLevel;
  usTraceLevel = 3;  // the driver's trace is on
  const int rc = fnEncodeParameters(again.bytes.get(), st, params, again.size, nullptr);
  ASSERT_EQ(0, rc);
  ASSERT_FALSE(params.posted.empty());
  EXPECT_EQ("22001", params.posted.back().state);
  EXPECT_EQ(kNativeTruncated, params.posted.back().native);
  // A value may be a password: above level 0 the lines leave it out.
  ASSERT_EQ(2u, params.traces.size());
  // Type 452 is the described 453 without its nullable bit.
  EXPECT_EQ("CLI Entering VHNLSEncode: string(*) CPs( ,),type(452) input len(11) parm len(10)",
            params.traces[0]);
  // Only the start of the line is compared, as its rest is not fixed by this test.
  EXPECT_EQ(0u, params.traces.back().find("CLI VHNLSEncode Truncation Error: string(*)"))
      << params.traces.back();
  // At level 0 they show it, bounded by its length: the application's value need not end
  // with a zero byte.
  char unended[11];
  std::memcpy(unended, "abcdefghijk", sizeof unended);
  params.app[0].data = unended;
  // The text has no zero byte, so its length has to be explicit: SQL_NTS would read on behind the
  // array.
  SQLLEN unendedLength = sizeof unended;
  params.app[0].lengthIndicator = &unendedLength;
  // Lines pile up over the calls, and the count below is meant for the next one alone.
  params.traces.clear();
  usTraceLevel = 0;
  Body third;
  EXPECT_EQ(0, fnEncodeParameters(third.bytes.get(), st, params, third.size, nullptr));
  usTraceLevel = level;
  ASSERT_EQ(2u, params.traces.size());
  EXPECT_EQ(
      "CLI Entering VHNLSEncode: string(abcdefghijk) CPs( ,),type(452) input len(11) "
      "parm len(10)",
      params.traces[0]);
  EXPECT_EQ(0u, params.traces.back().find("CLI VHNLSEncode Truncation Error: string(abcdefghijk)"))
      << params.traces.back();
}

// Entries address their values by 16-bit offsets: a row whose next value would start beyond
// them is refused before anything is written for it; the same values a little shorter go.
TEST_F(ParamRows, ValuesBeyondSixteenBitOffsetsAreRefused) {
  std::vector<char> value(30000, 'v');
  SQLLEN len = static_cast<SQLLEN>(value.size());
  // All four share the value and its length variable, so one assignment further down shortens
  // every one of them.
  for (int i = 0; i < 4; ++i) params.bind(SQL_C_CHAR, value.data(), &len, SQL_LONGVARCHAR);
  st.recordCount = 4;
  // Large enough for all four values, so the refusal can only come from the offsets: the third
  // value starts near 60000, the fourth would start near 90000, beyond 65535.
  Body big(200000);
  EXPECT_EQ(0, fnEncodeParameters(big.bytes.get(), st, params, big.size, nullptr));
  ASSERT_EQ(1u, params.posted.size());
  EXPECT_EQ("HY090", params.posted[0].state);
  EXPECT_EQ(kNativeCharTooLong, params.posted[0].native);
  EXPECT_EQ(ZUK_AM_HEADER_TOTAL, big.word32(ZUK_AM_TOTAL));  // no row was added
  params.posted.clear();
  // With a block header of (6 * 4 + 15) & ~3 = 36 bytes the fourth value starts at 63036. Its end
  // lies beyond 65535, which does no harm since only the starts are 16-bit numbers.
  len = 21000;  // the fourth value starts at 63000 + the header
  Body fits(200000);
  EXPECT_EQ(1, fnEncodeParameters(fits.bytes.get(), st, params, fits.size, nullptr));
  EXPECT_TRUE(params.posted.empty());
  const std::vector<Entry> e = fits.row(0);
  ASSERT_EQ(4u, e.size());
  EXPECT_EQ(21000, e[3].len);
}

TEST_F(ParamRows, DataAtExecutionBuffers) {
  int32_t placeholder = 0;
  // The indicator says that the value comes later; the bound pointer is then only a token and its
  // contents must not be sent.
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  params.bind(SQL_C_CHAR, &placeholder, &atExec, SQL_VARCHAR);
  char received[] = "xyz";
  SQLLEN count = 3;
  // The received buffer keeps the binding's type and replaces the data and the length.
  ParamAppRecord buffer = params.app[0];
  buffer.data = received;
  buffer.lengthIndicator = &count;
  // Parameter 1 of set 0, the key under which executionBuffer looks.
  params.buffers[{1, 0}] = buffer;
  st.recordCount = 1;
  ASSERT_EQ(1, encode());
  const std::vector<Entry> e = body.row(0);
  EXPECT_EQ(453, e[0].type);
  EXPECT_EQ(3, e[0].len);
  EXPECT_EQ(padded(ebcdic("xyz"), 4), e[0].slot);
}

TEST_F(ParamRows, Refusals) {
  struct Case {
    const char* what;
    int16_t cType;
    std::string value;
    int16_t sqlType;
    uint8_t kind;
    uint64_t arraySize;
    const char* state;
    int32_t native;
  };
  // Each row breaks one rule, and the native code tells apart what shares a state: three different
  // ones come with HY090. An array size of 0 still encodes one set, as those rows get as far as
  // the checks of the value.
  const Case cases[] = {
      {"CHAR of 255 bytes", SQL_C_CHAR, std::string(255, 'x'), SQL_CHAR, 0, 0, "HY090",
       kNativeCharTooLong},
      {"VARCHAR of 32673 bytes", SQL_C_CHAR, std::string(32673, 'x'), SQL_VARCHAR, 0, 0, "HY090",
       kNativeCharTooLong},
      {"LONG VARCHAR of 32768 bytes", SQL_C_CHAR, std::string(32768, 'x'), SQL_LONGVARCHAR, 0, 0,
       "HY090", kNativeLongTooLong},
      {"BINARY of 32768 bytes", SQL_C_BINARY, std::string(32768, 'x'), SQL_BINARY, 0, 0, "HY090",
       kNativeTruncated},
      {"raw binary of 32705 bytes", SQL_C_BINARY, std::string(32705, 'x'), kSqlRawBinary, 0, 0,
       "HY090", kNativeCharTooLong},
      {"an SQL type outside the table", SQL_C_CHAR, "1", SQL_BIT, 0, 0, "HYC00",
       kNativeUnsupported},
      {"text that is no number", SQL_C_CHAR, "abc", SQL_INTEGER, 0, 0, "22018", kNativeNotNumber},
      {"an array for a query", SQL_C_CHAR, "1", SQL_INTEGER, kStatementSelect, 2, "HY000",
       kNativeArrayQuery},
      {"an array for a CALL", SQL_C_CHAR, "1", SQL_INTEGER, kStatementCall, 3, "HY000",
       kNativeArrayQuery},
  };
  for (const Case& c : cases) {
    // Fresh records for each case, so that exactly one diagnostic can be expected.
    Params p;
    std::string value = c.value;
    SQLLEN ind = static_cast<SQLLEN>(value.size());
    p.bind(c.cType, value.data(), &ind, c.sqlType);
    ParamStatement s;
    s.kind = c.kind;
    s.recordCount = 1;
    s.parameterCount = 1;
    s.arraySize = c.arraySize;
    // More than the longest value needs, so no case is refused for lack of room.
    Body b(70000);
    EXPECT_EQ(0, fnEncodeParameters(b.bytes.get(), s, p, b.size, nullptr)) << c.what;
    ASSERT_EQ(1u, p.posted.size()) << c.what;
    EXPECT_EQ(c.state, p.posted[0].state) << c.what;
    EXPECT_EQ(-1, p.posted[0].rc) << c.what;
    EXPECT_EQ(c.native, p.posted[0].native) << c.what;
  }
  // Parameter 2 has no records.
  int32_t n = 1;
  params.bind(SQL_C_LONG, &n, nullptr, SQL_INTEGER);
  // Two records are announced and one is bound, so the lookup of number 2 gives null.
  st.recordCount = 2;
  EXPECT_EQ(0, encode());
  EXPECT_EQ("07002", params.posted.back().state);
  EXPECT_EQ(kNativeRecordMissing, params.posted.back().native);
}

TEST_F(ParamRows, WarningsArePostedAndTheRequestGoesOn) {
  char v[] = "12.5";
  SQLLEN nts = SQL_NTS;
  params.bind(SQL_C_CHAR, v, &nts, SQL_INTEGER);
  st.recordCount = 1;
  // A dropped fraction does not stop the request: 12.5 is sent as 12 with 01S07, and the return
  // value alone does not show it, so a caller has to look at the diagnostics too.
  ASSERT_EQ(1, encode());
  ASSERT_EQ(1u, params.posted.size());
  EXPECT_EQ("01S07", params.posted[0].state);
  EXPECT_EQ(1, params.posted[0].rc);
  EXPECT_EQ((ByteString{0, 0, 0, 12}), body.row(0)[0].slot);
}

TEST_F(ParamRows, RowsNeverGoBeyondTheAllocation) {
  char value[200];
  std::memset(value, 'q', sizeof value);
  SQLLEN len = sizeof value;
  params.bind(SQL_C_CHAR, value, &len, SQL_CHAR);
  st.recordCount = 1;
  // Every size from the bare header to just short of the row: refused, never written past
  // (the body's storage is exactly that size).
  for (uint64_t size = ZUK_AM_HEADER; size < ZUK_AM_HEADER + 20 + 200; size += 7) {
    // A copy, so that diagnostics do not pile up from one size to the next.
    Params p = params;
    Body b(size);
    EXPECT_EQ(0, fnEncodeParameters(b.bytes.get(), st, p, size, nullptr)) << size;
    ASSERT_FALSE(p.posted.empty());
    EXPECT_EQ("HY001", p.posted[0].state);
    EXPECT_EQ(kNativeRowsTooLarge, p.posted[0].native);
  }
  // Exactly the bytes needed must be enough: the limit itself is allowed.
  Body exact(ZUK_AM_HEADER + 20 + 200);
  EXPECT_EQ(1, fnEncodeParameters(exact.bytes.get(), st, params, exact.size, nullptr));
}

TEST_F(ParamRows, NothingToSend) {
  st.recordCount = 0;
  ASSERT_EQ(1, encode());
  // An argument offset of 0 means that there is no argument block, so a reader must test for it
  // before following the offset.
  EXPECT_EQ(0u, body.word32(ZUK_AM_OFF_ARGS));
  EXPECT_EQ(ZUK_AM_HEADER_TOTAL, body.word32(ZUK_AM_TOTAL));
  // A CALL with a return value and nothing else.
  int32_t r;
  params.bind(SQL_C_LONG, &r, nullptr, SQL_INTEGER, SQL_PARAM_OUTPUT);
  st.kind = kStatementCallReturn;
  st.recordCount = 1;
  ASSERT_EQ(1, encode());
  // The return value is not sent, which leaves no parameter, and the result is no block rather
  // than an empty one.
  EXPECT_EQ(0u, body.word32(ZUK_AM_OFF_ARGS));
}

// ---- Character values through real converters ----------------------------------------------

class ParamCodePages : public NlsTest {};

TEST_F(ParamCodePages, Utf8ClientToIbm037) {
  NlsHandle* nls = Open("IBM-037", "UTF-8");
  ASSERT_NE(nullptr, nls);
  // The last letter takes two bytes in UTF-8 and one in IBM-037, so the value shrinks from 5 bytes
  // to 4 on its way.
  char cafe[] = "Caf\xC3\xA9";
  SQLLEN nts = SQL_NTS;
  Params params;
  params.bind(SQL_C_CHAR, cafe, &nts, SQL_CHAR);
  params.bind(SQL_C_CHAR, cafe, &nts, SQL_LONGVARCHAR);
  ParamStatement st;
  st.recordCount = 2;
  st.nls = nls;
  ScratchBuffer scratch;
  // The scratch buffer draws on the fixture's pool and receives the converted text, so it needs
  // the pool before the first conversion.
  scratch.pool = pool_;
  st.scratch = &scratch;
  Body body;
  ASSERT_EQ(1, fnEncodeParameters(body.bytes.get(), st, params, body.size, nullptr));
  const std::vector<Entry> e = body.row(0);
  // The CHAR field has the value's length in UTF-8 bytes, blank-padded in EBCDIC.
  EXPECT_EQ(5, e[0].len);
  // Four converted bytes and one EBCDIC blank, 0x40, make up the length of 5; the zeros up to 8
  // only fill the slot.
  EXPECT_EQ(padded(ByteString{0xC3, 0x81, 0x86, 0x51, 0x40}, 8), e[0].slot);
  EXPECT_EQ(4, e[1].len) << "a varying value takes its converted length";
  EXPECT_EQ((ByteString{0xC3, 0x81, 0x86, 0x51}), e[1].slot);
  // Released by hand while the fixture's pool still exists.
  fnReleaseScratch(scratch);
}

// ---- Floats under a decimal comma -------------------------------------------------------------

class ParamFloatsUnderDecimalComma : public DecimalCommaLocale {};

TEST_F(ParamFloatsUnderDecimalComma, FloatTextIsBitExact) {
  // Values that are not exact in binary, with very small and very large exponents: a text with too
  // few digits would change their last bits.
  const double values[] = {0.1, -1.0 / 3, 1e-300, 6.02214076e23, 123456789.125};
  for (double v : values) {
    Params params;
    double value = v;
    params.bind(SQL_C_DOUBLE, &value, nullptr, SQL_DOUBLE);
    // The application's text has a point although the locale writes a comma; it must be read and
    // sent regardless of the locale.
    char textValue[] = "2.75";
    SQLLEN nts = SQL_NTS;
    params.bind(SQL_C_CHAR, textValue, &nts, SQL_DOUBLE);
    ParamStatement st;
    st.recordCount = 2;
    Body body;
    ASSERT_EQ(1, fnEncodeParameters(body.bytes.get(), st, params, body.size, nullptr));
    const std::vector<Entry> e = body.row(0);
    double back = 0;
    ASSERT_EQ(0, StrToFloat(reinterpret_cast<const char*>(e[0].slot.data()), &back));
    // Compared as bytes, which is stricter than ==: even the sign of a zero would count.
    EXPECT_EQ(0, std::memcmp(&v, &back, 8)) << v;
    ASSERT_EQ(0, StrToFloat(reinterpret_cast<const char*>(e[1].slot.data()), &back));
    EXPECT_EQ(2.75, back);
  }
  // The comma is still in force after encoding, so the points in the float texts did not come from
  // a changed process locale.
  EXPECT_EQ("1,50", processFormat(1.5));
}

}  // namespace
}  // namespace zuktest
