// The tokenizer follows SQLite's lexical rules closely enough for the server's purposes:
// comments, string literals with doubled quotes, the three identifier quotes, numbers,
// parameter markers (?, ?NNN, :name, @name, $name) and operators of one or two characters.
#include "sql_text.h"

#include <cctype>
#include <initializer_list>

namespace zds {

namespace {

bool wordStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool wordChar(char c) {
  return wordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// A quoted run from i (at the opening quote) to its closing quote; doubled closing quotes
// stand for one. Returns the position after it.
size_t quoted(std::string_view s, size_t i, char close, std::string& text) {
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == close) {
      if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
        text.push_back(close);
        j += 2;
        continue;
      }
      return j + 1;
    }
    text.push_back(s[j++]);
  }
  return j;
}

bool isWord(const Token& t, std::initializer_list<const char*> words) {
  if (t.kind != Token::Word) return false;
  for (const char* w : words)
    if (t.text == w) return true;
  return false;
}

bool isOp(const Token& t, const char* op) {
  return t.kind == Token::Op && t.text == op;
}

bool comparison(const Token& t) {
  if (t.kind == Token::Op)
    for (const char* op : {"=", "==", "<>", "!=", "<", "<=", ">", ">="})
      if (t.text == op) return true;
  return isWord(t, {"LIKE", "GLOB"});
}

// A column name token: an identifier or a word that is no keyword of an expression.
bool nameToken(const Token& t) {
  if (t.kind == Token::Ident) return true;
  return t.kind == Token::Word &&
         !isWord(t, {"AND", "OR", "NOT", "WHERE", "SET", "ON", "WHEN", "THEN", "ELSE", "CASE",
                     "SELECT", "VALUES", "IN", "BETWEEN", "IS", "NULL", "LIKE", "ESCAPE",
                     "HAVING", "BY", "AS", "END", "EXISTS", "LIMIT", "OFFSET"});
}

// The column (and its qualifier) that ends at token index k.
ColumnRef columnEndingAt(const std::vector<Token>& t, long k) {
  ColumnRef r;
  if (k < 0 || !nameToken(t[k])) return r;
  if (k + 1 < static_cast<long>(t.size()) && isOp(t[k + 1], "(")) return r;  // a function
  r.column = t[k].text;
  if (k >= 2 && isOp(t[k - 1], ".") && nameToken(t[k - 2])) r.qualifier = t[k - 2].text;
  return r;
}

// The column that starts at token index k (a qualified name a.b reads to b).
ColumnRef columnStartingAt(const std::vector<Token>& t, size_t k) {
  if (k >= t.size()) return {};
  if (k + 2 < t.size() && isOp(t[k + 1], ".")) return columnEndingAt(t, static_cast<long>(k + 2));
  return columnEndingAt(t, static_cast<long>(k));
}

// Top-level items of the parenthesised list that opens at token index open, as ranges of
// token indices; `close` receives the index of the closing parenthesis.
std::vector<std::pair<size_t, size_t>> listItems(const std::vector<Token>& t, size_t open,
                                                 size_t& close) {
  std::vector<std::pair<size_t, size_t>> items;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < t.size(); ++i) {
    if (isOp(t[i], "(")) {
      ++depth;
    } else if (isOp(t[i], ")")) {
      if (--depth == 0) {
        items.emplace_back(start, i);
        close = i;
        return items;
      }
    } else if (depth == 1 && isOp(t[i], ",")) {
      items.emplace_back(start, i);
      start = i + 1;
    }
  }
  close = t.size();
  return items;
}

// Tables after FROM, JOIN, UPDATE and INTO (with their aliases), and after the commas of a
// FROM list.
void collectTables(const std::vector<Token>& t, ParameterUse& use) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!isWord(t[i], {"FROM", "JOIN", "UPDATE", "INTO"})) continue;
    const bool fromList = isWord(t[i], {"FROM"});
    size_t k = i + 1;
    while (k < t.size()) {
      if (!nameToken(t[k])) break;
      size_t name = k;
      if (k + 2 < t.size() && isOp(t[k + 1], ".") && nameToken(t[k + 2])) name = k += 2;
      use.tables.push_back(t[name].text);
      ++k;
      if (k < t.size() && isWord(t[k], {"AS"})) ++k;
      if (k < t.size() && nameToken(t[k]) &&
          !isWord(t[k], {"LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "JOIN", "NATURAL", "USING",
                         "GROUP", "ORDER", "UNION", "DEFAULT", "FULL"}) &&
          !(k + 1 < t.size() && isOp(t[k + 1], "("))) {
        use.aliases.emplace_back(t[k].text, t[name].text);
        ++k;
      }
      if (!(fromList && k < t.size() && isOp(t[k], ","))) break;
      ++k;
    }
  }
}

