// The display of parse-tree nodes: each statement kind with its clauses and numbered list
// headings, and each expression kind with its operands, as lines of the tree writer. Texts
// of the nodes are only ever arguments of "%s", never formats.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/c_locale.h"
#include "server/query/parse_tree.h"
#include "zuk_log.h"

namespace zuk::server {

namespace {

// Turns a node into text lines and sends its children back to the tree writer. showStatement and
// showExpression wrap the node in a short-lived Statement or Expression, whose show switches on
// the node's kind. Children go through TreeWriter::show one depth further in, so its null check
// and nesting limit cover them, and it picks the display by kind unless told to treat the child as
// an expression. With recurse 0 most kinds stop after their first line. Label tables are looked up
// with codes that start at 1, and a code outside the table gives an empty text.
const char* label(const char* const* table, size_t n, uint32_t code) {
  return code >= 1 && code <= n ? table[code - 1] : "";
}

// The position is the stored code: 3 gives " SECOND" and 0 gives nothing, so an entry put in the
// middle would relabel those after it. The leading blank is part of the text because the label is
// appended straight to what precedes it.
const char* const kDuration[] = {" MICROSECOND", " MICROSECONDS", " SECOND", " SECONDS",
                                 " MINUTE",      " MINUTES",      " HOUR",   " HOURS",
                                 " DAY",         " DAYS",         " MONTH",  " MONTHS",
                                 " YEAR",        " YEARS"};
// No leading blank here: the format that prints these supplies it.
const char* const kDateFormat[] = {"ISO", "USA", "EUR", "JIS", "LOCAL"};
const char* const kRegister[] = {" CURRENT DATE",   " CURRENT DEGREE",    " CURRENT PACKAGESET",
                                 " CURRENT RULES",  " CURRENT SERVER",    " CURRENT SQLID",
                                 " CURRENT TIME",   " CURRENT TIMESTAMP", " CURRENT TIMEZONE",
                                 " USER"};
const char* const kQuantifier[] = {" EXISTS", " SOME", " ANY", " ALL"};

// Deduces the table's length from the array itself, so the bound follows when an entry is added.
template <size_t N>
const char* label(const char* const (&table)[N], uint32_t code) {
  return label(table, N, code);
}

// Offsets are bytes from the start of the node. The displays take a null result as an absent
// clause or operand.
QueryNode* ref(const QueryNode* n, uint32_t off) { return ZukNodeRef(n, off); }
uint8_t byteAt(const QueryNode* n, uint32_t off) { return ZukRawU8(n, off); }

// The NEG, DUR, DIST and DESC labels of an expression node.
const char* neg(const QueryNode* n) { return byteAt(n, ZUK_QN_NEGATE) != 0 ? " NEGATE" : ""; }
const char* dur(const QueryNode* n) { return label(kDuration, byteAt(n, ZUK_QN_DURATION)); }
const char* dist(const QueryNode* n) {
  return byteAt(n, ZUK_QN_DISTINCT) != 0 ? " DISTINCT" : "";
}
// Only 0xFF counts as descending. Kind 194 keeps its escape character in the same byte, so this
// label must not be added to that line.
const char* desc(const QueryNode* n) {
  return byteAt(n, ZUK_QN_DESCENDING) == 0xFF ? " DESCENDING" : "";
}
// Asks for exactly 1, while neg accepts any nonzero value; the text goes in front of a predicate
// instead of behind the node.
const char* notOf(const QueryNode* n) { return byteAt(n, ZUK_QN_NEGATE) == 1 ? "NOT " : ""; }

// A type name: up to its first zero byte, at most 9 characters.
struct TypeName {
  char text[10];
  // Copies 9 bytes whatever they hold, so the node must extend to off + 9; the added terminator
  // ends a name that fills them.
  TypeName(const QueryNode* n, uint32_t off) {
    std::memcpy(text, reinterpret_cast<const char*>(n) + off, 9);
    text[9] = 0;
  }
};

// The bytes of a hex or binary constant as lower-case digit pairs (the line cuts them).
void hexDigits(const QueryNode* n, char* out, size_t size) {
  // The first operand slot holds the byte count and the second the pointer to the bytes.
  const uint16_t count = ZukRawU16(n, ZUK_QN_OPERAND1);
  const uint8_t* bytes = static_cast<const uint8_t*>(ZukRawPtr(n, ZUK_QN_OPERAND2));
  size_t used = 0;
  // Leaves a valid empty text when the count is zero or the pointer is null.
  out[0] = 0;
  // Two digits and the terminator must still fit. With 512 bytes the loop takes 255 bytes, giving
  // 510 digits, and stops there even if the constant is longer.
  for (uint16_t i = 0; bytes != nullptr && i < count && used + 3 <= size; ++i) {
    std::snprintf(out + used, size - used, "%02x", bytes[i]);
    used += 2;
  }
}

// Displays one statement node. Headings and the statement's own line stand at d_, the parts at d_
// + 1. It holds the writer by reference and the node by pointer, so it must not outlive either.
class Statement {
 public:
  Statement(TreeWriter& w, const QueryNode* n, uint16_t recurse, int32_t d)
      : w_(w), n_(n), recurse_(recurse), d_(d) {}
  void show();

