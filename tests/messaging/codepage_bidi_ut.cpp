// Bidirectional text and Arabic shaping: Hebrew clients (ibm-1255 against IBM-424) in logical
// and visual presentation, Arabic clients (IBM-5352 against IBM-420) with shaping, the
// alignment of fixed fields, round trips, and a shared bidirectional object whose mode one
// conversion never leaves behind for the next.
#include <string>

#include "codepage_test_support.h"

namespace zuktest {
namespace {

// Client ibm-1255 bytes and their IBM-424 form.
const Bytes kAlefBet12 = {0xE0, 0xE1, ' ', '1', '2'};
const Bytes kAlefBet12Server = {0x41, 0x42, 0x40, 0xF1, 0xF2};
const Bytes kAlefBetGimelDalet = {0xE0, 0xE1, ' ', 0xE2, 0xE3};

class Bidi : public NlsTest {
 protected:
  NlsHandle* Hebrew(uint64_t presentation, uint64_t orientation) {
    return Open("IBM-424", "ibm-1255", presentation, orientation, 0, 0);
  }
  NlsHandle* Arabic(uint64_t presentation, uint64_t shaping) {
    return Open("IBM-420", "IBM-5352", presentation, 0, 0, shaping);
  }
  Bytes EncodeChar(NlsHandle* h, const Bytes& value, uint16_t room, uint16_t* truncated) {
    Bytes out(std::max<size_t>(room, value.size()) + 8, 0xEE);
    EXPECT_EQ(1, VHNLSEncode(&st_, h, value.data(), static_cast<uint16_t>(value.size()), room,
                             452, out.data(), truncated))
        << std::hex << st_.SpcRC;
    for (size_t i = room; i < out.size(); ++i) {
      EXPECT_EQ(0xEE, out[i]) << "written beyond the field at " << i;
    }
    return Bytes(out.data(), room);
  }
  Bytes DecodeChar(NlsHandle* h, const Bytes& value, uint32_t room, uint32_t* written,
                   uint16_t* truncated) {
    Bytes out(room, 0xEE);
    EXPECT_EQ(1, VHNLSDC(&st_, h, value.data(), static_cast<uint16_t>(value.size()), out.data(),
                         truncated, room, written))
        << std::hex << st_.SpcRC;
    return out;
  }
};

TEST_F(Bidi, LogicalHebrewKeepsItsOrderAndDropsTrailingBlanks) {
  NlsHandle* h = Hebrew(0, 0);
  uint16_t truncated = 9;
  EXPECT_EQ(kAlefBet12Server + Bytes(3, 0x40), EncodeChar(h, kAlefBet12, 8, &truncated));
  EXPECT_EQ(0, truncated);

  Bytes field = kAlefBet12Server + Bytes(3, 0x40);
  uint32_t written = 0;
  Bytes out = DecodeChar(h, field, 8, &written, &truncated);
  EXPECT_EQ(kAlefBet12 + Bytes("   "), out);
  EXPECT_EQ(5u, written);  // the blanks were not decoded
  EXPECT_EQ(kAlefBet12Server + Bytes(3, 0x40), field);
}

TEST_F(Bidi, VisualRightToLeftFieldsLoseTheirLeadingBlanksWithoutTouchingTheSource) {
  NlsHandle* h = Hebrew(1, 1);
  const Bytes field = {0x40, 0x40, 0xC1, 0xC2};
  for (int round = 0; round < 2; ++round) {
    Bytes source = field;
    uint32_t written = 0;
    uint16_t truncated = 9;
    EXPECT_EQ(Bytes("AB  "), DecodeChar(h, source, 4, &written, &truncated));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(0, truncated);
    EXPECT_EQ(field, source);
  }
}

TEST_F(Bidi, VisualDecodingReordersToLogical) {
  NlsHandle* h = Hebrew(1, 0);
  // Visual "dalet gimel bet alef" (server order) is logical "alef bet gimel dalet".
  Bytes visual = {0x44, 0x43, 0x40, 0x42, 0x41};
  uint32_t written = 0;
  uint16_t truncated = 9;
  EXPECT_EQ(kAlefBetGimelDalet, DecodeChar(h, visual, 5, &written, &truncated));
  EXPECT_EQ(5u, written);
  // Numbers in visual text are marked left-to-right in the logical text (0xFD, the LRM).
  Bytes numbers = {0x42, 0x41, 0x40, 0xF1, 0xF2};
  EXPECT_EQ(Bytes({0xE0, 0xE1, 0xFD, ' ', '1', '2', 0xFD, ' '}),
            DecodeChar(h, numbers, 8, &written, &truncated));
  EXPECT_EQ(7u, written);
}

TEST_F(Bidi, VisualRoundTrips) {
  for (uint64_t orientation : {0u, 1u}) {
    NlsHandle* h = Hebrew(1, orientation);
    uint16_t truncated = 9;
    Bytes server = EncodeChar(h, kAlefBetGimelDalet, 5, &truncated);
    EXPECT_EQ(Bytes({0x44, 0x43, 0x40, 0x42, 0x41}), server) << orientation;
    uint32_t written = 0;
    EXPECT_EQ(kAlefBetGimelDalet, DecodeChar(h, server, 5, &written, &truncated))
        << orientation;
  }
}

TEST_F(Bidi, EncodingAfterAVisualDecodeMatchesAFreshHandle) {
  NlsHandle* fresh = Hebrew(1, 0);
  uint16_t truncated = 0;
  const Bytes expected = EncodeChar(fresh, kAlefBet12, 5, &truncated);
  // Logical "alef bet 12" shown left to right: "12 bet alef".
  EXPECT_EQ(Bytes({0xF1, 0xF2, 0x40, 0x42, 0x41}), expected);

  NlsHandle* h = Hebrew(1, 0);
  uint32_t written = 0;
  DecodeChar(h, Bytes({0x42, 0x41, 0x40, 0xF1, 0xF2}), 10, &written, &truncated);
  EXPECT_EQ(expected, EncodeChar(h, kAlefBet12, 5, &truncated));
  uint8_t varchar[16];
  ASSERT_EQ(1, VHNLSEncode(&st_, h, kAlefBet12.data(), 5, 10, 448, varchar, &truncated));
  EXPECT_EQ(expected, Bytes(varchar + 2, 5));
}

TEST_F(Bidi, VisualTextsOfOneFieldAreRightAligned) {
  NlsHandle* h = Hebrew(1, 1);
  uint16_t truncated = 9;
  Bytes field = EncodeChar(h, Bytes("ABCD"), 10, &truncated);
  EXPECT_EQ(Bytes(6, 0x40) + Bytes({0xC1, 0xC2, 0xC3, 0xC4}), field);
  EXPECT_EQ(0, truncated);
}

TEST_F(Bidi, EncodingReportsWhatDoesNotFit) {
  NlsHandle* h = Hebrew(1, 1);
  uint16_t truncated = 0;
  EXPECT_EQ(Bytes({0xC1, 0xC2, 0xC3}), EncodeChar(h, Bytes("ABCDEF"), 3, &truncated));
  EXPECT_EQ(1, truncated);

  Bytes varchar(2 + 3 + 8, 0xEE);
  ASSERT_EQ(1, VHNLSEncode(&st_, h, "ABCDEF", 6, 3, 448, varchar.data(), &truncated));
  EXPECT_EQ(1, truncated);
  EXPECT_EQ(3, LengthWord(varchar.data()));
  EXPECT_EQ(Bytes({0xC1, 0xC2, 0xC3}), Bytes(varchar.data() + 2, 3));
  for (size_t i = 5; i < varchar.size(); ++i) EXPECT_EQ(0xEE, varchar[i]) << i;
}

TEST_F(Bidi, VisualLeftToRightReversedLeavesLeftToRightTextAlone) {
  NlsHandle* h = Hebrew(2, 0);
  uint16_t truncated = 0;
  // A mixed text is written in reverse visual order and its direction kept ...
  EXPECT_EQ(Bytes({0x84, 0x83, 0x40, 0x41, 0x42}),
            EncodeChar(h, Bytes({0xE0, 0xE1, ' ', 'c', 'd'}), 5, &truncated));
  EXPECT_EQ(2, h->lastDirection);
  // ... a left-to-right one is copied and its direction is 0.
  EXPECT_EQ(Bytes({0xC1, 0xC2, 0xC3}), EncodeChar(h, Bytes("ABC"), 3, &truncated));
  EXPECT_EQ(0, h->lastDirection);
}

TEST_F(Bidi, StatementTextOfVisualLeftToRightReversedIsNotReordered) {
  NlsHandle* h = Hebrew(2, 1);
  uint16_t longForm = 9;
  void* out = VHNLSESQL(&st_, h, kAlefBet12.data(), kAlefBet12.size(), &longForm);
  ASSERT_NE(nullptr, out);
  auto* p = static_cast<uint8_t*>(out);
  EXPECT_EQ(0, longForm);
  EXPECT_EQ(5, LengthWord(p));
  EXPECT_EQ(kAlefBet12Server, Bytes(p + 2, 5));
  ASSERT_EQ(1, ASPoolFree(&st_, h->pool, out));
}

TEST_F(Bidi, ShapedArabicBlanksBesideTailedLetters) {
  // Seen, sheen, sad and dad, each followed by a blank (ibm-5352 bytes).
  const Bytes logical = {0xD3, ' ', 0xD4, ' ', 0xD5, ' ', 0xD6, ' '};
  uint16_t truncated = 9;
  NlsHandle* h = Arabic(0, 1);
  EXPECT_EQ(Bytes({0x77, 0x45, 0x80, 0x45, 0x8B, 0x45, 0x8D, 0x45}),
            EncodeChar(h, logical, 8, &truncated));
  // Unshaped, the blank stays a blank.
  NlsHandle* plain = Arabic(0, 0);
  EXPECT_EQ(Bytes({0x77, 0x40, 0x80, 0x40, 0x8B, 0x40, 0x8D, 0x40}),
            EncodeChar(plain, logical, 8, &truncated));
  // Visual: the blank in front of the letter.
  NlsHandle* visual = Arabic(1, 1);
  EXPECT_EQ(Bytes({0x45, 0x77}), EncodeChar(visual, Bytes({' ', 0xD3}), 2, &truncated));
}

TEST_F(Bidi, ArabicRoundTrip) {
  NlsHandle* h = Arabic(0, 1);
  const Bytes logical = {0xD3, 0xE1, 0xE3};  // seen lam meem, shaped initial, medial, final
  uint16_t truncated = 9;
  Bytes server = EncodeChar(h, logical, 3, &truncated);
  EXPECT_EQ(Bytes({0x78, 0xBA, 0xBB}), server);
  uint32_t written = 0;
  EXPECT_EQ(logical, DecodeChar(h, server, 3, &written, &truncated));
}

TEST_F(Bidi, VaryingAndNulTerminatedValues) {
  NlsHandle* h = Hebrew(0, 0);
  Bytes varying = Varying(kAlefBet12Server);
  uint8_t out[16];
  uint16_t truncated = 9;
  uint32_t written = 0;
  ASSERT_EQ(1, VHNLSDVC(&st_, h, varying.data(), 5, out, &truncated, 10, &written, nullptr));
  EXPECT_EQ(5, LengthWord(out));
  EXPECT_EQ(kAlefBet12, Bytes(out + 2, 5));
  EXPECT_EQ(5u, written);

  Bytes nul = kAlefBet12Server + Bytes({0});
  std::memset(out, 0xEE, sizeof out);
  // Without a destination length the destination size is the room.
  ASSERT_EQ(1, VHNLSDCN(&st_, h, nul.data(), 8, out, &truncated, 0, &written));
  EXPECT_EQ(kAlefBet12 + Bytes({0, 0, 0}), Bytes(out, 8));
  EXPECT_EQ(5u, written);
  EXPECT_EQ(0, truncated);
}

TEST_F(Bidi, ReorderingBeyondTheRoomFailsWithTheSizeItNeeds) {
  usTraceLevel = 0;
  NlsHandle* h = Hebrew(1, 1);
  // Visual alef 1 bet 2 gimel 3 dalet 4: logical order needs a mark at every number.
  const Bytes visual = {0x41, 0xF1, 0x42, 0xF2, 0x43, 0xF3, 0x44, 0xF4};
  uint8_t out[20];
  uint16_t truncated = 0;
  uint32_t written = 99;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(0, VHNLSDC(&st_, h, visual.data(), 8, out, &truncated, 10, &written));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  EXPECT_EQ(15u, st_.ulData[0]);
  EXPECT_EQ(1, truncated);
  EXPECT_EQ(0u, written);
  EXPECT_NE(std::string::npos, err.find("Required column size: 16")) << err;
  EXPECT_NE(std::string::npos, err.find("VHNLSBIDIDECODE")) << err;

  // With room for the marks, the reordering is repeated once in a larger buffer.
  ASSERT_EQ(1, VHNLSDC(&st_, h, visual.data(), 8, out, &truncated, 20, &written));
  EXPECT_EQ(16u, written);
}

TEST_F(Bidi, TheOperationsRefuseHandlesWithoutReordering) {
  NlsHandle* h = Open(Kind::Single);
  uint8_t out[8];
  uint64_t written = 0;
  EXPECT_EQ(0, VHNLSBIDIENCODE(&st_, h, "AB", 2, out, &written, NLS_BIDI_ENCODE_CHAR, nullptr));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
  EXPECT_EQ(0, VHNLSBIDIDECODE(&st_, h, "AB", 2, out, &written, 2, NLS_BIDI_DECODE_VARYING,
                               nullptr, 8, nullptr));
  EXPECT_EQ(NLS_RC_DECODE, st_.SpcRC);
}

TEST_F(Bidi, TheExportedOperationsWorkOnBidirectionalHandles) {
  NlsHandle* h = Hebrew(0, 0);
  uint8_t out[8];
  uint64_t written = 0;
  uint32_t written32 = 0;
  uint16_t truncated = 9;
  ASSERT_EQ(1, VHNLSBIDIENCODE(&st_, h, kAlefBet12.data(), 5, out, &written,
                               NLS_BIDI_ENCODE_VARCHAR, &truncated));
  EXPECT_EQ(5u, written);
  EXPECT_EQ(kAlefBet12Server, Bytes(out, 5));
  ASSERT_EQ(1, VHNLSBIDIDECODE(&st_, h, kAlefBet12Server.data(), 5, out, &written, 5,
                               NLS_BIDI_DECODE_VARYING, &truncated, 8, &written32));
  EXPECT_EQ(5u, written);
  EXPECT_EQ(5u, written32);
  EXPECT_EQ(kAlefBet12, Bytes(out, 5));
}

}  // namespace
}  // namespace zuktest
