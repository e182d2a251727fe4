// The data server's catalog tables through a session, as the driver reads them: rows that
// follow every CREATE, DROP and ALTER (and roll back with their unit of work), the padding of
// type names, procedure and parameter names, kept remarks, statistics and privileges, the
// procedure registry, and the catalog functions' queries, built by the driver's own query
// builder, returning their rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "catalog.h"
#include "odbc/catalog/catalog_queries.h"
#include "procedures.h"
#include "server_fixture.h"

namespace dlg {
namespace {

using zuk::odbc::CatalogArgs;

// Every test begins with a connected session on the server's core, without a network. Changes go
// through Simple; results go through Rows, which turns them into plain text so that whole tables
// can be compared with literals, and Column1 picks one column out of that.
class CatalogTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  }
  // The ASSERT leaves only this helper, not the calling test: after a refused statement the test
  // goes on with the failure recorded and the SQL text shown.
  void Simple(const std::string& sql) {
    const Reply r = Exec(sql);
    ASSERT_EQ(r.sqlcode(), 0) << sql;
  }
  // The rows of a query as text: character columns as the server sent them (padding kept),
  // numbers in decimal, NULL as "(null)".
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : Query(sql)) {
      std::vector<std::string> r;
      for (const Column& c : row) {
        // The mask clears the lowest bit, so a type and its odd neighbour are treated alike: 497
        // becomes 496 and 501 becomes 500, and both are read with IntOf.
        const uint16_t base = c.type & 0x07FE;
        // Null is tested before the type, so the value of a null column is never decoded.
        if (c.null) r.push_back("(null)");
        else if (base == 496 || base == 500) r.push_back(std::to_string(IntOf(c)));
        else r.push_back(TextOf(nls_, c));
      }
      out.push_back(std::move(r));
    }
    return out;
  }
  // The column counts from 0. A row that is too short makes at() throw, which fails the test
  // instead of reading past the row; a query without rows gives an empty vector.
  std::vector<std::string> Column1(const std::string& sql, size_t column) {
    std::vector<std::string> out;
    for (const auto& r : Rows(sql)) out.push_back(r.at(column));
    return out;
  }
};

TEST_F(CatalogTest, TablesAndColumnsFollowEveryChangeOfTheSchema) {
  Simple("CREATE TABLE orders (id INTEGER PRIMARY KEY, item VARCHAR(20) NOT NULL, "
         "price DECIMAL(7,2), ratio FLOAT, born DATE, note TEXT)");
  Simple("CREATE VIEW cheap AS SELECT id, item FROM orders WHERE price < 10");
  // The condition on CREATOR keeps the catalog's own tables out of the result. The unquoted names
  // of the statements are stored in upper case.
  auto names = Rows("SELECT CREATOR, NAME, TYPE FROM SYSQOR.SYSTABLES WHERE CREATOR = 'MAIN' "
                    "ORDER BY NAME");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], (std::vector<std::string>{"MAIN", "CHEAP", "V"}));
  EXPECT_EQ(names[1], (std::vector<std::string>{"MAIN", "ORDERS", "T"}));

  const auto cols = Rows("SELECT NAME, COLTYPE, LENGTH, SCALE, NULLS, COLNO, KEYSEQ FROM "
                         "SYSQOR.SYSCOLUMNS WHERE TBNAME = 'ORDERS' ORDER BY COLNO");
  // COLTYPE is padded to 8 characters. LENGTH is the precision for DECIMAL(7,2), with 2 as the
  // scale, and 10 for a DATE. ID stays nullable ("Y") although it is the primary key, because only
  // a written NOT NULL gives "N"; its KEYSEQ is 1 and that of columns outside the key is 0.
  const std::vector<std::vector<std::string>> want = {
      {"ID", "INTEGER ", "4", "0", "Y", "1", "1"},     {"ITEM", "VARCHAR ", "20", "0", "N", "2", "0"},
      {"PRICE", "DECIMAL ", "7", "2", "Y", "3", "0"},  {"RATIO", "FLOAT   ", "8", "0", "Y", "4", "0"},
      {"BORN", "DATE    ", "10", "0", "Y", "5", "0"}, {"NOTE", "LONGVAR ", "32700", "0", "Y", "6", "0"}};
  EXPECT_EQ(cols, want);

  // The table has six columns, so the added one must appear as number 7.
  Simple("ALTER TABLE orders ADD COLUMN qty SMALLINT");
  EXPECT_EQ(Column1("SELECT NAME FROM SYSQOR.SYSCOLUMNS WHERE TBNAME = 'ORDERS' AND COLNO = 7", 0),
            std::vector<std::string>{"QTY"});
  Simple("DROP VIEW cheap");
  EXPECT_EQ(Column1("SELECT NAME FROM SYSQOR.SYSTABLES WHERE CREATOR = 'MAIN'", 0),
            std::vector<std::string>{"ORDERS"});
  // Dropping the view has to take its column rows away too, not just its row in SYSTABLES.
  EXPECT_TRUE(Rows("SELECT * FROM SYSQOR.SYSCOLUMNS WHERE TBNAME = 'CHEAP'").empty());
}