 private:
  // Passes 1 rather than recurse_, so a part that is displayed at all is opened in full. A null
  // part is harmless, since TreeWriter::show returns at once; callers below rely on that.
  void part(const QueryNode* p) { w_.show(p, 1, d_ + 1); }
  void each(const QueryNode* first) {
    for (const QueryNode* p = first; p != nullptr; p = ZukNodeNext(p)) part(p);
  }
  // Per element a numbered heading ("Column #%d", "Value #%d", ...) and the element.
  void numbered(const QueryNode* first, const char* heading) {
    // The number counts positions in the chain and starts at 1; an empty list prints nothing.
    int i = 1;
    for (const QueryNode* p = first; p != nullptr; p = ZukNodeNext(p), ++i) {
      // The heading is itself the format, so it must be a literal with one int conversion, never
      // text taken from a node.
      w_.line('*', d_, heading, i);
      part(p);
    }
  }
  // A clause heading and its list, numbered.
  void clause(uint32_t off, const char* heading) {
    // An absent list drops the heading too, unlike the clauses whose heading is written before
    // their list is looked at.
    const QueryNode* list = ref(n_, off);
    if (list == nullptr) return;
    w_.line('*', d_, "%s", heading);
    numbered(list, " Column #%d");
  }
  void select();
  void procedure();
  void map();
  void join();
  void comment();

