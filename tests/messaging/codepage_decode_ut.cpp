// The decoders (server to client) on a table of cases per handle kind: without converters,
// single-byte, growing (930 kind), UTF-8 client and 930 kind with a UTF-8 client. Each case
// also decodes its value a second time and checks that the source was never written.
#include <string>

#include "codepage_test_support.h"

namespace zuktest {
namespace {

constexpr uint8_t SO = 0x0E, SI = 0x0F;

// One decoder call: the source, the destination's room and what it must hold afterwards.
struct Case {
  Kind kind;
  Bytes source;
  uint32_t room;         // destinationLength (VHNLSDCN: destinationSize)
  Bytes expected;        // the first expected.size() bytes of the destination
  uint16_t truncated;
  // Compared only for handles with converters. Where a length is reported for a fixed value,
  // trailing blanks do not count: the Shift-JIS row fills six bytes but reports 2, and an
  // all-blank value reports 1. For nul-terminated values the terminator is left out.
  uint32_t outputLength;
  const char* what;
};

// Lets the assertions end in "<< c", so that a failure names the handle kind and the row.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << KindName(c.kind) << ": " << c.what;
}

class Decoders : public NlsTest {
 protected:
  // Runs the decoder twice on the same source; the source must stay as it was.
  template <typename Call>
  void Twice(const Case& c, Call call) {
    // A failed ASSERT in this helper leaves only the helper, so the caller's loop still goes on to
    // its next row.
    NlsHandle* h = Open(c.kind);
    ASSERT_NE(nullptr, h);
    // With other flags the row would exercise a different kind of handle than it names, so nothing
    // is decoded in that case.
    ASSERT_EQ(NamesOf(c.kind).flags, h->flags) << c;
    // One writable copy serves both rounds. If the first call changed it, the comparison with
    // c.source would fail, and the second round would start from the changed bytes.
    Bytes source = c.source;
    // The second round shows that nothing the first call left in the handle or its converters
    // changes the answer.
    for (int round = 0; round < 2; ++round) {
      // Eight bytes beyond the room act as a guard, and 0xEE marks whatever the decoder leaves
      // alone.
      Bytes out(c.room + 8, 0xEE);
      // Neither 7 nor the 12345 below is a result in the tables, so an output that the decoder
      // forgets to set fails its comparison.
      uint16_t truncated = 7;
      uint32_t outLength = 12345;
      ASSERT_EQ(1, call(h, source, out.data(), &truncated, &outLength)) << c << " " << std::hex
                                                                         << st_.SpcRC;
      EXPECT_EQ(c.expected, Bytes(out.data(), c.expected.size())) << c;
      EXPECT_EQ(c.truncated, truncated) << c;
      if (c.kind != Kind::None) {
        EXPECT_EQ(c.outputLength, outLength) << c;
      }
      // The guard starts at the end of the room. Bytes between the end of the expected value and
      // the room are not checked: with room 10 and six expected bytes, offsets 6 to 9 may hold
      // anything.
      for (size_t i = std::max<size_t>(c.room, c.expected.size()); i < out.size(); ++i) {
        ASSERT_EQ(0xEE, out[i]) << c << ": written beyond the room at " << i;
      }
      EXPECT_EQ(c.source, source) << c << ": the source was rewritten";
    }
  }
};

// The two UTF-8 rows with 0xC1, 0x51 show where a cut falls. The result would be 'A' and the pair
// C3 A9. In a room of 6 all three bytes are stored, a blank follows and the length is 3. In a room
// of 1 only 'A' fits, so the length is 1 and truncated is set.
TEST_F(Decoders, FixedCharacterValues) {
  const Case cases[] = {
      {Kind::None, {0xC1, 0xC2}, 2, Bytes("AB"), 0, 0, "translation table"},
      {Kind::None, {0xC1, 0xC2, 0xC3}, 2, Bytes("AB"), 1, 0, "cut to the destination"},
      {Kind::Single, {0xC1, 0x82, 0x40, 0x51}, 4, {'A', 'b', ' ', 0xE9}, 0, 0, "one to one"},
      {Kind::Single, {0xC1, 0x40, 0x40}, 3, Bytes("A  "), 0, 0, "blanks converted too"},
      {Kind::Single, {0xC1, 0xC2, 0xC3}, 2, Bytes("AB"), 1, 0, "room bounded"},
      {Kind::Growing, {SO, 0x44, 0x81, SI, 0x40, 0x40}, 10, {0x82, 0xA0, ' ', ' ', ' ', ' '},
       0, 2, "mixed to Shift-JIS"},
      {Kind::Utf8, {0xC1, 0xC2, 0x40, 0x40}, 10, Bytes("AB  "), 0, 2, "trailing blanks"},
      {Kind::Utf8, {0x40, 0x40, 0x40, 0x40}, 10, Bytes("    "), 0, 1, "all blanks"},
      {Kind::Utf8, {0xC1, 0x51}, 6, {'A', 0xC3, 0xA9, ' '}, 0, 3, "output longer"},
      {Kind::Utf8, {0xC1, 0x51}, 1, {'A'}, 1, 1, "cut before a character"},
      {Kind::Kind930, {SO, 0x44, 0x81, SI}, 10, {0xE3, 0x81, 0x82, ' '}, 0, 3, "to UTF-8"},
  };
  for (const Case& c : cases) {
    Twice(c, [&](NlsHandle* h, Bytes& src, uint8_t* out, uint16_t* tr, uint32_t* ol) {
      return VHNLSDC(&st_, h, src.data(), static_cast<uint16_t>(src.size()), out, tr, c.room,
                     ol);
    });
  }
}

TEST_F(Decoders, NulTerminatedValues) {
  // The terminator needs a byte of its own. "AB" fills a room of 2 and counts as truncated
  // although no character is lost, while a room of 3 holds it with its zero byte.
  const Case cases[] = {
      {Kind::None, {0xC1, 0xC2, 0}, 5, {'A', 'B', 0, 0, 0}, 0, 0, "translation table"},
      {Kind::Single, {0xC1, 0xC2, 0}, 5, {'A', 'B', 0, 0, 0}, 0, 2, "destination zeroed"},
      {Kind::Single, {0xC1, 0xC2, 0}, 3, {'A', 'B', 0}, 0, 2, "one byte to spare"},
      {Kind::Single, {0xC1, 0xC2, 0}, 2, {'A', 'B'}, 1, 2, "no room for the terminator"},
      // No zero byte within the room: the scan stops at the room.
      {Kind::Single, {0xC1, 0xC2, 0xC3, 0xC4}, 4, Bytes("ABCD"), 1, 4, "unterminated source"},
      {Kind::None, {0xC1, 0xC2, 0xC3, 0xC4}, 4, Bytes("ABCD"), 1, 0, "unterminated, tables"},
      {Kind::Utf8, {0x51, 0}, 4, {0xC3, 0xA9, 0, 0}, 0, 2, "longer output"},
      {Kind::Kind930, {SO, 0x44, 0x81, SI, 0}, 8, {0xE3, 0x81, 0x82, 0}, 0, 3, "to UTF-8"},
  };
  for (const Case& c : cases) {
    Twice(c, [&](NlsHandle* h, Bytes& src, uint8_t* out, uint16_t* tr, uint32_t* ol) {
      // Here the room is the destination's size and the destination length is 0. The remainder is
      // then zeroed: "AB" in a room of 5 is followed by three zeros, not just by one terminator.
      return VHNLSDCN(&st_, h, src.data(), static_cast<uint16_t>(c.room), out, tr, 0, ol);
    });
  }
}

TEST_F(Decoders, NulTerminatedIntoAGivenLength) {
  NlsHandle* h = Open(Kind::Single);
  const uint8_t src[] = {0xC1, 0xC2, 0xC3, 0};
  uint8_t out[8];
  // The fill makes the untouched tail visible: after A, B, C and the terminator, the last four
  // bytes must still be 0xEE.
  std::memset(out, 0xEE, sizeof out);
  uint16_t truncated = 0;
  uint32_t written = 0;
  // The destination is not cleared when its length is given; the terminator still follows.
  ASSERT_EQ(1, VHNLSDCN(&st_, h, src, 8, out, &truncated, 6, &written));
  EXPECT_EQ(Bytes({'A', 'B', 'C', 0, 0xEE, 0xEE, 0xEE, 0xEE}), Bytes(out, 8));
  EXPECT_EQ(3u, written);
  EXPECT_EQ(0, truncated);
}

TEST_F(Decoders, VaryingValues) {
  const Case cases[] = {
      {Kind::None, Varying({0xC1, 0xC2}), 4, {2, 0, 'A', 'B'}, 0, 0, "translation table"},
      {Kind::Single, Varying({0xC1, 0x82}), 4, {2, 0, 'A', 'b'}, 0, 0, "one to one"},
      {Kind::Single, Varying({0xC1, 0xC2, 0xC3}), 2, {2, 0, 'A', 'B'}, 1, 0, "room bounded"},
      {Kind::Utf8, Varying({0xC1, 0x51}), 6, {3, 0, 'A', 0xC3, 0xA9}, 0, 0, "longer output"},
      {Kind::Utf8, Varying({0x51, 0x51}), 2, {2, 0, 0xC3, 0xA9}, 1, 0, "cut"},
      {Kind::Kind930, Varying({SO, 0x44, 0x81, SI}), 6, {3, 0, 0xE3, 0x81, 0x82}, 0, 0,
       "to UTF-8"},
  };
  for (const Case& c : cases) {
    // Twice works on this copy, whose room includes the length word, so its buffer and guard start
    // lie two bytes further on. The lambda still passes the room of the original row to the
    // decoder, which counts the value alone.
    Case shifted = c;
    shifted.room = c.room + 2;  // the destination's length word comes first
    Twice(shifted, [&](NlsHandle* h, Bytes& src, uint8_t* out, uint16_t* tr, uint32_t* ol) {
      // The source length excludes the length word. The result's length goes into the
      // destination's own length word, and the separate output length comes back as 0. With 0x51,
      // 0x51 and room 2, the first character fills both bytes, so the length word is 2 and
      // truncated is set.
      return VHNLSDVC(&st_, h, src.data(), static_cast<uint16_t>(src.size() - 2), out, tr,
                      c.room, ol, nullptr);
    });
  }
}

// A single-byte server code page decodes through a table of its bytes: every byte value, in a
// value of all 256 of them, gives what ICU's own conversion of the value gives.
TEST_F(Decoders, EveryServerByteAsIcuConvertsIt) {
  using ConvertEx = void (*)(void*, void*, char**, const char*, const char**, const char*,
                             char16_t*, char16_t**, char16_t**, const char16_t*, int8_t, int8_t,
                             int*);
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  for (Kind kind : {Kind::Single, Kind::Utf8}) {
    NlsHandle* h = Open(kind);
    ASSERT_NE(nullptr, h);
    // The entry is called with the parameters of ICU's ucnv_convertEx: target converter first,
    // then source converter. The cast must match that signature exactly, since the compiler cannot
    // check it.
    auto convertEx = reinterpret_cast<ConvertEx>(h->entry[0]);
    char expected[1024];
    char* target = expected;
    const char* source = reinterpret_cast<const char*>(all.data());
    int err = 0;
    // The two 1 arguments reset the converters first and flush at the end, so the reference result
    // does not depend on earlier calls on this handle. Without a pivot buffer ICU uses one of its
    // own, which requires the flush.
    convertEx(h->clientConverter, h->serverConverter, &target, expected + sizeof expected,
              &source, source + all.size(), nullptr, nullptr, nullptr, nullptr, 1, 1, &err);
    // ICU codes above zero are errors; zero and the negative warnings mean that the conversion
    // went through.
    ASSERT_LE(err, 0) << KindName(kind);
    const Bytes want(reinterpret_cast<uint8_t*>(expected),
                     static_cast<size_t>(target - expected));
    const Bytes src = Varying(all);
    Bytes out(1024, 0);
    uint16_t truncated = 9;
    uint32_t written = 0;
    // With a null destination the bytes go to the last argument without a length word, and their
    // number comes back in written.
    ASSERT_EQ(1, VHNLSDVC(&st_, h, src.data(), 256, nullptr, &truncated, 1024, &written,
                          out.data()));
    EXPECT_EQ(0, truncated) << KindName(kind);
    EXPECT_EQ(want, Bytes(out.data(), written)) << KindName(kind);
  }
}

// Values of every length up to 120, mostly letters and blanks with here and there any other
// byte, into rooms from none to plenty: the result and the cut are ICU's, whether the value
// goes through the byte table's runs, its single steps or ICU itself.
TEST_F(Decoders, LongValuesAndShortRoomsAsIcuConvertsThem) {
  using ConvertEx = void (*)(void*, void*, char**, const char*, const char**, const char*,
                             char16_t*, char16_t**, char16_t**, const char16_t*, int8_t, int8_t,
                             int*);
  // The fixed seed gives the same values in every run, so the value number in a failure message is
  // enough to find the case again.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the modulo operations below
    // work on the high half.
    return seed >> 16;
  };
  const uint8_t common[] = {0x40, 0x81, 0x85, 0x89, 0x91, 0xA2, 0xC1, 0xC5, 0xD4, 0xE2, 0xF0, 0xF9, 0x4B};
  for (Kind kind : {Kind::Single, Kind::Utf8}) {
    NlsHandle* h = Open(kind);
    ASSERT_NE(nullptr, h);
    auto convertEx = reinterpret_cast<ConvertEx>(h->entry[0]);
    for (int k = 0; k < 400; ++k) {
      Bytes value(next() % 121);
      for (auto& b : value) {
        // About one byte in ten may take any value and breaks up the runs of common characters, so
        // that one value can pass through more than one of the decoder's ways.
        b = next() % 10 == 0 ? static_cast<uint8_t>(next() % 256) : common[next() % sizeof common];
      }
      // For a value of 120 bytes the rooms are 364, 120, 61 and 9. The second is enough when each
      // byte gives one byte, but too short once a character takes more in UTF-8. For an empty
      // value they are 4, 0, 1 and 9.
      const uint32_t rooms[] = {static_cast<uint32_t>(value.size()) * 3 + 4, static_cast<uint32_t>(value.size()),
                                static_cast<uint32_t>(value.size() / 2 + 1), 9};
      for (uint32_t room : rooms) {
        // Large enough for the largest room, 120 * 3 + 4 = 364.
        char expected[512];
        char* target = expected;
        const char* source = reinterpret_cast<const char*>(value.data());
        int err = 0;
        // ICU gets the same limit as the decoder, so its result is already cut where the decoder's
        // must be. An error is expected in the short rooms, which is why err is not asserted.
        convertEx(h->clientConverter, h->serverConverter, &target, expected + room, &source,
                  source + value.size(), nullptr, nullptr, nullptr, nullptr, 1, 1, &err);
        const Bytes want(reinterpret_cast<uint8_t*>(expected), static_cast<size_t>(target - expected));
        const Bytes src = Varying(value);
        Bytes out(room + 8, 0xEE);
        uint16_t truncated = 9;
        uint32_t written = 0;
        ASSERT_EQ(1, VHNLSDVC(&st_, h, src.data(), static_cast<uint16_t>(src.size()), nullptr, &truncated, room,
                              &written, out.data()))
            << KindName(kind) << " value " << k;
        EXPECT_EQ(want, Bytes(out.data(), written)) << KindName(kind) << " value " << k << " room " << room;
        // ICU reports a full target as error 15, and only that counts as a cut. Comparing the
        // bytes alone would not show whether the decoder also told its caller.
        EXPECT_EQ(err == 15 ? 1 : 0, truncated) << KindName(kind) << " value " << k << " room " << room;
        for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(0xEE, out[i]) << "written beyond the room";
      }
    }
  }
}