TEST_F(CatalogTest, CatalogChangesRollBackWithTheirUnitOfWork) {
  Simple("CREATE TABLE kept (a INTEGER)");
  // The commit sets the point to which the later rollback returns. Without it the rollback would
  // undo the creation of kept as well.
  ASSERT_EQ(Request(EndRequest(true)).sqlcode(), 0);
  Simple("CREATE TABLE dropped (a INTEGER)");
  Simple("DROP TABLE kept");
  // One rollback must undo both a creation and a drop: DROPPED disappears from the catalog and
  // KEPT returns.
  ASSERT_EQ(Request(EndRequest(false)).sqlcode(), 0);
  EXPECT_EQ(Column1("SELECT NAME FROM SYSQOR.SYSTABLES WHERE CREATOR = 'MAIN'", 0),
            std::vector<std::string>{"KEPT"});
}

TEST_F(CatalogTest, IndexesKeysAndPrivilegesOfTables) {
  // The key names num before maker, the reverse of the column order, so a catalog that numbered
  // key columns by their place in the table would fail the checks below.
  Simple("CREATE TABLE parts (maker CHAR(4), num INTEGER, label VARCHAR(30), "
         "PRIMARY KEY (num, maker), UNIQUE (label))");
  Simple("CREATE INDEX parts_by_label ON parts (label DESC, num)");
  Simple("CREATE TABLE plain (id INTEGER PRIMARY KEY, v TEXT)");
  const auto ix = Rows("SELECT NAME, TBNAME, UNIQUERULE FROM SYSQOR.SYSINDEXES WHERE "
                       "TBCREATOR = 'MAIN' ORDER BY NAME");
  // The rule is P for the index of a primary key, U for a UNIQUE constraint and D for a plain
  // CREATE INDEX, which allows duplicates.
  const std::vector<std::vector<std::string>> wantIx = {
      {"PARTS_BY_LABEL", "PARTS", "D"},
      {"PK_PLAIN", "PLAIN", "P"},  // the rowid key gets an index of its own
      {"SQLITE_AUTOINDEX_PARTS_1", "PARTS", "P"},
      {"SQLITE_AUTOINDEX_PARTS_2", "PARTS", "U"}};
  EXPECT_EQ(ix, wantIx);
  const auto keys = Rows("SELECT IXNAME, COLNAME, COLSEQ, ORDERING FROM SYSQOR.SYSKEYS WHERE "
                         "IXNAME IN ('PARTS_BY_LABEL', 'PK_PLAIN', 'SQLITE_AUTOINDEX_PARTS_1') "
                         "ORDER BY IXNAME, COLSEQ");
  const std::vector<std::vector<std::string>> wantKeys = {
      {"PARTS_BY_LABEL", "LABEL", "1", "D"},
      {"PARTS_BY_LABEL", "NUM", "2", "A"},
      {"PK_PLAIN", "ID", "1", "A"},
      {"SQLITE_AUTOINDEX_PARTS_1", "NUM", "1", "A"},
      {"SQLITE_AUTOINDEX_PARTS_1", "MAKER", "2", "A"}};
  EXPECT_EQ(keys, wantKeys);
  // KEYSEQ counts the primary key only: LABEL is in a UNIQUE constraint and still has 0, so it is
  // not listed.
  EXPECT_EQ(Column1("SELECT NAME FROM SYSQOR.SYSCOLUMNS WHERE TBNAME = 'PARTS' AND KEYSEQ <> 0 "
                    "ORDER BY KEYSEQ", 0),
            (std::vector<std::string>{"NUM", "MAKER"}));
  // There is no condition on the owner here, so the result also shows that the catalog's own
  // tables get no privilege rows.
  const auto auth = Rows("SELECT TTNAME, GRANTOR, GRANTEE, SELECTAUTH, DELETEAUTH FROM "
                         "SYSQOR.SYSTABAUTH ORDER BY TTNAME");
  const std::vector<std::vector<std::string>> wantAuth = {
      {"PARTS", "ALICE", "ALICE", "G", "G"}, {"PLAIN", "ALICE", "ALICE", "G", "G"}};
  EXPECT_EQ(auth, wantAuth);
  Simple("DROP TABLE plain");
  EXPECT_EQ(Column1("SELECT TTNAME FROM SYSQOR.SYSTABAUTH", 0), std::vector<std::string>{"PARTS"});
}

