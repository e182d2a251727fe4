// Character boundaries of client text (the prefix that a cut value may keep) and the check of
// the shift bytes of mixed and graphic server data, on a table of cases per handle kind.
#include <string>

#include "codepage_test_support.h"

namespace zuktest {
namespace {

// In EBCDIC mixed data, shift-out starts a run of double-byte characters and shift-in ends it; the
// shift cases use both as input bytes and as the byte reported missing.
constexpr uint8_t SO = 0x0E, SI = 0x0F;

class Boundaries : public NlsTest {};

TEST_F(Boundaries, PrefixEndsBetweenCharactersOfTheClientCodePage) {
  struct Case {
    Kind kind;
    std::string text;
    // Length in bytes of the longest prefix that ends between characters. In the row of six bytes,
    // "a" takes one and the first E6 sequence three; the second E6 needs three but has two, so 4
    // remain.
    uint32_t expected;
    const char* what;
  } const cases[] = {
      {Kind::None, "ab\xE6\x97", 4, "no converters: every byte"},
      {Kind::Single, "caf\xE9", 4, "single-byte client: every byte"},
      {Kind::Kind930, "a\xE6\x97\xA5", 4, "UTF-8: a whole character"},
      {Kind::Kind930, "a\xE6\x97\xA5\xE6\x9C", 4, "UTF-8: two bytes of three go"},
      {Kind::Kind930, "a\xE6\x97\xA5\xE6", 4, "UTF-8: one byte of three goes"},
      {Kind::Kind930, "\xE6", 0, "UTF-8: nothing whole"},
      {Kind::Growing, "A\x93\xFA\x93", 3, "Shift-JIS: a lead byte goes"},
      {Kind::Growing, "A\x93\xFA", 3, "Shift-JIS: whole"},
  };
  for (const Case& c : cases) {
    NlsHandle* h = Open(c.kind);
    ASSERT_NE(nullptr, h);
    // A value that no row expects, so a call that returns 1 without storing a length still fails.
    uint32_t kept = 12345;
    ASSERT_EQ(1, VHNLSClientPrefix(&st_, h, c.text.data(), static_cast<uint32_t>(c.text.size()), &kept))
        << c.what;
    EXPECT_EQ(c.expected, kept) << c.what;
    // The converter is left as it was: the same call gives the same answer.
    ASSERT_EQ(1, VHNLSClientPrefix(&st_, h, c.text.data(), static_cast<uint32_t>(c.text.size()), &kept));
    EXPECT_EQ(c.expected, kept) << c.what << " (again)";
  }
}

TEST_F(Boundaries, ShiftBytesOfMixedAndGraphicData) {
  struct Case {
    Kind kind;
    Bytes bytes;
    uint16_t graphic;
    int result;
    // Counted from 1. In {0x81, SI} the stray shift-in is byte 2. A run still open at the end is
    // reported one past the data, so four bytes give 5, and a graphic value of three bytes gives
    // 3.
    uint32_t position;
    // The shift byte that should have stood there, or 0 when the fault is an odd length or a shift
    // inside graphic data.
    uint32_t expected;
    const char* what;
  } const cases[] = {
      {Kind::Kind930, {0x81, SO, 0x45, 0x62, SI, 0x82}, 0, 1, 0, 0, "one run"},
      {Kind::Kind930, {}, 0, 1, 0, 0, "empty"},
      {Kind::Kind930, {0x81, SO, 0x45, 0x62}, 0, 0, 5, SI, "shift-out left open"},
      {Kind::Kind930, {0x81, SI}, 0, 0, 2, SO, "shift-in without shift-out"},
      {Kind::Kind930, {SO, 0x45, SO, 0x62, SI}, 0, 0, 3, SI, "shift-out inside a run"},
      {Kind::Kind930, {SO, 0x45, 0x62, 0x45, SI}, 0, 0, 5, 0, "odd run"},
      {Kind::Single, {0x81, SO, 0x45}, 0, 1, 0, 0, "single-byte server: no shifts to check"},
      {Kind::Kind930, {0x45, 0x62, 0x40, 0x40}, 1, 1, 0, 0, "graphic"},
      {Kind::Kind930, {0x45, 0x62, 0x40}, 1, 0, 3, 0, "graphic of an odd length"},
      {Kind::Kind930, {0x45, SO, 0x45, 0x62}, 1, 0, 2, 0, "graphic holding a shift-out"},
      {Kind::None, {SO}, 1, 1, 0, 0, "no converters: nothing to check"},
  };
  for (const Case& c : cases) {
    NlsHandle* h = Open(c.kind);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(c.result, VHNLSCheckShift(&st_, h, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.graphic))
        << c.what;
    // Passing rows follow failing ones, so a status left from an earlier row would show here. The
    // position and expected byte are not compared for them.
    if (c.result == 1) {
      EXPECT_EQ(0u, st_.SpcRC) << c.what;
      continue;
    }
    EXPECT_EQ(NLS_RC_SHIFT, st_.SpcRC) << c.what;
    EXPECT_EQ(ZUK_RC_SEVERE, st_.usGenRC) << c.what;
    EXPECT_EQ(c.position, st_.ulData[0]) << c.what;
    EXPECT_EQ(c.expected, st_.ulData[1]) << c.what;
  }
}

}  // namespace
}  // namespace zuktest