// The INSERT column list and VALUES tuples: calls item(table, columns, position, b, e) for
// each top-level item of each tuple (tokens b to e, e excluded); columns is empty without a
// column list.
template <typename Item>
void forValuesItems(const std::vector<Token>& t, Item&& item) {
  size_t i = 0;
  while (i < t.size() && !isWord(t[i], {"INTO"})) ++i;
  if (i + 1 >= t.size() || !nameToken(t[i + 1])) return;
  size_t k = i + 1;
  if (k + 2 < t.size() && isOp(t[k + 1], ".")) k += 2;
  const std::string table = t[k].text;
  ++k;
  std::vector<std::string> columns;
  if (k < t.size() && isOp(t[k], "(")) {
    size_t close;
    for (auto [b, e] : listItems(t, k, close))
      if (e == b + 1) columns.push_back(t[b].text);
    k = close + 1;
  }
  if (k >= t.size() || !isWord(t[k], {"VALUES"})) return;
  ++k;
  while (k < t.size() && isOp(t[k], "(")) {
    size_t close;
    const auto items = listItems(t, k, close);
    for (size_t pos = 0; pos < items.size(); ++pos) item(table, columns, pos, items[pos].first, items[pos].second);
    k = close + 1;
    if (k < t.size() && isOp(t[k], ",")) ++k;
  }
}

// The column an item at a position of a VALUES tuple goes into.
ColumnRef valuesColumn(const std::string& table, const std::vector<std::string>& columns, size_t pos) {
  ColumnRef r;
  r.qualifier = table;
  if (columns.empty()) {
    r.position = static_cast<int>(pos);
  } else if (pos < columns.size()) {
    r.column = columns[pos];
  }
  return r;
}

// A marker that is a whole VALUES item takes the column of its position.
void insertMarkers(const std::vector<Token>& t, const std::vector<size_t>& params,
                   ParameterUse& use) {
  forValuesItems(t, [&](const std::string& table, const std::vector<std::string>& columns, size_t pos,
                        size_t b, size_t e) {
    if (e != b + 1 || t[b].kind != Token::Param) return;
    for (size_t m = 0; m < params.size(); ++m)
      if (params[m] == b) use.markers[m] = valuesColumn(table, columns, pos);
  });
}

// `column op ?`, `? op column`, `column BETWEEN ? AND ?`, `column IN (?, ...)`.
ColumnRef comparedColumn(const std::vector<Token>& t, size_t k) {
  const long p = static_cast<long>(k);
  if (p >= 2 && comparison(t[p - 1])) {
    long c = p - 2;
    if (c >= 1 && isWord(t[p - 1], {"LIKE", "GLOB"}) && isWord(t[c], {"NOT"})) --c;
    ColumnRef r = columnEndingAt(t, c);
    if (r.found()) return r;
  }
  if (k + 2 < t.size() && comparison(t[k + 1])) {
    ColumnRef r = columnStartingAt(t, k + 2);
    if (r.found()) return r;
  }
  if (p >= 2 && isWord(t[p - 1], {"BETWEEN"})) return columnEndingAt(t, p - 2);
  if (p >= 4 && isWord(t[p - 1], {"AND"}) && t[p - 2].kind == Token::Param &&
      isWord(t[p - 3], {"BETWEEN"}))
    return columnEndingAt(t, p - 4);
  long q = p - 1;
  while (q >= 0 && (t[q].kind == Token::Param || isOp(t[q], ","))) --q;
  if (q >= 2 && isOp(t[q], "(") && isWord(t[q - 1], {"IN"})) {
    long c = q - 2;
    if (c >= 1 && isWord(t[c], {"NOT"})) --c;
    return columnEndingAt(t, c);
  }
  return {};
}

}  // namespace

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      Token t{c == '\'' ? Token::String : Token::Ident, {}, i, 0};
      i = quoted(s, i, c == '[' ? ']' : c, t.text);
      t.end = i;
      out.push_back(std::move(t));
    } else if (wordStart(c)) {
      const size_t b = i;
      while (i < s.size() && wordChar(s[i])) ++i;
      out.push_back(Token{Token::Word, upper(s.substr(b, i - b)), b, i});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      const size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                              ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      out.push_back(Token{Token::Number, std::string(s.substr(b, i - b)), b, i});
    } else if (c == '?' || ((c == ':' || c == '@' || c == '$') && i + 1 < s.size() &&
                            wordStart(s[i + 1]))) {
      const size_t b = i++;
      while (i < s.size() && wordChar(s[i])) ++i;
      out.push_back(Token{Token::Param, std::string(s.substr(b, i - b)), b, i});
    } else {
      static const char* const kTwo[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>"};
      size_t n = 1;
      for (const char* two : kTwo)
        if (s.substr(i, 2) == two) n = 2;
      out.push_back(Token{Token::Op, std::string(s.substr(i, n)), i, i + n});
      i += n;
    }
  }
  return out;
}