TEST_F(Decoders, VaryingIntoPlainBytes) {
  NlsHandle* h = Open(Kind::Utf8);
  Bytes src = Varying({0xC1, 0x51});
  uint8_t out[8] = {};
  uint16_t truncated = 9;
  uint32_t written = 0;
  // The two source bytes give three, and no length word precedes them in the output.
  ASSERT_EQ(1, VHNLSDVC(&st_, h, src.data(), 2, nullptr, &truncated, 8, &written, out));
  EXPECT_EQ(3u, written);
  EXPECT_EQ(Bytes({'A', 0xC3, 0xA9}), Bytes(out, 3));
  EXPECT_EQ(0, truncated);
}

TEST_F(Decoders, VaryingInPlaceWithoutALength) {
  // How reply names are decoded: source and destination the same value, no length given.
  NlsHandle* h = Open(Kind::Single);
  Bytes value = Varying({0xC1, 0x82, 0xC3});
  uint16_t truncated = 9;
  // With a single-byte client each byte gives one byte, so the value fits where it stood and its
  // length word stays 3. A room of 0 and a null output length are accepted here.
  ASSERT_EQ(1, VHNLSDVC(&st_, h, value.data(), 3, value.data(), &truncated, 0, nullptr,
                        nullptr));
  EXPECT_EQ(Bytes({3, 0, 'A', 'b', 'C'}), value);
  EXPECT_EQ(0, truncated);
}

