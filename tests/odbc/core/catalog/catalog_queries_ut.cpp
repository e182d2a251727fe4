// The catalog functions' query texts: name arguments normalised and checked against their
// limits, table-type lists, LIKE or equality with escapes and padding, quotes always inside
// literals, and the texts of the functions' queries.
#include <gtest/gtest.h>

#include "odbc/catalog/catalog_queries.h"

namespace zuk::odbc {
namespace {

// Checks the pure text functions behind the catalog calls, with no statement or connection. The
// tests follow a name's path: it is normalised and measured, turned into a condition with = or
// LIKE, and placed in a query as a quoted literal. Table-type lists take a side path into a bit
// set that selects the branches of the tables query. Most checks are tables of input and expected
// text, so a change in spacing or quoting of the SQL shows up here.
NameArg Arg(const char* text, int64_t length = -3) {
  return NameArg{text, length};
}

TEST(CatalogQueries, NameFiltersAreNormalisedAndCheckedAgainstTheirLimit) {
  struct Case {
    const char* name;
    int64_t length;
    bool metadataId;
    // The limit counts characters of the name itself. With metadataId on it applies as it stands,
    // so 19 characters fail against 18. With it off up to 2 x limit + 1 are taken, which leaves
    // room for escapes: the A\_B\_ case has 28 characters and passes against 18.
    size_t limit;
    // nullopt means refused; an empty string means no filter was given, which is a good argument.
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, -3, false, 18, ""},
      {"ORDERS", 0, false, 18, ""},
      {" orders items", -3, false, 18, "ORDERS"},       // leading blank, first word, upper
      {"ord%", -3, false, 18, "ORD%"},
      {"orders", 3, false, 18, "ORD"},                  // a given length
      {"ab\tcd", -3, false, 18, "AB"},                  // stops at a control character
      {"orders", -3, true, 18, "orders"},               // as given
      {" orders", -3, true, 18, " orders"},
      {"ABCDEFGHIJKLMNOPQRS", -3, true, 18, std::nullopt},  // 19 characters
      {"ABCDEFGHIJKLMNOPQR", -3, true, 18, "ABCDEFGHIJKLMNOPQR"},
      {"A\\_B\\_C\\_D\\_E\\_F\\_G\\_H\\_I\\_J", -3, false, 18, "A\\_B\\_C\\_D\\_E\\_F\\_G\\_H\\_I\\_J"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL", -3, false, 18, std::nullopt},  // 38 > 37
      {"ABCDEFGHI", -3, false, 8, "ABCDEFGHI"},         // 9 <= 2 x 8 + 1: kept
      {"ORDERS", -7, false, 18, std::nullopt},           // a length that is no length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(CopyNameFilter(c.limit, c.metadataId, Arg(c.name, c.length)), c.want);
  }
}

TEST(CatalogQueries, TableTypeListsGiveTheirBitsOrAreRefused) {
  struct Case {
    const char* list;
    int64_t length;
    // 1 is TABLE, 2 is VIEW and 4 is SYSTEM TABLE, so "SYSTEM TABLE,VIEW" gives 4 + 2 = 6. 0 is a
    // list of known types that have no bit, such as ALIAS, and is not an error; -1 is a refusal.
    // No list, an empty one and % each give 7.
    int bits;
  } cases[] = {
      {nullptr, -3, 7},
      {"%", -3, 7},
      {"TABLE", 0, 7},
      {"TABLE", -3, 1},
      {"'VIEW','TABLE'", -3, 3},
      {" 'VIEW' , TABLE ", -3, 3},
      {"SYSTEM TABLE,VIEW", -3, 6},
      {"ALIAS,SYNONYM", -3, 0},
      {"GLOBAL TEMPORARY", -3, 0},
      {"TABEL", -3, -1},
      {"table", -3, -1},  // compared case-sensitively
      {"'VIEW", -3, -1},  // no closing quote
      {"VIEW,", -3, -1},
      {"TABLE", -5, -1},
      {"TABLEXYZ", 5, 1},  // a given length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list == nullptr ? "(null)" : c.list);
    EXPECT_EQ(ParseTableTypes(Arg(c.list, c.length)), c.bits);
  }
}

TEST(CatalogQueries, FiltersCompareWithLikeOnlyForUnescapedWildcards) {
  struct Case {
    const char* filter;
    bool metadataId;
    bool pattern;
    // The width to which a LIKE pattern is filled with blanks, 0 for none. LIKE counts the
    // trailing blanks of a fixed-length column as characters, so P_ would miss a padded value. An
    // escaping backslash takes no width: P\_Q_ stands for 4 characters and gets 2 blanks to reach
    // 6.
    size_t pad;
    const char* want;
  } cases[] = {
      {"", false, true, 0, ""},
      {"ORDERS", false, true, 0, "NAME = 'ORDERS'"},
      {"ORD%", false, true, 0, "NAME LIKE 'ORD%' ESCAPE '\\'"},
      {"OR_ERS", false, true, 0, "NAME LIKE 'OR_ERS' ESCAPE '\\'"},
      {"OR\\_ERS", false, true, 0, "NAME = 'OR_ERS'"},          // escaped: equality
      {"OR\\_E%", false, true, 0, "NAME LIKE 'OR\\_E%' ESCAPE '\\'"},
      {"A\\B%", false, true, 0, "NAME LIKE 'AB%' ESCAPE '\\'"},  // a needless escape goes
      {"AB%\\", false, true, 0, "NAME LIKE 'AB%\\\\' ESCAPE '\\'"},
      {"ord%", true, true, 0, "NAME = 'ord%'"},                  // SQL_ATTR_METADATA_ID
      {"ORD%", false, false, 0, "NAME = 'ORD%'"},                // not a pattern argument
      {"P_", false, true, 20, "NAME LIKE 'P_                  ' ESCAPE '\\'"},
      {"P_%", false, true, 20, "NAME LIKE 'P_%' ESCAPE '\\'"},   // '%' covers the blanks
      {"P\\_Q_", false, true, 6, "NAME LIKE 'P\\_Q_  ' ESCAPE '\\'"},
      {"O'B%", false, true, 0, "NAME LIKE 'O''B%' ESCAPE '\\'"},
      {"O'BRIEN", false, true, 0, "NAME = 'O''BRIEN'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // When = is chosen the escapes are taken out, so OR\_ERS is compared as OR_ERS. When LIKE is
    // chosen they stay before a wildcard, go before an ordinary character, and a backslash at the
    // very end is doubled to stand for itself.
    EXPECT_EQ(FilterCondition("NAME", c.filter, c.metadataId, c.pattern, c.pad), c.want);
  }
}

// A name made to break out of its literal stays inside it, in every query that takes it.
TEST(CatalogQueries, QuotesInNamesAndOwnerNeverLeaveTheirLiteral) {
  CatalogArgs a;
  // The owner is an identifier in double quotes, so the quote inside it is the one to be doubled:
  // "SYS""QOR".
  a.owner = "SYS\"QOR";
  a.metadataId = true;
  a.schema = "x' OR '1'='1";
  a.table = a.schema;
  a.column = a.schema;
  a.procedure = a.schema;
  // The argument holds four quotes; each is doubled and one more stands at either end.
  const std::string literal = "'x'' OR ''1''=''1'";
  // The tables and special-columns builders take names as separate parameters beside those in a,
  // so the hostile text is passed there too.
  const std::string texts[] = {
      BuildTablesQuery(a, a.schema, 7, false).text, BuildColumnsQuery(a),
      BuildProceduresQuery(a), BuildProcedureColumnsQuery(a), BuildTablePrivilegesQuery(a),
      BuildStatisticsQuery(a), BuildPrimaryKeysQuery(a), BuildIndexQuery(a, true),
      BuildSpecialColumnsQuery(a, a.schema, a.table)};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_NE(t.find(literal), std::string::npos);
    EXPECT_NE(t.find("\"SYS\"\"QOR\"."), std::string::npos);
    // Taking out every literal leaves no trace of the argument.
    std::string outside;
    // Flips at each single quote. A doubled quote flips it twice with nothing between, so the scan
    // stays inside the literal.
    bool in = false;
    for (char ch : t) {
      if (ch == '\'') in = !in;
      else if (!in) outside.push_back(ch);
    }
    EXPECT_EQ(outside.find("OR 1"), std::string::npos);
    // Still being inside at the end would mean an odd number of quotes, that is, a literal left
    // open.
    EXPECT_FALSE(in);
  }
}

TEST(CatalogQueries, TablesQueriesFollowTheirTypesAndFilters) {
  CatalogArgs a;
  // No filter and the bits 7 give one SELECT per type, joined by UNION ALL. System tables and user
  // tables share TYPE = 'T' and are told apart by their creator.
  const std::string all = BuildTablesQuery(a, "", 7, false).text;
  EXPECT_EQ(all,
            "SELECT '' AS TABLE_CAT, CREATOR AS TABLE_SCHEM, NAME AS TABLE_NAME, 'SYSTEM TABLE' "
            "AS TABLE_TYPE, REMARKS FROM \"SYSQOR\".SYSTABLES WHERE CREATOR = 'SYSQOR' AND "
            "TYPE = 'T' UNION ALL SELECT '' AS TABLE_CAT, CREATOR AS TABLE_SCHEM, NAME AS "
            "TABLE_NAME, 'TABLE' AS TABLE_TYPE, REMARKS FROM \"SYSQOR\".SYSTABLES WHERE "
            "CREATOR <> 'SYSQOR' AND TYPE = 'T' UNION ALL SELECT '' AS TABLE_CAT, CREATOR AS "
            "TABLE_SCHEM, NAME AS TABLE_NAME, 'VIEW' AS TABLE_TYPE, REMARKS FROM "
            "\"SYSQOR\".SYSTABLES WHERE TYPE = 'V' ORDER BY TABLE_TYPE, TABLE_SCHEM, TABLE_NAME");
  EXPECT_EQ(BuildTablesQuery(a, "", 7, false).flag, kCatalogTables);

  a.schema = "MAIN";
  const std::string filtered = BuildTablesQuery(a, "MAIN", 7, false).text;
  EXPECT_EQ(filtered.find("SYSTEM TABLE"), std::string::npos);  // a schema: no system tables
  EXPECT_NE(filtered.find("TYPE = 'T' AND CREATOR = 'MAIN'"), std::string::npos);

  CatalogArgs b;
  b.schema = "%";
  // % as the schema with no other name turns the call into a list of schemas, whatever the type
  // bits.
  EXPECT_EQ(BuildTablesQuery(b, "%", 7, false).flag, kCatalogSchemas);
  EXPECT_EQ(BuildTablesQuery(CatalogArgs{}, "", 7, true).flag, kCatalogTableTypes);
  // Bits 0 come from a list such as "ALIAS,SYNONYM". A query is still built, so the caller gets a
  // text to run and not an error.
  const std::string none = BuildTablesQuery(a, "MAIN", 0, false).text;
  EXPECT_NE(none.find("TYPE <> 'T'"), std::string::npos);
  EXPECT_EQ(none.find("MAIN"), std::string::npos);  // the filters are not added
}

TEST(CatalogQueries, TypeInfoQueriesAndTheirTypes) {
  struct Case {
    int type;
    bool valid;
  } cases[] = {{1, true},   {12, true},  {13, false}, {91, true},  {94, false}, {101, true},
               {113, true}, {114, false}, {-1, true}, {-4, false}, {-5, true},  {-11, true},
               {-12, false}, {9999, false}, {0, false}};
  for (const Case& c : cases) EXPECT_EQ(CheckTypeInfoType(c.type), c.valid) << c.type;

  // 0 is SQL_ALL_TYPES: the check above refuses it as a type, yet the builder takes it and gives
  // one SELECT for each type on offer.
  const std::optional<std::string> all = BuildTypeInfoQuery(0);
  ASSERT_TRUE(all.has_value());
  EXPECT_LT(all->size(), 8192u);
  size_t selects = 0;
  // Stepping at by one moves past the start of the last hit; without it the same SELECT would be
  // found for ever.
  for (size_t at = 0; (at = all->find("SELECT ", at)) != std::string::npos; ++at) ++selects;
  EXPECT_EQ(selects, 10u);
  const std::optional<std::string> varchar = BuildTypeInfoQuery(12);
  ASSERT_TRUE(varchar.has_value());
  // rfind from position 0 can match at the start alone, so this tests the beginning of the text.
  EXPECT_EQ(varchar->rfind("SELECT 'VARCHAR' AS TYPE_NAME, 12 AS DATA_TYPE, 32704", 0), 0u);
  // In SQL '''' is a literal holding a single quote.
  EXPECT_NE(varchar->find("'''' AS LITERAL_PREFIX"), std::string::npos);
  EXPECT_NE(varchar->find("FROM \"SYSQOR\".SYSTABLES"), std::string::npos);
  // A valid type without a row still gets a query and not nullopt; the added condition on CREATOR
  // is what marks it.
  const std::optional<std::string> date = BuildTypeInfoQuery(91);  // offered by no row
  ASSERT_TRUE(date.has_value());
  EXPECT_NE(date->find("'CHAR' AS TYPE_NAME"), std::string::npos);
  EXPECT_NE(date->find("AND CREATOR <> 'SYSQOR'"), std::string::npos);
}

}  // namespace
}  // namespace zuk::odbc
