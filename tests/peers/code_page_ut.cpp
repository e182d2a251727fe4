// The data server's mixed code page 939: UTF-8 to mixed bytes and back, cuts that keep whole
// characters and close their double-byte run, the check of shift bytes, and graphic values
// (full-width ASCII, the double-byte substitute, odd lengths and shift bytes refused); and a
// session in that code page: graphic columns sent and taken, malformed mixed and graphic
// arguments refused with SQLCODE -191.
#include <gtest/gtest.h>

#include <string>

#include "code_page.h"
#include "server_fixture.h"
#include "zuk_cvt.h"

namespace {

const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本, 0x4562 0x4566 in 939
const std::string kNihonMixed = "\x0E\x45\x62\x45\x66\x0F";

using MixedCodePage = dlg::ControlTableTest;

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

class MixedSession : public dlg::SessionTest {
 protected:
  void SetUp() override {
    dlg::SessionTest::SetUp();
    dlg::CloseConverters(nls_);
    nls_ = dlg::OpenConverters("IBM-939", "UTF-8");
    ASSERT_NE(nls_, nullptr);
    ctx_.ccsid = 939;
    StartSession();
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
    ASSERT_EQ(Exec("CREATE TABLE t (id INTEGER, g GRAPHIC(3), vg VARGRAPHIC(4), v VARCHAR(6))").sqlcode(), 0);
  }
};

TEST_F(MixedSession, GraphicColumnsAreDescribedSentAndTaken) {
  // VARGRAPHIC 日本 and a VARCHAR cut to six bytes between characters: a, SO, 日, SI would
  // need seven with the second character, so the server sends a, SO, 日, SI.
  dlg::Arg vg{465, 2, {0x45, 0x62, 0x45, 0x66}};
  ASSERT_EQ(Exec("INSERT INTO t (id, vg) VALUES (1, ?)", {vg}).sqlcode(), 0);
  ASSERT_EQ(Exec("UPDATE t SET g = vg, v = 'a' || vg WHERE id = 1").sqlcode(), 0);
  const auto rows = Query("SELECT g, vg, v FROM t");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][0].type & 0xFFFE, 468);
  EXPECT_EQ(rows[0][0].len, 3);
  EXPECT_EQ(rows[0][0].raw, dlg::Bytes({0x45, 0x62, 0x45, 0x66, 0x40, 0x40}));
  EXPECT_EQ(rows[0][1].type & 0xFFFE, 464);
  EXPECT_EQ(rows[0][1].len, 2);  // characters
  EXPECT_EQ(rows[0][1].raw, dlg::Bytes({0x45, 0x62, 0x45, 0x66}));
  EXPECT_EQ(rows[0][2].raw, dlg::Bytes({0x81, 0x0E, 0x45, 0x62, 0x0F}));
}

TEST_F(MixedSession, MalformedMixedAndGraphicArgumentsAreRefused) {
  const struct {
    dlg::Arg arg;
    const char* what;
  } cases[] = {
      {{465, 2, {0x45, 0x0E, 0x45, 0x66}}, "graphic holding a shift-out"},
      {{449, 3, {0x0E, 0x45, 0x62}}, "mixed with a shift-out left open"},
      {{449, 2, {0x81, 0x0F}}, "mixed with a shift-in alone"},
      {{449, 5, {0x0E, 0x45, 0x62, 0x45, 0x0F}}, "mixed with an odd run"},
  };
  for (const auto& c : cases) {
    const uint16_t base = c.arg.type & 0xFFFE;
    const std::string column = base == 464 ? "vg" : "v";
    EXPECT_EQ(Exec("INSERT INTO t (id, " + column + ") VALUES (2, ?)", {c.arg}).sqlcode(), -191) << c.what;
  }
  EXPECT_TRUE(Query("SELECT id FROM t WHERE id = 2").empty());
  // SQL text whose shift-out is left open (through the fixed tables, which keep the byte).
  NlsHandle* plain = dlg::OpenConverters("", "");
  ASSERT_NE(plain, nullptr);
  const dlg::RequestParams prepare = dlg::PrepareRequest("S9", "SELECT 'x\x0E' FROM t");
  const auto replies = Send(dlg::RequestMessage(plain, prepare));
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(dlg::DecodeReply(plain, replies.back(), prepare.type).sqlcode(), -191);
  dlg::CloseConverters(plain);
}

}  // namespace