  TreeWriter& w_;
  const QueryNode* n_;
  uint16_t recurse_;
  int32_t d_;
};

// Lists the clauses in the order they have in SQL. The FROM heading is written even if its list is
// empty, while WHERE, GROUP BY, HAVING, ORDER BY and UPDATE appear only when present.
void Statement::select() {
  w_.line('.', d_, "SELECT %s", byteAt(n_, ZUK_QN_SELECT_DISTINCT) != 0 ? " DISTINCT" : "");
  if (recurse_ == 0) return;
  int i = 1;
  for (const QueryNode* p = ref(n_, ZUK_QN_SELECT_LIST); p != nullptr; p = ZukNodeNext(p), ++i) {
    w_.line('*', d_, " Column #%d AS %s", i, textOf(p, ZUK_QN_TEXT));
    part(p);
  }
  w_.line('*', d_, " FROM Clause");
  i = 1;
  for (const QueryNode* p = ref(n_, ZUK_QN_SELECT_FROM); p != nullptr; p = ZukNodeNext(p), ++i) {
    // A join names its tables itself, so it gets no heading here, yet it uses up a number: table,
    // join, table is headed #1 and #3.
    if (ZukNodeKind(p) != ZUK_QN_JOIN) w_.line('*', d_, " Table #%d AS %s", i, textOf(p, ZUK_QN_TEXT));
    part(p);
  }
  if (const QueryNode* where = ref(n_, ZUK_QN_SELECT_WHERE)) {
    w_.line('*', d_, " WHERE Clause");
    part(where);
  }
  clause(ZUK_QN_SELECT_GROUP, " GROUP BY Clause");
  if (const QueryNode* having = ref(n_, ZUK_QN_SELECT_HAVING)) {
    w_.line('*', d_, " HAVING Clause");
    part(having);
  }
  clause(ZUK_QN_SELECT_ORDER, " ORDER BY Clause");
  clause(ZUK_QN_SELECT_UPDATE, " UPDATE Clause");
}

// Puts the attributes on one line and the two optional texts on lines of their own. Those texts
// come before the recurse test, so they show in a shallow listing as well. A SUB procedure in
// language C with two result sets reads "CREATE PROCEDURE LANG(C),TYPE(SUB),RESULT SETS(2)".
void Statement::procedure() {
  static const char* const kTypes[] = {"DFLT", "SUB", "MAIN"};
  // Unsigned, so the single test against 2 below covers the whole table; other values print "?".
  const uint16_t type = ZukRawU16(n_, 98);
  const int16_t sets = ZukRawI16(n_, 102);
  // The longest text, for -32768, takes 21 bytes with its terminator.
  char results[32] = "";
  if (sets != 0) std::snprintf(results, sizeof results, ",RESULT SETS(%d)", sets);
  w_.line('.', d_, "CREATE PROCEDURE LANG(%s),TYPE(%s)%s%s%s", textOf(n_, 88),
          type <= 2 ? kTypes[type] : "?", ZukRawU16(n_, 96) == 1 ? ",RESIDENT" : "",
          ZukRawU16(n_, 100) == 1 ? ",COMMIT ON RETURN" : "", results);
  if (const char* exe = static_cast<const char*>(ZukRawPtr(n_, 72))) {
    w_.line(' ', d_, "EXECUTABLE NAME(%s)", exe);
  }
  if (const char* options = static_cast<const char*>(ZukRawPtr(n_, 80))) {
    w_.line(' ', d_, "RUN OPTIONS('%s')", options);
  }
  if (recurse_ == 0) return;
  w_.line('*', d_, " Name");
  part(ref(n_, 56));
  if (const QueryNode* params = ref(n_, 64)) {
    w_.line('*', d_, " Parameters");
    numbered(params, " Parameter #%d");
  }
}

// Names the mapped objects before testing recurse_, so even a shallow listing tells which table or
// index is meant. Any byte other than 'T' selects the index form, which prints both the index and
// its table.
void Statement::map() {
  const TypeName type(n_, 58);
  if (byteAt(n_, 56) == 'T') {
    w_.line('.', d_, "MAP %s TABLE", type.text);
    part(ref(n_, 72));
  } else {
    w_.line('.', d_, "MAP %s INDEX", type.text);
    part(ref(n_, 80));
    w_.line('.', d_, "ON TABLE");
    part(ref(n_, 72));
  }
  if (recurse_ == 0) return;
  if (const QueryNode* args = ref(n_, 104)) {
    w_.line('*', d_, " MAPPING ARGUMENTS");
    each(args);
  }
  // Counts columns apart from the chain position, because group entries sit in the same list:
  // group, column, column, group, column yields columns 1, 2 and 3.
  int column = 0;
  for (const QueryNode* p = ref(n_, 112); p != nullptr; p = ZukNodeNext(p)) {
    if (byteAt(p, 56) == 'G') {
      // A group entry is a marker: its level is printed and the node itself is not displayed.
      w_.line('*', d_, " MAPPING GROUP, LEVEL %d", ZukRawI16(p, 58));
    } else {
      w_.line('*', d_, " MAPPING COLUMN %d", ++column);
      part(p);
    }
  }
}

// Shows the two sides in a fixed order as tables 1 and 2, then the condition if there is one.
void Statement::join() {
  static const char* const kJoins[] = {"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN",
                                       "FULL OUTER JOIN"};
  const uint8_t type = byteAt(n_, ZUK_QN_JOIN_TYPE);
  // Types 0 to 3 index the table; a higher value falls back to a bare "JOIN".
  w_.line('.', d_, "%s", type <= 3 ? kJoins[type] : "JOIN");
  if (recurse_ == 0) return;
  const uint32_t sides[2] = {ZUK_QN_JOIN_LEFT, ZUK_QN_JOIN_RIGHT};
  for (int i = 0; i < 2; ++i) {
    const QueryNode* table = ref(n_, sides[i]);
    // The null test must come first, since the kind is read from the node. A nested join has no
    // alias to print, and a missing side still gets its line, with "(null)" as the name.
    if (table != nullptr && ZukNodeKind(table) == ZUK_QN_JOIN) {
      w_.line('*', d_, " JOIN Table %d", i + 1);
    } else {
      w_.line('*', d_, " JOIN Table %d AS %s", i + 1,
              table != nullptr ? textOf(table, ZUK_QN_TEXT) : "(null)");
    }
    part(table);
  }
  if (const QueryNode* condition = ref(n_, ZUK_QN_JOIN_CONDITION)) {
    w_.line('*', d_, " JOIN Condition");
    part(condition);
  }
}

// Which object is commented on follows from which pointer is set, tried in the order table, index,
// procedure. The assignments inside the conditions leave the chosen node in name for the display
// below.
void Statement::comment() {
  const TypeName type(n_, 58);
  const QueryNode* name = nullptr;
  if ((name = ref(n_, 72)) != nullptr) {
    w_.line('.', d_, "COMMENT %s TABLE", type.text);
  } else if ((name = ref(n_, 80)) != nullptr) {
    w_.line('.', d_, "COMMENT %s INDEX", type.text);
  } else if ((name = ref(n_, 88)) != nullptr) {
    w_.line('.', d_, "COMMENT PROCEDURE");
  }
  part(name);
  if (recurse_ == 0) return;
  int i = 1;
  // This list is walked for any of the three object kinds; an empty one adds no lines.
  for (const QueryNode* p = ref(n_, 104); p != nullptr; p = ZukNodeNext(p), ++i) {
    w_.line('*', d_, " COMMENT COLUMN %d", i);
    part(p);
  }
}

// Picks the clauses by kind. A kind added here must also be accepted by isStatementKind, or
// TreeWriter::show will hand the node to the expression display. An unlisted kind prints nothing.
void Statement::show() {
  switch (ZukNodeKind(n_)) {
    case ZUK_QN_DECLARE_CURSOR: {
      // A statement name means the cursor refers to a statement by name, so no SELECT is opened
      // below it even when recursing.
      const char* statement = static_cast<const char*>(ZukRawPtr(n_, 72));
      if (statement != nullptr) {
        w_.line('.', d_, "Declare Cursor %s for Statement %s", textOf(n_, 64), statement);
      } else {
        w_.line('.', d_, "Declare Cursor %s for Select", textOf(n_, 64));
      }
      if (recurse_ != 0 && statement == nullptr) part(ref(n_, 80));
      return;
    }
    case ZUK_QN_SELECT:
      return select();
    case ZUK_QN_INSERT: {
      w_.line('.', d_, "INSERT");
      if (recurse_ == 0) return;
      w_.line('*', d_, " Table");
      part(ref(n_, 56));
      if (const QueryNode* columns = ref(n_, 64)) {
        w_.line('*', d_, " Insert Columns");
        numbered(columns, " Column #%d");
      }
      // One slot holds either a SELECT or the first value of a chain, and the kind of that node
      // tells them apart. The null test guards the read of the kind; without a node the values
      // heading stands alone.
      const QueryNode* values = ref(n_, 72);
      if (values != nullptr && ZukNodeKind(values) == ZUK_QN_SELECT) {
        w_.line('*', d_, " Insert SubSelect");
        part(values);
      } else {
        w_.line('*', d_, " Insert Values");
        numbered(values, " Value #%d");
      }
      return;
    }
    case ZUK_QN_UPDATE:
      w_.line('.', d_, "UPDATE");
      if (recurse_ == 0) return;
      w_.line('*', d_, " Table");
      part(ref(n_, 56));
      w_.line('*', d_, " Column Assignments");
      // The assignments are numbered in chain order, and an empty chain leaves just the heading
      // above.
      numbered(ref(n_, 64), " Column #%d");
      if (const QueryNode* where = ref(n_, 72)) {
        w_.line('*', d_, " WHERE Clause");
        part(where);
      }
      return;
    case ZUK_QN_DELETE:
      w_.line('.', d_, "DELETE");
      if (recurse_ == 0) return;
      w_.line('*', d_, " Table");
      part(ref(n_, 56));
      if (const QueryNode* where = ref(n_, 64)) {
        w_.line('*', d_, " WHERE Clause");
        part(where);
      }
      return;
    case ZUK_QN_CREATE_VIEW:
      // Any nonzero byte adds the check option; it is on the first line and so survives recurse 0.
      w_.line('.', d_, "CREATE VIEW%s", byteAt(n_, 56) != 0 ? " WITH CHECK OPTION" : "");
      if (recurse_ == 0) return;
      w_.line('*', d_, " Name");
      part(ref(n_, 72));
      if (const QueryNode* columns = ref(n_, 80)) {
        w_.line('*', d_, " Named Columns");
        numbered(columns, " Column #%d");
      }
      w_.line('*', d_, " SELECT Statement");
      part(ref(n_, 88));
      return;
    case ZUK_QN_CREATE_PROCEDURE:
      return procedure();
    case ZUK_QN_CALL: {
      w_.line('.', d_, "CALL PROCEDURE");
      if (recurse_ == 0) return;
      w_.line('*', d_, " Name");
      part(ref(n_, 56));
      if (const QueryNode* params = ref(n_, 72)) {
        w_.line('*', d_, " Parameters");
        // Parameters are a chain without numbers here, while CREATE PROCEDURE numbers them.
        each(params);
      }
      if (const QueryNode* args = ref(n_, 64)) {
        // The kind of the single argument node decides the heading: a parenthesis holds a list of
        // arguments, anything else is shown as a descriptor.
        w_.line('*', d_, "%s", ZukNodeKind(args) == ZUK_QN_PARENTHESIS ? " Arguments"
                                                                       : " USING DESCRIPTOR");
        part(args);
      }
      return;
    }
    case ZUK_QN_GRANT: {
      // Kept in a variable because it shapes two lines, the first one and the "from" or "to"
      // heading. For a revoke the grant option byte is not looked at.
      const bool revoke = byteAt(n_, 57) != 0;
      if (revoke) {
        w_.line('.', d_, "REVOKE");
      } else {
        w_.line('.', d_, "GRANT%s", byteAt(n_, 58) != 0 ? " WITH GRANT OPTION" : "");
      }
      if (recurse_ == 0) return;
      w_.line('*', d_, " Privileges");
      // Displays nothing for an empty chain, so the privileges heading can stand alone; resources
      // and grantors are tested first and lose their heading as well.
      each(ref(n_, 64));
      if (const QueryNode* resources = ref(n_, 72)) {
        w_.line('*', d_, " Resources");
        each(resources);
      }
      w_.line('*', d_, "%s", revoke ? " Revoke from" : " Grant to");
      each(ref(n_, 80));
      if (const QueryNode* grantors = ref(n_, 88)) {
        w_.line('*', d_, " Originally Granted by");
        each(grantors);
      }
      return;
    }
    case ZUK_QN_DROP: {
      static const char* const kObjects[] = {"TABLE", "VIEW", "INDEX", "PROCEDURE"};
      const uint8_t type = byteAt(n_, 56);
      // An object type above 3 leaves the word after DROP empty.
      w_.line('.', d_, "DROP %s", type <= 3 ? kObjects[type] : "");
      if (recurse_ != 0) part(ref(n_, 64));
      return;
    }
    case ZUK_QN_COMMIT:
      w_.line('.', d_, "COMMIT");
      return;
    case ZUK_QN_ROLLBACK:
      w_.line('.', d_, "ROLLBACK");
      return;
    case ZUK_QN_ALTER_CAPTURE:
      // Exactly 1 means CHANGES, every other value NONE. The table follows without a test of
      // recurse_.
      w_.line('.', d_, "ALTER TABLE CAPTURE %s", ZukRawU16(n_, 66) == 1 ? "CHANGES" : "NONE");
      part(ref(n_, 56));
      return;
    case ZUK_QN_MAP:
      return map();
    case ZUK_QN_JOIN:
      return join();
    case ZUK_QN_UNION:
      w_.line('.', d_, "%s", byteAt(n_, 56) != 0 ? "UNION ALL" : "UNION");
      if (recurse_ == 0) return;
      // Both sides go one depth further in, so a union nested in a side appears indented below
      // this one. The ORDER BY list belongs to the union node and comes after both.
      part(ref(n_, 64));
      part(ref(n_, 72));
      clause(88, " ORDER BY Clause");
      return;
    case ZUK_QN_MAPPING_ARGUMENTS:
      // Shown at d_, not d_ + 1, because this node writes no line of its own and its child takes
      // that place. It still uses up one level of the writer's nesting limit.
      w_.show(ref(n_, 64), 1, d_);
      if (recurse_ == 0) return;
      if (const QueryNode* args = ref(n_, 96)) {
        w_.line('*', d_, " MAPPING ARGUMENTS");
        each(args);
      }
      return;
    case ZUK_QN_COMMENT:
      return comment();
    default:
      return;
  }
}

// Displays one expression node. Unlike Statement it hands its own recurse_ down to children, and
// operands are opened only when that value is exactly 1.
class Expression {
 public:
  Expression(TreeWriter& w, const QueryNode* n, uint16_t recurse, int32_t d)
      : w_(w), n_(n), recurse_(recurse), d_(d) {}
  void show();