TEST_F(Decoders, GraphicValues) {
  const Case cases[] = {
      {Kind::None, {0x44, 0x81}, 2, {0x44, 0x81}, 0, 0, "copied"},
      {Kind::Growing, {0x44, 0x81}, 4, {0x82, 0xA0, ' '}, 0, 0, "to Shift-JIS"},
      // Three UTF-8 bytes for a two-byte field that does not begin with shift-out.
      {Kind::Kind930, {0x44, 0x81}, 4, {0xE3, 0x81, 0x82, ' '}, 1, 0, "to UTF-8"},
  };
  for (const Case& c : cases) {
    // VHNLSDG takes neither a room nor an output length. The row's room only sizes the buffer, two
    // bytes more than the field where converters are used, and the output length is set to 0 to
    // match the table.
    Twice(c, [&](NlsHandle* h, Bytes& src, uint8_t* out, uint16_t* tr, uint32_t* ol) {
      *ol = 0;
      return VHNLSDG(&st_, h, src.data(), static_cast<uint16_t>(src.size()), out, tr);
    });
  }
}

TEST_F(Decoders, GraphicIntoAMixedClientKeepsItsShifts) {
  NlsHandle* h = Open("IBM-930", "IBM-930");
  const uint8_t src[] = {0x44, 0x81};
  // Two graphic bytes come back as four, because the mixed client needs both shifts around them.
  // The buffer must therefore hold two bytes more than the source length.
  uint8_t out[4];
  uint16_t truncated = 9;
  ASSERT_EQ(1, VHNLSDG(&st_, h, src, 2, out, &truncated));
  EXPECT_EQ(Bytes({SO, 0x44, 0x81, SI}), Bytes(out, 4));
  EXPECT_EQ(0, truncated);
}

