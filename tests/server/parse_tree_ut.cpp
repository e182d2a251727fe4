// The parse-tree listing on standard output (a context without a request): golden listings of
// every statement and expression kind, the prefixes, the heading, the recursion rules and the
// cut of deep trees and long lines; makeNode and its failure.
#include <gtest/gtest.h>

#include <sstream>

#include "server/parse_tree_support.h"
#include "zuk_log.h"

namespace {

using ztest::TreeBuilder;

// The tests build small trees with TreeBuilder, let LogNode print them and compare the captured
// text line by line. Listing is the path they share: it captures standard output around one
// LogNode call, and Lines builds the expected text in the same form. In that text the dots give
// the depth of a node, and stars mark lines that describe the part that follows. The output also
// depends on the global usTraceLevel, which the fixture sets and restores around each test. Node
// fields are written at raw offsets, so the expected listings also pin down which offset feeds
// which part of a line.
const char* kHeading = "** Parse Tree ('.' = tree node, '*' = heading info) **";

// Ends each line with a newline, the last one included, so a listing that lacks its final newline
// does not match.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The builder is a member, so the nodes and texts of a test stay alive until the test object goes.
// That matters because nodes hold plain pointers to each other and to their texts.
class ParseTreeListing : public ::testing::Test {
 protected:
  // The level is global and would leak into other tests, so the old value is kept for TearDown. At
  // 20 identifier lines carry no addresses, which would differ from run to run; level 1 adds them.
  void SetUp() override {
    savedLevel_ = usTraceLevel;
    usTraceLevel = 20;
  }
  void TearDown() override { usTraceLevel = savedLevel_; }
  // The context has no request, which sends the lines to standard output. The flush has to come
  // before the capture ends, or text still held in the stdio buffer would be missing. A null
  // heading at depth 0 gives the standard heading, while an empty one gives an empty line.
  std::string Listing(const QueryNode* n, uint16_t recurse = 1, int32_t depth = 0,
                      const char* heading = nullptr) {
    ::testing::internal::CaptureStdout();
    LogNode(t.context(), n, recurse, depth, heading);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
  QueryNode* EmptySelect() { return t.Node(ZUK_QN_SELECT); }
  QueryNode* Col(const char* name) { return t.Column(name); }
  QueryNode* Str(const char* s) {
    QueryNode* n = t.Node(ZUK_QN_STRING);
    t.Text(n, ZUK_QN_OPERAND2, s);
    return n;
  }

  TreeBuilder t;
  uint16_t savedLevel_ = 20;
};

// Covers the fallbacks of a short SELECT: a column without a name shows "(null)", the blank after
// SELECT stays although DISTINCT does not follow, and the FROM line appears even with no tables.
TEST_F(ParseTreeListing, SelectWithTwoItems) {
  QueryNode* sel = t.Node(ZUK_QN_SELECT);
  QueryNode* b = Col("B");
  t.Text(b, ZUK_QN_TEXT, "BEE");
  t.Ref(sel, ZUK_QN_SELECT_LIST, t.List({Col("A"), b}));
  EXPECT_EQ(Lines({kHeading, ".SELECT ", "* Column #1 AS (null)", "..Identifier: (null).(null).A",
                   "* Column #2 AS BEE", "..Identifier: (null).(null).B AS BEE",
                   "* FROM Clause"}),
            Listing(sel));
}

TEST_F(ParseTreeListing, FullSelect) {
  QueryNode* sel = t.Node(ZUK_QN_SELECT);
  ZukRawPutU8(sel, ZUK_QN_SELECT_DISTINCT, 1);
  t.Ref(sel, ZUK_QN_SELECT_LIST, Col("A"));
  QueryNode* t1 = Col("T1");
  t.Text(t1, ZUK_QN_TEXT, "X");
  // The join type is left at zero, which lists as INNER JOIN. As an element of the FROM list the
  // join gets no "Table #2" line of its own, and its two sides are headed one level deeper, with
  // two stars.
  QueryNode* join = t.Node(ZUK_QN_JOIN);
  t.Ref(join, ZUK_QN_JOIN_LEFT, Col("T2"));
  t.Ref(join, ZUK_QN_JOIN_RIGHT, Col("T3"));
  t.Ref(sel, ZUK_QN_SELECT_FROM, t.List({t1, join}));
  t.Ref(sel, ZUK_QN_SELECT_WHERE, t.Binary(187, Col("A"), t.Integer(1)));
  t.Ref(sel, ZUK_QN_SELECT_GROUP, Col("A"));
  // Kind 190 prints as ">" and kind 161 without an operand as COUNT(*), so this clause reads
  // COUNT(*) > 1 across three lines.
  t.Ref(sel, ZUK_QN_SELECT_HAVING, t.Binary(190, t.Node(161), t.Integer(1)));
  QueryNode* order = Col("A");
  ZukRawPutU8(order, ZUK_QN_DESCENDING, 0xFF);
  t.Ref(sel, ZUK_QN_SELECT_ORDER, order);
  t.Ref(sel, ZUK_QN_SELECT_UPDATE, Col("A"));
  EXPECT_EQ(Lines({kHeading, ".SELECT  DISTINCT", "* Column #1 AS (null)",
                   "..Identifier: (null).(null).A", "* FROM Clause", "* Table #1 AS X",
                   "..Identifier: (null).(null).T1 AS X", "..INNER JOIN",
                   "** JOIN Table 1 AS (null)", "...Identifier: (null).(null).T2",
                   "** JOIN Table 2 AS (null)", "...Identifier: (null).(null).T3",
                   "* WHERE Clause", "..=", "...Identifier: (null).(null).A", "...Integer: 1",
                   "* GROUP BY Clause", "* Column #1", "..Identifier: (null).(null).A",
                   "* HAVING Clause", "..>", "...COUNT(*)", "...Integer: 1",
                   "* ORDER BY Clause", "* Column #1",
                   "..Identifier: (null).(null).A DESCENDING", "* UPDATE Clause", "* Column #1",
                   "..Identifier: (null).(null).A"}),
            Listing(sel));
  // Without recursion a statement shows its own line only.
  EXPECT_EQ(Lines({kHeading, ".SELECT  DISTINCT"}), Listing(sel, 0));
}

TEST_F(ParseTreeListing, Statements) {
  // One case of the table. The listing leaves out the standard heading, which the loop at the end
  // puts in front, and the name is printed when the comparison fails.
  struct Row {
    const char* name;
    QueryNode* node;
    uint16_t recurse;
    std::string listing;
  };
  std::vector<Row> rows;
  {
    QueryNode* n = t.Node(ZUK_QN_DECLARE_CURSOR);
    t.Text(n, 64, "C1");
    t.Ref(n, 80, EmptySelect());
    rows.push_back({"declare for select", n, 1,
                    Lines({".Declare Cursor C1 for Select", "..SELECT ", "** FROM Clause"})});
    // With both a statement name at 72 and a select at 80, the name wins and the select is not
    // listed, even though the row recurses.
    QueryNode* s = t.Node(ZUK_QN_DECLARE_CURSOR);
    t.Text(s, 64, "C2");
    t.Text(s, 72, "S1");
    t.Ref(s, 80, EmptySelect());
    rows.push_back({"declare for statement", s, 1,
                    Lines({".Declare Cursor C2 for Statement S1"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_INSERT);
    t.Ref(n, 56, Col("T"));
    t.Ref(n, 64, t.List({Col("A"), Col("B")}));
    t.Ref(n, 72, t.List({t.Integer(1), Str("x")}));
    rows.push_back({"insert values", n, 1,
                    Lines({".INSERT", "* Table", "..Identifier: (null).(null).T",
                           "* Insert Columns", "* Column #1", "..Identifier: (null).(null).A",
                           "* Column #2", "..Identifier: (null).(null).B", "* Insert Values",
                           "* Value #1", "..Integer: 1", "* Value #2", "..String: 'x'"})});
    // The same field at 72 holds either values or a select. The kind of the node found there
    // decides between "Insert Values" with numbered values and "Insert SubSelect".
    QueryNode* s = t.Node(ZUK_QN_INSERT);
    t.Ref(s, 56, Col("T"));
    t.Ref(s, 72, EmptySelect());
    rows.push_back({"insert subselect", s, 1,
                    Lines({".INSERT", "* Table", "..Identifier: (null).(null).T",
                           "* Insert SubSelect", "..SELECT ", "** FROM Clause"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_UPDATE);
    t.Ref(n, 56, Col("T"));
    t.Ref(n, 64, t.Binary(187, Col("A"), t.Integer(1)));
    // Kind 196 prints as NULL, and the negate byte puts NOT in front of it. The assignment above
    // is an ordinary "=" node, listed under its column number.
    QueryNode* test = t.Node(196);
    ZukRawPutU8(test, ZUK_QN_NEGATE, 1);
    t.Ref(test, ZUK_QN_OPERAND1, Col("B"));
    t.Ref(n, 72, test);
    rows.push_back({"update", n, 1,
                    Lines({".UPDATE", "* Table", "..Identifier: (null).(null).T",
                           "* Column Assignments", "* Column #1", "..=",
                           "...Identifier: (null).(null).A", "...Integer: 1", "* WHERE Clause",
                           "..NOT NULL", "...Identifier: (null).(null).B"})});
    QueryNode* d = t.Node(ZUK_QN_DELETE);
    t.Ref(d, 56, Col("T"));
    rows.push_back({"delete", d, 1,
                    Lines({".DELETE", "* Table", "..Identifier: (null).(null).T"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_CREATE_VIEW);
    // This byte alone adds WITH CHECK OPTION. The name, the columns and the select come from the
    // references at 72, 80 and 88.
    ZukRawPutU8(n, 56, 1);
    t.Ref(n, 72, Col("V"));
    t.Ref(n, 80, Col("A"));
    t.Ref(n, 88, EmptySelect());
    rows.push_back({"create view", n, 1,
                    Lines({".CREATE VIEW WITH CHECK OPTION", "* Name",
                           "..Identifier: (null).(null).V", "* Named Columns", "* Column #1",
                           "..Identifier: (null).(null).A", "* SELECT Statement", "..SELECT ",
                           "** FROM Clause"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_CREATE_PROCEDURE);
    t.Ref(n, 56, Col("P"));
    t.Ref(n, 64, Col("A"));
    t.Text(n, 72, "PGM1");
    t.Text(n, 80, "OPT");
    t.Text(n, 88, "C");
    // The value at 98 picks the type: 2 is MAIN, 1 is SUB, and an unknown value such as 7 shows as
    // a question mark. The number at 102 is the count in RESULT SETS(2). The flags at 96 and 100
    // bring in RESIDENT and COMMIT ON RETURN, and the later rows leave them zero to show the words
    // disappear.
    ZukRawPutU16(n, 96, 1);
    ZukRawPutU16(n, 98, 2);
    ZukRawPutU16(n, 100, 1);
    ZukRawPutU16(n, 102, 2);
    rows.push_back({"create procedure", n, 1,
                    Lines({".CREATE PROCEDURE LANG(C),TYPE(MAIN),RESIDENT,COMMIT ON RETURN,"
                           "RESULT SETS(2)",
                           " EXECUTABLE NAME(PGM1)", " RUN OPTIONS('OPT')", "* Name",
                           "..Identifier: (null).(null).P", "* Parameters", "* Parameter #1",
                           "..Identifier: (null).(null).A"})});
    QueryNode* s = t.Node(ZUK_QN_CREATE_PROCEDURE);
    t.Text(s, 72, "PGM2");
    t.Text(s, 88, "COBOL");
    ZukRawPutU16(s, 98, 7);
    // Without recursion the name and parameter sections are left out, but the executable name
    // still shows, because it is a text of the statement itself and not a child node.
    rows.push_back({"create procedure without recursion", s, 0,
                    Lines({".CREATE PROCEDURE LANG(COBOL),TYPE(?)", " EXECUTABLE NAME(PGM2)"})});
    // A missing language prints as "(null)", and the lines for the executable name and run options
    // are dropped when their texts are absent.
    QueryNode* u = t.Node(ZUK_QN_CREATE_PROCEDURE);
    ZukRawPutU16(u, 98, 1);
    rows.push_back({"create procedure SUB", u, 0,
                    Lines({".CREATE PROCEDURE LANG((null)),TYPE(SUB)"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_CALL);
    t.Ref(n, 56, Col("P"));
    // A parenthesis at 64 is listed as arguments, another node there as a descriptor, as the next
    // row shows with a string. The parameters at 72 come first in the listing although their field
    // lies behind the arguments.
    QueryNode* args = t.Node(ZUK_QN_PARENTHESIS);
    t.Ref(args, ZUK_QN_OPERAND1, t.Integer(1));
    t.Ref(n, 64, args);
    t.Ref(n, 72, t.List({Col("A"), Col("B")}));
    rows.push_back({"call", n, 1,
                    Lines({".CALL PROCEDURE", "* Name", "..Identifier: (null).(null).P",
                           "* Parameters", "..Identifier: (null).(null).A",
                           "..Identifier: (null).(null).B", "* Arguments", "..Parenthesis",
                           "...Integer: 1"})});
    QueryNode* d = t.Node(ZUK_QN_CALL);
    t.Ref(d, 56, Col("P"));
    t.Ref(d, 64, Str("D"));
    rows.push_back({"call using descriptor", d, 1,
                    Lines({".CALL PROCEDURE", "* Name", "..Identifier: (null).(null).P",
                           "* USING DESCRIPTOR", "..String: 'D'"})});
  }
  {
    QueryNode* g = t.Node(ZUK_QN_GRANT);
    // Two neighbouring bytes shape this statement: 58 adds WITH GRANT OPTION, and 57, set in the
    // next row, turns GRANT into REVOKE and "Grant to" into "Revoke from". Sections whose
    // reference is null are left out, such as the resources of the revoke.
    ZukRawPutU8(g, 58, 1);
    t.Ref(g, 64, Str("SELECT"));
    t.Ref(g, 72, Col("T"));
    t.Ref(g, 80, t.List({Str("U1"), Str("U2")}));
    t.Ref(g, 88, Str("U0"));
    rows.push_back({"grant", g, 1,
                    Lines({".GRANT WITH GRANT OPTION", "* Privileges", "..String: 'SELECT'",
                           "* Resources", "..Identifier: (null).(null).T", "* Grant to",
                           "..String: 'U1'", "..String: 'U2'", "* Originally Granted by",
                           "..String: 'U0'"})});
    QueryNode* r = t.Node(ZUK_QN_GRANT);
    ZukRawPutU8(r, 57, 1);
    t.Ref(r, 64, Str("SELECT"));
    t.Ref(r, 80, Str("U1"));
    rows.push_back({"revoke", r, 1,
                    Lines({".REVOKE", "* Privileges", "..String: 'SELECT'", "* Revoke from",
                           "..String: 'U1'"})});
  }
  {
    const char* objects[] = {"TABLE", "VIEW", "INDEX", "PROCEDURE", ""};
    for (uint8_t type = 0; type < 5; ++type) {
      QueryNode* n = t.Node(ZUK_QN_DROP);
      // Types 0 to 3 have a word. The fifth round stores 9 to test an unknown type, which leaves
      // ".DROP " with its trailing blank and still lists the object.
      ZukRawPutU8(n, 56, type == 4 ? 9 : type);
      t.Ref(n, 64, Col("O"));
      rows.push_back({"drop", n, 1,
                      Lines({std::string(".DROP ") + objects[type],
                             "..Identifier: (null).(null).O"})});
    }
    rows.push_back({"commit", t.Node(ZUK_QN_COMMIT), 1, Lines({".COMMIT"})});
    rows.push_back({"rollback", t.Node(ZUK_QN_ROLLBACK), 1, Lines({".ROLLBACK"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_ALTER_CAPTURE);
    // A value of 1 gives CHANGES, and the zero of the next row gives NONE. The table is listed in
    // both rows, although the first one does not recurse.
    ZukRawPutU16(n, 66, 1);
    t.Ref(n, 56, Col("T"));
    rows.push_back({"alter changes, no recursion", n, 0,
                    Lines({".ALTER TABLE CAPTURE CHANGES", "..Identifier: (null).(null).T"})});
    QueryNode* m = t.Node(ZUK_QN_ALTER_CAPTURE);
    t.Ref(m, 56, Col("T"));
    rows.push_back({"alter none", m, 1,
                    Lines({".ALTER TABLE CAPTURE NONE", "..Identifier: (null).(null).T"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_MAP);
    ZukRawPutU8(n, 56, 'T');
    std::memcpy(reinterpret_cast<char*>(n) + 58, "ADABAS", 6);
    t.Ref(n, 72, Col("T"));
    t.Ref(n, 104, Str("a"));
    // A string node marked 'G' is a group heading, not a column: it prints its level from offset
    // 58 and takes no column number, so C1 after it is still column 1.
    QueryNode* group = t.Node(ZUK_QN_STRING);
    ZukRawPutU8(group, 56, 'G');
    ZukRawPutU16(group, 58, 2);
    t.Ref(n, 112, t.List({group, Col("C1"), Col("C2")}));
    rows.push_back({"map table", n, 1,
                    Lines({".MAP ADABAS TABLE", "..Identifier: (null).(null).T",
                           "* MAPPING ARGUMENTS", "..String: 'a'", "* MAPPING GROUP, LEVEL 2",
                           "* MAPPING COLUMN 1", "..Identifier: (null).(null).C1",
                           "* MAPPING COLUMN 2", "..Identifier: (null).(null).C2"})});
    QueryNode* i = t.Node(ZUK_QN_MAP);
    // Ten characters are stored and nine are shown, which tests that the name is cut at the width
    // of its field. The byte at 56 stays zero here, so the statement lists an index, followed by
    // the table it is on.
    std::memcpy(reinterpret_cast<char*>(i) + 58, "ABCDEFGHIJ", 10);
    t.Ref(i, 72, Col("T"));
    t.Ref(i, 80, Col("I"));
    rows.push_back({"map index, no recursion", i, 0,
                    Lines({".MAP ABCDEFGHI INDEX", "..Identifier: (null).(null).I", ".ON TABLE",
                           "..Identifier: (null).(null).T"})});
  }
  {
    // When a side of a join is itself a join, its heading has no AS part, unlike the heading of a
    // table. The inner join is listed one level down with headings of its own.
    QueryNode* inner = t.Node(ZUK_QN_JOIN);
    t.Ref(inner, ZUK_QN_JOIN_LEFT, Col("T1"));
    t.Ref(inner, ZUK_QN_JOIN_RIGHT, Col("T2"));
    QueryNode* outer = t.Node(ZUK_QN_JOIN);
    ZukRawPutU8(outer, ZUK_QN_JOIN_TYPE, 1);
    t.Ref(outer, ZUK_QN_JOIN_LEFT, inner);
    QueryNode* t3 = Col("T3");
    t.Text(t3, ZUK_QN_TEXT, "C");
    t.Ref(outer, ZUK_QN_JOIN_RIGHT, t3);
    rows.push_back({"join of a join", outer, 1,
                    Lines({".LEFT OUTER JOIN", "* JOIN Table 1", "..INNER JOIN",
                           "** JOIN Table 1 AS (null)", "...Identifier: (null).(null).T1",
                           "** JOIN Table 2 AS (null)", "...Identifier: (null).(null).T2",
                           "* JOIN Table 2 AS C", "..Identifier: (null).(null).T3 AS C"})});
    const char* names[] = {"RIGHT OUTER JOIN", "FULL OUTER JOIN", "JOIN"};
    // Types 2 and 3 have names and 4 falls back to plain JOIN. Both sides are left null to show
    // that their headings are printed anyway, with "(null)" as the name and no node line.
    for (uint8_t type = 2; type <= 4; ++type) {
      QueryNode* j = t.Node(ZUK_QN_JOIN);
      ZukRawPutU8(j, ZUK_QN_JOIN_TYPE, type);
      t.Ref(j, ZUK_QN_JOIN_CONDITION, t.Binary(187, Col("A"), Col("B")));
      rows.push_back({"join types", j, 1,
                      Lines({std::string(".") + names[type - 2], "* JOIN Table 1 AS (null)",
                             "* JOIN Table 2 AS (null)", "* JOIN Condition", "..=",
                             "...Identifier: (null).(null).A",
                             "...Identifier: (null).(null).B"})});
    }
  }
  {
    QueryNode* n = t.Node(ZUK_QN_UNION);
    // The byte adds ALL. The two selects follow without headings of their own, while the order
    // list at 88 gets one; the bare union in the next row shows that the missing parts print
    // nothing.
    ZukRawPutU8(n, 56, 1);
    t.Ref(n, 64, EmptySelect());
    t.Ref(n, 72, EmptySelect());
    t.Ref(n, 88, Col("A"));
    rows.push_back({"union all", n, 1,
                    Lines({".UNION ALL", "..SELECT ", "** FROM Clause", "..SELECT ",
                           "** FROM Clause", "* ORDER BY Clause", "* Column #1",
                           "..Identifier: (null).(null).A"})});
    QueryNode* u = t.Node(ZUK_QN_UNION);
    rows.push_back({"union", u, 1, Lines({".UNION"})});
  }
  {
    // This node prints no line for itself. The identifier it wraps takes its place at the same
    // depth, with one dot, and the arguments follow.
    QueryNode* n = t.Node(ZUK_QN_MAPPING_ARGUMENTS);
    t.Ref(n, 64, Col("X"));
    t.Ref(n, 96, t.List({Str("a"), Str("b")}));
    rows.push_back({"mapping arguments", n, 1,
                    Lines({".Identifier: (null).(null).X", "* MAPPING ARGUMENTS", "..String: 'a'",
                           "..String: 'b'"})});
  }
  {
    QueryNode* n = t.Node(ZUK_QN_COMMENT);
    // The object word follows from which reference is set: 72 for a table, 80 for an index and 88
    // for a procedure. The name at 58 is optional, and the procedure row without it shows no extra
    // blank.
    std::memcpy(reinterpret_cast<char*>(n) + 58, "DB2", 3);
    t.Ref(n, 72, Col("T"));
    t.Ref(n, 104, t.List({Str("c1"), Str("c2")}));
    rows.push_back({"comment table", n, 1,
                    Lines({".COMMENT DB2 TABLE", "..Identifier: (null).(null).T",
                           "* COMMENT COLUMN 1", "..String: 'c1'", "* COMMENT COLUMN 2",
                           "..String: 'c2'"})});
    QueryNode* i = t.Node(ZUK_QN_COMMENT);
    std::memcpy(reinterpret_cast<char*>(i) + 58, "DB2", 3);
    t.Ref(i, 80, Col("I"));
    rows.push_back({"comment index", i, 0,
                    Lines({".COMMENT DB2 INDEX", "..Identifier: (null).(null).I"})});
    QueryNode* p = t.Node(ZUK_QN_COMMENT);
    t.Ref(p, 88, Col("P"));
    rows.push_back({"comment procedure", p, 1,
                    Lines({".COMMENT PROCEDURE", "..Identifier: (null).(null).P"})});
  }
  // Listing the rows after they are all built keeps the cases apart from the comparison, and a
  // failed row does not stop the ones behind it.
  for (const Row& r : rows) {
    EXPECT_EQ(std::string(kHeading) + "\n" + r.listing, Listing(r.node, r.recurse)) << r.name;
  }
}

// One parenthesis holds a long list of expressions, so a single listing covers them and also shows
// that a node does not disturb its neighbours. The parenthesis carries the suffixes itself:
// duration 2 prints as MICROSECONDS, and a 1 in its second operand as EXISTS.
TEST_F(ParseTreeListing, Expressions) {
  QueryNode* top = t.Node(ZUK_QN_PARENTHESIS);
  ZukRawPutU8(top, ZUK_QN_NEGATE, 1);
  ZukRawPutU8(top, ZUK_QN_DURATION, 2);
  ZukRawPutU8(top, ZUK_QN_DISTINCT, 1);
  ZukRawPutU32(top, ZUK_QN_OPERAND2, 1);
  std::vector<QueryNode*> items;
  std::vector<std::string> expected = {kHeading, ".Parenthesis NEGATE MICROSECONDS DISTINCT EXISTS"};
  // Registers a node together with the lines it must produce, which keeps the chain of nodes and
  // the expected text in the same order.
  auto add = [&](QueryNode* n, std::initializer_list<std::string> lines) {
    items.push_back(n);
    expected.insert(expected.end(), lines);
  };
  {
    QueryNode* id = t.Column("COL", "TAB", "OWN");
    t.Text(id, ZUK_QN_TEXT, "X");
    ZukRawPutU8(id, ZUK_QN_NEGATE, 1);
    ZukRawPutU8(id, ZUK_QN_DURATION, 3);
    ZukRawPutU8(id, ZUK_QN_DISTINCT, 1);
    ZukRawPutU8(id, ZUK_QN_DESCENDING, 0xFF);
    // The length is printed as four hex digits, so 10 becomes 000a, while the type 453 is printed
    // in decimal. These details come after the other suffixes, separated by commas.
    ZukRawPutU16(id, ZUK_QN_VALUE_DESC, 10);
    ZukRawPutU16(id, ZUK_QN_VALUE_TYPE, 453);
    add(id, {"..Identifier: OWN.TAB.COL AS X NEGATE SECOND DISTINCT DESCENDING,sqltype(453),"
             "sqllen(000a)"});
    // An identifier without a name stands for all columns and prints a star, whereas a missing
    // table or owner prints "(null)".
    add(t.Column(nullptr), {"..Identifier: (null).(null).*"});
  }
  {
    QueryNode* p = t.Node(ZUK_QN_PARAMETER);
    // The stored position counts from zero and the listing from one, so 4 shows as 5. A text in
    // the second operand turns the marker into a host variable, and the third operand names its
    // indicator, "(null)" if there is none.
    ZukRawPutU64(p, ZUK_QN_OPERAND1, 4);
    add(p, {"..Parameter Marker(5)"});
    QueryNode* h = t.Node(ZUK_QN_PARAMETER);
    t.Text(h, ZUK_QN_OPERAND2, "HV");
    add(h, {"..Host Variable(1) 'HV' (ind '(null)')"});
    QueryNode* hi = t.Node(ZUK_QN_PARAMETER);
    ZukRawPutU64(hi, ZUK_QN_OPERAND1, 1);
    t.Text(hi, ZUK_QN_OPERAND2, "HV");
    t.Text(hi, ZUK_QN_OPERAND3, "IND");
    add(hi, {"..Host Variable(2) 'HV' (ind 'IND')"});
  }
  {
    QueryNode* d = t.Node(ZUK_QN_DOUBLE);
    ZukRawPutDouble(d, ZUK_QN_OPERAND2, 2.5);
    ZukRawPutU8(d, ZUK_QN_NEGATE, 1);
    add(d, {"..Double: 2.5 NEGATE"});
    QueryNode* g = t.Node(ZUK_QN_GRAPHIC);
    t.Text(g, ZUK_QN_OPERAND2, "g");
    add(g, {"..Graphic: 'g'"});
    // The nodes keep just a pointer to these bytes and are listed after this block has ended, so
    // the array must be static. The length of 2 in the first operand decides how many bytes are
    // printed, since binary data has no terminator.
    static const uint8_t hexBytes[] = {0x0A, 0xFF};
    QueryNode* x = t.Node(ZUK_QN_HEX);
    ZukRawPutU16(x, ZUK_QN_OPERAND1, 2);
    t.Ref(x, ZUK_QN_OPERAND2, hexBytes);
    add(x, {"..Hex: '0aff'"});
    QueryNode* b = t.Node(ZUK_QN_BINARY);
    ZukRawPutU16(b, ZUK_QN_OPERAND1, 2);
    t.Ref(b, ZUK_QN_OPERAND2, hexBytes);
    ZukRawPutU8(b, ZUK_QN_DISTINCT, 1);
    add(b, {"..Binary: '0aff' DISTINCT"});
    QueryNode* i = t.Integer(-7);
    ZukRawPutU8(i, ZUK_QN_DESCENDING, 0xFF);
    add(i, {"..Integer: -7 DESCENDING"});
    QueryNode* s = Str("s");
    // 14 is the highest duration with a word here. The next string has 15, which prints no suffix
    // at all.
    ZukRawPutU8(s, ZUK_QN_DURATION, 14);
    add(s, {"..String: 's' YEARS"});
    QueryNode* s15 = Str("t");
    ZukRawPutU8(s15, ZUK_QN_DURATION, 15);
    add(s15, {"..String: 't'"});
    add(t.Node(ZUK_QN_NULL), {"..NULL"});
  }
  const char* arithmetic[] = {"Add", "Subtract", "Multiply", "Divide", "Concatenate"};
  // Kinds 155 to 159 index the names in order, for example 157 minus 155 gives "Multiply". The two
  // different operands would reveal a swap.
  for (int k = 155; k <= 159; ++k) {
    add(t.Binary(static_cast<int16_t>(k), t.Integer(1), t.Integer(2)),
        {std::string("..") + arithmetic[k - 155], "...Integer: 1", "...Integer: 2"});
  }
  {
    QueryNode* avg = t.Node(160);
    ZukRawPutU8(avg, ZUK_QN_DISTINCT, 1);
    t.Ref(avg, ZUK_QN_OPERAND1, t.Integer(3));
    add(avg, {"..AVG DISTINCT", "...Integer: 3"});
    QueryNode* count = t.Node(161);
    ZukRawPutU8(count, ZUK_QN_DISTINCT, 1);
    t.Ref(count, ZUK_QN_OPERAND1, t.Integer(4));
    add(count, {"..COUNT DISTINCT", "...Integer: 4"});
    // COUNT without an operand lists as COUNT(*), in contrast to the node above, which has one and
    // lists it on a line of its own.
    add(t.Node(161), {"..COUNT(*)"});
    const char* aggregates[] = {"MAX", "MIN", "SUM"};
    for (int k = 162; k <= 164; ++k) {
      QueryNode* a = t.Node(static_cast<int16_t>(k));
      // The operand repeats the kind, so 163 must appear as MIN followed by "Integer: 163". A
      // wrong pairing of kind and name shows up in the failed text.
      t.Ref(a, ZUK_QN_OPERAND1, t.Integer(k));
      add(a, {std::string("..") + aggregates[k - 162], "...Integer: " + std::to_string(k)});
    }
  }
  {
    QueryNode* c = t.Node(165);
    ZukRawPutU32(c, ZUK_QN_OPERAND2, 2);
    t.Ref(c, ZUK_QN_OPERAND1, Col("D"));
    add(c, {"..Scalar CHAR USA", "...Identifier: (null).(null).D"});
    // An unknown format code such as 9 leaves the blank after CHAR but no word, and without an
    // operand no further line follows.
    QueryNode* c9 = t.Node(165);
    ZukRawPutU32(c9, ZUK_QN_OPERAND2, 9);
    add(c9, {"..Scalar CHAR "});
    // Kinds 169, 180, 182 and 183 are missing from this table because they do not fit its
    // single-operand form; they are tested separately below.
    const std::pair<int, const char*> scalars[] = {
        {166, "DATE"},   {167, "DAY"},        {168, "DAYS"},   {170, "DIGITS"},
        {171, "FLOAT"},  {172, "HEX"},        {173, "HOUR"},   {174, "INTEGER"},
        {175, "LENGTH"}, {176, "MICROSECOND"}, {177, "MINUTE"}, {178, "MONTH"},
        {179, "SECOND"}, {181, "TIME"},       {184, "VARGRAPHIC"}, {185, "YEAR"}};
    for (const auto& s : scalars) {
      QueryNode* n = t.Node(static_cast<int16_t>(s.first));
      t.Ref(n, ZUK_QN_OPERAND1, t.Integer(s.first));
      add(n, {std::string("..Scalar ") + s.second, "...Integer: " + std::to_string(s.first)});
    }
    QueryNode* dec = t.Node(169);
    // Precision and scale are two 16-bit values side by side in the second operand, 7 first and 2
    // right behind it, which gives DECIMAL(7,2).
    ZukRawPutU16(dec, ZUK_QN_OPERAND2, 7);
    ZukRawPutU16(dec, ZUK_QN_OPERAND2 + 2, 2);
    t.Ref(dec, ZUK_QN_OPERAND1, t.Integer(1));
    add(dec, {"..Scalar DECIMAL(7,2)", "...Integer: 1"});
    const std::pair<int, const char*> lists[] = {
        {180, "SUBSTR"}, {182, "TIMESTAMP"}, {183, "VALUE/COALESCE"}};
    for (const auto& l : lists) {
      QueryNode* n = t.Node(static_cast<int16_t>(l.first));
      // These functions keep their arguments as one chain at the first operand, unlike the
      // arithmetic nodes, which use the first and second operand fields.
      t.Ref(n, ZUK_QN_OPERAND1, t.List({t.Integer(1), t.Integer(2)}));
      add(n, {std::string("..Scalar ") + l.second, "...Integer: 1", "...Integer: 2"});
    }
  }
  {
    QueryNode* r = t.Node(186);
    ZukRawPutU32(r, ZUK_QN_OPERAND1, 8);
    add(r, {"..Special Register: CURRENT TIMESTAMP"});
    QueryNode* u = t.Node(186);
    ZukRawPutU32(u, ZUK_QN_OPERAND1, 10);
    add(u, {"..Special Register: USER"});
    const char* compare[] = {"=", "<", "<=", ">", ">=", "!>"};
    for (int k = 187; k <= 192; ++k) {
      QueryNode* n = t.Binary(static_cast<int16_t>(k), t.Integer(1), t.Integer(2));
      // One comparison out of the six is negated, kind 188. A comparison shows this as a suffix,
      // "< NEGATE", while IN, LIKE and NULL put NOT in front.
      ZukRawPutU8(n, ZUK_QN_NEGATE, k == 188 ? 1 : 0);
      add(n, {std::string("..") + compare[k - 187] + (k == 188 ? " NEGATE" : ""),
              "...Integer: 1", "...Integer: 2"});
    }
    QueryNode* in = t.Binary(193, Col("A"), t.Integer(1));
    ZukRawPutU8(in, ZUK_QN_NEGATE, 1);
    add(in, {"..NOT IN", "...Identifier: (null).(null).A", "...Integer: 1"});
    QueryNode* like = t.Binary(194, Col("A"), Str("a%"));
    // For LIKE this byte holds the escape character, here one backslash, where other nodes use the
    // same byte for the descending mark. Left at zero, as in the next node, it prints no ESCAPE
    // part.
    ZukRawPutU8(like, ZUK_QN_DESCENDING, '\\');
    add(like, {"..LIKE with ESCAPE '\\'", "...Identifier: (null).(null).A", "...String: 'a%'"});
    QueryNode* notLike = t.Binary(194, Col("A"), Str("b"));
    ZukRawPutU8(notLike, ZUK_QN_NEGATE, 1);
    add(notLike, {"..NOT LIKE", "...Identifier: (null).(null).A", "...String: 'b'"});
    QueryNode* between = t.Binary(195, Col("A"), t.Integer(1));
    t.Ref(between, ZUK_QN_OPERAND3, t.Integer(9));
    add(between, {"..BETWEEN", "...Identifier: (null).(null).A", "...Integer: 1",
                  "...Integer: 9"});
    QueryNode* isNull = t.Node(196);
    t.Ref(isNull, ZUK_QN_OPERAND1, Col("A"));
    add(isNull, {"..NULL", "...Identifier: (null).(null).A"});
    QueryNode* current = t.Node(198);
    t.Text(current, ZUK_QN_TEXT, "C1");
    add(current, {"..CURRENT OF C1"});
    add(t.Binary(199, t.Integer(1), t.Integer(2)), {"..AND", "...Integer: 1", "...Integer: 2"});
    add(t.Binary(200, t.Integer(1), t.Integer(2)), {"..OR", "...Integer: 1", "...Integer: 2"});
    add(t.Node(202), {"..RAW_DATA()"});
  }
  // Kinds without a display still produce one line with their number, so they remain visible in a
  // listing. The -3 checks that the kind is read and printed as a signed value.
  for (int k : {145, 197, 203, 204, 127, 206, -3}) {
    add(t.Node(static_cast<int16_t>(k)), {"..No display info for enum (" + std::to_string(k) + ")"});
  }
  add(EmptySelect(), {"..SELECT ", "** FROM Clause"});  // a subquery shows as a statement
  // The chain is built by hand because List takes an initializer list and not a vector. The next
  // field of the last node stays zero from makeNode, which ends the walk.
  QueryNode* prev = nullptr;
  for (QueryNode* n : items) {
    if (prev != nullptr) ZukRawPutPtr(prev, ZUK_QN_NEXT, n);
    prev = n;
  }
  t.Ref(top, ZUK_QN_OPERAND1, items.front());
  std::string want;
  for (const std::string& l : expected) want += l + "\n";
  EXPECT_EQ(want, Listing(top));
}

// Checks which children are listed when the caller asks for no recursion, and that COUNT(*) adds
// no operand line when it does recurse.
TEST_F(ParseTreeListing, RecurseZeroOnExpressions) {
  QueryNode* p = t.Node(ZUK_QN_PARENTHESIS);
  t.Ref(p, ZUK_QN_OPERAND1, t.Binary(199, t.Integer(1), t.Integer(2)));
  // The elements of a parenthesis always show; the operands of AND only when recursing.
  EXPECT_EQ(Lines({kHeading, ".Parenthesis", "..AND"}), Listing(p, 0));
  QueryNode* count = t.Node(161);
  EXPECT_EQ(Lines({kHeading, ".COUNT(*)"}), Listing(count, 1));
}

TEST_F(ParseTreeListing, IdentifierDetailsFollowTheTraceLevel) {
  QueryNode* parent = t.Node(ZUK_QN_SELECT);
  QueryNode* id = Col("A");
  t.Ref(id, ZUK_QN_PARENT, parent);
  char idText[64], both[96];
  // Addresses change from run to run, so the expected text is built here. The listing shows their
  // low 32 bits as eight hex digits.
  std::snprintf(idText, sizeof idText, ",id(x%08x)",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id)));
  std::snprintf(both, sizeof both, "%s,pnode(x%08x)", idText,
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent)));
  // Level 1 adds the node's own address in both calls, and the parent's address just in the one
  // that does not recurse. Level 2 below already hides both.
  usTraceLevel = 1;
  EXPECT_EQ(Lines({kHeading, std::string(".Identifier: (null).(null).A") + both}), Listing(id, 0));
  EXPECT_EQ(Lines({kHeading, std::string(".Identifier: (null).(null).A") + idText}),
            Listing(id, 1));
  usTraceLevel = 2;
  EXPECT_EQ(Lines({kHeading, ".Identifier: (null).(null).A"}), Listing(id, 0));
}

TEST_F(ParseTreeListing, PrefixesHeadingsAndLongLines) {
  QueryNode* n = t.Binary(199, t.Integer(1), t.Integer(2));
  const std::string dots(54, '.');
  // The prefix of a node stops at 54 characters, so at depth 59 the AND node and its operands get
  // the same number of dots and their nesting no longer shows. The heading is not limited in this
  // way and keeps its 59 blanks.
  EXPECT_EQ(Lines({std::string(59, ' ') + "Deep", dots + "AND", dots + "Integer: 1",
                   dots + "Integer: 2"}),
            Listing(n, 1, 59, "Deep"));
  EXPECT_EQ(Lines({"  Own heading", "  * Parse tree node is (null)"}),
            Listing(nullptr, 1, 2, "Own heading"));
  EXPECT_EQ(Lines({kHeading, "Integer: 1"}), Listing(t.Integer(1), 1, -5));  // no prefix
  // A line longer than 511 characters is cut there.
  const std::string longText(700, 'x');
  QueryNode* s = Str(longText.c_str());
  std::string listing = Listing(s, 1, 0, "");
  // The limit covers the prefix as well: ".String: '" takes 10 of the 511 characters, so 501 of
  // the 700 x are left and the closing quote is lost. The newline comes on top of the limit.
  EXPECT_EQ("\n" + (".String: '" + longText).substr(0, 511) + "\n", listing);
  std::string longHeading(600, 'h');
  EXPECT_EQ(longHeading.substr(0, 511) + "\n* Parse tree node is (null)\n",
            Listing(nullptr, 1, 0, longHeading.c_str()));
}

TEST_F(ParseTreeListing, DeepTreesAreCut) {
  // A chain of 250 NOT nodes, each the operand of the one above.
  QueryNode* top = t.Node(196);
  QueryNode* at = top;
  // The loop starts at 1 because the top node already counts, which gives 250 levels and so 50
  // more than the listing allows.
  for (int i = 1; i < 250; ++i) {
    QueryNode* next = t.Node(196);
    t.Ref(at, ZUK_QN_OPERAND1, next);
    at = next;
  }
  std::istringstream lines(Listing(top));
  std::string line, last;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    last = line;
  }
  // The heading, 200 node lines and the notice make 202 lines. The notice has to be the last one,
  // its prefix limited to 54 stars like that of other deep lines.
  EXPECT_EQ(1 + 200 + 1, count);
  EXPECT_EQ(std::string(54, '*') + "* Parse tree cut: more than 200 levels", last);
  // A tree that refers to itself is cut the same way.
  QueryNode* loop = t.Node(199);
  // The limit counts levels and does not remember nodes it has seen. That is enough to end the
  // walk here, where the first operand leads back to the same node for ever.
  t.Ref(loop, ZUK_QN_OPERAND1, loop);
  EXPECT_NE(std::string::npos, Listing(loop).find("Parse tree cut"));
}

TEST_F(ParseTreeListing, MakeNode) {
  QueryNode* n = t.Node(ZUK_QN_SELECT, 136);
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(136, ZukRawU16(n, ZUK_QN_SIZE));
  EXPECT_EQ(ZUK_QN_SELECT, ZukNodeKind(n));
  const uint8_t* b = reinterpret_cast<const uint8_t*>(n);
  // The first four bytes hold the size and the kind. The builder's allocator fills new memory with
  // 0xCD, so zeros in the other 132 bytes prove that makeNode cleared them itself.
  EXPECT_EQ(std::string(132, '\0'), std::string(b + 4, b + 136));
  EXPECT_EQ(0u, t.context()->errorFlag);
  // Makes the next allocation return null. makeNode must then return null too, raise the error
  // flag, which was still 0 just before, and leave severity 8 and its codes in the status block
  // that the context points to.
  t.FailAllocations(1);
  EXPECT_EQ(nullptr, t.Node(ZUK_QN_SELECT));
  EXPECT_EQ(1u, t.context()->errorFlag);
  EXPECT_EQ(8, t.status().usGenRC);
  EXPECT_EQ(0x0080, t.status().usFlags);
  EXPECT_EQ(0x002FECDAu, t.status().SpcRC);
  EXPECT_EQ(0u, t.status().ulData[0]);
  EXPECT_EQ(0x00160061u, t.status().ulData[1]);
  // A context without an allocator fails the same way.
  ParseDisplayContext bare{};
  StatusBlock st{};
  // The bare context gets a status block and nothing else. The allocator pointer stays null, which
  // must be reported through the same flag and code as a failed allocation instead of being
  // called.
  bare.status = &st;
  EXPECT_EQ(nullptr, makeNode(&bare, 64, ZUK_QN_NULL));
  EXPECT_EQ(1u, bare.errorFlag);
  EXPECT_EQ(0x002FECDAu, st.SpcRC);
}

}  // namespace