 private:
  // Operands, displayed by the expression display when recursing.
  void operands(std::initializer_list<uint32_t> offsets) {
    if (recurse_ != 1) return;
    for (uint32_t off : offsets) {
      // The last argument forces the expression display whatever the operand's kind; null operands
      // are skipped by the writer.
      w_.show(ref(n_, off), recurse_, d_ + 1, true);
    }
  }
  // Walks the chain that starts in the first operand slot. With always set the elements appear
  // even without recursion; dispatch lets a statement kind among them reach the statement display,
  // which is how a SELECT inside a parenthesis is listed.
  void elements(bool always, bool dispatch) {
    if (!always && recurse_ != 1) return;
    for (const QueryNode* p = ref(n_, ZUK_QN_OPERAND1); p != nullptr; p = ZukNodeNext(p)) {
      w_.show(p, recurse_, d_ + 1, !dispatch);
    }
  }
  void identifier();
  bool scalar(int kind);

  TreeWriter& w_;
  const QueryNode* n_;
  uint16_t recurse_;
  int32_t d_;
};

void Expression::identifier() {
  // The three pieces need at most 14, 17 and 34 characters, 65 in all, so used stays inside the
  // buffer. A new piece must keep that sum below 96, because snprintf returns the length wanted,
  // not the length written.
  char extra[96] = "";
  size_t used = 0;
  if (usTraceLevel < 2) {
    // Node and parent are both cut to their low 32 bits, so an id and a pnode for the same node
    // print alike.
    const uint64_t self = reinterpret_cast<uintptr_t>(n_);
    used += static_cast<size_t>(std::snprintf(extra, sizeof extra, ",id(x%08x)",
                                              static_cast<uint32_t>(self)));
    const uint64_t parent = ZukRawU64(n_, ZUK_QN_PARENT);
    // The parent is added only for a node listed without recursion.
    if (parent != 0 && recurse_ == 0) {
      used += static_cast<size_t>(std::snprintf(extra + used, sizeof extra - used,
                                                ",pnode(x%08x)", static_cast<uint32_t>(parent)));
    }
  }
  const uint64_t value = ZukRawU64(n_, ZUK_QN_VALUE_DESC);
  if (value != 0) {
    // The low 16 bits are the length and the 32 bits above them the type: 0x01F40004 prints
    // ",sqltype(500),sqllen(0004)".
    std::snprintf(extra + used, sizeof extra - used, ",sqltype(%d),sqllen(%04x)",
                  static_cast<int32_t>(static_cast<uint32_t>(value >> 16)),
                  static_cast<unsigned>(value & 0xFFFF));
  }
  // A missing alias removes the " AS " as well, so "(null)" does not appear for it. A missing
  // third name becomes "*", while the first two print "(null)".
  const char* as = static_cast<const char*>(ZukRawPtr(n_, ZUK_QN_TEXT));
  w_.line('.', d_, "Identifier: %s.%s.%s%s%s%s%s%s%s%s", textOf(n_, ZUK_QN_OPERAND1),
          textOf(n_, ZUK_QN_OPERAND2), textOf(n_, ZUK_QN_OPERAND3, "*"), as != nullptr ? " AS " : "",
          as != nullptr ? as : "", neg(n_), dur(n_), dist(n_), desc(n_), extra);
}

// The scalar functions of one operand.
bool Expression::scalar(int kind) {
  // Holds the functions that need no more than a name and one operand. Those with a format, a
  // precision or a list of arguments have their own cases in show.
  static const struct {
    int kind;
    const char* name;
  } kScalars[] = {{166, "DATE"},    {167, "DAY"},     {168, "DAYS"},         {170, "DIGITS"},
                  {171, "FLOAT"},   {172, "HEX"},     {173, "HOUR"},         {174, "INTEGER"},
                  {175, "LENGTH"},  {176, "MICROSECOND"}, {177, "MINUTE"},   {178, "MONTH"},
                  {179, "SECOND"},  {181, "TIME"},    {184, "VARGRAPHIC"},   {185, "YEAR"}};
  for (const auto& s : kScalars) {
    if (s.kind == kind) {
      // True tells show that the line is written; otherwise it reports the kind as having no
      // display.
      w_.line('.', d_, "Scalar %s", s.name);
      operands({ZUK_QN_OPERAND1});
      return true;
    }
  }
  return false;
}

void Expression::show() {
  // Writes the node's line first and then opens its operands, so parents precede children. The
  // numeric cases index their tables by distance from the first kind, which ties the table order
  // to the kind values.
  const int kind = ZukNodeKind(n_);
  static const char* const kArithmetic[] = {"Add", "Subtract", "Multiply", "Divide",
                                            "Concatenate"};
  static const char* const kAggregates[] = {"MAX", "MIN", "SUM"};
  static const char* const kCompare[] = {"=", "<", "<=", ">", ">=", "!>"};
  // Sits in every nested call although two kinds use it; at 200 levels that is about 100 KB of
  // stack.
  char hex[kLineSize];
  switch (kind) {
    case ZUK_QN_PARENTHESIS:
      w_.line('.', d_, "Parenthesis%s%s%s%s", neg(n_), dur(n_), dist(n_),
              label(kQuantifier, ZukRawU32(n_, ZUK_QN_OPERAND2)));
      // Elements are listed even with recurse 0, but they get that same value and so keep their
      // own operands closed.
      return elements(true, true);
    case ZUK_QN_IDENTIFIER:
      return identifier();
    case ZUK_QN_PARAMETER: {
      // Stored from 0 and printed from 1: a stored 0 reads "Parameter Marker(1)". A name in the
      // second slot turns the marker into a host variable.
      const int64_t number = static_cast<int64_t>(ZukRawU64(n_, ZUK_QN_OPERAND1)) + 1;
      const char* name = static_cast<const char*>(ZukRawPtr(n_, ZUK_QN_OPERAND2));
      if (name == nullptr) {
        w_.line('.', d_, "Parameter Marker(%lld)", static_cast<long long>(number));
      } else {
        w_.line('.', d_, "Host Variable(%lld) '%s' (ind '%s')", static_cast<long long>(number),
                name, textOf(n_, ZUK_QN_OPERAND3));
      }
      return;
    }
    case ZUK_QN_DOUBLE: {
      // "%g" takes its decimal separator from the locale. The scope must live until line has
      // formatted the text, hence the braces around this case.
      zuk::platform::CLocaleScope c;
      w_.line('.', d_, "Double: %g%s%s%s", ZukRawDouble(n_, ZUK_QN_OPERAND2), neg(n_), dur(n_),
              dist(n_));
      return;
    }
    case ZUK_QN_GRAPHIC:
      w_.line('.', d_, "Graphic: '%s'%s%s%s", textOf(n_, ZUK_QN_OPERAND2), neg(n_), dur(n_),
              dist(n_));
      return;
    case ZUK_QN_HEX:
    case ZUK_QN_BINARY:
      hexDigits(n_, hex, sizeof hex);
      w_.line('.', d_, "%s: '%s'%s%s%s", kind == ZUK_QN_HEX ? "Hex" : "Binary", hex, neg(n_),
              dur(n_), dist(n_));
      return;
    case ZUK_QN_INTEGER:
      // Of the constants, just the integer carries the descending label; identifiers have it too.
      w_.line('.', d_, "Integer: %d%s%s%s%s", ZukRawI32(n_, ZUK_QN_OPERAND2), neg(n_), dur(n_),
              dist(n_), desc(n_));
      return;
    case ZUK_QN_STRING:
      w_.line('.', d_, "String: '%s'%s%s%s", textOf(n_, ZUK_QN_OPERAND2), neg(n_), dur(n_),
              dist(n_));
      return;
    case ZUK_QN_NULL:
      w_.line('.', d_, "NULL");
      return;
    case 155: case 156: case 157: case 158: case 159:
      // Kind 157 gives index 2, "Multiply".
      w_.line('.', d_, "%s", kArithmetic[kind - 155]);
      return operands({ZUK_QN_OPERAND1, ZUK_QN_OPERAND2});
    case 160:
      w_.line('.', d_, "AVG%s", dist(n_));
      return operands({ZUK_QN_OPERAND1});
    case 161:
      // A missing operand is what marks COUNT(*); with one present, DISTINCT may apply.
      if (ref(n_, ZUK_QN_OPERAND1) == nullptr) {
        w_.line('.', d_, "COUNT(*)");
        return;
      }
      w_.line('.', d_, "COUNT%s", dist(n_));
      return operands({ZUK_QN_OPERAND1});
    case 162: case 163: case 164:
      w_.line('.', d_, "%s%s", kAggregates[kind - 162], dist(n_));
      return operands({ZUK_QN_OPERAND1});
    case 165:
      w_.line('.', d_, "Scalar CHAR %s", label(kDateFormat, ZukRawU32(n_, ZUK_QN_OPERAND2)));
      return operands({ZUK_QN_OPERAND1});
    case 169:
      // Two 16-bit values share the second slot, precision first and scale 2 bytes on.
      w_.line('.', d_, "Scalar DECIMAL(%d,%d)", ZukRawI16(n_, ZUK_QN_OPERAND2),
              ZukRawI16(n_, ZUK_QN_OPERAND2 + 2));
      return operands({ZUK_QN_OPERAND1});
    case 180: case 182: case 183:
      w_.line('.', d_, "Scalar %s",
              kind == 180 ? "SUBSTR" : kind == 182 ? "TIMESTAMP" : "VALUE/COALESCE");
      // These take a varying number of arguments, chained from the first slot, and are opened only
      // when recursing.
      return elements(false, false);
    case 186:
      w_.line('.', d_, "Special Register:%s", label(kRegister, ZukRawU32(n_, ZUK_QN_OPERAND1)));
      return;
    case 187: case 188: case 189: case 190: case 191: case 192:
      // Kind 190 gives index 3, ">"; a negated comparison has " NEGATE" after the operator.
      w_.line('.', d_, "%s%s", kCompare[kind - 187], neg(n_));
      return operands({ZUK_QN_OPERAND1, ZUK_QN_OPERAND2});
    case 193:
      w_.line('.', d_, "%sIN", notOf(n_));
      return operands({ZUK_QN_OPERAND1, ZUK_QN_OPERAND2});
    case 194: {
      // Zero means no ESCAPE clause; otherwise the byte is the escape character itself.
      const uint8_t escape = byteAt(n_, ZUK_QN_DESCENDING);
      if (escape != 0) {
        w_.line('.', d_, "%sLIKE with ESCAPE '%c'", notOf(n_), escape);
      } else {
        w_.line('.', d_, "%sLIKE", notOf(n_));
      }
      return operands({ZUK_QN_OPERAND1, ZUK_QN_OPERAND2});
    }
    case 195:
      w_.line('.', d_, "%sBETWEEN", notOf(n_));
      return operands({ZUK_QN_OPERAND1, ZUK_QN_OPERAND2, ZUK_QN_OPERAND3});
    case 196:
      // The null predicate with an operand, as opposed to the NULL constant above, which has none.
      w_.line('.', d_, "%sNULL", notOf(n_));
      return operands({ZUK_QN_OPERAND1});
    case 198:
      w_.line('.', d_, "CURRENT OF %s", textOf(n_, ZUK_QN_TEXT));
      return;
    case 199: case 200:
      w_.line('.', d_, "%s", kind == 199 ? "AND" : "OR");
      return operands({ZUK_QN_OPERAND1, ZUK_QN_OPERAND2});
    case 202:
      w_.line('.', d_, "RAW_DATA()");
      return;
    default:
      // Tried last, after the cases with special operands. A kind that is not found there is
      // printed by number, so an unknown expression stays visible in the listing.
      if (scalar(kind)) return;
      w_.line('.', d_, "No display info for enum (%d)", kind);
      return;
  }
}

}  // namespace

// Expects a node that is not null; entering through TreeWriter::show provides that and counts the
// level.
void showStatement(TreeWriter& w, const QueryNode* n, uint16_t recurse, int32_t depth) {
  Statement(w, n, recurse, depth).show();
}

void showExpression(TreeWriter& w, const QueryNode* n, uint16_t recurse, int32_t depth) {
  Expression(w, n, recurse, depth).show();
}

}  // namespace zuk::server
