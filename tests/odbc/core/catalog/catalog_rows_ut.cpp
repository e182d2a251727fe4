// Catalog rows as the application receives them: rows laid out as a row SQLDA holds them
// after unpacking (values in areas exactly as long as the server sent them), rewritten column
// by column in any order and more than once; rows of a server that trims its blanks; the
// result types each function declares, refused for a description with too few columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/catalog/catalog_queries.h"
#include "odbc/catalog/catalog_rows.h"

namespace zuk::odbc {
namespace {

// A row SQLDA with one value area per column, each exactly the size the value needs, with a
// guard byte pattern behind it that must survive every rewrite.
class Row {
 public:
  // A varying value is a 16-bit length in host order followed by the characters. sqllen is set to
  // the length sent, not to a declared maximum, so the area has no spare room for a longer
  // replacement.
  Row& text(const std::string& v, uint16_t type = 449) {  // VARCHAR
    Col c{type, static_cast<uint16_t>(v.size()), {}};
    const uint16_t n = static_cast<uint16_t>(v.size());
    c.bytes.resize(2 + v.size());
    std::memcpy(c.bytes.data(), &n, 2);
    std::memcpy(c.bytes.data() + 2, v.data(), v.size());
    cols_.push_back(std::move(c));
    return *this;
  }
  // A fixed value has no length word; its length stands in sqllen alone.
  Row& chars(const std::string& v) {  // CHAR
    cols_.push_back(Col{453, static_cast<uint16_t>(v.size()), {v.begin(), v.end()}});
    return *this;
  }
  Row& integer(int32_t v) {
    Col c{497, 4, std::vector<uint8_t>(4)};
    std::memcpy(c.bytes.data(), &v, 4);
    cols_.push_back(std::move(c));
    return *this;
  }
  Row& small(int16_t v) {
    Col c{501, 2, std::vector<uint8_t>(2)};
    std::memcpy(c.bytes.data(), &v, 2);
    cols_.push_back(std::move(c));
    return *this;
  }
  Row& null(uint16_t type = 449) {
    Col c{type, 0, std::vector<uint8_t>(2)};
    c.isNull = true;
    cols_.push_back(std::move(c));
    return *this;
  }
  // Lays the collected columns out as a fresh row. The SQLDA and its pointers refer to this
  // object's own vectors, so they hold until the next call or until the Row is copied elsewhere,
  // moved or destroyed. Rewrites change values_ and not cols_, so another call starts again from
  // the values as sent.
  SQLDA* sqlda() {
    const size_t n = cols_.size();
    area_.assign(ZUK_SQLDA_SIZE(n), 0);
    auto* d = reinterpret_cast<SQLDA*>(area_.data());
    d->sqln = d->sqld = static_cast<uint16_t>(n);
    values_.clear();
    // Sized before the loop, because the entries keep pointers into it and a later growth would
    // move them.
    inds_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      std::vector<uint8_t> v(cols_[i].bytes);
      // The guard lies behind the bytes that sqllen and the length word admit to, so a write into
      // it is a write past the value.
      v.resize(v.size() + kGuard, 0xA5);
      inds_[i] = cols_[i].isNull ? -1 : 0;
      d->sqlvar[i].sqltype = cols_[i].type;
      d->sqlvar[i].sqllen = cols_[i].len;
      d->sqlvar[i].sqldata = v.data();
      d->sqlvar[i].sqlind = &inds_[i];
      // The entry already points at v's storage. Moving a vector hands that storage over
      // unchanged; a copy here would leave sqldata pointing at freed memory.
      values_.push_back(std::move(v));
    }
    return d;
  }
  // Looks behind each value's original size, taken from cols_, because a rewrite may have changed
  // sqllen or the length word in the row.
  bool guardsIntact() const {
    for (size_t i = 0; i < cols_.size(); ++i)
      for (size_t k = 0; k < kGuard; ++k)
        if (values_[i][cols_[i].bytes.size() + k] != 0xA5) return false;
    return true;
  }

