// The catalog functions' arguments on a statement: every refusal with its SQLSTATE and native
// code, and the queries of good arguments with the connection's catalog owner and the
// statement's SQL_ATTR_METADATA_ID.
#include <cstring>
#include <string>

#include "core/core_fixture.h"
#include "odbc/catalog/catalog_functions.h"

namespace zuk::odbc::test {
namespace {

// Runs the catalog entry points against the fixture's statement and checks both ways they can end.
// A refused argument gives an empty optional and leaves a diagnostic record on the statement, so
// the first test makes its bad calls in a row and then reads the records back by number. A good
// argument gives a query text with a flag, or normalised arguments, which the second test matches
// against fragments. That test changes the connection's owner and the statement's metadata
// attribute between calls, so its steps depend on their order.
class CatalogFunctions : public StatementFixture {};

NameArg N(const char* text) {
  // -3 is SQL_NTS: the name runs up to its terminating zero.
  return NameArg{text, -3};
}

TEST_F(CatalogFunctions, BadArgumentsAreRefusedWithTheirCodes) {
  const NameArg none{};
  const char* longTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL";  // 38 > 2 x 18 + 1
  const char* longSchema = "ABCDEFGHIJKLMNOPQR";                      // 18 > 2 x 8 + 1
  const char* longColumn = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ";
  struct Case {
    const char* what;
    bool refused;
    const char* state;
    SQLINTEGER native;
  };
  StatementRecord* s = S();
  // The calls run while this array is initialised. A braced list is evaluated from left to right,
  // so the call in entry 0 posts record 1, and so on. A new case may go anywhere, but a call that
  // posts no record, or two, shifts the pairs after it. NameArg{"T", 0} shows that a length of
  // zero counts as no table, the same as a null pointer.
  const Case cases[] = {
      {"tables: type list", !TablesQueryFor(s, none, none, N("TABEL")), "HY090", 0x560075},
      {"tables: schema", !TablesQueryFor(s, N(longSchema), none, none), "HY090", 0x560076},
      {"tables: table", !TablesQueryFor(s, none, N(longTable), none), "HY090", 0x560077},
      {"columns: column", !ColumnsQueryFor(s, none, none, N(longColumn)), "HY090", 0x560078},
      {"procedures: name", !ProceduresQueryFor(s, none, N(longTable)), "HY090", 0x560079},
      {"procedure columns: column", !ProcedureColumnsQueryFor(s, none, none, N(longColumn)), "HY090",
       0x560078},
      {"privileges: table", !TablePrivilegesQueryFor(s, none, N(longTable)), "HY090", 0x560077},
      {"statistics: no table", !StatisticsQueryFor(s, none, none, 1, 0), "HY009", 0x560055},
      {"statistics: unique", !StatisticsQueryFor(s, none, N("T"), 2, 0), "HY100", 0x560087},
      {"statistics: reserved", !StatisticsQueryFor(s, none, N("T"), 1, 2), "HY101", 0x560088},
      {"primary keys: no table", !PrimaryKeysQueryFor(s, none, NameArg{"T", 0}), "HY009", 0x560055},
      {"special: identifier", !SpecialColumnsArgsFor(s, 3, none, N("T"), 0, 0), "HY097", 0x560084},
      {"special: scope", !SpecialColumnsArgsFor(s, 1, none, N("T"), 2, 0), "HY098", 0x560085},
      {"special: nullable", !SpecialColumnsArgsFor(s, 1, none, N("T"), 0, 2), "HY099", 0x560086},
      {"special: no table", !SpecialColumnsArgsFor(s, 1, none, none, 0, 0), "HY009", 0x560055},
      {"type info: 9999", !TypeInfoQueryFor(s, 9999), "HY004", 0x560052},
  };
  // The refusals were posted one after another, in this order.
  ASSERT_EQ(DiagCount(SQL_HANDLE_STMT, stmt_), static_cast<SQLINTEGER>(std::size(cases)));
  // Diagnostic records are numbered from 1, hence cases[n - 1].
  for (SQLSMALLINT n = 1; n <= static_cast<SQLSMALLINT>(std::size(cases)); ++n) {
    const Case& c = cases[n - 1];
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.refused);
    const Diag d = DiagRec(SQL_HANDLE_STMT, stmt_, n);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, c.native);
  }
}

TEST_F(CatalogFunctions, QueriesTakeTheOwnerAndTheMetadataAttribute) {
  // The owner belongs to the connection, which the statement reaches through its parent handle; it
  // must be set before the first query is built.
  auto* c = reinterpret_cast<ConnectionRecord*>(S()->h.parent);
  std::snprintf(c->catalogOwner, sizeof c->catalogOwner, "%s", "CAT");
  // " orders x" loses its leading blank and its second word and is folded to ORDERS; without a
  // wildcard it is compared with =, while ID% needs LIKE.
  std::optional<CatalogQuery> q = ColumnsQueryFor(S(), NameArg{}, N(" orders x"), N("id%"));
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->flag, kCatalogColumns);
  EXPECT_NE(q->text.find("FROM \"CAT\".SYSCOLUMNS WHERE TBNAME = 'ORDERS' AND NAME LIKE 'ID%'"),
            std::string::npos);
  // With the attribute on, names are identifiers: their case is kept and % is an ordinary
  // character.
  S()->metadataId = 1;
  q = ColumnsQueryFor(S(), NameArg{}, N("orders"), N("id%"));
  ASSERT_TRUE(q.has_value());
  EXPECT_NE(q->text.find("WHERE TBNAME = 'orders' AND NAME = 'id%'"), std::string::npos);
  // A table name of 19 characters with the attribute on is too long.
  EXPECT_FALSE(TablesQueryFor(S(), NameArg{}, N("ABCDEFGHIJKLMNOPQRS"), NameArg{}));
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt_).native, 0x560077);
  // Off again, since the calls below expect folding: "main" has to come back as MAIN.
  S()->metadataId = 0;

  // A lone % with the other names empty asks for a list: of table types here, of schemas in the
  // next call.
  q = TablesQueryFor(S(), NameArg{}, NameArg{}, N("%"));
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->flag, kCatalogTableTypes);
  q = TablesQueryFor(S(), N("%"), NameArg{}, NameArg{});
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->flag, kCatalogSchemas);
  q = StatisticsQueryFor(S(), NameArg{}, N("t"), 0, 0);  // SQL_INDEX_UNIQUE
  ASSERT_TRUE(q.has_value());
  EXPECT_NE(q->text.find("I.UNIQUERULE <> 'D'"), std::string::npos);
  q = TypeInfoQueryFor(S(), 91);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->flag, kCatalogTypeInfo);
  EXPECT_NE(q->text.find("FROM \"SYSQOR\".SYSTABLES"), std::string::npos);  // whatever the owner
  const std::optional<CatalogArgs> a = SpecialColumnsArgsFor(S(), 1, N("main"), N("t"), 1, 1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->owner, "CAT");
  EXPECT_EQ(a->schema, "MAIN");
  EXPECT_EQ(a->table, "T");
}

}  // namespace
}  // namespace zuk::odbc::test
