// Posting diagnostic records and composing their texts: the order of the list, the driver's
// form and the data server's form with their fallbacks, the bounds of tokens and texts, and
// the substitution of tokens into catalogue texts.
#include <cstring>
#include <string>

#include "core/core_fixture.h"
#include "odbc/api/api_ids.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/diagnostics/diag_text.h"

namespace zuk::odbc::test {
namespace {

using Posting = CoreFixture;

// Records are sorted by return code, errors before warnings, then by ascending row, where -1 comes
// before real rows. Equal keys keep their posting order, so HY001 follows HY000 at row 7, and the
// warning at row 2 precedes the one at row 5.
TEST_F(Posting, ErrorsComeFirstThenByRowAndAnErrorIsNeverDowngraded) {
  HandleHeader* h = Dbc();
  PostDiag(h, SqlState::k01004, 1, 0x560010, nullptr, 5);
  EXPECT_EQ(h->returnCode, 1);
  PostDiag(h, SqlState::kHY000, -1, 0x560001, nullptr, 7);
  PostDiag(h, SqlState::k01S02, 1, 0x560011, nullptr, 2);
  PostDiag(h, SqlState::kHY001, -1, 0x560050, nullptr, 7);  // same keys: after the first
  PostDiag(h, SqlState::k22001, -1, 0x560002, nullptr, -1);
  EXPECT_EQ(h->returnCode, -1);
  const char* order[] = {"22001", "HY000", "HY001", "01S02", "01004"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_, i + 1).state, order[i]) << i;
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, dbc_), 5);
  // The handle's return code only gets worse: a warning posted after an error leaves it at -1.
  PostDiag(h, SqlState::k01000, 1, 0x560010);
  EXPECT_EQ(h->returnCode, -1);
}

TEST_F(Posting, TheDriverFormAndItsFallbacks) {
  HandleHeader* h = Dbc();
  h->apiId = kApiGetInfo;
  const std::string prefix = "[Lumi Vantrel][ODBC/CLI Driver] SQLGetInfo - ";
  struct Case {
    uint32_t native;
    const char* text;
    char severity;
    std::string expected;
  };
  // Without a message the severity letter has no effect, so 'W' still reads "Error code". Native
  // code 0 drops the caller's text, while 0x560031 shows that text in place of a looked-up
  // message. Its two spaces come from the prefix's end and the form's own leading space.
  const Case cases[] = {
      {0x560018, nullptr, 0, prefix + "Error code: x00560018. Message look-up failed."},
      {0x560018, "more", 'W', prefix + "Error code: x00560018. Message look-up failed. more"},
      {0, "never shown", 0, prefix + "Error code: x00000000. "},
      {0x560031, "Environment initialization failed, initial reason(2), reported reason(5636148)", 0,
       prefix + " x00560031. Environment initialization failed, initial reason(2), reported reason(5636148)"},
  };
  for (const Case& c : cases) {
    // Without the clear, the new record would queue behind earlier ones with equal keys and record
    // 1 would be a stale one.
    ClearDiags(h);
    DiagRecord* r = PostDiag(h, SqlState::kHY000, -1, c.native, c.text);
    ASSERT_NE(r, nullptr);
    r->severityLetter = c.severity;
    EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).text, c.expected);
  }
}

TEST_F(Posting, TheServerFormShowsTheSqlcodeAndRewritesTheSqlState) {
  HandleHeader* h = Dbc();
  h->apiId = kApiConnect;
  const std::string prefix =
      "[Lumi Vantrel][ODBC/CLI Driver][Data Server] SQLConnect - Please look-up SQLCODE:  ";
  struct Case {
    int sqlcode;
    const char* state;
  };
  // Only some codes have an SQLSTATE of their own here; the others, the positive 100 included,
  // keep the posted HY000.
  const Case cases[] = {{-204, "42S02"}, {-206, "42S22"}, {-104, "HY000"}, {-911, "HY000"}, {100, "HY000"}};
  for (const Case& c : cases) {
    ClearDiags(h);
    // The SQLCODE is taken from the connection's last SQLCA, as the posting call has no argument
    // for it.
    DbcRecord()->lastSqlca.sqlcode = c.sqlcode;
    PostServerDiag(h, SqlState::kHY000, -1, kNativeServerError, "not part of it", -1, 0, nullptr);
    Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, c.state) << c.sqlcode;
    EXPECT_EQ(d.native, static_cast<SQLINTEGER>(kNativeServerError));
    EXPECT_EQ(d.text, prefix + std::to_string(c.sqlcode) + ". ") << c.sqlcode;
    // SQLGetDiagField keeps the stored SQLSTATE and gives the driver's own form.
    char state[6] = {};
    char text[600] = {};
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr);
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, nullptr);
    EXPECT_STREQ(state, "HY000");
    EXPECT_EQ(std::string(text), "[Lumi Vantrel][ODBC/CLI Driver][Data Server] SQLConnect - Error code: "
                                 "x00560030. Message look-up failed. not part of it");
  }
}

class Odbc2Posting : public CoreFixture {
 protected:
  // The fixture's constructor runs before SetUp and the test body, so the version is in place
  // before the test asks for a handle.
  Odbc2Posting() { odbcVersion_ = 2; }
};

