// The row encoder appends row messages one behind another to a block (each a whole number of
// words, read back through the library's checked conversion), leaves the block as it was when
// a row fails, and the server code page's ASCII table gives what its converter gives.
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
