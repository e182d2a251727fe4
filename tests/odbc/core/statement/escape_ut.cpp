// Escape clauses, the blanking of the braces left, the classification of a text by its first
// word, and SQLNativeSql. Quoted literals and delimited identifiers are never rewritten, each
// kind of quote closed only by its own, doubled quotes included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core_fixture.h"
#include "odbc/statement/escape.h"

namespace zuk::odbc::test {

namespace {

// Checks the escape functions on plain strings first and then SQLNativeSql on a connection. The
// rewriting happens in place and never changes the length: braces and clause words turn into
// blanks, so the expected texts have to match blank for blank. ProcessEscapes handles the clauses
// it knows and reports a kind, StripEscapes blanks what is left, and ClassifyStatement judges by
// the start of the text. SQLNativeSql returns the text with {fn ...} still in it, as
// ProcessEscapes leaves it.
std::string Processed(std::string text, uint8_t* kind = nullptr) {
  uint8_t k = kKindOther;
  ProcessEscapes(text.data(), text.size(), &k);
  if (kind != nullptr) *kind = k;
  return text;
}

// Runs the second step alone, on a copy, without ProcessEscapes before it.
std::string Stripped(std::string text) {
  StripEscapes(text.data(), text.size());
  return text;
}

// In {d '2009-01-31'} the three characters before the quote and the closing brace become blanks,
// so 16 characters stay 16. For a call only the brace goes and the word stays, while {?= loses all
// three characters and sets the kind to kKindCallReturn. A plain {call ...} leaves the kind at
// kKindOther.
TEST(Escapes, KnownClausesAreRewrittenInPlace) {
  struct Case {
    const char* in;
    const char* out;
    uint8_t kind;
  };
  const Case cases[] = {
      {"{d '2009-01-31'}", "   '2009-01-31' ", kKindOther},
      {"{d'2009-01-31'}", "  '2009-01-31' ", kKindOther},
      {"{t '10:11:12'}", "   '10:11:12' ", kKindOther},
      {"{ts '2009-01-31 10:11:12'}", "    '2009-01-31 10:11:12' ", kKindOther},
      {"{TS '2009-01-31 10:11:12'}", "    '2009-01-31 10:11:12' ", kKindOther},
      {"select * from {oj a left outer join b on a.x = b.x}", "select * from     a left outer join b on a.x = b.x ",
       kKindOther},
      {"{call p(?)}", " call p(?) ", kKindOther},
      {"{?=call p(?)}", "   call p(?) ", kKindCallReturn},
      {"x like 'a\\%' {escape '\\'}", "x like 'a\\%'  escape '\\' ", kKindOther},
      {"{fn ucase(x)}", "{fn ucase(x)}", kKindOther},   // left for the handler
      {"{d '2009-01-31'", "{d '2009-01-31'", kKindOther},  // no closing brace: nothing changes
  };
  for (const Case& c : cases) {
    uint8_t kind = 99;
    EXPECT_EQ(Processed(c.in, &kind), c.out) << c.in;
    EXPECT_EQ(kind, c.kind) << c.in;
  }
}

TEST(Escapes, QuotedTextAndDelimitedIdentifiersAreNeverRewritten) {
  const char* untouched[] = {
      "select '{d ''2009-01-31''}' from t",
      "select \"{d '2009-01-31'}\" from t",
      "select 'it''s {call p}' from t",
      "select \"a\"\"{ts '1'}\" from t",
      "select 'a\"b', '{t ''x''}' from t",    // a double quote inside a literal opens nothing
      "select \"a'b\", \"{oj x}\" from t",     // an apostrophe inside an identifier opens nothing
  };
  // Both functions run over each text, because either one could damage quoted braces on its own.
  for (const char* text : untouched) {
    EXPECT_EQ(Processed(text), text);
    EXPECT_EQ(Stripped(text), text);
  }
  // A closing brace inside quotes does not end a clause outside them.
  EXPECT_EQ(Processed("{d '}'} x"), "   '}'  x");
  // The clause ends at its own brace, and the brace in the delimited identifier after it stays.
  EXPECT_EQ(Processed("'x' {d '1'} \"}\""), "'x'    '1'  \"}\"");
}

TEST(Escapes, TheHandlerBlanksWhatIsLeftOutsideQuotes) {
  // The word fn goes together with its brace: four characters become blanks in front of ucase, and
  // one after the closing parenthesis.
  EXPECT_EQ(Stripped("select {fn ucase(x)} from t"), "select     ucase(x)  from t");
  EXPECT_EQ(Stripped("select {fn ucase('{fn}')} from t"), "select     ucase('{fn}')  from t");
  EXPECT_EQ(Stripped("a \x0E{x}\x0F {y}"), "a \x0E{x}\x0F  y ");  // shifted text is left alone
}

TEST(Escapes, TheFirstWordClassifiesTheText) {
  struct Case {
    const char* text;
    uint8_t kind;
  };
  // Leading blanks, parentheses and braces are skipped and case is ignored. The keyword is
  // compared as a prefix, so SELECTX counts as a select, while rollbac is too short to match. An
  // empty text is kKindOther.
  const Case cases[] = {
      {"select * from t", kKindSelect},   {"  (SELECT 1)", kKindSelect},  {"{call p(?)}", kKindCall},
      {"SELECTX", kKindSelect},           {"insert into t", kKindInsert}, {"Update t set", kKindUpdate},
      {"delete from t", kKindDelete},     {"grant all", kKindGrant},      {"revoke all", kKindRevoke},
      {"commit", kKindCommit},            {"rollback work", kKindRollback}, {"rollbac", kKindOther},
      {"create table t (a int)", kKindOther}, {"call", kKindCall},       {"", kKindOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyStatement(c.text, std::strlen(c.text)), c.kind) << c.text;
}

using NativeSqlTest = CoreFixture;

TEST_F(NativeSqlTest, ReturnsTheRewrittenTextAndTellsATruncation) {
  SQLCHAR out[64] = {};
  SQLINTEGER length = -1;
  ASSERT_EQ(SQLNativeSql(dbc_, Chars("select {fn ucase(x)}, {d '2009-01-31'} from t"), SQL_NTS, out, sizeof out,
                         &length),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "select {fn ucase(x)},    '2009-01-31'  from t");
  // The length equals that of the input, 45 characters, since clauses are blanked and not removed.
  EXPECT_EQ(length, 45);
  SQLCHAR small[5] = {};
  EXPECT_EQ(SQLNativeSql(dbc_, Chars("{d '2009-01-31'}"), SQL_NTS, small, sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  // Five bytes hold four characters and the terminator: three blanks and the opening quote. The
  // length still reports the full 16, so a caller can see how much room the text needs.
  EXPECT_STREQ(reinterpret_cast<char*>(small), "   '");
  EXPECT_EQ(length, 16);
  Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(d.state, "01004");
  EXPECT_EQ(d.native, 0x560010);
}

TEST_F(NativeSqlTest, RefusesMissingTextsAndBadLengths) {
  SQLCHAR out[8];
  struct Case {
    SQLCHAR* in;
    SQLINTEGER inLength;
    SQLCHAR* out;
    SQLINTEGER bufferLength;
    const char* state;
    SQLINTEGER native;
  };
  // A length of 0 is refused although the text pointer is valid, and so is -5, although SQL_NTS is
  // negative too. An output buffer of size 0 gets the same state and native code as a bad input
  // length.
  const Case cases[] = {
      {nullptr, SQL_NTS, out, 8, "HY009", 0x560055}, {Chars("x"), SQL_NTS, nullptr, 8, "HY009", 0x560055},
      {Chars("x"), 0, out, 8, "HY090", 0x560074},    {Chars("x"), -5, out, 8, "HY090", 0x560074},
      {Chars("x"), SQL_NTS, out, 0, "HY090", 0x560074},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SQLNativeSql(dbc_, c.in, c.inLength, c.out, c.bufferLength, nullptr), SQL_ERROR);
    Diag d = DiagRec(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, c.native);
  }
}

}  // namespace

}  // namespace zuk::odbc::test