 private:
  static constexpr size_t kGuard = 16;
  struct Col {
    uint16_t type, len;
    std::vector<uint8_t> bytes;
    bool isNull = false;
  };
  std::vector<Col> cols_;
  std::vector<uint8_t> area_;
  std::vector<std::vector<uint8_t>> values_;
  std::vector<int16_t> inds_;
};

// A delivered value as text: "(null)", a number, or the characters.
std::string Delivered(uint8_t flag, SQLDA* row, uint16_t column) {
  CatalogValue v;
  // A result of 1 is a NULL. Otherwise the value is read through source(), and a null source means
  // that there is no value to deliver, as for a column past the last.
  const int isNull = RewriteCatalogValue(flag, row, column, v);
  if (isNull == 1) return "(null)";
  const SQLVAR* s = v.source();
  if (s == nullptr) return "(none)";
  // The mask drops the lowest bit, which marks a nullable type: 501 and 500 both give 500, 497
  // gives 496 and 453 gives 452.
  switch (s->sqltype & 0x07FE) {
    case 500: {
      int16_t x;
      std::memcpy(&x, s->sqldata, 2);
      return std::to_string(x);
    }
    case 496: {
      int32_t x;
      std::memcpy(&x, s->sqldata, 4);
      return std::to_string(x);
    }
    // CHAR takes its length from the delivered entry's sqllen, so trimmed blanks show here as a
    // shorter string.
    case 452: return std::string(static_cast<const char*>(s->sqldata), s->sqllen);
    // Whatever is left is read as varying: a 16-bit length, then the characters. A new type of
    // another form needs its own case.
    default: {
      uint16_t n;
      std::memcpy(&n, s->sqldata, 2);
      return std::string(static_cast<const char*>(s->sqldata) + 2, n);
    }
  }
}

// An SQLColumns row as the query gives it (type name and IS_NULLABLE as sent).
Row ColumnsRow(const std::string& typeName, int32_t length, int16_t scale,
               const std::string& nulls) {
  // Columns 5, 11 and 14 are sent as 0 and have to be worked out from the type name in column 6 or
  // the text in column 18. The server's length goes into columns 7, 8 and 16 alike, and the scale
  // into 9.
  Row r;
  r.text("").text("MAIN    ").chars("ORDERS  ").text("PRICE").integer(0).text(typeName)
      .integer(length).integer(length).small(scale).integer(10).integer(0).text("")
      .text("").integer(0).integer(0).integer(length).integer(3).text(nulls);
  return r;
}

TEST(CatalogRows, ColumnsRowsGetOdbcTypesAndSizes) {
  struct Case {
    const char* typeName;
    // The length as the server counts it. For VARG it counts two-byte characters, so 20 becomes 40
    // bytes; for FLOAT it tells 8, DOUBLE PRECISION with 53 bits, from 4, REAL with 24.
    int32_t length;
    int16_t scale;
    // TYPE_NAME, DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX,
    // SQL_DATA_TYPE, CHAR_OCTET_LENGTH
    std::vector<std::string> want;
  } cases[] = {
      {"FLOAT             ", 8, 0, {"DOUBLE PRECISION", "8", "53", "8", "(null)", "2", "8", "(null)"}},
      {"FLOAT             ", 4, 0, {"REAL", "7", "24", "4", "(null)", "2", "7", "(null)"}},
      {"DECIMAL           ", 7, 2, {"DECIMAL", "3", "7", "9", "2", "10", "3", "(null)"}},
      {"VARG              ", 20, 0, {"VARCHAR", "12", "40", "40", "(null)", "(null)", "12", "40"}},
      {"DATE              ", 10, 0, {"CHAR", "1", "10", "10", "(null)", "(null)", "1", "10"}},
      {"TIMESTMP          ", 26, 0, {"CHAR", "1", "26", "26", "(null)", "(null)", "1", "26"}},
      {"LONGVAR           ", 32700, 0,
       {"LONG VARCHAR", "-1", "32760", "32760", "(null)", "(null)", "-1", "32760"}},
      {"INTEGER           ", 4, 0, {"INTEGER", "4", "10", "4", "0", "10", "4", "(null)"}},
      {"SMALLINT          ", 2, 0, {"SMALLINT", "5", "5", "2", "0", "10", "5", "(null)"}},
      {"VARBIN            ", 300, 0, {"VARBINARY", "-3", "300", "300", "(null)", "(null)", "-3", "300"}},
      {"ROWID             ", 40, 0,  // no rule: as the query gave it
       {"ROWID             ", "0", "40", "40", "(null)", "(null)", "0", "40"}},
      // A server that trims its blanks: no room for the new name in the row, yet the same.
      {"FLOAT", 8, 0, {"DOUBLE PRECISION", "8", "53", "8", "(null)", "2", "8", "(null)"}},
      {"LONGVAR", 32700, 0, {"LONG VARCHAR", "-1", "32760", "32760", "(null)", "(null)", "-1", "32760"}},
  };
  // Column numbers in the order of want. TYPE_NAME, column 6, comes before DATA_TYPE, column 5, so
  // the type has to be found after its name was already rewritten.
  const uint16_t columns[] = {6, 5, 7, 8, 9, 10, 14, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    Row r = ColumnsRow(c.typeName, c.length, c.scale, "Y    ");
    SQLDA* row = r.sqlda();
    // A rewrite must not feed on its own result. VARG is sent with length 20 and delivered as 40;
    // a second pass that took 40 for the server's length would give 80.
    for (int pass = 0; pass < 2; ++pass) {  // twice, and in another order the second time
      for (size_t i = 0; i < 8; ++i) {
        const size_t k = pass == 0 ? i : 7 - i;
        EXPECT_EQ(Delivered(2, row, columns[k]), c.want[k]) << "column " << columns[k];
      }
    }
    EXPECT_TRUE(r.guardsIntact());
  }
}

TEST(CatalogRows, ColumnsRowsNamesNullsAndNullability) {
  // The flag comes padded or trimmed. In the one-byte form YES does not fit the area it came in,
  // and the guards show whether it was written there all the same.
  for (const char* nulls : {"Y    ", "Y", "N    ", "N"}) {
    SCOPED_TRACE(nulls);
    Row r = ColumnsRow("CHAR              ", 4, 0, nulls);
    SQLDA* row = r.sqlda();
    const bool yes = nulls[0] == 'Y';
    // Whichever of the two is read first.
    EXPECT_EQ(Delivered(2, row, 18), yes ? "YES" : "NO");
    // Column 11 was sent as 0 and follows the text of column 18, which the line above has just had
    // delivered as YES or NO.
    EXPECT_EQ(Delivered(2, row, 11), yes ? "1" : "0");
    EXPECT_EQ(Delivered(2, row, 18), yes ? "YES" : "NO");
    // The empty strings sent in columns 1 and 13 are delivered as NULL, and so is the 0 in column
    // 15.
    EXPECT_EQ(Delivered(2, row, 1), "(null)");
    EXPECT_EQ(Delivered(2, row, 13), "(null)");
    EXPECT_EQ(Delivered(2, row, 15), "(null)");
    EXPECT_EQ(Delivered(2, row, 2), "MAIN");
    EXPECT_EQ(Delivered(2, row, 3), "ORDERS");  // CHAR, trimmed
    // A second read of a trimmed CHAR must give the same text and not cut again.
    EXPECT_EQ(Delivered(2, row, 3), "ORDERS");
    EXPECT_EQ(Delivered(2, row, 17), "3");
    EXPECT_TRUE(r.guardsIntact());
  }
}

TEST(CatalogRows, RowsOfTheOtherFunctions) {
  struct Case {
    uint8_t flag;
    Row row;
    std::vector<std::string> want;  // every column, in order
  };
  std::vector<Case> cases;
  // Each entry pairs a row as sent with the delivered text of its columns. Names lose their
  // trailing blanks and the empty catalog name becomes NULL.
  cases.push_back({kCatalogTables, Row().text("").text("MAIN  ").text("ORDERS   ").text("TABLE").text("x"),
                   {"(null)", "MAIN", "ORDERS", "TABLE", "x"}});
  cases.push_back({kCatalogProcedures,
                   Row().text("").text("ZUK").chars("ADD_INTEGERS        ").integer(0).integer(0)
                       .integer(0).text("sum").integer(1),
                   {"(null)", "ZUK", "ADD_INTEGERS", "0", "0", "0", "sum", "1"}});
  // The B sent in column 1 is delivered as NULL there but decides column 5, where 2 is
  // SQL_PARAM_INPUT_OUTPUT. Column 6 gets 12 from the type name VARCHAR. The empty text in column
  // 13 stays empty, while the one in column 14 becomes NULL.
  cases.push_back({kCatalogProcedureColumns,
                   Row().chars("B").text("ZUK").chars("UPPER_TEXT   ").chars("TEXT    ").integer(0)
                       .integer(0).text("VARCHAR           ").integer(254).integer(254)
                       .small(0).integer(10).integer(1).text("").text("").integer(0).integer(0)
                       .integer(254).integer(1).text("YES"),
                   {"(null)", "ZUK", "UPPER_TEXT", "TEXT", "2", "12", "VARCHAR", "254", "254",
                    "(null)", "(null)", "1", "", "(null)", "12", "(null)", "254", "1", "YES"}});
  // The last column turns from the server's code into IS_GRANTABLE: G gives YES, and the Y of the
  // next row gives NO.
  cases.push_back({kCatalogTablePrivileges,
                   Row().text("").text("MAIN").text("T").text("ALICE ").text("BOB  ").text("SELECT")
                       .text("G   "),
                   {"(null)", "MAIN", "T", "ALICE", "BOB", "SELECT", "YES"}});
  cases.push_back({kCatalogTablePrivileges,
                   Row().text("").text("MAIN").text("T").text("A").text("B").text("DELETE").text("Y"),
                   {"(null)", "MAIN", "T", "A", "B", "DELETE", "NO"}});
  // The type name INTEGER gives DATA_TYPE 4 and turns the length 4 in column 5 into a precision of
  // 10; the buffer length stays 4.
  cases.push_back({kCatalogSpecialColumns,
                   Row().integer(2).text("ID").integer(0).text("INTEGER           ").integer(4)
                       .integer(4).small(0).integer(1),
                   {"2", "ID", "4", "INTEGER", "10", "4", "0", "1"}});
  cases.push_back({kCatalogSpecialColumns,  // BINARY has a rule for SQLColumns only
                   Row().integer(2).text("K").integer(0).text("BINARY            ").integer(8)
                       .integer(8).small(0).integer(1),
                   {"2", "K", "0", "BINARY            ", "8", "8", "(null)", "1"}});
  // Z marks the row about the table itself, type 0 in column 7. It has no index, so the index
  // columns are NULL, and the row count 1234 and page count 7 are passed on.
  cases.push_back({kCatalogStatistics,
                   Row().text("Z").text("MAIN").text("T").integer(0).text("").text("").integer(0)
                       .integer(0).text("").text("").integer(1234).integer(7).text(""),
                   {"(null)", "MAIN", "T", "(null)", "(null)", "(null)", "0", "(null)", "(null)",
                    "(null)", "1234", "7", "(null)"}});
  // D stands for an index that allows duplicates, so NON_UNIQUE in column 4 is 1; the U of the
  // next row gives 0.
  cases.push_back({kCatalogStatistics,
                   Row().chars("D").text("MAIN").text("T").integer(0).text("MAIN").text("T_BY_A  ")
                       .integer(3).small(1).text("A ").chars("A").integer(-1).integer(-1).text(""),
                   {"(null)", "MAIN", "T", "1", "MAIN", "T_BY_A", "3", "1", "A", "A", "-1", "-1",
                    "(null)"}});
  cases.push_back({kCatalogStatistics,
                   Row().chars("U").text("MAIN").text("T").integer(0).text("MAIN").text("U1")
                       .integer(3).small(1).text("B").chars("D").integer(-1).integer(-1).text(""),
                   {"(null)", "MAIN", "T", "0", "MAIN", "U1", "3", "1", "B", "D", "-1", "-1",
                    "(null)"}});
  cases.push_back({kCatalogPrimaryKeys,
                   Row().text("").text("MAIN").text("T  ").text("ID ").integer(1).text(""),
                   {"(null)", "MAIN", "T", "ID", "1", "(null)"}});
  // The "-" texts are fillers that keep the five-column shape; they are delivered as NULL around
  // the one column that counts.
  cases.push_back({kCatalogSchemas, Row().text("-").text("MAIN  ").text("-").text("-").text("-"),
                   {"(null)", "MAIN", "(null)", "(null)", "(null)"}});
  cases.push_back({kCatalogTableTypes, Row().text("-").text("-").text("-").text("VIEW").text("-"),
                   {"(null)", "(null)", "(null)", "VIEW", "(null)"}});
  for (Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    // Called only now that the vector has stopped growing: a Row copied after sqlda() would leave
    // the pointers with the old object.
    SQLDA* row = c.row.sqlda();
    for (int pass = 0; pass < 2; ++pass)
      for (uint16_t k = 1; k <= c.want.size(); ++k)
        EXPECT_EQ(Delivered(c.flag, row, k), c.want[k - 1]) << "column " << k;
    EXPECT_TRUE(c.row.guardsIntact());
    // One column past the last must give no source, and not a read beyond the entries.
    EXPECT_EQ(Delivered(c.flag, row, static_cast<uint16_t>(c.want.size() + 1)), "(none)");
  }
}

// The type information rows deliver the driver's own values, whatever the query sent.
TEST(CatalogRows, TypeInformationRows) {
  // Builds the 19 columns with the same quotes and LENGTH for every type, so a difference in what
  // is delivered comes from the rewrite. -1 stands for an attribute that does not apply and is
  // delivered as NULL.
  auto typeRow = [](const std::string& name, int16_t type, int32_t size, int16_t unsignedAttr,
                    int16_t minScale, int16_t radix) {
    Row r;
    r.text(name).small(type).integer(size).text("'").text("'").text("LENGTH").small(1).small(0)
        .small(3).small(unsignedAttr).small(0).small(0).text("").small(minScale).small(minScale)
        .small(type).small(-1).small(radix).small(-1);
    return r;
  };
  struct Case {
    Row row;
    std::vector<std::string> want;
  } cases[] = {
      {typeRow("VARCHAR", 12, 32704, -1, -1, -1),
       {"VARCHAR", "12", "254", "'", "'", "LENGTH", "1", "0", "3", "(null)", "0", "(null)",
        "(null)", "(null)", "(null)", "12", "(null)", "(null)", "(null)"}},
      {typeRow("LONG VARCHAR", -1, 32704, -1, -1, -1),
       {"LONG VARCHAR", "-1", "32760", "'", "'", "", "1", "0", "3", "(null)", "0", "(null)",
        "(null)", "(null)", "(null)", "-1", "(null)", "(null)", "(null)"}},
      {typeRow("DECIMAL", 3, 31, 0, 0, 10),
       {"DECIMAL", "3", "31", "", "", "PRECISION,SCALE", "1", "0", "3", "0", "0", "(null)",
        "(null)", "0", "0", "3", "(null)", "10", "(null)"}},
      {typeRow("BINARY", -2, 32704, -1, -1, -1),  // the query's own values
       {"BINARY", "-2", "32704", "'", "'", "LENGTH", "1", "0", "3", "(null)", "0", "(null)",
        "(null)", "(null)", "(null)", "-2", "(null)", "(null)", "(null)"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.want[0]);
    SQLDA* row = c.row.sqlda();
    // VARCHAR is sent with size 32704 and delivered with 254. DECIMAL loses the quotes and gets
    // PRECISION,SCALE, 15 characters where the area holds the 6 of LENGTH, so the text cannot be
    // written in place.
    for (uint16_t k = 1; k <= 19; ++k) EXPECT_EQ(Delivered(kCatalogTypeInfo, row, k), c.want[k - 1]) << k;
    EXPECT_TRUE(c.row.guardsIntact());
  }
}

// Rows whose areas lie: a length word beyond the area, an entry without data, a row SQLDA
// whose counts disagree. Nothing is read or written outside the areas.
TEST(CatalogRows, RowsThatDoNotHoldTogether) {
  Row r = ColumnsRow("FLOAT", 8, 0, "Y");
  SQLDA* row = r.sqlda();
  const uint16_t big = 60000;
  // The length word is held to the 5 bytes of sqllen, so the name still reads FLOAT and finds its
  // rule.
  std::memcpy(row->sqlvar[5].sqldata, &big, 2);  // TYPE_NAME claims 60000 bytes
  EXPECT_EQ(Delivered(2, row, 6), "DOUBLE PRECISION");
  std::memcpy(row->sqlvar[1].sqldata, &big, 2);
  EXPECT_EQ(Delivered(2, row, 2), "MAIN");  // taken at the area's 8 bytes, then trimmed
  // An entry without data is delivered as NULL although its indicator says 0.
  row->sqlvar[3].sqldata = nullptr;
  EXPECT_EQ(Delivered(2, row, 4), "(null)");
  // More columns in use than allocated makes the whole row unusable, so the same column now gives
  // no value at all and not a NULL.
  row->sqld = static_cast<uint16_t>(row->sqln + 1);
  EXPECT_EQ(Delivered(2, row, 4), "(none)");
  EXPECT_TRUE(r.guardsIntact());
}

TEST(CatalogRows, ResultTypesAreReplacedOnlyWhenTheServerDescribedEnoughColumns) {
  // Pairs of flag and column count. 0 and 6 stand for no catalog result and give 0.
  const size_t counts[][2] = {{1, 5}, {2, 18}, {3, 8}, {4, 19}, {5, 7}, {7, 8}, {8, 13},
                              {9, 6}, {11, 19}, {12, 5}, {13, 5}, {0, 0}, {6, 0}};
  for (const auto& c : counts) EXPECT_EQ(CatalogColumnCount(static_cast<uint8_t>(c[0])), c[1]);

  std::vector<uint8_t> area(ZUK_SQLDA_SIZE(18), 0);
  auto* d = reinterpret_cast<SQLDA*>(area.data());
  d->sqln = 18;
  d->sqld = 17;
  for (auto& v : d->sqlvar[0].sqlname.data) v = 0;
  // INTEGER everywhere, so that an entry that was replaced can be told from one left alone.
  for (uint16_t i = 0; i < 18; ++i) d->sqlvar[i].sqltype = 497;
  EXPECT_FALSE(ReplaceCatalogResultTypes(kCatalogColumns, d));  // one column short
  // The refusal comes before the first change: a description that is one column short stays as it
  // was.
  EXPECT_EQ(d->sqlvar[0].sqltype, 497);
  d->sqld = 18;
  ASSERT_TRUE(ReplaceCatalogResultTypes(kCatalogColumns, d));
  EXPECT_EQ(d->sqlvar[0].sqltype, 449);
  EXPECT_EQ(d->sqlvar[0].sqllen, 128);
  // DATA_TYPE becomes 500, the even code of a SMALLINT that cannot be NULL, while the catalog name
  // above gets the odd, nullable 449.
  EXPECT_EQ(d->sqlvar[4].sqltype, 500);
  EXPECT_EQ(d->sqlvar[17].sqllen, 254);
  // sqln stays 18: more room than columns is fine, and the tables result needs just these 5.
  d->sqld = 5;
  d->sqlvar[4].sqltype = 457;
  ASSERT_TRUE(ReplaceCatalogResultTypes(kCatalogTables, d));
  EXPECT_EQ(d->sqlvar[4].sqltype, 457);  // REMARKS as the server describes it
  // Type information needs 19 columns and sqld claims them, but sqln has room for 18; taking sqld
  // at its word would write behind the area.
  d->sqld = 19;  // more than allocated
  EXPECT_FALSE(ReplaceCatalogResultTypes(kCatalogTypeInfo, d));
  EXPECT_FALSE(ReplaceCatalogResultTypes(kCatalogColumns, nullptr));
}

}  // namespace
}  // namespace zuk::odbc