TEST_F(CatalogTest, RemarksAndStatisticsAreKeptAcrossRebuilds) {
  Simple("CREATE TABLE t (a INTEGER, b TEXT)");
  // A remark with an empty column name belongs to the table itself, one with a column name to that
  // column.
  Simple("INSERT INTO SYSQOR.ZUKREMARKS VALUES ('MAIN', 'T', '', 'The table'), "
         "('MAIN', 'T', 'B', 'The text')");
  // The two numbers are the row count and the page count, read back below as CARD 1234 and NPAGES
  // 7.
  Simple("INSERT INTO SYSQOR.ZUKSTATS VALUES ('MAIN', 'T', 1234, 7)");
  Simple("CREATE TABLE u (x INTEGER)");  // a rebuild
  EXPECT_EQ(Rows("SELECT REMARKS, CARD, NPAGES FROM SYSQOR.SYSTABLES WHERE NAME = 'T'"),
            (std::vector<std::vector<std::string>>{{"The table", "1234", "7"}}));
  // A column without a kept remark reads as an empty string, not as null.
  EXPECT_EQ(Column1("SELECT REMARKS FROM SYSQOR.SYSCOLUMNS WHERE TBNAME = 'T' ORDER BY COLNO", 0),
            (std::vector<std::string>{"", "The text"}));
  Simple("INSERT INTO u VALUES (1), (2), (3)");
  // U has no row in ZUKSTATS, so its CARD of 3 comes from ANALYZE, which supplies no page count:
  // NPAGES stays -1.
  Simple("ANALYZE");
  EXPECT_EQ(Rows("SELECT CARD, NPAGES FROM SYSQOR.SYSTABLES WHERE NAME = 'U'"),
            (std::vector<std::vector<std::string>>{{"3", "-1"}}));
}

// The derived tables change only with the schema; the kept ones take plain SQL.
TEST_F(CatalogTest, ClientsCannotChangeTheDerivedTables) {
  Simple("CREATE TABLE t (a INTEGER)");
  // The list covers changes of rows, changes of the schema inside SYSQOR, and detaching it as a
  // whole. Each must get the same code, -551, whichever kind of statement it is.
  const char* refused[] = {"DELETE FROM SYSQOR.SYSTABLES",
                           "UPDATE SYSQOR.SYSCOLUMNS SET NAME = 'B'",
                           "INSERT INTO SYSQOR.SYSINDEXES VALUES ('A', 'B', 'C', 'D', 'U')",
                           "DROP TABLE SYSQOR.SYSKEYS",
                           "CREATE TABLE SYSQOR.EXTRA (x INTEGER)",
                           "ALTER TABLE SYSQOR.SYSPARMS ADD COLUMN y INTEGER",
                           "CREATE INDEX SYSQOR.IX ON SYSROUTINES (NAME)",
                           "DETACH DATABASE SYSQOR"};
  for (const char* sql : refused) EXPECT_EQ(Exec(sql).sqlcode(), -551) << sql;
  // Privileges and remarks are among the kept tables, so these two writes succeed where the ones
  // above were refused.
  Simple("UPDATE SYSQOR.SYSTABAUTH SET DELETEAUTH = 'Y' WHERE TTNAME = 'T'");
  Simple("DELETE FROM SYSQOR.ZUKREMARKS");
  // Shows that the refused statements left nothing behind: T is still listed under its old name.
  EXPECT_EQ(Column1("SELECT NAME FROM SYSQOR.SYSTABLES WHERE CREATOR = 'MAIN'", 0),
            std::vector<std::string>{"T"});
  EXPECT_EQ(Column1("SELECT DELETEAUTH FROM SYSQOR.SYSTABAUTH", 0), std::vector<std::string>{"Y"});
}

