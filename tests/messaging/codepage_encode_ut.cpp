// The encoders (client to server) per handle kind: parameter values by SQL type, always
// within the destination length; statement texts in their short and long forms; and the
// lower-case repair of SQL text for the 930-kind servers.
#include <string>

#include "codepage_test_support.h"

namespace zuktest {
namespace {

constexpr uint8_t SO = 0x0E, SI = 0x0F;
// Bytes kept behind each destination to show writes past its end.
constexpr size_t kGuard = 8;

struct Case {
  Kind kind;
  uint16_t type;
  Bytes source;
  uint16_t room;   // destinationLength
  // Also used to show that nothing was written: a row may expect the 0xEE fill itself.
  Bytes expected;  // the destination: length word (448, 464) and value
  uint16_t truncated;
  const char* what;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << KindName(c.kind) << " type " << c.type << ": " << c.what;
}

// 0x40 is the EBCDIC blank, which pads fixed values.
Bytes Blanks(size_t n) { return Bytes(n, 0x40); }

class Encoders : public NlsTest {
 protected:
  // Encodes one row and compares the value, the truncated flag and, with separate buffers, the
  // guard. For inPlace the source is first copied into the destination and read from there.
  void Run(const Case& c, bool inPlace) {
    NlsHandle* h = Open(c.kind);
    ASSERT_NE(nullptr, h);
    // The odd type number is the nullable form of the even one below it: 449 is handled as 448 and
    // 453 as 452.
    const uint16_t type = c.type & 0xFFFE;
    // The two varying types put a length word before the value, and the destination length does
    // not include it. A room of 4 thus takes up six bytes.
    const size_t header = (type == 448 || type == 464) ? 2 : 0;
    // Sized for the longer of result and source, because an in-place run copies the whole source
    // in first.
    Bytes dst(std::max<size_t>(header + c.room, c.source.size()) + kGuard, 0xEE);
    const size_t used = header + c.room;
    const uint8_t* source = c.source.data();
    if (inPlace) {
      std::memcpy(dst.data(), c.source.data(), c.source.size());
      source = dst.data();
    }
    uint16_t truncated = 7;
    ASSERT_EQ(1, VHNLSEncode(&st_, h, source, static_cast<uint16_t>(c.source.size()), c.room,
                             c.type, dst.data(), &truncated))
        << c << std::hex << " SpcRC " << st_.SpcRC;
    EXPECT_EQ(c.expected, Bytes(dst.data(), c.expected.size())) << c;
    EXPECT_EQ(c.truncated, truncated) << c;
    // In place, a source longer than the result would leave its own bytes in the guard, so the
    // check applies only to separate buffers.
    if (!inPlace) {
      for (size_t i = used; i < dst.size(); ++i) {
        ASSERT_EQ(0xEE, dst[i]) << c << ": written beyond the destination length at " << i;
      }
    }
  }
};

// Fixed and varying values treat trailing blanks differently: "AB   " as 452 is padded to the full
// room, while "Ab " as 448 keeps its blank and has length 3. Graphic values are converted with
// shifts, which are then dropped: two characters take six bytes and leave four. A character value
// that is too long is cut, but a converted vargraphic that does not fit is not stored at all.
TEST_F(Encoders, ValuesByType) {
  const Case cases[] = {
      // Without converters: the translation table, cut to the destination length.
      {Kind::None, 452, Bytes("AB"), 4, {0xC1, 0xC2, 0x40, 0x40}, 0, "fixed, padded"},
      {Kind::None, 452, Bytes("ABCDEF"), 3, {0xC1, 0xC2, 0xC3}, 1, "fixed, cut"},
      {Kind::None, 448, Bytes("AB"), 4, {2, 0, 0xC1, 0xC2}, 0, "varying"},
      {Kind::None, 448, Bytes("ABCDEF"), 3, {3, 0, 0xC1, 0xC2, 0xC3}, 1, "varying, cut"},
      {Kind::None, 464, {1, 2, 3, 4, 5, 6}, 4, {4, 0, 1, 2, 3, 4}, 1, "vargraphic, cut"},
      {Kind::None, 468, {1, 2}, 4, {1, 2, 0x40, 0x40}, 0, "graphic, padded"},
      {Kind::None, 468, {1, 2, 3, 4}, 2, {1, 2}, 1, "graphic, cut"},
      // Single-byte converters.
      {Kind::Single, 452, Bytes("AB   "), 10, Bytes({0xC1, 0xC2}) + Blanks(8), 0,
       "trailing blanks not converted"},
      {Kind::Single, 452, Bytes(" "), 3, Blanks(3), 0, "a blank value keeps its first byte"},
      {Kind::Single, 452, Bytes("ABCDEF"), 3, {0xC1, 0xC2, 0xC3}, 1, "fixed, cut"},
      {Kind::Single, 453, Bytes("Ab"), 3, {0xC1, 0x82, 0x40}, 0, "nullable fixed"},
      {Kind::Single, 448, Bytes("Ab "), 10, {3, 0, 0xC1, 0x82, 0x40}, 0, "varying"},
      {Kind::Single, 448, Bytes("ABCDEF"), 3, {3, 0, 0xC1, 0xC2, 0xC3}, 1, "varying, cut"},
      {Kind::Single, 449, Bytes("A"), 3, {1, 0, 0xC1}, 0, "nullable varying"},
      // A UTF-8 client: é is two bytes on the client side, one on the server's.
      {Kind::Utf8, 452, {'A', 0xC3, 0xA9}, 4, {0xC1, 0x51, 0x40, 0x40}, 0, "shrinks"},
      {Kind::Utf8, 448, {0xC3, 0xA9, 0xC3, 0xA9}, 1, {1, 0, 0x51}, 1, "cut"},
      // Graphic values of a mixed server: the double-byte bytes between the shifts.
      {Kind::Growing, 464, {0x82, 0xA0, 0x82, 0xA2}, 4, {4, 0, 0x44, 0x81, 0x44, 0x82}, 0,
       "vargraphic"},
      {Kind::Growing, 468, {0x82, 0xA0}, 6, {0x44, 0x81, 0x40, 0x40, 0x40, 0x40}, 0,
       "graphic, padded"},
      {Kind::Growing, 464, {}, 4, {0, 0}, 0, "empty vargraphic"},
      // Too small: success, truncated, and the destination untouched.
      {Kind::Growing, 464, {0x82, 0xA0, 0x82, 0xA2}, 2, {0xEE, 0xEE, 0xEE, 0xEE}, 1,
       "vargraphic too small"},
      {Kind::Kind930, 468, {0xE3, 0x81, 0x82}, 2, {0x44, 0x81}, 0, "graphic from UTF-8"},
  };
  for (const Case& c : cases) Run(c, false);
}

// The destination overlaps the source completely, so unread input must not be overwritten. In the
// UTF-8 row five bytes shrink to 51 51 A7, and two blanks must then cover the remains of the
// source.
TEST_F(Encoders, FixedValuesInPlace) {
  const Case cases[] = {
      {Kind::Single, 452, Bytes("AB   "), 5, {0xC1, 0xC2, 0x40, 0x40, 0x40}, 0, "in place"},
      {Kind::None, 452, Bytes("AB"), 2, {0xC1, 0xC2}, 0, "in place, tables"},
      {Kind::Growing, 468, {0x82, 0xA0, 0x82, 0xA2}, 4, {0x44, 0x81, 0x44, 0x82}, 0,
       "graphic in place"},
      {Kind::Utf8, 452, {0xC3, 0xA9, 0xC3, 0xA9, 'x'}, 5, {0x51, 0x51, 0xA7, 0x40, 0x40}, 0,
       "shrinking in place"},
  };
  for (const Case& c : cases) Run(c, true);
}

TEST_F(Encoders, MalformedGraphicResultsFail) {
  NlsHandle* h = Open(Kind::Growing);
  uint8_t dst[16];
  uint16_t truncated = 0;
  // One single-byte character: an odd length.
  EXPECT_EQ(0, VHNLSEncode(&st_, h, "A", 1, 8, 464, dst, &truncated));
  EXPECT_EQ(NLS_RC_GRAPHIC, st_.SpcRC);
  EXPECT_EQ(0u, st_.ulData[0]);
  // The second data word separates the causes: 1 for an odd length, and 0 for an even length whose
  // shifts are missing or misplaced, as in the calls below.
  EXPECT_EQ(1u, st_.ulData[1]);
  // Two single-byte characters: even, but without the shifts.
  EXPECT_EQ(0, VHNLSEncode(&st_, h, "AB", 2, 8, 468, dst, &truncated));
  EXPECT_EQ(NLS_RC_GRAPHIC, st_.SpcRC);
  EXPECT_EQ(0u, st_.ulData[0]);
  EXPECT_EQ(0u, st_.ulData[1]);
  EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
  // Single-byte characters between two double-byte ones: even, shift-out first and shift-in
  // last, but the shifts inside would end up in the graphic value.
  const char mixed[] = "\x93\xfa" "AB" "\x93\xfa";  // Shift-JIS: the character for sun, A, B, sun
  // The converted text has ten bytes: shift-out, two bytes, shift-in, C1, C2, shift-out, two
  // bytes, shift-in. Looking only at the length and the two ends would accept it, so the bytes
  // between must be examined too.
  EXPECT_EQ(0, VHNLSEncode(&st_, h, mixed, 6, 14, 464, dst, &truncated));
  EXPECT_EQ(NLS_RC_GRAPHIC, st_.SpcRC);
  EXPECT_EQ(0u, st_.ulData[0]);
  EXPECT_EQ(0u, st_.ulData[1]);
}

TEST_F(Encoders, GraphicWorkStorageGoesBack) {
  NlsHandle* h = Open(Kind::Growing);
  // Taken after Open, so the handle's own storage does not count as a loss.
  const uint64_t before = FreeBytes();
  uint8_t dst[8];
  const uint8_t src[] = {0x82, 0xA0};
  // A hundred calls make even a small block lost per call show up in the total. The truncated
  // pointer may be null.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(1, VHNLSEncode(&st_, h, src, 2, 2, 464, dst, nullptr));
  EXPECT_EQ(before, FreeBytes());
}

// Statement texts: the form follows the text's length; the buffer comes from the handle's
// pool and goes back there.
class StatementText : public NlsTest {
 protected:
  // Returns the text without its length field and gives the buffer back to the handle's pool.
  // Tests can therefore compare free bytes around a call.
  Bytes Convert(NlsHandle* h, const Bytes& text, uint16_t* longForm) {
    void* out = VHNLSESQL(&st_, h, text.data(), text.size(), longForm);
    // EXPECT is used because ASSERT cannot leave a function that returns a value; the null case is
    // handled on the next line.
    EXPECT_NE(nullptr, out) << std::hex << st_.SpcRC;
    if (out == nullptr) return {};
    auto* p = static_cast<uint8_t*>(out);
    size_t length;
    size_t header;
    // The long form starts with a four-byte length and the short form with a two-byte one. Reading
    // the wrong one would shift the text by two bytes, so the flag must be looked at first.
    if (*longForm) {
      uint32_t n;
      std::memcpy(&n, p, 4);
      length = n;
      header = 4;
    } else {
      length = LengthWord(p);
      header = 2;
    }
    Bytes result(p + header, length);
    // The pool gets the pointer that VHNLSESQL returned, not the start of the text behind the
    // length. The bytes were copied out before this.
    EXPECT_EQ(1, ASPoolFree(&st_, h->pool, out));
    return result;
  }
};

TEST_F(StatementText, ShortFormBelow32764Bytes) {
  for (Kind k : {Kind::None, Kind::Single, Kind::Utf8}) {
    NlsHandle* h = Open(k);
    // The sizes lie on both sides of the limit: 32763 is still short, 32764 is the first long one.
    // An empty text must also give a buffer, with length 0.
    for (size_t n : {size_t{0}, size_t{1}, size_t{32763}, size_t{32764}, size_t{40000}}) {
      Bytes text(n, 'A');
      uint16_t longForm = 9;
      Bytes out = Convert(h, text, &longForm);
      EXPECT_EQ(n >= 32764 ? 1 : 0, longForm) << KindName(k) << " " << n;
      EXPECT_EQ(Bytes(n, 0xC1), out) << KindName(k) << " " << n;
    }
  }
}

TEST_F(StatementText, MultiByteServersGrowTheRoomUntilTheTextFits) {
  NlsHandle* h = Open(Kind::Growing);
  // Each "A" + hiragana a (Shift-JIS 82 A0) becomes C1 0E 44 81 0F: five bytes from three.
  Bytes text, expected;
  for (int i = 0; i < 1000; ++i) {
    text = text + Bytes({'A', 0x82, 0xA0});
    expected = expected + Bytes({0xC1, SO, 0x44, 0x81, SI});
  }
  // The 3000 bytes of text become 5000. Convert frees only the buffer it receives, so equal counts
  // afterwards show that any storage used while growing went back as well.
  const uint64_t before = FreeBytes();
  uint16_t longForm = 9;
  EXPECT_EQ(expected, Convert(h, text, &longForm));
  EXPECT_EQ(0, longForm);
  EXPECT_EQ(before, FreeBytes());
}

TEST_F(StatementText, MultiByteTextBeyondTheShortFormIsLong) {
  // Server code page first, then client. Each "A" stays one byte, so text and result have the same
  // length at the limit.
  NlsHandle* h = Open("IBM-939", "IBM-943");
  for (size_t n : {size_t{32763}, size_t{32764}}) {
    uint16_t longForm = 9;
    EXPECT_EQ(Bytes(n, 0xC1), Convert(h, Bytes(n, 'A'), &longForm)) << n;
    EXPECT_EQ(n >= 32764 ? 1 : 0, longForm) << n;
  }
}

TEST_F(StatementText, LowerCaseLettersOf930ServersAreRepaired) {
  // IBM-1390 puts a to z at the Katakana-era places; literals and double-byte text keep theirs.
  NlsHandle* h = Open(Kind::Kind930);
  uint16_t longForm = 9;
  Bytes text = Bytes("select 'ab' from t");
  Bytes out = Convert(h, text, &longForm);
  // The letters between the apostrophes (0x7D) stay at 0x62 and 0x63 as converted, while those
  // outside are moved, such as the e of select to 0x85.
  Bytes expected = {0xA2, 0x85, 0x93, 0x85, 0x83, 0xA3, 0x40, 0x7D, 0x62, 0x63, 0x7D,
                    0x40, 0x86, 0x99, 0x96, 0x94, 0x40, 0xA3};
  EXPECT_EQ(expected, out);
}

TEST_F(StatementText, QuotesOfCcsid1026BecomeTheServersQuote) {
  NlsHandle* h = Open("IBM-1026", "IBM-819");
  // Without padding the text takes the short form, with 40000 blanks the long one, so the quotes
  // are checked behind both kinds of length field.
  for (size_t pad : {size_t{0}, size_t{40000}}) {
    Bytes text = Bytes("\"X\"") + Bytes(pad, ' ');
    uint16_t longForm = 0;
    Bytes out = Convert(h, text, &longForm);
    ASSERT_EQ(text.size(), out.size());
    EXPECT_EQ(Bytes({0x7F, 0xE7, 0x7F}), Bytes(out.data(), 3)) << pad;
  }
}

TEST_F(StatementText, RefusedArguments) {
  NlsHandle* h = Open(Kind::Single);
  uint16_t longForm = 0;
  EXPECT_EQ(nullptr, VHNLSESQL(&st_, nullptr, "A", 1, &longForm));
  EXPECT_EQ(NLS_RC_SQL, st_.SpcRC);
  // A null text is refused when its length is not zero.
  EXPECT_EQ(nullptr, VHNLSESQL(&st_, h, nullptr, 5, &longForm));
  EXPECT_EQ(NLS_RC_SQL, st_.SpcRC);
}

struct Cp930Case {
  Bytes in;
  Bytes out;
  const char* what;
};

// The function changes the text in place, byte for byte, so the length stays the same. A doubled
// apostrophe does not end the literal: 0x63 after it is kept, and only 0xB3 behind the closing one
// becomes 0xA3. At the edges of the first range 0x62 and 0x69 become 0x81 and 0x88, while 0x61 and
// 0x6A stay.
TEST(Cp930, LowerCaseTableOutsideLiteralsAndDoubleByteText) {
  const Cp930Case cases[] = {
      {{0x7D, 0x62, 0x7D, 0x7D, 0x63, 0x7D, 0xB3}, {0x7D, 0x62, 0x7D, 0x7D, 0x63, 0x7D, 0xA3},
       "literal with a doubled apostrophe"},
      {{0x62, 0x69, 0x71, 0x72, 0x78, 0x8B, 0x9B, 0xAB, 0xB3, 0xB9},
       {0x81, 0x88, 0x89, 0x91, 0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA9}, "table ends"},
      {{0x61, 0x6A, 0x70, 0x79, 0xC1, 0x40}, {0x61, 0x6A, 0x70, 0x79, 0xC1, 0x40}, "not listed"},
      {{SO, 0x62, 0x63, SI, 0x62}, {SO, 0x62, 0x63, SI, 0x81}, "double-byte text"},
      {{0x7D, 0x7D, 0x62}, {0x7D, 0x7D, 0x81}, "empty literal"},
  };
  for (const Cp930Case& c : cases) {
    Bytes text = c.in;
    StatusBlock st;
    ASSERT_EQ(1, fnConvertCP930(&st, text.data(), text.size())) << c.what;
    EXPECT_EQ(c.out, text) << c.what;
  }
}

TEST(Cp930, UnbalancedShiftsFail) {
  struct {
    Bytes in;
    // Counted from 1: in {0x62, SO, 0x44, SO} the second shift-out is byte 4, where only a
    // shift-in could close the run.
    uint32_t position;
    uint32_t expected;
  } cases[] = {
      {{SI, 0x62}, 1, SO},
      {{0x62, SO, 0x44, SO}, 4, SI},
      {{SO, 0x44, SI, SI}, 4, SO},
  };
  for (const auto& c : cases) {
    Bytes text = c.in;
    StatusBlock st;
    EXPECT_EQ(0, fnConvertCP930(&st, text.data(), text.size()));
    // Shift errors found here carry the SQL text code, unlike those of VHNLSCheckShift, but use
    // the same two data words.
    EXPECT_EQ(NLS_RC_SQL, st.SpcRC);
    EXPECT_EQ(ZUK_RC_SEVERE, st.usGenRC);
    EXPECT_EQ(c.position, st.ulData[0]);
    EXPECT_EQ(c.expected, st.ulData[1]);
  }
}

}  // namespace
}  // namespace zuktest