std::string FirstKeyword(std::string_view sql) {
  for (const Token& t : Tokenize(sql)) {
    if (t.kind == Token::Word) return t.text;
    if (!isOp(t, "(")) return {};
  }
  return {};
}

std::vector<std::string> SelectListExpressions(std::string_view sql) {
  const std::vector<Token> t = Tokenize(sql);
  size_t i = 0;
  while (i < t.size() && isOp(t[i], "(")) ++i;
  if (i >= t.size() || !isWord(t[i], {"SELECT"})) return {};
  ++i;
  if (i < t.size() && isWord(t[i], {"DISTINCT", "ALL"})) ++i;
  std::vector<std::string> items;
  int depth = 0;
  size_t start = i;
  auto finish = [&](size_t end) -> bool {
    if (end <= start) return false;
    size_t last = end - 1;
    if (last > start && nameToken(t[last]) &&
        (isWord(t[last - 1], {"AS"}) || t[last - 1].kind != Token::Op || isOp(t[last - 1], ")"))) {
      last -= isWord(t[last - 1], {"AS"}) ? 2 : 1;
    }
    // "*" and "t.*" stand for several columns: the items no longer match the columns.
    if (isOp(t[last], "*") && (last == start || isOp(t[last - 1], "."))) return false;
    items.emplace_back(sql.substr(t[start].begin, t[last].end - t[start].begin));
    return true;
  };
  for (; i < t.size(); ++i) {
    if (isOp(t[i], "(")) {
      ++depth;
    } else if (isOp(t[i], ")")) {
      if (--depth < 0) break;
    } else if (depth == 0 && isOp(t[i], ",")) {
      if (!finish(i)) return {};
      start = i + 1;
    } else if (depth == 0 && isWord(t[i], {"FROM", "WHERE", "GROUP", "ORDER", "LIMIT", "UNION",
                                           "INTERSECT", "EXCEPT", "HAVING", "WINDOW"})) {
      break;
    }
  }
  if (!finish(i)) return {};
  return items;
}

std::string ParameterUse::tableOf(const std::string& qualifier) const {
  for (const auto& [alias, table] : aliases)
    if (alias == qualifier) return table;
  return qualifier;
}

ParameterUse DescribeMarkers(std::string_view sql) {
  ParameterUse use;
  const std::vector<Token> t = Tokenize(sql);
  std::vector<size_t> params;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Param) continue;
    params.push_back(i);
    if (t[i].text != "?") use.named = true;
  }
  use.markers.resize(params.size());
  if (use.named) return use;
  collectTables(t, use);
  if (!t.empty() && isWord(t.front(), {"INSERT", "REPLACE"})) insertMarkers(t, params, use);
  for (size_t m = 0; m < params.size(); ++m)
    if (!use.markers[m].found()) use.markers[m] = comparedColumn(t, params[m]);
  return use;
}

std::vector<LiteralUse> InsertLiterals(std::string_view sql) {
  std::vector<LiteralUse> found;
  const std::vector<Token> t = Tokenize(sql);
  if (t.empty() || !isWord(t.front(), {"INSERT", "REPLACE"})) return found;
  forValuesItems(t, [&](const std::string& table, const std::vector<std::string>& columns, size_t pos,
                        size_t b, size_t e) {
    const bool signed_ = e == b + 2 && (isOp(t[b], "-") || isOp(t[b], "+"));
    if (!(e == b + 1 || signed_) || t[e - 1].kind != Token::Number) return;
    LiteralUse u;
    u.column = valuesColumn(table, columns, pos);
    u.begin = t[b].begin;
    u.end = t[e - 1].end;
    u.text = (signed_ && t[b].text == "-" ? "-" : "") + t[e - 1].text;
    found.push_back(std::move(u));
  });
  return found;
}

}  // namespace zds