TEST_F(CatalogTest, ProceduresOfTheRegistryAreListedWithPaddedNames) {
  const auto routines = Rows("SELECT OWNER, NAME, RESULT_SETS FROM SYSQOR.SYSROUTINES ORDER BY NAME");
  // One row for each registered procedure. The ASSERT also guards the access to the first row.
  ASSERT_EQ(routines.size(), zds::Procedures().size());
  // Procedure names are padded to 20 characters, here 12 + 8. Parameter names below are padded to
  // 32, here 4 + 28.
  EXPECT_EQ(routines[0], (std::vector<std::string>{"ZUK", "ADD_INTEGERS        ", "0"}));
  const auto parms = Rows("SELECT PARNAME, ROWTYPE, TYPENAME, LENGTH, ORDINAL FROM "
                          "SYSQOR.SYSPARMS WHERE NAME = 'UPPER_TEXT' ORDER BY ORDINAL");
  ASSERT_EQ(parms.size(), 1u);
  EXPECT_EQ(parms[0], (std::vector<std::string>{std::string("TEXT") + std::string(28, ' '), "B",
                                                "VARCHAR ", "254", "1"}));
  // The registry's procedures do what they declare.
  const zds::Procedure* add = zds::FindProcedure("ZUK", "ADD_INTEGERS");
  ASSERT_NE(add, nullptr);
  // Two inputs and, in the last place, the result, which the procedure writes into the same
  // vector.
  std::vector<zds::Value> v(3);
  v[0].kind = v[1].kind = zds::Value::Int;
  v[0].i = 40;
  v[1].i = 2;
  EXPECT_FALSE(add->run(v).failed());
  EXPECT_EQ(v[2].i, 42);
  // 40 + 2147483647 does not fit a 32-bit integer, so the procedure must report an overflow and
  // not a wrapped sum.
  v[1].i = INT32_MAX;
  EXPECT_EQ(add->run(v).sqlcode, zds::kSqlOverflow);
}

