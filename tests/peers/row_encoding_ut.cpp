// The row encoder appends row messages one behind another to a block (each a whole number of
// words, read back through the library's checked conversion), leaves the block as it was when
// a row fails, written straight in network form byte for byte as the library's SQLDA encoder
// writes it, and the server code page's ASCII table gives what its converter gives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_page.h"
#include "dialogue.h"
#include "values.h"
#include "zuk_sqlcodec.h"

namespace {

zds::Described Column(const char* name, const char* declared) {
  return zds::Described{name, zds::FromDeclaredType(declared)};
}

class RowEncoding : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg::EnsureControlTable();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE t (i INTEGER, d DECIMAL(31,2), v VARCHAR(10), c CHAR(4));"
                           "INSERT INTO t VALUES (1, 1e28, 'caf\xc3\xa9', 'ab'), (-2, '-0.5', 'xyz', NULL),"
                           " (3, 'not a number', '', 'd');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT i, d, v, c FROM t ORDER BY rowid", -1, &stmt_, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }

  // The row message at `at` of a block, in host form; its size in `size`.
  static std::vector<uint8_t> HostRow(const std::vector<uint8_t>& block, size_t at, size_t& size) {
    uint32_t total = 0;
    std::memcpy(&total, block.data() + at, 4);
    total = __builtin_bswap32(total);
    size = total + 4u;
    std::vector<uint8_t> row(block.begin() + static_cast<std::ptrdiff_t>(at),
                             block.begin() + static_cast<std::ptrdiff_t>(at + size));
    StatusBlock st{};
    EXPECT_EQ(AmtoLocal(&st, nullptr, row.data(), row.size()), 1);
    return row;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<zds::Described> columns_{Column("I", "INTEGER"), Column("D", "DECIMAL(31,2)"),
                                       Column("V", "VARCHAR(10)"), Column("C", "CHAR(4)")};
};

TEST_F(RowEncoding, RowsGoBehindEachOtherAndAFailedRowLeavesTheBlockAsItWas) {
  const zds::CodePage cp(37);
  ASSERT_TRUE(cp.ok());
  std::vector<uint8_t> block;
  zds::Outcome o;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
    ASSERT_TRUE(zds::EncodeRow(stmt_, columns_, cp, 6, block, o)) << k;
    EXPECT_EQ(block.size() % 4, 0u);
  }
  size_t first = 0, second = 0;
  const std::vector<uint8_t> one = HostRow(block, 0, first);
  ASSERT_LT(first, block.size());
  const std::vector<uint8_t> two = HostRow(block, first, second);
  EXPECT_EQ(first + second, block.size());

  AmRowEntry e{};
  ASSERT_EQ(AmRowValue(one.data(), 1, &e), 1);
  ASSERT_EQ(e.extent, 16u);  // DECIMAL(31,2): 1e28 is a 1 and 28 zeros, the fraction .00
  std::string packed;
  for (uint32_t b = 0; b < e.extent; ++b) {
    packed += "0123456789ABCDEF"[e.value[b] >> 4];
    packed += "0123456789ABCDEF"[e.value[b] & 15];
  }
  EXPECT_EQ(packed, "1000000000000000000000000000000C");
  ASSERT_EQ(AmRowValue(one.data(), 2, &e), 1);
  ASSERT_EQ(e.sqllen, 4u);  // "café": four characters in the server code page
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.value), e.extent), cp.toServer("caf\xc3\xa9"));
  ASSERT_EQ(AmRowValue(two.data(), 1, &e), 1);
  EXPECT_EQ(e.value[14], 0x05);  // -0.50
  EXPECT_EQ(e.value[15], 0x0D);
  ASSERT_EQ(AmRowValue(two.data(), 3, &e), 1);
  EXPECT_NE(e.sqltype & ZUK_SQLT_NULL, 0);

  const std::vector<uint8_t> before = block;
  ASSERT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
  EXPECT_FALSE(zds::EncodeRow(stmt_, columns_, cp, 6, block, o));
  EXPECT_EQ(o.sqlcode, -420);
  EXPECT_EQ(block, before);
}