TEST_F(Decoders, VaryingGraphicValues) {
  struct G {
    Kind kind;
    Bytes source;
    uint16_t room;
    // A second limit beside the room. In the last row the room is 4 but the maximum is 2, so the
    // three UTF-8 bytes are cut to E3 81, in the middle of the character, and truncated is set.
    uint16_t maximum;
    Bytes expected;
    uint16_t truncated;
  } cases[] = {
      {Kind::None, {0x44, 0x81}, 4, 4, {0x44, 0x81}, 0},
      {Kind::None, {0x44, 0x81, 0x44, 0x82}, 2, 4, {0x44, 0x81}, 1},
      {Kind::Growing, {0x44, 0x81}, 4, 4, {0x82, 0xA0}, 0},
      {Kind::Kind930, {0x44, 0x81}, 4, 4, {0xE3, 0x81, 0x82}, 0},
      {Kind::Kind930, {0x44, 0x81}, 4, 2, {0xE3, 0x81}, 1},
  };
  for (const G& c : cases) {
    NlsHandle* h = Open(c.kind);
    Bytes src = Varying(c.source);
    Bytes dst(2 + c.room + 2, 0);
    // The destination's length word is an input as well as an output: it holds the room before the
    // call and the result's length after it. Calling again with the same buffer would need the
    // room set anew.
    SetLengthWord(dst.data(), c.room);
    uint16_t truncated = 9;
    ASSERT_EQ(1, VHNLSDVG(&st_, h, src.data(), c.maximum, dst.data(), &truncated))
        << KindName(c.kind);
    EXPECT_EQ(c.expected.size(), LengthWord(dst.data())) << KindName(c.kind);
    EXPECT_EQ(c.expected, Bytes(dst.data() + 2, c.expected.size())) << KindName(c.kind);
    EXPECT_EQ(c.truncated, truncated) << KindName(c.kind);
    EXPECT_EQ(Varying(c.source), src);
  }
}

