// Catalog query texts. A pattern argument (SQLTables, SQLColumns, SQLProcedures,
// SQLProcedureColumns, SQLTablePrivileges, without SQL_ATTR_METADATA_ID) is compared with
// LIKE when it holds a '%' or '_' that is not escaped, and then carries ESCAPE '\'; otherwise
// the name, with its escapes removed, is compared with equality. The other functions take
// their names as they are. Procedure and parameter names are blank-padded in the catalog, so
// a fixed-length pattern (one with '_' and no '%') is padded to their width.
#include "odbc/catalog/catalog_queries.h"

#include <cstring>
#include <vector>

namespace zuk::odbc {

namespace {

// Turns the arguments of an ODBC catalog call into the SQL text that asks the server's catalog
// tables for the answer. Name arguments pass through CopyNameFilter and the table-type list
// through ParseTableTypes; the builders then take the results, make one condition for each
// non-empty filter and join them with Where. The select lists hold constants such as 0, '-' or 'Z'
// that the row rewriting in catalog_rows.cpp replaces or reads as markers, so the column order and
// these markers must change in both places together. No state is kept from one call to the next.
constexpr const char* kSystemOwner = "SYSQOR";
// Both sizes are in characters. Ten rows of at most 639 with nine " UNION " separators of 7 come
// to 6453, so the present table fits. Adding rows or lengthening their text means checking this
// sum again.
constexpr size_t kTypeInfoRoom = 8192;
constexpr size_t kTypeInfoRow = 640;  // room kept for each row: the longest is near 520

// Only a to z change. Other bytes, including those from 0x80 up, pass through whatever the locale
// is.
char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isWild(char c) {
  return c == '%' || c == '_';
}

// What a pattern holds, escapes taken into account.
struct PatternShape {
  bool wild = false;     // an unescaped '%' or '_'
  bool percent = false;  // an unescaped '%'
  bool underscore = false;
  size_t matched = 0;    // characters it matches when it holds no '%'
};

// An escaped character counts once and is no wildcard. For A\__ the result is matched = 3 with
// underscore set by the last character alone.
PatternShape shapeOf(const std::string& p) {
  PatternShape s;
  // The count advances in the loop header together with i, so the continue after an escape pair
  // still counts the pair as one character.
  for (size_t i = 0; i < p.size(); ++i, ++s.matched) {
    // An escape at the very end has nothing to escape and falls through as an ordinary character.
    // That agrees with likePattern, which makes it match one backslash.
    if (p[i] == kPatternEscape && i + 1 < p.size()) {
      ++i;
      continue;
    }
    if (p[i] == '%') s.percent = true;
    if (p[i] == '_') s.underscore = true;
  }
  s.wild = s.percent || s.underscore;
  return s;
}

// The pattern for LIKE ... ESCAPE '\': an escape stays only before '%', '_' and itself; a
// lone escape at the end stands for itself.
std::string likePattern(const std::string& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != kPatternEscape) {
      out.push_back(p[i]);
      continue;
    }
    if (i + 1 == p.size()) {
      out += "\\\\";
      break;
    }
    // SQL rejects an escape character before an ordinary one in LIKE, so A\BC becomes ABC while
    // A\_C keeps its backslash.
    const char next = p[++i];
    if (isWild(next) || next == kPatternEscape) out.push_back(kPatternEscape);
    out.push_back(next);
  }
  return out;
}

// The name a pattern without wildcards stands for.
std::string unescaped(const std::string& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    // The bound leaves a lone escape at the end in the name, in step with shapeOf and likePattern.
    if (p[i] == kPatternEscape && i + 1 < p.size()) ++i;
    out.push_back(p[i]);
  }
  return out;
}

// Conditions joined with AND behind a WHERE (or behind an existing condition).
class Where {
 public:
  // Pass true when the text will follow a condition already written, as in "... TYPE = 'T'" +
  // filters.text(): the first addition then starts with AND instead of a second WHERE.
  explicit Where(bool started = false) : started_(started) {}
  Where& add(const std::string& condition) {
    // An empty condition means no filter. It must not set started_, or the next real condition
    // would begin with AND and no WHERE before it.
    if (condition.empty()) return *this;
    text_ += started_ ? " AND " : " WHERE ";
    text_ += condition;
    started_ = true;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  bool started_;
  std::string text_;
};

// The owner is quoted because it comes from the caller's arguments; name is one of the fixed
// catalog table names in the builders and goes in as it is.
std::string table(const CatalogArgs& a, const char* name) {
  return Identifier(a.owner) + "." + name;
}

// An empty value yields no condition at all, not a comparison with ''. Where::add then drops it.
std::string equal(const std::string& column, const std::string& value) {
  return value.empty() ? std::string() : column + " = " + Literal(value);
}

}  // namespace