// Rows of every column type the server writes straight, NULLs, empty and cut values, text
// beyond ASCII, values held as another type than their column's, CHAR values trimmed and not,
// and a FLOAT column that sends its rows through the SQLDA encoder: each row message is the
// same bytes both ways.
TEST(RowEncodingDirect, WritesEveryRowAsTheSqldaEncoderDoes) {
  dlg::EnsureControlTable();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t (i INTEGER, s SMALLINT, d DECIMAL(31,2), e DECIMAL(4,0), v VARCHAR(10),"
                         " c CHAR(4), l LONG VARCHAR, dt DATE, tm TIME, ts TIMESTAMP, b BINARY(3), vb VARBINARY(5),"
                         " w VARCHAR(6), x CHAR(3), f DOUBLE);"
                         "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 299)"
                         " INSERT INTO t SELECT"
                         "  CASE WHEN k % 7 = 0 THEN NULL ELSE (k * 2654435761) % 4294967296 - 2147483648 END,"
                         "  CASE WHEN k % 5 = 1 THEN NULL ELSE (k * 40503) % 65536 - 32768 END,"
                         "  CASE WHEN k % 6 = 2 THEN NULL ELSE ((k * 7919) % 100000000) / 100.0 - 400000 END,"
                         "  CASE WHEN k % 4 = 3 THEN NULL ELSE k * 37 % 10000 - 5000 END,"
                         "  CASE WHEN k % 9 = 4 THEN NULL ELSE substr('abcdefghijklmnopÃ©', 1, k % 14) END,"
                         "  CASE WHEN k % 8 = 5 THEN NULL ELSE substr('x y ', 1 + k % 3, k % 5) END,"
                         "  CASE WHEN k % 10 = 6 THEN NULL ELSE printf('%.*c', k % 40, 'L') END,"
                         "  CASE WHEN k % 11 = 7 THEN NULL ELSE date('2024-01-01', '+' || k || ' days') END,"
                         "  CASE WHEN k % 12 = 8 THEN NULL ELSE time('00:00:00', '+' || (k * 61) || ' seconds') END,"
                         "  CASE WHEN k % 13 = 9 THEN NULL ELSE strftime('%Y-%m-%d-%H.%M.%S.000000', '2024-01-01',"
                         "   '+' || k || ' minutes') END,"
                         "  CASE WHEN k % 3 = 0 THEN NULL ELSE substr(x'0102030405', 1, k % 4) END,"
                         "  CASE WHEN k % 14 = 10 THEN NULL ELSE substr(x'A1B2C3D4E5F6', 1, k % 7) END,"
                         "  CASE WHEN k % 15 = 11 THEN NULL ELSE substr('a\xc3\xa9" "b c\xc3\xbc ', 1 + k % 3, k % 9) END,"
                         "  CASE WHEN k % 16 = 12 THEN NULL WHEN k % 5 = 0 THEN 7 ELSE substr('  z \xc3\x9f', 1 + k % 4, k % 6) END,"
                         "  k * 0.25"
                         " FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::vector<zds::Described> all{
      Column("I", "INTEGER"),     Column("S", "SMALLINT"),  Column("D", "DECIMAL(31,2)"), Column("E", "DECIMAL(4,0)"),
      Column("V", "VARCHAR(10)"), Column("C", "CHAR(4)"),   Column("L", "LONG VARCHAR"),  Column("DT", "DATE"),
      Column("TM", "TIME"),       Column("TS", "TIMESTAMP"), Column("B", "BINARY(3)"),    Column("VB", "VARBINARY(5)"),
      Column("W", "VARCHAR(6)"),  Column("X", "CHAR(3)"),   Column("F", "DOUBLE")};
  const zds::CodePage cp(37);
  ASSERT_TRUE(cp.ok());
  struct Case {
    const char* select;
    size_t columns;  // the first columns of `all`
  };
  // Values SQLite holds as another type than their column's (text, REALs and BLOBs in numeric
  // columns, numbers and BLOBs in text and date columns, empty BLOBs), empty and cut dates and
  // times, NULs inside text and all-blank CHAR values.
  const std::string mixed =
      "SELECT CASE rowid % 4 WHEN 0 THEN '12' WHEN 1 THEN 'abc' WHEN 2 THEN 2.75 ELSE x'3132' END,"
      " CASE rowid % 2 WHEN 0 THEN '-7' ELSE -1.5 END,"
      " CASE rowid % 3 WHEN 0 THEN '1.25' WHEN 1 THEN x'2D332E35' ELSE 2.5 END, e,"
      " CASE rowid % 5 WHEN 0 THEN rowid * 1000003 WHEN 1 THEN x'41004243' WHEN 2 THEN rowid * 0.5"
      "  WHEN 3 THEN x'' ELSE 'abcdefghijkl' END,"
      " CASE rowid % 4 WHEN 0 THEN rowid WHEN 1 THEN x'4142' WHEN 2 THEN '' ELSE 'abcdef' END,"
      " CASE rowid % 2 WHEN 0 THEN 1.0e300 ELSE x'C3A9' END,"
      " CASE rowid % 3 WHEN 0 THEN 20240101 WHEN 1 THEN '' ELSE '2024-01-01 and more' END,"
      " CASE rowid % 3 WHEN 0 THEN x'' WHEN 1 THEN '' ELSE '\xc3\xa9:00' END,"
      " CASE rowid % 2 WHEN 0 THEN ts ELSE '' END,"
      " CASE rowid % 3 WHEN 0 THEN 'ab' WHEN 1 THEN 258 ELSE x'01020304' END,"
      " CASE rowid % 3 WHEN 0 THEN 'abcdefg' WHEN 1 THEN x'' ELSE 12.5 END,"
      " CASE rowid % 2 WHEN 0 THEN char(0) || 'a' ELSE 'a' || char(0) END,"
      " CASE rowid % 3 WHEN 0 THEN '   ' WHEN 1 THEN ' ' ELSE 1e10 END";
  const std::string mixedStraight = mixed + " FROM t ORDER BY rowid";
  const std::string mixedBySqlda = mixed + ", f FROM t ORDER BY rowid";
  // The rows with a FLOAT column go first: their empty dates meet a thread's scratch whose
  // date columns have held no value yet.
  for (const Case& c : {Case{mixedBySqlda.c_str(), 15}, Case{mixedStraight.c_str(), 14},
                        Case{"SELECT i, s, d, e, v, c, l, dt, tm, ts, b, vb, w, x FROM t ORDER BY rowid", 14},
                        Case{"SELECT i, s, d, e, v, c, l, dt, tm, ts, b, vb, w, x, f FROM t ORDER BY rowid", 15},
                        Case{"SELECT i FROM t WHERE 0", 0}}) {
    const std::vector<zds::Described> columns(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.columns));
    for (const bool trim : {false, true}) {
      sqlite3_stmt* stmt = nullptr;
      const std::string sql = c.columns == 0 ? "SELECT 1" : c.select;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
      int rows = 0;
      std::vector<uint8_t> direct{0xEE}, sqlda{0xEE};  // each row goes behind what the block holds
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        zds::Outcome o1, o2;
        ASSERT_TRUE(zds::EncodeRow(stmt, columns, cp, 6, direct, o1, trim)) << rows;
        ASSERT_TRUE(zds::EncodeRowBySqlda(stmt, columns, cp, 6, sqlda, o2, trim)) << rows;
        ASSERT_EQ(direct, sqlda) << c.columns << " columns, row " << rows << (trim ? ", trimmed" : "");
        EXPECT_EQ(std::string(o1.warn, 8), std::string(o2.warn, 8));
        ++rows;
      }
      sqlite3_finalize(stmt);
      EXPECT_EQ(rows, c.columns == 0 ? 1 : 300);
    }
  }
  sqlite3_close(db);
}

TEST(ServerCodePage, TheAsciiTableGivesWhatTheConverterGives) {
  dlg::EnsureControlTable();
  for (const uint32_t ccsid : {37u, 1047u}) {
    const zds::CodePage cp(ccsid);
    ASSERT_TRUE(cp.ok());
    std::string all;
    for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
    std::string out = "longer text that the next value replaces";
    for (const std::string& text : {all, std::string(), std::string("Name 0000001 abc"),
                                    std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string("a\0b", 3)}) {
      cp.toServerInto(text, out);
      EXPECT_EQ(out, cp.toServer(text)) << ccsid << " " << text;
    }
  }
}

}  // namespace
