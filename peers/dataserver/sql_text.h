// A small lexical reading of SQL text, enough for what the server must know before SQLite
// runs a statement: its first keyword, the expressions of a select list (to type columns that
// have no declared type) and, for each parameter marker, the column it is compared with or
// inserted into (to describe the parameter).
#ifndef ZUKDATASRV_SQL_TEXT_H
#define ZUKDATASRV_SQL_TEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace zds {

struct Token {
  enum Kind { Word, Ident, String, Number, Param, Op } kind;
  std::string text;   // words upper-cased; quoted identifiers unquoted; others as written
  size_t begin = 0;   // byte range in the SQL text
  size_t end = 0;
};

std::vector<Token> Tokenize(std::string_view sql);

// The first word, upper-cased ("SELECT", "INSERT", ...; empty when the text has none).
std::string FirstKeyword(std::string_view sql);

// The expression text of each top-level item of the first select list, without its alias;
// empty when the list holds a '*' or the text is no SELECT.
std::vector<std::string> SelectListExpressions(std::string_view sql);

// Where a parameter marker takes its type from: a column of a table (named, or the one of the
// statement's tables that has it), a position in a table's columns, or nothing.
struct ColumnRef {
  std::string qualifier;  // table or alias written before the column, or the INSERT table
  std::string column;     // empty: no reference, or a position (below)
  int position = -1;      // INSERT without a column list: index in the table's columns
  bool found() const { return !column.empty() || position >= 0; }
};

struct ParameterUse {
  std::vector<ColumnRef> markers;            // one per '?' marker, in text order
  std::vector<std::string> tables;           // tables the statement names
  std::vector<std::pair<std::string, std::string>> aliases;  // alias, table
  bool named = false;  // the text uses named or numbered markers: positions are unreliable

  // The table an alias or table name stands for.
  std::string tableOf(const std::string& qualifier) const;
};

ParameterUse DescribeMarkers(std::string_view sql);

// The numeric literals that are whole items of an INSERT's VALUES tuples (a sign included),
// each with the column it goes into and its byte range in the text.
struct LiteralUse {
  ColumnRef column;
  std::string text;  // the number as written, with a '-' in front when negative
  size_t begin = 0;
  size_t end = 0;
};
std::vector<LiteralUse> InsertLiterals(std::string_view sql);

}  // namespace zds

#endif