// An empty string as the result means "do not filter", while nullopt means the argument is
// refused. The caller has to keep the two apart.
std::optional<std::string> CopyNameFilter(size_t limit, bool metadataId, NameArg name) {
  if (name.text == nullptr || name.length == 0) return std::string();
  size_t length;
  // -3 asks for the length up to the terminator; the other negative lengths are refused before the
  // cast to size_t could turn them into huge ones.
  if (name.length == -3) {
    length = std::strlen(name.text);
  } else if (name.length < 0) {
    return std::nullopt;
  } else {
    length = static_cast<size_t>(name.length);
  }
  std::string out;
  // In this mode case, blanks and backslashes are kept, since FilterCondition compares the name
  // with equality and removes no escapes. A NUL inside the given length ends the name before the
  // limit is tested.
  if (metadataId) {
    const void* nul = std::memchr(name.text, '\0', length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - name.text);
    if (length > limit) return std::nullopt;
    return std::string(name.text, length);
  }
  // Leading blanks are skipped and the first word is taken, so "  emp_no x" gives EMP_NO. An
  // argument of blanks alone gives "", which is no filter.
  size_t i = 0;
  while (i < length && name.text[i] == ' ') ++i;
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name.text[i]);
    // The comparison is on an unsigned char, so bytes from 0x80 up are not mistaken for control
    // characters. A blank, a control character or a NUL ends the word.
    if (c <= 0x20) break;
    // A pattern may be longer than the name it matches: with a limit of 18, each character may
    // carry an escape and one '%' may follow, 2 * 18 + 1 = 37 in all. The 38th character is
    // refused.
    if (out.size() == 2 * limit + 1) return std::nullopt;
    out.push_back(upperAscii(static_cast<char>(c)));
  }
  return out;
}

// Words are compared exactly, upper case included. For "TABLE,'VIEW'" the result is 1 | 2 = 3; one
// unknown word makes the whole list invalid.
int ParseTableTypes(NameArg list) {
  constexpr int kAll = kTypeTable | kTypeView | kTypeSystemTable;
  if (list.text == nullptr || list.length == 0) return kAll;
  if (list.length < 0 && list.length != -3) return -1;
  size_t length = list.length == -3 ? std::strlen(list.text) : static_cast<size_t>(list.length);
  // The rest of a list longer than 255 characters is cut off. If the cut falls inside a word, that
  // word is no longer known and the list is refused.
  if (length > 255) length = 255;
  // strnlen also ends the list at a NUL that lies inside the given length.
  const std::string text(list.text, strnlen(list.text, length));
  // An empty list (also one given as an empty terminated string) asks for every type.
  if (text.empty() || text == "%") return kAll;
  struct Word {
    const char* word;
    int bit;
  };
  // The words with bit 0 are valid types of which the catalog queries return no rows. A list of
  // such words alone gives 0, not -1, and BuildTablesQuery answers it with an empty result.
  static const Word kWords[] = {
      {"TABLE", kTypeTable},      {"VIEW", kTypeView},          {"SYSTEM TABLE", kTypeSystemTable},
      {"ALIAS", 0},               {"SYNONYM", 0},               {"SYSTEM VIEW", 0},
      {"SYSTEM ALIAS", 0},        {"SYSTEM SYNONYM", 0},        {"LOCAL TEMPORARY", 0},
      {"GLOBAL TEMPORARY", 0}};
  int bits = 0;
  size_t i = 0;
  // Each pass reads one item and must end at a comma or at the end of the text. A trailing comma
  // starts another pass with an empty item, which is not known, so "TABLE," is refused.
  for (;;) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::string item;
    if (i < text.size() && text[i] == '\'') {
      // Inside quotes the blanks count, so 'TABLE ' is not a known word. An unquoted item loses
      // its trailing blanks first.
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return -1;
      item = text.substr(i + 1, close - i - 1);
      i = close + 1;
      while (i < text.size() && text[i] == ' ') ++i;
    } else {
      const size_t comma = text.find(',', i);
      item = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      while (!item.empty() && item.back() == ' ') item.pop_back();
      i = comma == std::string::npos ? text.size() : comma;
    }
    bool known = false;
    for (const Word& w : kWords) {
      if (item == w.word) {
        bits |= w.bit;
        known = true;
      }
    }
    if (!known) return -1;
    if (i >= text.size()) break;
    // This can fail after a quoted item, as in 'TABLE' VIEW, where something other than a comma
    // follows the closing quote.
    if (text[i] != ',') return -1;
    ++i;
  }
  return bits;
}