TEST_F(Odbc2Posting, ServerSqlStatesTakeTheirOdbc2Forms) {
  HandleHeader* h = Dbc();
  struct Case {
    int sqlcode;
    const char* state;
  };
  // -104 has a state of its own only here; under ODBC 3 it stays HY000. -911 has none, so it shows
  // the general error's ODBC 2 form, S1000.
  for (const Case& c : {Case{-104, "37000"}, Case{-204, "S0002"}, Case{-206, "S0022"}, Case{-911, "S1000"}}) {
    ClearDiags(h);
    DbcRecord()->lastSqlca.sqlcode = c.sqlcode;
    PostServerDiag(h, SqlState::kHY000, -1, kNativeServerError, nullptr, -1, 0, nullptr);
    EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).state, c.state) << c.sqlcode;
  }
  ClearDiags(h);
  // The mapping also covers the driver's own records, not just those from the server.
  PostDiag(h, SqlState::k07002, -1, 0x560001);
  EXPECT_EQ(DiagRec(SQL_HANDLE_DBC, dbc_).state, "07001");
}

TEST_F(Posting, ServerTokenLengthsAreClampedToTheTokenArea) {
  HandleHeader* h = Dbc();
  char tokens[kTokenBytes];
  std::memset(tokens, 'T', sizeof tokens);
  struct Case {
    int32_t given;
    uint16_t kept;
  };
  // 300 and 71 exceed the source array as well, so the length has to be clamped before the copy.
  // Negative lengths must become 0 before they are narrowed: -5 stored in 16 unsigned bits would
  // read as 65531.
  for (const Case& c : {Case{300, 70}, Case{71, 70}, Case{70, 70}, Case{7, 7}, Case{0, 0}, Case{-5, 0},
                        Case{-32768, 0}}) {
    DiagRecord* r = PostServerDiag(h, SqlState::kHY000, -1, kNativeServerError, nullptr, -1, c.given, tokens);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tokenLength, c.kept) << c.given;
    // The token area can be completely full with no terminator, so it is read by its length.
    EXPECT_EQ(std::string(r->tokens, r->tokenLength), std::string(c.kept, 'T'));
  }
}

TEST_F(Posting, CompositionStaysInsideTheTextArea) {
  std::string longText(3000, 'x');
  PostDiag(Dbc(), SqlState::kHY000, -1, 0x560018, longText.c_str());
  Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
  // The reported length is that of the cut text, one byte less than the area to leave room for the
  // terminator.
  EXPECT_EQ(d.length, static_cast<SQLSMALLINT>(kDiagTextArea - 1));
  EXPECT_EQ(d.text.size(), kDiagTextArea - 1);
  EXPECT_EQ(d.text.back(), 'x');
}

TEST_F(Posting, ClassAndSubclassOrigins) {
  // Both records have equal sort keys, so they stay in posting order: 22001 is record 1 and IM001
  // is record 2.
  PostDiag(Dbc(), SqlState::k22001, -1, 0x560002);
  PostDiag(Dbc(), SqlState::kIM001, -1, 0x560097);
  char origin[16] = {};
  SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SUBCLASS_ORIGIN, origin, sizeof origin, nullptr);
  EXPECT_STREQ(origin, "ISO 9075");
  SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 2, SQL_DIAG_SUBCLASS_ORIGIN, origin, sizeof origin, nullptr);
  EXPECT_STREQ(origin, "ODBC 3.0");
  SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, nullptr);
  EXPECT_STREQ(origin, "ISO 9075");
}

TEST(TokenSubstitution, MarkersTakeTheirTokensAndUnknownMarkersStay) {
  // Tokens are separated by NUL bytes. The literals are split because "\042" in one piece would be
  // a single octal escape instead of a NUL followed by 42.
  const char tokens[] = "ABC\0" "42\0" "t3\0" "t4\0" "t5\0" "t6\0" "t7\0" "t8\0" "t9\0" "ten";
  struct Case {
    size_t length;
    const char* templ;
    const char* expected;
  };
  // A length of 7 covers "ABC", "42" and their two separators (4 + 3), so marker 3 has no token
  // and stays as written. Marker 10 checks that both digits of the number are read.
  const Case cases[] = {
      {7, "%2$s of %1$s", "42 of ABC"},
      {7, "%1$s and %3$s", "ABC and %3$s"},
      {sizeof tokens - 1, "[%10$s|%9$s]", "[ten|t9]"},
      {7, "100% sure %", "100% sure %"},
      {0, "%1$s stays", "%1$s stays"},
      {2, "%1$s|%2$s", "AB|%2$s"},  // the length bounds the token area
      {7, "%1$ and %1$x", "%1$ and %1$x"},
  };
  for (const Case& c : cases) {
    char out[64];
    BoundedText text(out, sizeof out);
    AppendSubstituted(text, tokens, c.length, c.templ);
    EXPECT_STREQ(out, c.expected) << c.templ;
  }
  char small[8];
  BoundedText text(small, sizeof small);
  // The 8 bytes hold 7 characters and the terminator, so the 9 characters of the full result are
  // cut inside the third token.
  AppendSubstituted(text, tokens, 7, "%1$s%1$s%1$s");
  EXPECT_STREQ(small, "ABCABCA");
}

}  // namespace
}  // namespace zuk::odbc::test
