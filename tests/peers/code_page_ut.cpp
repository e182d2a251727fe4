// The data server's mixed code page 939: UTF-8 to mixed bytes and back, cuts that keep whole
// characters and close their double-byte run, the check of shift bytes, and graphic values
// (full-width ASCII, the double-byte substitute, odd lengths and shift bytes refused).
#include <gtest/gtest.h>

#include <string>

#include "code_page.h"
#include "zuk_cvt.h"

namespace {

const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本, 0x4562 0x4566 in 939
const std::string kNihonMixed = "\x0E\x45\x62\x45\x66\x0F";

class MixedCodePage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE")); }
  void TearDown() override {
    while (CTABLE != nullptr) VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  }
  StatusBlock st_{};
};

TEST_F(MixedCodePage, TextGoesToMixedBytesAndBack) {
  ASSERT_TRUE(zds::SupportedCcsid(939));
  zds::CodePage cp(939);
  ASSERT_TRUE(cp.ok());
  EXPECT_TRUE(cp.mixed());
  EXPECT_FALSE(zds::CodePage(37).mixed());
  EXPECT_EQ(cp.toServer("a" + kNihon + "b"), "\x81" + kNihonMixed + "\x82");
  EXPECT_EQ(cp.toUtf8("\x81" + kNihonMixed + "\x82"), "a" + kNihon + "b");
}

TEST_F(MixedCodePage, CutsKeepWholeCharactersAndCloseTheirRun) {
  zds::CodePage cp(939);
  const std::string value = "\x81" + kNihonMixed + "\x82";  // a, SO, 2 characters, SI, b: 8 bytes
  const struct {
    size_t max;
    std::string expected;
  } cases[] = {
      {8, value},
      {7, "\x81" + kNihonMixed},
      {6, "\x81\x0E\x45\x62\x0F"},  // the second character would leave no room for SI
      {5, "\x81\x0E\x45\x62\x0F"},
      {4, "\x81"},                  // a shift-out without a character goes too
      {1, "\x81"},
      {0, ""},
  };
  for (const auto& c : cases) {
    const std::string cut = cp.fit(value, c.max);
    EXPECT_EQ(cut, c.expected) << c.max;
    EXPECT_LE(cut.size(), c.max);
    EXPECT_TRUE(cp.wellFormed(cut)) << c.max;
  }
  // A single-byte code page cuts at the byte.
  EXPECT_EQ(zds::CodePage(37).fit("\xC1\xC2\xC3", 2), "\xC1\xC2");
}

TEST_F(MixedCodePage, ShiftBytesMustPair) {
  zds::CodePage cp(939);
  EXPECT_TRUE(cp.wellFormed("\x81" + kNihonMixed));
  EXPECT_TRUE(cp.wellFormed(""));
  EXPECT_FALSE(cp.wellFormed("\x0E\x45\x62"));          // left open
  EXPECT_FALSE(cp.wellFormed("\x81\x0F"));              // shift-in alone
  EXPECT_FALSE(cp.wellFormed("\x0E\x45\x0E\x62\x0F"));  // shift-out inside a run
  EXPECT_FALSE(cp.wellFormed("\x0E\x45\x62\x45\x0F"));  // odd run
  EXPECT_TRUE(zds::CodePage(37).wellFormed("\x0E"));
}

TEST_F(MixedCodePage, GraphicValuesAreTheDoubleBytesAlone) {
  zds::CodePage cp(939);
  EXPECT_EQ(cp.toGraphic(kNihon), "\x45\x62\x45\x66");
  // ASCII takes its full-width form: A is 0x42C1, the blank the double-byte blank 0x4040.
  EXPECT_EQ(cp.toGraphic("A " + kNihon), "\x42\xC1\x40\x40\x45\x62\x45\x66");
  // A half-width katakana (single-byte in 939) has no double-byte form here: the substitute.
  EXPECT_EQ(cp.toGraphic("\xEF\xBD\xB1"), "\xFE\xFE");
  std::string back;
  ASSERT_TRUE(cp.graphicToUtf8("\x45\x62\x45\x66", back));
  EXPECT_EQ(back, kNihon);
  ASSERT_TRUE(cp.graphicToUtf8("", back));
  EXPECT_EQ(back, "");
  EXPECT_FALSE(cp.graphicToUtf8("\x45\x62\x45", back));
  EXPECT_FALSE(cp.graphicToUtf8(std::string("\x45\x0E\x45\x66", 4), back));
}

}  // namespace