TEST_F(Decoders, VaryingGraphicInPlace) {
  NlsHandle* h = Open(Kind::Growing);
  Bytes value = Varying({0x44, 0x81, 0x44, 0x82}, 6);
  // Source and destination share one length word, so its 4 is both the source's length and the
  // room. Two double-byte characters give four Shift-JIS bytes and just fit. The truncated pointer
  // may be null.
  ASSERT_EQ(1, VHNLSDVG(&st_, h, value.data(), 4, value.data(), nullptr));
  EXPECT_EQ(4, LengthWord(value.data()));
  EXPECT_EQ(Bytes({0x82, 0xA0, 0x82, 0xA2}), Bytes(value.data() + 2, 4));
}

TEST_F(Decoders, MissingArgumentsFailWithAStatus) {
  NlsHandle* h = Open(Kind::Single);
  uint8_t out[4];
  // Even without a handle the status block is filled in, so the caller can tell why the call
  // failed.
  EXPECT_EQ(0, VHNLSDC(&st_, nullptr, out, 1, out, nullptr, 4, nullptr));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  EXPECT_EQ(0, VHNLSDCN(&st_, h, nullptr, 4, out, nullptr, 0, nullptr));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  // Both possible outputs are null, the varying destination and the plain bytes, so there is
  // nowhere to write the result.
  EXPECT_EQ(0, VHNLSDVC(&st_, h, out, 4, nullptr, nullptr, 4, nullptr, nullptr));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC);
}

}  // namespace
}  // namespace zuktest
