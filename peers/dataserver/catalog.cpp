// The catalog database. SQLite has no schemas, but a connection can attach a second database
// under a name: the catalog database is attached as the catalog owner, so that the driver's
// "SYSQOR".SYSTABLES names its table. The derived tables are deleted and filled again from
// main.sqlite_schema and the table_info, index_list and index_xinfo pragmas; the kept tables
// (remarks, statistics, privileges) survive every rebuild. Every character column compares
// with the RTRIM collation, so that equality ignores the trailing blanks of padded values.
#include "catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

#include "column_types.h"
#include "procedures.h"
#include "sql_errors.h"

namespace zds {

namespace {

// Three places walk this list: fill empties the tables and lists them as system tables, and
// allTablesPresent looks for them. SYSTABAUTH stands here too, but fill skips it when emptying.
constexpr const char* kCatalogTables[] = {"SYSTABLES", "SYSCOLUMNS", "SYSINDEXES", "SYSKEYS",
                                          "SYSTABAUTH", "SYSROUTINES", "SYSPARMS"};
// CatalogActionAllowed lets statements write to these tables, and ChangesCatalog searches for
// their names in upper case, so the names have to stay in capitals here.
constexpr const char* kKeptTables[] = {"ZUKREMARKS", "ZUKSTATS"};
constexpr const char* kMainCreator = "MAIN";

// The tables, with "%s" for the quoted schema name.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS %s.SYSTABLES (CREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "NAME VARCHAR(128) NOT NULL COLLATE RTRIM, TYPE CHAR(1) NOT NULL COLLATE RTRIM, "
    "REMARKS VARCHAR(254) COLLATE RTRIM, CARD INTEGER, NPAGES INTEGER)",
    "CREATE TABLE IF NOT EXISTS %s.SYSCOLUMNS (TBCREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "TBNAME VARCHAR(128) NOT NULL COLLATE RTRIM, NAME VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "COLTYPE CHAR(8) NOT NULL COLLATE RTRIM, LENGTH INTEGER NOT NULL, SCALE SMALLINT NOT NULL, "
    "NULLS CHAR(1) NOT NULL COLLATE RTRIM, REMARKS VARCHAR(254) COLLATE RTRIM, "
    "COLNO SMALLINT NOT NULL, KEYSEQ SMALLINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS %s.SYSINDEXES (CREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "NAME VARCHAR(128) NOT NULL COLLATE RTRIM, TBCREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "TBNAME VARCHAR(128) NOT NULL COLLATE RTRIM, UNIQUERULE CHAR(1) NOT NULL COLLATE RTRIM)",
    "CREATE TABLE IF NOT EXISTS %s.SYSKEYS (IXCREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "IXNAME VARCHAR(128) NOT NULL COLLATE RTRIM, COLNAME VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "COLSEQ SMALLINT NOT NULL, ORDERING CHAR(1) NOT NULL COLLATE RTRIM)",
    "CREATE TABLE IF NOT EXISTS %s.SYSTABAUTH (TCREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "TTNAME VARCHAR(128) NOT NULL COLLATE RTRIM, GRANTOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "GRANTEE VARCHAR(128) NOT NULL COLLATE RTRIM, SELECTAUTH CHAR(1) NOT NULL COLLATE RTRIM, "
    "INSERTAUTH CHAR(1) NOT NULL COLLATE RTRIM, UPDATEAUTH CHAR(1) NOT NULL COLLATE RTRIM, "
    "DELETEAUTH CHAR(1) NOT NULL COLLATE RTRIM)",
    "CREATE TABLE IF NOT EXISTS %s.SYSROUTINES (OWNER VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "NAME CHAR(20) NOT NULL COLLATE RTRIM, RESULT_SETS SMALLINT NOT NULL, "
    "REMARKS VARCHAR(254) COLLATE RTRIM)",
    "CREATE TABLE IF NOT EXISTS %s.SYSPARMS (OWNER VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "NAME CHAR(20) NOT NULL COLLATE RTRIM, PARNAME CHAR(32) NOT NULL COLLATE RTRIM, "
    "ROWTYPE CHAR(1) NOT NULL COLLATE RTRIM, TYPENAME CHAR(8) NOT NULL COLLATE RTRIM, "
    "LENGTH INTEGER NOT NULL, SCALE SMALLINT NOT NULL, ORDINAL SMALLINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS %s.ZUKREMARKS (CREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "TBNAME VARCHAR(128) NOT NULL COLLATE RTRIM, COLNAME VARCHAR(128) NOT NULL DEFAULT '' "
    "COLLATE RTRIM, REMARKS VARCHAR(254) COLLATE RTRIM, PRIMARY KEY (CREATOR, TBNAME, COLNAME))",
    "CREATE TABLE IF NOT EXISTS %s.ZUKSTATS (CREATOR VARCHAR(128) NOT NULL COLLATE RTRIM, "
    "NAME VARCHAR(128) NOT NULL COLLATE RTRIM, CARD INTEGER, NPAGES INTEGER, "
    "PRIMARY KEY (CREATOR, NAME))",
    "CREATE TABLE IF NOT EXISTS %s.ZUKSTATE (NAME VARCHAR(32) PRIMARY KEY, VALUE TEXT)",
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only lengthens: "ABC" at width 5 gets two blanks, while a text already at or over the width
// comes back uncut.
std::string padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string quoted(const std::string& schema) {
  return "\"" + schema + "\"";  // a valid owner holds no quote
}

// Replaces the first "%s" only, so a schema statement may name its database once.
std::string withSchema(const char* text, const std::string& schema) {
  std::string out(text);
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, quoted(schema));
  return out;
}

// One prepared statement, finalized at its end.
class Stmt {
 public:
  // A failed prepare leaves st_ null and its code in rc_, so callers test ok() before they bind or
  // step. Finalizing a null statement does nothing, which lets the destructor run in either case.
  Stmt(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(st_); }
  // A copy would hold the same sqlite3_stmt and finalize it a second time.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && st_ != nullptr; }
  int rc() const { return rc_; }
  Stmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as
    // upper(...), which are gone by the time the statement is stepped.
    sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& num(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // False means either the end of the rows or an error. A loop over row() therefore has to ask
  // done() afterwards, or a read that broke off would pass for a complete one.
  bool row() { return (rc_ = sqlite3_step(st_)) == SQLITE_ROW; }
  // Makes a statement whose rows were read ready for new values.
  void reset() {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so a reused
    // query needs this between one lookup and the next.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // Runs a statement that returns no rows, then makes it ready for new values.
  bool run() {
    // The step's code is kept before the reset, so rc() still tells the caller why the run failed.
    rc_ = sqlite3_step(st_);
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    return rc_ == SQLITE_DONE;
  }
  std::string str(int col) const {
    // SQLite returns a null pointer for NULL, which becomes an empty string here; a caller that
    // must tell the two apart asks isNull first.
    const unsigned char* t = sqlite3_column_text(st_, col);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  }
  int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
  bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  bool done() const { return rc_ == SQLITE_DONE; }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;
};

Outcome exec(sqlite3* db, const std::string& sql) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Outcome{} : FromSqlite(db, rc);
}

// Turns a statement's last code into an Outcome. SQLITE_ROW and SQLITE_DONE are not errors, so
// they are replaced by SQLITE_ERROR to keep the failure from being read as a success.
Outcome failed(sqlite3* db, int rc) {
  return FromSqlite(db, rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_ERROR : rc);
}

struct TableInfo {
  std::string creator, name, type;  // name as SQLite holds it; type 'T' or 'V'
  std::string sqliteName;
  std::string schema;  // the database SQLite finds it in
};

// Whether the catalog database holds every table of the schema.
bool allTablesPresent(sqlite3* db, const std::string& owner) {
  Stmt has(db, "SELECT 1 FROM " + quoted(owner) + ".sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!has.ok()) return false;
  std::vector<std::string> names(std::begin(kCatalogTables), std::end(kCatalogTables));
  names.insert(names.end(), std::begin(kKeptTables), std::end(kKeptTables));
  names.push_back("ZUKSTATE");
  for (const std::string& name : names) {
    has.text(1, name);
    const bool found = has.row();
    has.reset();
    if (!found) return false;
  }
  // Ties the name lists to kSchema: seven catalog tables, two kept ones and ZUKSTATE match its ten
  // statements. A table added to kSchema but not to the lists makes this false on each call, so
  // AttachCatalog would run the creation script every time.
  return names.size() == std::size(kSchema);
}

// A signature of the main schema and the registry: the catalog is rebuilt when it changes.
std::string stateOf(sqlite3* db) {
  // Joins the schema version and one entry per procedure. With version 12 and a procedure A.B of
  // three parameters and one result set, the result is "12/A.B:3:1". SQLite raises schema_version
  // whenever the schema changes, so a table made or dropped by another program is noticed as well.
  std::string s;
  Stmt v(db, "PRAGMA main.schema_version");
  if (v.ok() && v.row()) s = std::to_string(v.integer(0));
  for (const Procedure& p : Procedures()) s += "/" + p.owner + "." + p.name + ":" +
                                               std::to_string(p.params.size()) + ":" +
                                               std::to_string(p.resultSets);
  return s;
}

// The row count ANALYZE found for a table, or -1.
int64_t analyzedRows(sqlite3* db, const std::string& table) {
  Stmt exists(db, "SELECT 1 FROM main.sqlite_schema WHERE name = 'sqlite_stat1'");
  if (!exists.ok() || !exists.row()) return -1;
  // A row without an index name sorts first, because `idx IS NOT NULL` is 0 for it. NOCASE matches
  // SQLite's own handling of table names.
  Stmt st(db, "SELECT stat FROM main.sqlite_stat1 WHERE tbl = ?1 COLLATE NOCASE ORDER BY idx IS NOT NULL");
  if (!st.ok()) return -1;
  st.text(1, table);
  if (!st.row()) return -1;
  const std::string stat = st.str(0);
  char* end = nullptr;
  const long long n = std::strtoll(stat.c_str(), &end, 10);
  // The statistic is a list of numbers whose first is the row count: "1000 10 1" gives 1000. If no
  // digits were read, `end` has not moved and the count is unknown.
  return end == stat.c_str() ? -1 : n;
}

// Rebuilds the derived tables in one pass and must run inside a transaction, which RefreshCatalog
// opens: the deletes come first, so a failure halfway would otherwise leave a partly filled
// catalog. Tables and views are gathered before anything is inserted, then each gets its columns,
// indexes, keys and privileges, and the procedures follow.
Outcome fill(sqlite3* db, const std::string& owner, const std::string& user) {
  const std::string s = quoted(owner);
  for (const char* t : kCatalogTables) {
    // Granted privileges cannot be derived from the schema, so they stay. Rows for vanished tables
    // are removed further down, once SYSTABLES is filled again and can be compared with them.
    if (std::string(t) == "SYSTABAUTH") continue;  // kept
    Outcome o = exec(db, "DELETE FROM " + s + "." + t);
    if (o.failed()) return o;
  }
  std::vector<TableInfo> tables;
  {
    // The escaped underscore stands for itself. Unescaped, it would match any character, and a
    // user table named "sqlitex" would be left out together with SQLite's internal tables.
    Stmt st(db,
            "SELECT name, type FROM main.sqlite_schema WHERE type IN ('table', 'view') AND "
            "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    if (!st.ok()) return failed(db, st.rc());
    while (st.row())
      tables.push_back({kMainCreator, upper(st.str(0)), st.str(1) == "view" ? "V" : "T",
                        st.str(0), "main"});
    if (!st.done()) return failed(db, st.rc());
  }
  // The catalog's own tables are the system tables, listed under SYSQOR whatever schema
  // name they are attached under.
  for (const char* t : kCatalogTables) tables.push_back({kDefaultCatalogOwner, t, "T", t, owner});
  // ZUKSTATE is not listed, so it does not show up in SYSTABLES.
  for (const char* t : kKeptTables) tables.push_back({kDefaultCatalogOwner, t, "T", t, owner});

  // A row in ZUKREMARKS with an empty COLNAME is the remark on the table itself, and other rows
  // belong to the column they name. Without a remark, coalesce stores an empty text instead of
  // NULL.
  Stmt addTable(db, "INSERT INTO " + s + ".SYSTABLES VALUES (?1, ?2, ?3, "
                "coalesce((SELECT REMARKS FROM " + s + ".ZUKREMARKS WHERE CREATOR = ?1 AND "
                "TBNAME = ?2 AND COLNAME = ''), ''), ?4, ?5)");
  Stmt stats(db, "SELECT CARD, NPAGES FROM " + s + ".ZUKSTATS WHERE CREATOR = ?1 AND NAME = ?2");
  Stmt addColumn(db, "INSERT INTO " + s + ".SYSCOLUMNS VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                 "coalesce((SELECT REMARKS FROM " + s + ".ZUKREMARKS WHERE CREATOR = ?1 AND "
                 "TBNAME = ?2 AND COLNAME = ?3), ''), ?8, ?9)");
  // ?1 is used twice, so an index gets the same creator as its table.
  Stmt addIndex(db, "INSERT INTO " + s + ".SYSINDEXES VALUES (?1, ?2, ?1, ?3, ?4)");
  Stmt addKey(db, "INSERT INTO " + s + ".SYSKEYS VALUES (?1, ?2, ?3, ?4, ?5)");
  Stmt hasAuth(db, "SELECT 1 FROM " + s + ".SYSTABAUTH WHERE TCREATOR = ?1 AND TTNAME = ?2");
  // ?5 fills the select, insert, update and delete columns alike.
  Stmt addAuth(db, "INSERT INTO " + s + ".SYSTABAUTH VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?5, ?5)");
  for (Stmt* st : {&addTable, &stats, &addColumn, &addIndex, &addKey, &hasAuth, &addAuth})
    if (!st->ok()) return failed(db, st->rc());

  // Without a user name the privileges go to MAIN, the creator under which the main tables are
  // listed.
  const std::string grantee = user.empty() ? std::string(kMainCreator) : upper(user);
  for (const TableInfo& t : tables) {
    int64_t card = -1, pages = -1;
    stats.text(1, t.creator).text(2, t.name);
    // A row in ZUKSTATS takes precedence over what ANALYZE found, even where its values are NULL;
    // those stay at -1. Only a main table without such a row asks analyzedRows, and its page count
    // remains -1.
    if (stats.row()) {
      if (!stats.isNull(0)) card = stats.integer(0);
      if (!stats.isNull(1)) pages = stats.integer(1);
    } else if (t.schema == "main" && t.type == "T") {
      card = analyzedRows(db, t.sqliteName);
    }
    stats.reset();
    addTable.text(1, t.creator).text(2, t.name).text(3, t.type).num(4, card).num(5, pages);
    if (!addTable.run()) return failed(db, addTable.rc());

    // Columns, and the primary key's column order.
    std::vector<std::pair<int, std::string>> primary;
    {
      Stmt cols(db, "SELECT cid, name, type, \"notnull\", pk FROM pragma_table_info(?1, ?2)");
      if (!cols.ok()) return failed(db, cols.rc());
      cols.text(1, t.sqliteName).text(2, t.schema);
      while (cols.row()) {
        const std::string name = upper(cols.str(1));
        const CatalogType ct = CatalogTypeOf(cols.str(2));
        // pk is the column's one-based place in the primary key and 0 outside it. For PRIMARY KEY
        // (B, A), column A has 2 and B has 1.
        const int64_t pk = cols.integer(4);
        if (pk > 0) primary.emplace_back(static_cast<int>(pk), name);
        // SQLite numbers columns from 0 and COLNO from 1, hence the added one. KEYSEQ takes pk
        // unchanged.
        addColumn.text(1, t.creator).text(2, t.name).text(3, name).text(4, ct.name)
            .num(5, ct.length).num(6, ct.scale).text(7, cols.integer(3) != 0 ? "N" : "Y")
            .num(8, cols.integer(0) + 1).num(9, pk);
        if (!addColumn.run()) return failed(db, addColumn.rc());
      }
      if (!cols.done()) return failed(db, cols.rc());
    }
    if (t.type == "T") {
      bool primaryIndex = false;
      std::set<std::string> indexNames;
      Stmt list(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2)");
      if (!list.ok()) return failed(db, list.rc());
      list.text(1, t.sqliteName).text(2, t.schema);
      std::vector<std::pair<std::string, std::string>> indexes;  // SQLite name, rule
      while (list.row()) {
        const std::string origin = list.str(2);
        // The origin is tested before uniqueness, since a primary key's index is unique too and
        // would otherwise be listed as "U". The order gives "P" for the primary key, "U" for other
        // unique indexes and "D" for those that allow duplicates.
        const std::string rule = origin == "pk" ? "P" : list.integer(1) != 0 ? "U" : "D";
        primaryIndex = primaryIndex || origin == "pk";
        indexes.emplace_back(list.str(0), rule);
      }
      if (!list.done()) return failed(db, list.rc());
      for (const auto& [ixName, rule] : indexes) {
        const std::string name = upper(ixName);
        indexNames.insert(name);
        addIndex.text(1, t.creator).text(2, name).text(3, t.name).text(4, rule);
        if (!addIndex.run()) return failed(db, addIndex.rc());
        // index_xinfo also returns columns that SQLite appends to the index, such as the rowid;
        // key = 1 leaves just the declared ones. The lookup uses the index name as SQLite spells
        // it, not the upper-case one.
        Stmt keys(db, "SELECT seqno, name, \"desc\" FROM pragma_index_xinfo(?1, ?2) WHERE key = 1 "
                      "ORDER BY seqno");
        if (!keys.ok()) return failed(db, keys.rc());
        keys.text(1, ixName).text(2, t.schema);
        int seq = 0;
        while (keys.row()) {
          if (keys.isNull(1)) continue;  // an expression: no column to name
          // The sequence counts named columns only: an index on (A, lower(B), C) lists A as 1 and
          // C as 2, without a gap.
          addKey.text(1, t.creator).text(2, name).text(3, upper(keys.str(1))).num(4, ++seq)
              .text(5, keys.integer(2) != 0 ? "D" : "A");
          if (!addKey.run()) return failed(db, addKey.rc());
        }
        if (!keys.done()) return failed(db, keys.rc());
      }
      // A rowid primary key (INTEGER PRIMARY KEY) has no index of its own in SQLite: the
      // catalog lists one for it, so that its key is found like any other.
      if (!primaryIndex && !primary.empty()) {
        // For a table T1 the name is PK_T1, and underscores are added while one of the table's own
        // indexes already has that name.
        std::string name = "PK_" + t.name;
        while (indexNames.count(name) != 0) name += "_";
        addIndex.text(1, t.creator).text(2, name).text(3, t.name).text(4, "P");
        if (!addIndex.run()) return failed(db, addIndex.rc());
        // The columns were gathered in table order. Pairs compare by their first member, so
        // sorting puts them in key order.
        std::sort(primary.begin(), primary.end());
        for (const auto& [seq, column] : primary) {
          addKey.text(1, t.creator).text(2, name).text(3, column).num(4, seq).text(5, "A");
          if (!addKey.run()) return failed(db, addKey.rc());
        }
      }
    }
    // Privileges: a new table's creator holds all of them, with the grant option.
    if (t.schema == "main") {
      // Runs for main tables and views alike. Any existing row, whoever the grantee, counts as
      // known, so a rebuild does not give back privileges that were changed since the first one.
      hasAuth.text(1, t.creator).text(2, t.name);
      const bool known = hasAuth.row();
      hasAuth.reset();
      if (!known) {
        addAuth.text(1, t.creator).text(2, t.name).text(3, grantee).text(4, grantee).text(5, "G");
        if (!addAuth.run()) return failed(db, addAuth.rc());
      }
    }
  }
  // Privileges of tables that are gone.
  Outcome o = exec(db, "DELETE FROM " + s + ".SYSTABAUTH WHERE NOT EXISTS (SELECT 1 FROM " + s +
                           ".SYSTABLES t WHERE t.CREATOR = TCREATOR AND t.NAME = TTNAME)");
  if (o.failed()) return o;

  Stmt addRoutine(db, "INSERT INTO " + s + ".SYSROUTINES VALUES (?1, ?2, ?3, ?4)");
  Stmt addParm(db, "INSERT INTO " + s + ".SYSPARMS VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!addRoutine.ok()) return failed(db, addRoutine.rc());
  if (!addParm.ok()) return failed(db, addParm.rc());
  for (const Procedure& p : Procedures()) {
    // SQLite does not pad values to the declared CHAR width, so the blanks of the fixed-width name
    // columns are added here.
    const std::string name = padded(p.name, kRoutineNameWidth);
    addRoutine.text(1, p.owner).text(2, name).num(3, p.resultSets).text(4, p.remarks);
    if (!addRoutine.run()) return failed(db, addRoutine.rc());
    int ordinal = 0;
    for (const ProcedureParam& q : p.params) {
      // TypeName is given only the type number, so `ct` serves for the name alone. Length and
      // scale are taken from the parameter's own type.
      const CatalogType ct = CatalogTypeOf(TypeName(q.type.sqltype));
      // The mask drops the lowest bit, which marks a nullable type: 485 and 484 both count as
      // decimal. A decimal lists precision and scale in place of its byte length.
      const bool decimal = (q.type.sqltype & 0x07FE) == 484;
      addParm.text(1, p.owner).text(2, name).text(3, padded(q.name, kParameterNameWidth))
          .text(4, std::string(1, q.direction)).text(5, ct.name)
          .num(6, decimal ? q.type.precision() : q.type.sqllen)
          .num(7, decimal ? q.type.scale() : 0).num(8, ++ordinal);
      if (!addParm.run()) return failed(db, addParm.rc());
    }
  }
  // The signature is written last and in the same transaction as the rows, so a rolled-back
  // rebuild keeps the old signature and the next attach tries again. NAME is the primary key, so
  // REPLACE keeps a single BUILT row.
  Stmt state(db, "INSERT OR REPLACE INTO " + s + ".ZUKSTATE VALUES ('BUILT', ?1)");
  if (!state.ok()) return failed(db, state.rc());
  state.text(1, stateOf(db));
  if (!state.run()) return failed(db, state.rc());
  return Outcome{};
}

}  // namespace

// The catalog lies beside the database: "data.db" gets "data.db.sysqor".
std::string CatalogPath(const std::string& databasePath) {
  return databasePath + ".sysqor";
}

// Accepts one to eight letters, digits or underscores, starting with a letter. quoted() relies on
// this, because it puts the name between quotes without escaping anything.
bool ValidCatalogOwner(const std::string& owner) {
  if (owner.empty() || owner.size() > 8 || !std::isalpha(static_cast<unsigned char>(owner[0])))
    return false;
  return std::all_of(owner.begin(), owner.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

CatalogType CatalogTypeOf(const std::string& declared) {
  const ColumnType t = FromDeclaredType(declared);
  CatalogType c;
  c.length = t.sqllen;
  // Clearing the lowest bit folds the nullable and the not-null number of a type into one case, as
  // 453 and 452 both become CHAR. An unlisted number falls back to VARCHAR but keeps the length
  // already set.
  switch (t.sqltype & 0x07FE) {
    case 452: c.name = "CHAR"; break;
    case 448: c.name = "VARCHAR"; break;
    case 456: c.name = "LONGVAR"; break;
    case 468: c.name = "GRAPHIC"; break;
    case 464: c.name = "VARGRAPH"; break;
    case 472: c.name = "LONGVARG"; break;
    case 484:
      c.name = "DECIMAL";
      c.length = t.precision();
      c.scale = t.scale();
      break;
    case 496: c.name = "INTEGER"; break;
    case 500: c.name = "SMALLINT"; break;
    case 480: c.name = "FLOAT"; break;
    case 384: c.name = "DATE"; break;
    case 388: c.name = "TIME"; break;
    case 392: c.name = "TIMESTMP"; break;
    case 908: c.name = "VARBIN"; break;
    case 912: c.name = "BINARY"; break;
    default: c.name = "VARCHAR"; break;
  }
  c.name = padded(c.name, kTypeNameWidth);
  return c;
}

Outcome RefreshCatalog(sqlite3* db, const std::string& owner, const std::string& user) {
  // Autocommit is on when no transaction is open. Then the rebuild runs in its own transaction;
  // otherwise BEGIN would fail, and a savepoint lets it be undone without touching the caller's
  // earlier work.
  const bool own = sqlite3_get_autocommit(db) != 0;
  Outcome o = exec(db, own ? "BEGIN IMMEDIATE" : "SAVEPOINT zukcatalog");
  if (o.failed()) return o;
  o = fill(db, owner, user);
  if (o.failed()) {
    exec(db, own ? "ROLLBACK" : "ROLLBACK TO zukcatalog");
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to be
    // released.
    if (!own) exec(db, "RELEASE zukcatalog");
    return o;
  }
  return exec(db, own ? "COMMIT" : "RELEASE zukcatalog");
}

// Works in a fixed order: check the owner name, attach the file, create missing tables, provide
// SYSQOR under another owner, and refill the catalog if its signature is out of date. A failure
// returns at once, and what was attached by then stays attached.
Outcome AttachCatalog(sqlite3* db, const std::string& databasePath, const std::string& owner,
                      const std::string& user) {
  // The check comes before the name is built into any SQL text, since a schema name after AS
  // cannot be filled in like the file path, which is bound as a value.
  if (!ValidCatalogOwner(owner)) return Fail(kSqlResource, {"catalog owner " + owner});
  {
    Stmt attach(db, "ATTACH DATABASE ?1 AS " + quoted(owner));
    if (!attach.ok()) return failed(db, attach.rc());
    attach.text(1, CatalogPath(databasePath));
    if (!attach.run()) return failed(db, attach.rc());
  }
  Outcome o = exec(db, "PRAGMA " + quoted(owner) + ".journal_mode=WAL");
  if (o.failed()) return o;
  // The tables are made once. A session that finds them all writes nothing here: the write
  // transaction would lock every attached database and wait for another session's open unit
  // of work on the main one.
  if (!allTablesPresent(db, owner)) {
    std::string script = "BEGIN IMMEDIATE;";
    for (const char* t : kSchema) script += withSchema(t, owner) + ";";
    o = exec(db, script + "COMMIT");
    if (o.failed()) {
      // A failure in the middle of the script skips its COMMIT and leaves the transaction open.
      // The outcome was taken before this call, so the rollback does not overwrite the reported
      // error.
      exec(db, "ROLLBACK");
      return o;
    }
  }
  // The statement is picked by position, so SYSTABLES has to stay first in kSchema, and the
  // inserted row must keep matching its six columns.
  if (owner != kDefaultCatalogOwner) {
    // The type information query reads SYSQOR.SYSTABLES whatever the owner: a one-row
    // table of that name, private to the connection.
    o = exec(db, "ATTACH DATABASE ':memory:' AS SYSQOR;" + withSchema(kSchema[0], "SYSQOR") +
                     ";INSERT INTO SYSQOR.SYSTABLES VALUES ('SYSQOR', 'SYSTABLES', 'T', '', -1, -1)");
    if (o.failed()) return o;
  }
  Stmt built(db, "SELECT VALUE FROM " + quoted(owner) + ".ZUKSTATE WHERE NAME = 'BUILT'");
  if (!built.ok()) return failed(db, built.rc());
  // A newly made catalog has no BUILT row. It then reads as empty, which differs from a signature
  // that begins with a schema version, so the catalog gets its first filling.
  const std::string was = built.row() ? built.str(0) : std::string();
  if (was == stateOf(db)) return Outcome{};
  return RefreshCatalog(db, owner, user);
}

// Decides by SQLite's authorizer action codes, where the meaning of arg1 depends on the action: a
// table for writes, a database for DETACH and ALTER TABLE. Reads fall to the default and are
// allowed.
bool CatalogActionAllowed(int action, const char* arg1, const char* arg2, const char* database,
                          const std::string& owner, bool refreshing) {
  // The rebuild itself deletes from and inserts into the derived tables, which the rules below
  // would refuse.
  if (refreshing) return true;
  // Names are compared without regard to case, as SQLite does. The default owner is checked as
  // well, because AttachCatalog attaches a SYSQOR database even when the catalog has another
  // owner.
  auto isCatalog = [&](const char* db) {
    return db != nullptr && (sqlite3_stricmp(db, owner.c_str()) == 0 ||
                             sqlite3_stricmp(db, kDefaultCatalogOwner) == 0);
  };
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
      if (!isCatalog(database) || arg1 == nullptr) return true;
      // SQLite also reports a write to its schema table while it runs CREATE or DROP. Those pass
      // here and are decided by the cases for the statements themselves.
      if (sqlite3_strnicmp(arg1, "sqlite_", 7) == 0) return true;  // ANALYZE's own tables
      for (const char* t : kKeptTables)
        if (sqlite3_stricmp(arg1, t) == 0) return true;
      return sqlite3_stricmp(arg1, "SYSTABAUTH") == 0;
    }
    case SQLITE_DETACH:
      return !isCatalog(arg1);
    case SQLITE_ALTER_TABLE:
      return !isCatalog(arg1);
    case SQLITE_CREATE_TABLE:
      // ANALYZE makes its statistics table in every database it analyzes.
      if (arg1 != nullptr && sqlite3_stricmp(arg1, "sqlite_stat1") == 0) return true;
      return !isCatalog(database);
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_REINDEX:
      return !isCatalog(database);
    default:
      (void)arg2;
      return true;
  }
}

bool ChangesCatalog(const std::string& keyword, const std::string& sql) {
  // The comparison is exact, so the keyword must come in upper case. ANALYZE counts because it
  // changes the row counts that analyzedRows reads.
  if (keyword == "CREATE" || keyword == "DROP" || keyword == "ALTER" || keyword == "ANALYZE")
    return true;
  if (keyword != "INSERT" && keyword != "UPDATE" && keyword != "DELETE" && keyword != "REPLACE")
    return false;
  const std::string text = upper(sql);
  // This is a plain text search, so a kept table's name inside a literal or a comment also gives
  // true. SYSTABAUTH is not searched for, since fill copies nothing from it into the other tables.
  for (const char* t : kKeptTables)
    if (text.find(t) != std::string::npos) return true;
  return false;
}

}  // namespace zds