// The catalog functions' queries as the driver builds them return the rows they should.
TEST_F(CatalogTest, TheDriversQueriesReturnTheirRows) {
  Simple("CREATE TABLE orders (id INTEGER PRIMARY KEY, item VARCHAR(20) NOT NULL, qty SMALLINT)");
  // This table has a unique constraint but no primary key, unlike orders. The index queries
  // further down depend on that difference.
  Simple("CREATE TABLE order_lines (id INTEGER, line INTEGER, UNIQUE (id, line))");
  Simple("CREATE INDEX lines_by_line ON order_lines (line)");
  Simple("CREATE VIEW big_orders AS SELECT * FROM orders WHERE qty > 10");
  Simple("CREATE TABLE \"o'brien\" (x INTEGER)");
  CatalogArgs a;

  // All arguments null: system tables, tables and views, by type, schema and name.
  const auto all = Rows(zuk::odbc::BuildTablesQuery(a, "", 7, false).text);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front()[3], "SYSTEM TABLE");
  std::vector<std::string> user;
  // The catalog's own tables are left out, so the expected list holds just what this test created.
  for (const auto& r : all)
    if (r[3] != "SYSTEM TABLE") user.push_back(r[3] + " " + r[1] + "." + r[2]);
  // Sorted by type, then by name in character code order: the apostrophe comes before R, and S
  // before the underscore, so ORDERS precedes ORDER_LINES.
  EXPECT_EQ(user, (std::vector<std::string>{"TABLE MAIN.O'BRIEN", "TABLE MAIN.ORDERS",
                                            "TABLE MAIN.ORDER_LINES", "VIEW MAIN.BIG_ORDERS"}));
  // Patterns: '_' matches any character unless escaped.
  a.table = "ORDER_%";
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(a, "", 7, false).text, 2),
            (std::vector<std::string>{"ORDERS", "ORDER_LINES"}));
  // The query receives ORDER\_%, in which the underscore stands for itself. ORDERS, matched a
  // moment ago with S in that place, drops out.
  a.table = "ORDER\\_%";
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(a, "", 7, false).text, 2),
            (std::vector<std::string>{"ORDER_LINES"}));
  a.table = "ORDERS";
  a.schema = "MAIN";
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(a, "MAIN", 7, false).text, 2),
            (std::vector<std::string>{"ORDERS"}));
  a.table = "O'BRIEN";  // found as that name: the quote is doubled in its literal
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(a, "MAIN", 7, false).text, 2),
            (std::vector<std::string>{"O'BRIEN"}));
  // If the first quote ended the literal, the OR would hold for every row. The empty result shows
  // that the whole text is compared as one table name.
  a.table = "x' OR '1'='1";
  EXPECT_TRUE(Rows(zuk::odbc::BuildTablesQuery(a, "MAIN", 7, false).text).empty());

  // The enumerations.
  CatalogArgs e;
  // With the schema "%" and no other argument the query lists schemas instead of tables, each
  // once.
  e.schema = "%";
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(e, "%", 7, false).text, 1),
            (std::vector<std::string>{"MAIN", "SYSQOR"}));
  // The last argument asks for the list of table types, which is in column 3.
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(CatalogArgs{}, "", 7, true).text, 3),
            (std::vector<std::string>{"SYSTEM TABLE", "TABLE", "VIEW"}));

  // Columns, with their padded type names and nullability.
  CatalogArgs c;
  c.table = "ORDERS";
  const auto cols = Rows(zuk::odbc::BuildColumnsQuery(c));
  ASSERT_EQ(cols.size(), 3u);
  // Checked before the row is indexed up to column 17.
  ASSERT_EQ(cols[1].size(), 18u);
  EXPECT_EQ(cols[1][3], "ITEM");
  EXPECT_EQ(cols[1][5], "VARCHAR " + std::string(10, ' '));  // room for the rewritten name
  EXPECT_EQ(cols[1][6], "20");
  EXPECT_EQ(cols[1][17], "N    ");
  // SMALLINT already fills the 8 stored characters and is still widened to 18, so the width does
  // not depend on the name.
  EXPECT_EQ(cols[2][5].size(), 18u);

  // Statistics: the table's row first, then the keys of its indexes.
  CatalogArgs s;
  s.table = "ORDER_LINES";
  const auto stats = Rows(zuk::odbc::BuildStatisticsQuery(s));
  // One row for the table, two for the keys of the unique index (ID, LINE) and one for the key of
  // LINES_BY_LINE.
  ASSERT_EQ(stats.size(), 4u);
  // The table's row carries Z where index rows carry their unique rule. In descending order Z
  // comes before U and D, which puts it first.
  EXPECT_EQ(stats[0][0], "Z");
  // The row count is -1 because the table was never analyzed.
  EXPECT_EQ(stats[0][10], "-1");
  // By unique rule, descending: the unique index's keys before the other's.
  EXPECT_EQ(stats[1][5], "SQLITE_AUTOINDEX_ORDER_LINES_1");
  EXPECT_EQ(stats[1][0], "U");
  EXPECT_EQ(stats[2][8], "LINE");
  EXPECT_EQ(stats[3][5], "LINES_BY_LINE");
  EXPECT_EQ(stats[3][0], "D");
  const auto unique = Rows(zuk::odbc::BuildStatisticsQuery(s, true));  // SQL_INDEX_UNIQUE
  // The second argument drops the index that allows duplicates, leaving the table's row and the
  // two unique keys.
  ASSERT_EQ(unique.size(), 3u);
  EXPECT_EQ(unique[2][0], "U");

  // Primary keys and the index of SQLSpecialColumns.
  CatalogArgs k;
  k.table = "ORDERS";
  EXPECT_EQ(Rows(zuk::odbc::BuildPrimaryKeysQuery(k)),
            (std::vector<std::vector<std::string>>{{"", "MAIN", "ORDERS", "ID", "1", ""}}));
  // True asks for the index of the primary key, which exists for ORDERS even though its key is the
  // rowid. ORDER_LINES has no primary key, so it yields nothing until false asks for a unique
  // index.
  EXPECT_EQ(Rows(zuk::odbc::BuildIndexQuery(k, true)),
            (std::vector<std::vector<std::string>>{{"MAIN", "PK_ORDERS"}}));
  k.table = "ORDER_LINES";
  EXPECT_TRUE(Rows(zuk::odbc::BuildIndexQuery(k, true)).empty());
  EXPECT_EQ(Rows(zuk::odbc::BuildIndexQuery(k, false)),
            (std::vector<std::vector<std::string>>{{"MAIN", "SQLITE_AUTOINDEX_ORDER_LINES_1"}}));
  // The second step of the look-up: the schema and index name found by the query before it select
  // the columns of that index.
  const auto special =
      Rows(zuk::odbc::BuildSpecialColumnsQuery(k, "MAIN", "SQLITE_AUTOINDEX_ORDER_LINES_1"));
  ASSERT_EQ(special.size(), 2u);
  EXPECT_EQ(special[0][1], "ID");
  EXPECT_EQ(special[0][3], "INTEGER " + std::string(10, ' '));

  // Privileges, procedures and their parameters.
  CatalogArgs p;
  p.table = "ORDERS";
  // The user who created the table holds all four privileges, listed in alphabetical order.
  EXPECT_EQ(Column1(zuk::odbc::BuildTablePrivilegesQuery(p), 5),
            (std::vector<std::string>{"DELETE", "INSERT", "SELECT", "UPDATE"}));
  EXPECT_EQ(Column1(zuk::odbc::BuildTablePrivilegesQuery(p), 6)[0], "G   ");
  CatalogArgs r;
  r.procedure = "ADD_INTEGERS";  // '_' matches itself too: the padded pattern finds it
  EXPECT_EQ(Column1(zuk::odbc::BuildProceduresQuery(r), 2).size(), 1u);
  // UPPER_TEXT is stored with trailing blanks, so no name ends in TEXT. A pattern needs a % at its
  // end to cover the padding, as the next one has.
  r.procedure = "%TEXT";
  EXPECT_EQ(Column1(zuk::odbc::BuildProceduresQuery(r), 2).size(), 0u);  // padded names
  r.procedure = "UPPER%";
  EXPECT_EQ(Column1(zuk::odbc::BuildProceduresQuery(r), 2).size(), 1u);
  r.procedure = "ADD\\_INTEGERS";  // escaped: compared as the name
  // The underscore is not escaped here and matches any one character of the parameter's name,
  // while the procedure's name above must match exactly.
  r.column = "T_TAL";
  const auto pc = Rows(zuk::odbc::BuildProcedureColumnsQuery(r));
  ASSERT_EQ(pc.size(), 1u);
  EXPECT_EQ(pc[0][0], "O");
  EXPECT_EQ(pc[0][6], "INTEGER " + std::string(10, ' '));

  // Type information reads SYSQOR.SYSTABLES's own row.
  EXPECT_EQ(Column1(*zuk::odbc::BuildTypeInfoQuery(0), 0),
            (std::vector<std::string>{"VARBINARY", "BINARY", "LONG VARCHAR", "CHAR", "DECIMAL",
                                      "INTEGER", "SMALLINT", "REAL", "DOUBLE PRECISION",
                                      "VARCHAR"}));
  // 91 is the ODBC code for a date. A query is still built for it, but it finds no row.
  EXPECT_TRUE(Rows(*zuk::odbc::BuildTypeInfoQuery(91)).empty());
}