// A'B becomes 'A''B', so a quote in a value cannot end the literal. An empty text gives '', a
// valid empty literal.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

// The same doubling as in Literal, for double quotes. A delimited identifier keeps its case, so
// the owner must be given in the case the catalog uses.
std::string Identifier(const std::string& owner) {
  std::string out = "\"";
  for (char c : owner) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// With pad 20, AB_ matches 3 characters and gets 17 blanks. AB\_ has no wildcard and becomes =
// 'AB_'. A_% gets no blanks, because its '%' already covers the padding of the stored name.
std::string FilterCondition(const std::string& column, const std::string& filter,
                            bool metadataId, bool pattern, size_t pad) {
  if (filter.empty()) return {};
  if (!pattern || metadataId) return equal(column, filter);
  const PatternShape shape = shapeOf(filter);
  if (!shape.wild) return equal(column, unescaped(filter));
  std::string like = likePattern(filter);
  // The blanks are counted from the characters matched, not from the pattern's own length, which
  // also includes escapes.
  if (pad != 0 && shape.underscore && !shape.percent && shape.matched < pad)
    like.append(pad - shape.matched, ' ');
  return column + " LIKE " + Literal(like) + " ESCAPE " + Literal(std::string(1, kPatternEscape));
}

// The two enumerations are tested before the ordinary list, and the schema one comes first. The
// flag returned with the text tells the rewriting which columns hold real values.
TablesQuery BuildTablesQuery(const CatalogArgs& a, const std::string& rawSchema, int typeBits,
                             bool typesAll) {
  TablesQuery q;
  const std::string from = " FROM " + table(a, "SYSTABLES");
  const std::string order = " ORDER BY TABLE_TYPE, TABLE_SCHEM, TABLE_NAME";
  // CREATOR is the one real column here; the '-' columns are delivered as NULL under this flag.
  // DISTINCT leaves one row for each creator.
  if (rawSchema == "%" && a.table.empty()) {
    q.flag = kCatalogSchemas;
    q.text = "SELECT DISTINCT '-' AS TABLE_CAT, CREATOR AS TABLE_SCHEM, '-' AS TABLE_NAME, "
             "'-' AS TABLE_TYPE, '-' AS REMARKS" + from + order;
    return q;
  }
  // Each select reads the catalog's own row for SYSTABLES, so it gives exactly one constant row if
  // that row is there, and the union lists the three types.
  if (a.schema.empty() && a.table.empty() && typesAll) {
    q.flag = kCatalogTableTypes;
    const char* types[] = {"SYSTEM TABLE", "TABLE", "VIEW"};
    for (const char* t : types) {
      if (!q.text.empty()) q.text += " UNION ";
      q.text += "SELECT '-' AS TABLE_CAT, '-' AS TABLE_SCHEM, '-' AS TABLE_NAME, " +
                Literal(t) + " AS TABLE_TYPE, '-' AS REMARKS" + from +
                " WHERE CREATOR = 'SYSQOR' AND NAME = 'SYSTABLES'";
    }
    q.text += order;
    return q;
  }
  auto select = [&](const char* type, const std::string& where) {
    return "SELECT '' AS TABLE_CAT, CREATOR AS TABLE_SCHEM, NAME AS TABLE_NAME, " +
           Literal(type) + " AS TABLE_TYPE, REMARKS" + from + " WHERE " + where;
  };
  // Started as true because each use below follows a TYPE condition.
  Where filters(true);
  filters.add(FilterCondition("CREATOR", a.schema, a.metadataId, true));
  filters.add(FilterCondition("NAME", a.table, a.metadataId, true));
  std::vector<std::string> parts;
  // System tables are added only when neither name is filtered, so this select carries no filter
  // text. The tables select excludes the same creator, which keeps a table from appearing under
  // both types.
  if ((typeBits & kTypeSystemTable) != 0 && a.schema.empty() && a.table.empty())
    parts.push_back(select("SYSTEM TABLE", "CREATOR = 'SYSQOR' AND TYPE = 'T'"));
  if ((typeBits & kTypeTable) != 0)
    parts.push_back(select("TABLE", "CREATOR <> 'SYSQOR' AND TYPE = 'T'" + filters.text()));
  if ((typeBits & kTypeView) != 0) parts.push_back(select("VIEW", "TYPE = 'V'" + filters.text()));
  // TYPE = 'T' AND TYPE <> 'T' cannot hold, so the statement runs and describes the usual five
  // columns but returns no rows.
  if (typeBits == 0)
    parts.push_back(select("TABLE", "CREATOR <> 'SYSQOR' AND TYPE = 'T' AND TYPE <> 'T'"));
  // Only system tables were asked for, with a filter: the tables select that finds nothing.
  if (parts.empty())
    parts.push_back(select("TABLE", "CREATOR <> 'SYSQOR' AND TYPE = 'T' AND TYPE <> 'T'"));
  // The selects do not overlap, so UNION ALL spares the server the search for duplicates.
  for (size_t i = 0; i < parts.size(); ++i) q.text += (i == 0 ? "" : " UNION ALL ") + parts[i];
  q.text += order;
  return q;
}

// DATA_TYPE is selected as 0 on purpose: mapType works out the type from TYPE_NAME only when it
// finds that 0. NULLABLE is also a placeholder, filled from the first letter of IS_NULLABLE.
std::string BuildColumnsQuery(const CatalogArgs& a) {
  Where w;
  w.add(FilterCondition("TBCREATOR", a.schema, a.metadataId, true));
  w.add(FilterCondition("TBNAME", a.table, a.metadataId, true));
  w.add(FilterCondition("NAME", a.column, a.metadataId, true));
  return "SELECT '' AS TABLE_CAT, TBCREATOR AS TABLE_SCHEM, TBNAME AS TABLE_NAME, "
         "NAME AS COLUMN_NAME, 0 AS DATA_TYPE, COLTYPE || '          ' AS TYPE_NAME, "
         "LENGTH AS COLUMN_SIZE, LENGTH AS BUFFER_LENGTH, SCALE AS DECIMAL_DIGITS, "
         "10 AS NUM_PREC_RADIX, 0 AS NULLABLE, REMARKS, '' AS COLUMN_DEF, 0 AS SQL_DATA_TYPE, "
         "0 AS SQL_DATETIME_SUB, LENGTH AS CHAR_OCTET_LENGTH, COLNO AS ORDINAL_POSITION, "
         "NULLS || '    ' AS IS_NULLABLE FROM " + table(a, "SYSCOLUMNS") + w.text() +
         " ORDER BY TABLE_SCHEM, TABLE_NAME, ORDINAL_POSITION";
}

// Column 4 of this result is a number, unlike column 4 of the tables result, although the
// rewriting handles both in one case.
std::string BuildProceduresQuery(const CatalogArgs& a) {
  Where w;
  w.add(FilterCondition("OWNER", a.schema, a.metadataId, true));
  w.add(FilterCondition("NAME", a.procedure, a.metadataId, true, 20));
  return "SELECT '' AS PROCEDURE_CAT, OWNER AS PROCEDURE_SCHEM, NAME AS PROCEDURE_NAME, "
         "0 AS NUM_INPUT_PARAMS, 0 AS NUM_OUTPUT_PARAMS, RESULT_SETS AS NUM_RESULT_SETS, "
         "REMARKS, 1 AS PROCEDURE_TYPE FROM " + table(a, "SYSROUTINES") + w.text() +
         " ORDER BY PROCEDURE_SCHEM, PROCEDURE_NAME";
}

// ROWTYPE travels in the catalog column, which is delivered as NULL; the rewriting reads its
// letter to fill COLUMN_TYPE. The names are padded to 20 and 32 characters, the widths the
// patterns have to match.
std::string BuildProcedureColumnsQuery(const CatalogArgs& a) {
  Where w;
  w.add(FilterCondition("OWNER", a.schema, a.metadataId, true));
  w.add(FilterCondition("NAME", a.procedure, a.metadataId, true, 20));
  w.add(FilterCondition("PARNAME", a.column, a.metadataId, true, 32));
  return "SELECT ROWTYPE AS PROCEDURE_CAT, OWNER AS PROCEDURE_SCHEM, NAME AS PROCEDURE_NAME, "
         "PARNAME AS COLUMN_NAME, 0 AS COLUMN_TYPE, 0 AS DATA_TYPE, "
         "TYPENAME || '          ' AS TYPE_NAME, LENGTH AS COLUMN_SIZE, LENGTH AS BUFFER_LENGTH, "
         "SCALE AS DECIMAL_DIGITS, 10 AS NUM_PREC_RADIX, 1 AS NULLABLE, '' AS REMARKS, "
         "'' AS COLUMN_DEF, 0 AS SQL_DATA_TYPE, 0 AS SQL_DATETIME_SUB, LENGTH AS CHAR_OCTET_LENGTH, "
         "ORDINAL AS ORDINAL_POSITION, 'YES' AS IS_NULLABLE FROM " + table(a, "SYSPARMS") +
         w.text() + " ORDER BY PROCEDURE_SCHEM, PROCEDURE_NAME, ORDINAL_POSITION";
}

// One catalog row holds all four authorities, so each privilege needs its own select to become a
// row. A row with 'G' in SELECTAUTH and 'Y' in INSERTAUTH gives two rows, the first grantable and
// the second not.
std::string BuildTablePrivilegesQuery(const CatalogArgs& a) {
  Where filters(true);
  filters.add(FilterCondition("TCREATOR", a.schema, a.metadataId, true));
  filters.add(FilterCondition("TTNAME", a.table, a.metadataId, true));
  std::string text;
  const char* privileges[][2] = {{"SELECT", "SELECTAUTH"}, {"INSERT", "INSERTAUTH"},
                                 {"UPDATE", "UPDATEAUTH"}, {"DELETE", "DELETEAUTH"}};
  for (const auto& p : privileges) {
    if (!text.empty()) text += " UNION ";
    text += "SELECT '' AS TABLE_CAT, TCREATOR AS TABLE_SCHEM, TTNAME AS TABLE_NAME, GRANTOR, "
            "GRANTEE, " + Literal(p[0]) + " AS PRIVILEGE, " + p[1] + " || '   ' AS IS_GRANTABLE "
            "FROM " + table(a, "SYSTABAUTH") + " WHERE " + p[1] + " IN ('G', 'Y')" + filters.text();
  }
  return text + " ORDER BY TABLE_SCHEM, TABLE_NAME, PRIVILEGE";
}

// The first select gives a row for the table itself and the second one row for each index key
// column. 'Z' in TABLE_CAT marks the table row; index rows carry their UNIQUERULE there, from
// which NON_UNIQUE is worked out.
std::string BuildStatisticsQuery(const CatalogArgs& a, bool uniqueOnly) {
  Where table1;
  table1.add(equal("CREATOR", a.schema));
  table1.add(equal("NAME", a.table));
  // The index select has its join conditions before this text, so the filters continue with AND,
  // and they need the T prefix because several of the joined tables have a CREATOR and a NAME.
  Where keys(true);
  keys.add(equal("T.CREATOR", a.schema));
  keys.add(equal("T.NAME", a.table));
  if (uniqueOnly) keys.add("I.UNIQUERULE <> 'D'");
  return "SELECT 'Z' AS TABLE_CAT, CREATOR AS TABLE_SCHEM, NAME AS TABLE_NAME, 0 AS NON_UNIQUE, "
         "'' AS INDEX_QUALIFIER, '' AS INDEX_NAME, 0 AS TYPE, 0 AS ORDINAL_POSITION, "
         "'' AS COLUMN_NAME, '' AS ASC_OR_DESC, CARD AS CARDINALITY, NPAGES AS PAGES, "
         "'' AS FILTERING FROM " + table(a, "SYSTABLES") + table1.text() +
         " UNION SELECT I.UNIQUERULE, T.CREATOR, T.NAME, 0, I.CREATOR, I.NAME, 3, K.COLSEQ, "
         "K.COLNAME, K.ORDERING, -1, -1, '' FROM " + table(a, "SYSTABLES") + " T, " +
         table(a, "SYSINDEXES") + " I, " + table(a, "SYSKEYS") + " K WHERE "
         "I.TBCREATOR = T.CREATOR AND I.TBNAME = T.NAME AND K.IXCREATOR = I.CREATOR AND "
         "K.IXNAME = I.NAME" + keys.text() +
         " ORDER BY TABLE_SCHEM, TABLE_NAME, TABLE_CAT DESC, INDEX_QUALIFIER, INDEX_NAME, "
         "ORDINAL_POSITION";
}

// KEYSEQ is the column's place in the primary key, and 0 marks a column outside it. That condition
// is present even when neither name is given.
std::string BuildPrimaryKeysQuery(const CatalogArgs& a) {
  Where w;
  w.add(equal("TBCREATOR", a.schema));
  w.add(equal("TBNAME", a.table));
  w.add("KEYSEQ <> 0");
  return "SELECT '' AS TABLE_CAT, TBCREATOR AS TABLE_SCHEM, TBNAME AS TABLE_NAME, "
         "NAME AS COLUMN_NAME, KEYSEQ AS KEY_SEQ, '' AS PK_NAME FROM " + table(a, "SYSCOLUMNS") +
         w.text() + " ORDER BY TABLE_SCHEM, TABLE_NAME, KEY_SEQ";
}

// Without primary, the condition takes each index whose rule is not 'D', so the primary key's
// index is among them too.
std::string BuildIndexQuery(const CatalogArgs& a, bool primary) {
  Where w;
  w.add(primary ? "UNIQUERULE = 'P'" : "UNIQUERULE <> 'D'");
  w.add(equal("TBCREATOR", a.schema));
  w.add(equal("TBNAME", a.table));
  return "SELECT CREATOR, NAME FROM " + table(a, "SYSINDEXES") + w.text() +
         " ORDER BY CREATOR, NAME";
}

// The index creator and name are the two columns BuildIndexQuery selects. The table is reached
// through the index's row, so the schema and table filters are not used here.
std::string BuildSpecialColumnsQuery(const CatalogArgs& a, const std::string& indexCreator,
                                     const std::string& indexName) {
  return "SELECT 2 AS SCOPE, K.COLNAME AS COLUMN_NAME, 0 AS DATATYPE, "
         "C.COLTYPE || '          ' AS TYPE_NAME, C.LENGTH AS COLUMN_SIZE, "
         "C.LENGTH AS BUFFER_LENGTH, C.SCALE AS DECIMAL_DIGITS, 1 AS PSEUDO_COLUMN FROM " +
         table(a, "SYSINDEXES") + " I, " + table(a, "SYSKEYS") + " K, " +
         table(a, "SYSCOLUMNS") + " C WHERE K.IXCREATOR = I.CREATOR AND K.IXNAME = I.NAME AND "
         "C.TBCREATOR = I.TBCREATOR AND C.TBNAME = I.TBNAME AND C.NAME = K.COLNAME AND "
         "I.CREATOR = " + Literal(indexCreator) + " AND I.NAME = " + Literal(indexName);
}

// 0 lies in none of the ranges, although BuildTypeInfoQuery takes it as "all types"; a caller that
// allows 0 has to test for it separately.
bool CheckTypeInfoType(int type) {
  return (type >= 1 && type <= 12) || (type >= 91 && type <= 93) ||
         (type >= 101 && type <= 113) || (type >= -11 && type <= -5) ||
         (type >= -3 && type <= -1);
}

namespace {

// The fields are filled by position below. -1 in unsignedAttribute, the two scales or radix means
// "does not apply" and is delivered to the application as NULL.
struct TypeInfoRow {
  const char* name;
  int dataType;
  int columnSize;
  const char* prefix;
  const char* suffix;
  const char* createParams;
  int searchable, unsignedAttribute, fixedPrecScale, minimumScale, maximumScale, radix;
};

// The first row has a second use: BuildTypeInfoQuery takes it as the base of an empty result.
constexpr TypeInfoRow kTypeRows[] = {
    {"CHAR", 1, 254, "'", "'", "LENGTH", 3, -1, 0, -1, -1, -1},
    {"VARCHAR", 12, 32704, "'", "'", "LENGTH", 3, -1, 0, -1, -1, -1},
    {"LONG VARCHAR", -1, 32704, "'", "'", "", 3, -1, 0, -1, -1, -1},
    {"DECIMAL", 3, 31, "", "", "PRECISION,SCALE", 2, 0, 1, 0, 31, 10},
    {"SMALLINT", 5, 5, "", "", "", 2, 0, 0, -1, -1, 10},
    {"INTEGER", 4, 10, "", "", "", 2, 0, 0, -1, -1, 10},
    {"REAL", 7, 24, "", "", "", 2, 0, 0, -1, -1, 2},
    {"DOUBLE PRECISION", 8, 53, "", "", "", 2, 0, 0, -1, -1, 2},
    {"BINARY", -2, 32704, "0x", "", "LENGTH", 0, -1, 0, -1, -1, -1},
    {"VARBINARY", -3, 32704, "0x", "", "LENGTH", 0, -1, 0, -1, -1, -1},
};

// One select of a row's constants; "" when it would not fit the room a row has.
std::string typeInfoSelect(const TypeInfoRow& r, const char* extra) {
  auto num = [](int v) { return std::to_string(v); };
  std::string s = "SELECT " + Literal(r.name) + " AS TYPE_NAME, " + num(r.dataType) +
                  " AS DATA_TYPE, " + num(r.columnSize) + " AS COLUMN_SIZE, " +
                  Literal(r.prefix) + " AS LITERAL_PREFIX, " + Literal(r.suffix) +
                  " AS LITERAL_SUFFIX, " + Literal(r.createParams) + " AS CREATE_PARAMS, "
                  "1 AS NULLABLE, 0 AS CASE_SENSITIVE, " + num(r.searchable) +
                  " AS SEARCHABLE, " + num(r.unsignedAttribute) + " AS UNSIGNED_ATTRIBUTE, " +
                  num(r.fixedPrecScale) + " AS FIXED_PREC_SCALE, 0 AS AUTO_UNIQUE_VALUE, "
                  "'' AS LOCAL_TYPE_NAME, " + num(r.minimumScale) + " AS MINIMUM_SCALE, " +
                  num(r.maximumScale) + " AS MAXIMUM_SCALE, " + num(r.dataType) +
                  " AS SQL_DATA_TYPE, -1 AS SQL_DATETIME_SUB, " + num(r.radix) +
                  " AS NUM_PREC_RADIX, -1 AS INTERVAL_PRECISION FROM " +
                  Identifier(kSystemOwner) + ".SYSTABLES WHERE CREATOR = 'SYSQOR' AND "
                  "NAME = 'SYSTABLES'" + extra;
  return s.size() < kTypeInfoRow ? s : std::string();
}

}  // namespace

// For type 4 the text is the single INTEGER select; for 0 it is the union of the ten. One row that
// cannot be added makes the whole call give nullopt, not a shortened list.
std::optional<std::string> BuildTypeInfoQuery(int dataType) {
  std::string text;
  auto append = [&](const TypeInfoRow& r, const char* extra) {
    // The room is tested before the row is built, and typeInfoSelect keeps each row below the same
    // figure.
    if (kTypeInfoRoom - text.size() < kTypeInfoRow) return false;
    const std::string row = typeInfoSelect(r, extra);
    if (row.empty()) return false;
    text += (text.empty() ? "" : " UNION ") + row;
    return true;
  };
  for (const TypeInfoRow& r : kTypeRows)
    if ((dataType == 0 || r.dataType == dataType) && !append(r, "")) return std::nullopt;
  // A type with no row, such as 91, gets the CHAR select with CREATOR both equal to and different
  // from 'SYSQOR'. The application then sees the proper columns and no rows.
  if (text.empty() && !append(kTypeRows[0], " AND CREATOR <> 'SYSQOR'")) return std::nullopt;
  return text + " ORDER BY DATA_TYPE";
}

}  // namespace zuk::odbc