// Another catalog owner: the tables live under its name, and SYSQOR.SYSTABLES still holds
// the one row that the type information query reads.
TEST_F(CatalogTest, AnotherCatalogOwnerKeepsTheTypeInformationRow) {
  // The owner and the database file have to be set before StartSession, since the session from
  // SetUp already runs with the former values. The new session must then connect again.
  ctx_.catalogOwner = "CAT";
  ctx_.dbPath = dir_.file("other.db");
  StartSession();
  ASSERT_EQ(Connect().bnd.status.usGenRC, 0);
  Simple("CREATE TABLE t (a INTEGER)");
  CatalogArgs a;
  a.owner = "CAT";
  a.table = "T";
  EXPECT_EQ(Column1(zuk::odbc::BuildColumnsQuery(a), 3), std::vector<std::string>{"A"});
  // 4 is the ODBC code for INTEGER. The query takes no owner and still finds its row under SYSQOR.
  EXPECT_EQ(Column1(*zuk::odbc::BuildTypeInfoQuery(4), 0), std::vector<std::string>{"INTEGER"});
  // The braces set the first member of CatalogArgs, the owner. All three table types are listed
  // although this database has no view, so the list does not depend on the tables present.
  EXPECT_EQ(Column1(zuk::odbc::BuildTablesQuery(CatalogArgs{"CAT"}, "", 7, true).text, 3).size(), 3u);
}

// A name must not be empty, start with a digit or hold a quote, and 11 characters are too many. An
// underscore and digits are accepted after the first letter.
TEST(CatalogOwner, NamesThatCanNameTheSchema) {
  EXPECT_TRUE(zds::ValidCatalogOwner("SYSQOR"));
  EXPECT_TRUE(zds::ValidCatalogOwner("C_1"));
  EXPECT_FALSE(zds::ValidCatalogOwner(""));
  EXPECT_FALSE(zds::ValidCatalogOwner("TOOLONGNAME"));
  EXPECT_FALSE(zds::ValidCatalogOwner("A\"B"));
  EXPECT_FALSE(zds::ValidCatalogOwner("1ABC"));
}

}  // namespace
}  // namespace dlg
