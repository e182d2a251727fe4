// Column data checks: one table of {input bytes, column, function, action} against the output
// bytes, the SQL messages queued on the request and the status; the recorded repairs and
// their release, the allocation failures, and the table exemption.
#include <gtest/gtest.h>

#include "server/server_fixture.h"
#include "server/sqlvar_support.h"

namespace {

using ztest::ErrorOf;
using ztest::Hex;
using ztest::QueuedMessage;
using ztest::ServerRequest;
using ztest::SqlError;

// Calls the zoned, packed, binary and varying checks one value at a time and holds the results
// against literal expectations. Call turns a Row into a column node and a function call, ErrorOf
// folds the return code and status block into a SqlError, and Describe flattens the queued
// messages into one comparable string. The table covers the actions that repair, pass or refuse a
// value without recording it. The later tests share one ServerRequest over several calls, because
// the once-per-table flags and the list of recorded repairs live in its context.
enum class Fn { zoned, packedUnsigned, packedSigned, binaryUnsigned, binarySigned, varying };

// Errors expected from the column checks share the middle value 0x1A, so a row gives just the code
// and the reason.
SqlError Col(int32_t code, uint32_t reason) { return SqlError{code, 0x1A, reason}; }
// The explicit length keeps the bytes after an embedded zero; built from the pointer alone, 80 00
// 00 01 would shrink to one byte.
std::string B(const char* s, size_t n) { return std::string(s, n); }
// Host byte order: on a little-endian host Len(11) is 0B 00.
std::string Len(int16_t n) { return std::string(reinterpret_cast<const char*>(&n), 2); }

struct Row {
  const char* name;
  Fn fn;
  // For a varying value this starts with a two-byte length word, which Call steps over.
  std::string in;
  // For type 484 the length holds the precision in its high byte, so 4 << 8 with a zero low byte
  // is DECIMAL(4,0).
  uint16_t type, length;  // the column node
  // For a bad value the rows expect 1 to repair it and queue 2F0002I with the column and the value
  // in hex, 4 and 6 to repair it and queue the per-table 2F0003I, and 3 to refuse it with -4908.
  // Action 0 depends on the function: packed and binary input passes unchanged, zoned input is
  // refused. Actions 2 and 5 record the repair and have tests of their own below.
  uint16_t action;
  // Compared over its own size and only after a return code of 1, so rows that expect an error
  // leave it empty.
  std::string out;        // expected output bytes
  std::vector<std::string> messages;  // "number token token ..."
  SqlError error;
  // Row names quote fieldLength as F and valueLength as D. The repaired lengths in the rows equal
  // the smallest of F - 2, D and max: 12, 10, 10 gives 10; 10, 10, 20 gives 8; 8, 10, 20 gives 6;
  // 12, 10, 3 gives 3. A negative length becomes 0.
  int16_t len = 0, max = 0, fieldLength = 0, valueLength = 0;
  // With 1 here, a length of 20 passes unrepaired although max is 10.
  int16_t recordImage = 0;
};

std::string Describe(const std::vector<QueuedMessage>& ms) {
  std::string out;
  for (const QueuedMessage& m : ms) {
    char n[16];
    std::snprintf(n, sizeof n, "%X", m.number);
    out += std::string(n) + m.kind;
    for (const std::string& t : m.tokens) out += " " + t;
    out += ";";
  }
  return out;
}

// Hands back the raw return code and leaves the details in st, so that the caller can pass both to
// ErrorOf. The three column fields are set for all functions, though the rows give them values
// just for varying columns.
uint16_t Call(ServerRequest& r, const Row& row, uint8_t* out, StatusBlock* st) {
  QueryNode* node = r.Column(row.type, row.length);
  r.column.fieldLength = row.fieldLength;
  r.column.valueLength = row.valueLength;
  r.column.recordImage = row.recordImage;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(row.in.data());
  const int16_t n = static_cast<int16_t>(row.in.size());
  switch (row.fn) {
    case Fn::zoned: return fnZonedDec2Dec(st, &r.ctx, out, in, n, node, row.action);
    // The argument after the length is the signed flag: with 0 the sign nibble D counts as bad,
    // with 1 it is accepted.
    case Fn::packedUnsigned: return fnPackedCheck(st, &r.ctx, out, in, n, 0, node, row.action);
    case Fn::packedSigned: return fnPackedCheck(st, &r.ctx, out, in, n, 1, node, row.action);
    case Fn::binaryUnsigned: return fnUnsignBinCheck(st, &r.ctx, out, in, n, 0, node, row.action);
    case Fn::binarySigned: return fnUnsignBinCheck(st, &r.ctx, out, in, n, 1, node, row.action);
    case Fn::varying:
      // The length comes from row.len and not from the word in front of the data, so one input
      // string serves for lengths from -1 to 20.
      return fnVarCharCheck(st, &r.ctx, out, in + 2, row.len, row.max, node, row.action);
  }
  // Not reached for the enumerators above, since each case returns.
  return 0;
}

// DECIMAL(3,0): three digits and a sign nibble fill two bytes, and its repair value 99 9D reads as
// -999. DECIMAL(4,0) needs three bytes, hence 09 99 9D with a leading zero nibble.
const uint16_t kDec3 = 3 << 8;
const char* kPerTable = "2F0003I OWNER.TABLE;";

TEST(ColumnChecks, Table) {
  // The data runs on for 26 letters past a length word of 11, so a check that copies 20 bytes
  // still reads inside the string.
  const std::string field = Len(11) + "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Zoned digits come from the low nibbles and the sign from the last zone: F1 F2 D3 packs to 12
  // 3D. The binary repairs are nines as well, read with the high byte first: C4653601 is
  // -999999999 and D8F1 is -9999. A vargraphic length counts two-byte characters, so 6 means 12
  // bytes and exceeds the 10 allowed, while 2 copies the four bytes ABCD.
  const Row rows[] = {
      {"zoned F1 F2 D3", Fn::zoned, "\xF1\xF2\xD3", 484, kDec3, 1, "\x12\x3D", {}, {}},
      {"zoned ASCII digits", Fn::zoned, "123", 484, kDec3, 1, "\x12\x3C", {}, {}},
      {"zoned two signs, per table", Fn::zoned, "\xF1\xC2\xD3", 484, kDec3, 4, "\x99\x9D",
       {kPerTable}, {}},
      {"zoned DECIMAL(2,0)", Fn::zoned, "\xF1\xF2", 484, 2 << 8, 1, B("\x01\x2C", 2), {}, {}},
      {"zoned surplus leading zero", Fn::zoned, "\xF0\xF1\xF2\xF3", 484, kDec3, 1, "\x12\x3C", {},
       {}},
      {"zoned surplus digit", Fn::zoned, "\xF1\xF2\xF3\xF4", 484, kDec3, 1, "\x99\x9D",
       {"2F0002I COL F1F2F3F4;"}, {}},
      {"zoned sign character", Fn::zoned, "-12", 484, kDec3, 1, B("\x01\x2D", 2), {}, {}},
      {"zoned bad zone", Fn::zoned, "\xF1\xA2", 484, kDec3, 1, "\x99\x9D", {"2F0002I COL F1A2;"},
       {}},
      {"zoned bad digit", Fn::zoned, "\xFA", 484, kDec3, 6, "\x99\x9D", {kPerTable}, {}},
      {"zoned two points", Fn::zoned, "1..2", 484, kDec3, 1, "\x99\x9D", {"2F0002I COL 312E2E32;"},
       {}},
      {"zoned bad, action 0", Fn::zoned, "\xF1\xC2\xD3", 484, kDec3, 0, "", {}, Col(-4908, 3585)},
      {"packed clean unsigned", Fn::packedUnsigned, "\x12\x3C", 484, kDec3, 1, "\x12\x3C", {}, {}},
      {"packed D unsigned", Fn::packedUnsigned, "\x12\x3D", 484, kDec3, 1, "\x99\x9D",
       {"2F0002I COL 123D;"}, {}},
      {"packed D signed", Fn::packedSigned, "\x12\x3D", 484, kDec3, 1, "\x12\x3D", {}, {}},
      {"packed B unsigned", Fn::packedUnsigned, "\x12\x3B", 484, kDec3, 4, "\x99\x9D", {kPerTable},
       {}},
      {"packed bad digit signed", Fn::packedSigned, "\x1A\x3C", 484, kDec3, 1, "\x99\x9D",
       {"2F0002I COL 1A3C;"}, {}},
      {"packed bad digit, action 0", Fn::packedSigned, "\x1A\x3C", 484, kDec3, 0, "\x1A\x3C", {},
       {}},
      {"packed bad digit, action 3", Fn::packedSigned, "\x1A\x3C", 484, kDec3, 3, "", {},
       Col(-4908, 4141)},
      {"packed bad sign digit", Fn::packedSigned, "\x12\xAC", 484, kDec3, 1, "\x99\x9D",
       {"2F0002I COL 12AC;"}, {}},
      {"packed repair of DECIMAL(4,0)", Fn::packedSigned, "\x12\x34", 484, 4 << 8, 1,
       B("\x09\x99\x9D", 3), {"2F0002I COL 1234;"}, {}},
      {"binary high bit", Fn::binaryUnsigned, B("\x80\x00\x00\x01", 4), 496, 4, 1,
       "\xC4\x65\x36\x01", {"2F0002I COL 80000001;"}, {}},
      {"binary high bit, action 0", Fn::binaryUnsigned, B("\x80\x00\x00\x01", 4), 496, 4, 0,
       B("\x80\x00\x00\x01", 4), {}, {}},
      {"binary high bit, action 3", Fn::binaryUnsigned, B("\x80\x00\x00\x01", 4), 496, 4, 3, "",
       {}, Col(-4908, 4429)},
      {"binary signed field", Fn::binarySigned, B("\x80\x00\x00\x01", 4), 497, 4, 1,
       B("\x80\x00\x00\x01", 4), {}, {}},
      {"binary clean", Fn::binaryUnsigned, B("\x7F\x00\x00\x01", 4), 496, 4, 1,
       B("\x7F\x00\x00\x01", 4), {}, {}},
      {"binary SMALLINT", Fn::binaryUnsigned, B("\x80\x01", 2), 500, 2, 4, "\xD8\xF1", {kPerTable},
       {}},
      {"binary of a CHAR column", Fn::binaryUnsigned, B("\x80\x01", 2), 452, 2, 1, "", {},
       Col(-4905, 4420)},
      {"varchar F 12 D 10 max 10 len 11", Fn::varying, field, 448, 10, 1,
       Len(10) + "ABCDEFGHIJ", {"2F0002I COL 0B;"}, {}, 11, 10, 12, 10},
      {"varchar valid", Fn::varying, field, 448, 10, 1, Len(5) + "ABCDE", {}, {}, 5, 10, 12, 10},
      {"varchar F = D", Fn::varying, field, 448, 10, 4, Len(8) + "ABCDEFGH", {kPerTable}, {}, 9,
       20, 10, 10},
      {"varchar F = D reported length", Fn::varying, field, 456, 10, 0, Len(8) + "ABCDEFGH",
       {"2F0002I COL 14;"}, {}, 9, 20, 10, 10},
      {"varchar F < D stays in the field", Fn::varying, field, 448, 10, 1, Len(6) + "ABCDEF",
       {"2F0002I COL 07;"}, {}, 7, 20, 8, 10},
      {"varchar above max", Fn::varying, field, 908, 10, 1, Len(3) + "ABC", {"2F0002I COL 05;"},
       {}, 5, 3, 12, 10},
      {"varchar negative", Fn::varying, field, 448, 10, 1, Len(0), {"2F0002I COL FFFF;"}, {}, -1,
       10, 12, 10},
      {"varchar record image", Fn::varying, field, 448, 10, 1, Len(20) + "ABCDEFGHIJKLMNOPQRST", {},
       {}, 20, 10, 12, 10, 1},
      {"vargraphic repair", Fn::varying, field, 464, 10, 1, Len(10) + "ABCDEFGHIJ",
       {"2F0002I COL 06;"}, {}, 6, 20, 12, 10},
      {"vargraphic valid", Fn::varying, field, 464, 10, 1, Len(2) + "ABCD", {}, {}, 2, 20, 12, 10},
      {"varchar of a CHAR column", Fn::varying, field, 452, 10, 1, "", {}, Col(-4905, 4756), 5, 10,
       12, 10},
  };
  for (const Row& row : rows) {
    // A fresh request for each row, so that neither queued messages nor the once-per-table flags
    // carry over to the next.
    ServerRequest r;
    // No expected output contains 0xEE, so a byte the check failed to write shows up in the
    // comparison.
    std::vector<uint8_t> out(64, 0xEE);
    StatusBlock st{};
    const uint16_t rc = Call(r, row, out.data(), &st);
    EXPECT_EQ(row.error, ErrorOf(rc, st)) << row.name;
    if (rc == 1) {
      EXPECT_EQ(Hex(row.out), Hex(std::string(out.begin(), out.begin() + row.out.size())))
          << row.name;
    } else {
      // A refused value names the column node in the first status word, for a bad value and for a
      // wrong column type alike.
      EXPECT_EQ(0xFF000000u + ZUK_QN_IDENTIFIER, st.ulData[0]) << row.name << ": the node";
    }
    std::string want;
    for (const std::string& m : row.messages) want += m;
    // Rows without messages compare against an empty string, so an unexpected message fails the
    // row too.
    EXPECT_EQ(want, Describe(r.Messages())) << row.name;
    EXPECT_EQ(0, r.storage2.allocations) << row.name << ": nothing recorded";
  }
}

// Packed and binary checks share the checkIssued flag, while the zoned check keeps zonedIssued for
// itself. Four repairs of one table therefore queue two messages, one for each flag.
TEST(ColumnChecks, TableMessageOncePerTable) {
  ServerRequest r;
  QueryNode* node = r.Column(484, kDec3);
  uint8_t out[4];
  StatusBlock st{};
  const uint8_t bad[] = {0x1A, 0x3C};
  EXPECT_EQ(1, fnPackedCheck(&st, &r.ctx, out, bad, 2, 1, node, 4));
  EXPECT_EQ(1, fnUnsignBinCheck(&st, &r.ctx, out, reinterpret_cast<const uint8_t*>("\x80\x01"),
                                2, 0, r.Column(500, 2), 4));
  EXPECT_EQ(1, r.ctx.columnCheck.checkIssued);
  EXPECT_EQ(0, r.ctx.columnCheck.zonedIssued);
  const uint8_t zoned[] = {0xF1, 0xA2};
  // Action 5 also records its repair, which is why the test ends by releasing the list of r.
  EXPECT_EQ(1, fnZonedDec2Dec(&st, &r.ctx, out, zoned, 2, r.Column(484, kDec3), 5));
  EXPECT_EQ(1, fnZonedDec2Dec(&st, &r.ctx, out, zoned, 2, r.Column(484, kDec3), 4));
  EXPECT_EQ(std::string(kPerTable) + kPerTable, Describe(r.Messages()));
  // An owner of eight characters and a name cut at 18 characters.
  ServerRequest s;
  std::memcpy(s.table.owner, "LONGOWNR", 8);
  std::memcpy(s.table.name, "ABCDEFGHIJKLMNOPQRST", 20);
  // A second request has its own context with the flags still clear, so action 4 queues its
  // message again.
  EXPECT_EQ(1, fnPackedCheck(&st, &s.ctx, out, bad, 2, 1, s.Column(484, kDec3), 4));
  EXPECT_EQ("2F0003I LONGOWNR.ABCDEFGHIJKLMNOPQR;", Describe(s.Messages()));
  EXPECT_EQ(1, DeltDecInfoLst(&st, &r.ctx));
}

// The table type VZI exempts the table: a bad value passes unchanged even under action 3, which
// refuses the same bytes once the table record is gone.
TEST(ColumnChecks, ExemptTablesAndMissingRecords) {
  ServerRequest r;
  std::memcpy(r.table.tableType, "VZI ", 4);
  uint8_t out[4] = {};
  StatusBlock st{};
  const uint8_t bad[] = {0x1A, 0x3C};
  EXPECT_EQ(1, fnPackedCheck(&st, &r.ctx, out, bad, 2, 1, r.Column(484, kDec3), 3));
  EXPECT_EQ(0x1A, out[0]);
  EXPECT_EQ(1, fnUnsignBinCheck(&st, &r.ctx, out, reinterpret_cast<const uint8_t*>("\x80\x01"),
                                2, 0, r.Column(452, 2), 3));
  EXPECT_EQ(0x80, out[0]) << "exempt before the type check";
  // A context without a table record checks as a table that is not exempt.
  r.ctx.columnCheck.table = nullptr;
  EXPECT_EQ(Col(-4908, 4141),
            ErrorOf(fnPackedCheck(&st, &r.ctx, out, bad, 2, 1, r.Column(484, kDec3), 3), st));
  // The message needs an owner and a name from the table record. Without one it is left out, but
  // the repair still succeeds.
  EXPECT_EQ(1, fnPackedCheck(&st, &r.ctx, out, bad, 2, 1, r.Column(484, kDec3), 4));
  EXPECT_TRUE(r.Messages().empty()) << "no table to name";
  // Without a request nothing is queued; the repair stands.
  r.ctx.request = nullptr;
  EXPECT_EQ(1, fnPackedCheck(&st, &r.ctx, out, bad, 2, 1, r.Column(484, kDec3), 1));
  EXPECT_EQ(0x99, out[0]);
  // With this context fnBinary2Dec refuses its input even under action 1, where the packed check
  // above repaired the same bytes.
  EXPECT_EQ(Col(-4908, 4029),
            ErrorOf(fnBinary2Dec(&st, &r.ctx, out, bad, 2, r.Column(484, kDec3), 1), st));
}

// Each repair under action 2 or 5 appends an entry to the queue at ctx.decimalHead in call order,
// and DeltDecInfoLst later releases the entries together with the head.
TEST(ColumnChecks, RecordedRepairs) {
  ServerRequest r;
  uint8_t out1[4], out2[4], out3[16];
  StatusBlock st{};
  const uint8_t zoned[] = {0xF1, 0xC2, 0xD3};
  const uint8_t packed[] = {0x1A, 0x3C};
  const std::string field = Len(11) + "ABCDEFGHIJKL";
  // The check gets the address of the text, but the entry is expected to point two bytes earlier,
  // at the length word.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(field.data()) + 2;
  r.column.fieldLength = 12;
  r.column.valueLength = 10;
  EXPECT_EQ(1, fnZonedDec2Dec(&st, &r.ctx, out1, zoned, 3, r.Column(484, kDec3), 2));
  EXPECT_EQ(1, fnPackedCheck(&st, &r.ctx, out2, packed, 2, 1, r.Column(484, kDec3), 5));
  EXPECT_EQ(1, fnVarCharCheck(&st, &r.ctx, out3, data, 11, 10, r.Column(448, 10), 2));
  ASSERT_NE(nullptr, r.ctx.decimalHead);
  EXPECT_EQ(3u, r.ctx.decimalHead->count);
  std::vector<tDecimalInfo*> entries;
  // The queue is circular and runs through its head, so the walk ends on returning there. The
  // casts rely on an entry starting with its queue element.
  for (AAQueueElement* e = r.ctx.decimalHead->first;
       e != reinterpret_cast<AAQueueElement*>(r.ctx.decimalHead); e = e->next) {
    entries.push_back(reinterpret_cast<tDecimalInfo*>(e));
  }
  ASSERT_EQ(3u, entries.size());
  // A comparison of addresses: the entry refers to the caller's buffers and holds no copy of the
  // bytes.
  EXPECT_EQ(zoned, entries[0]->input);
  EXPECT_EQ(3, entries[0]->inputLength);
  EXPECT_EQ(out1, entries[0]->output);
  EXPECT_EQ(2, entries[0]->outputLength);
  EXPECT_EQ(0, entries[0]->kind);
  EXPECT_EQ(&r.column, entries[0]->column);
  EXPECT_EQ(1, entries[1]->kind);
  EXPECT_EQ(out2, entries[1]->output);
  EXPECT_EQ(data - 2, entries[2]->input) << "a varying value: its length word";
  EXPECT_EQ(11, entries[2]->inputLength);
  EXPECT_EQ(10, entries[2]->outputLength);
  EXPECT_EQ(4, r.storage2.allocations);
  EXPECT_EQ(1, DeltDecInfoLst(&st, &r.ctx));
  EXPECT_EQ(4, r.storage2.frees) << "three entries and the head";
  EXPECT_EQ(nullptr, r.ctx.decimalHead);
  // Releasing an empty list succeeds and frees nothing, so a repeated call does no harm.
  EXPECT_EQ(1, DeltDecInfoLst(&st, &r.ctx));
  EXPECT_EQ(4, r.storage2.frees);
  EXPECT_EQ(0, r.storage.allocations) << "the checks use the second allocator only";
}

TEST(ColumnChecks, RecordingWithoutStorage) {
  struct Case {
    Fn fn;
    uint16_t type, length;
    std::string in;
    uint32_t entry, head;
  };
  const Case cases[] = {
      {Fn::zoned, 484, kDec3, "\xF1\xC2\xD3", 3611, 3645},
      {Fn::packedSigned, 484, kDec3, "\x1A\x3C", 4168, 4202},
      {Fn::binaryUnsigned, 496, 4, B("\x80\x00\x00\x01", 4), 4456, 4490},
      {Fn::varying, 448, 10, Len(11) + "ABCDEFGHIJKL", 4795, 4829},
  };
  for (const Case& c : cases) {
    // The entry is allocated before the head, so failing the first request gives the entry's
    // reason and failing the second the head's. In the second case the entry already obtained must
    // go back.
    for (int failAt : {1, 2}) {
      ServerRequest r;
      r.storage2.failAt = failAt;
      // Action 2 forces the recording. The trailing 11, 10, 12, 10 make the varying value one byte
      // too long; Call does not pass the first two to the other functions.
      Row row{"", c.fn, c.in, c.type, c.length, 2, "", {}, {}, 11, 10, 12, 10};
      uint8_t out[16];
      StatusBlock st{};
      EXPECT_EQ(Col(-4905, failAt == 1 ? c.entry : c.head), ErrorOf(Call(r, row, out, &st), st));
      EXPECT_EQ(0u, st.ulData[0]) << "no node for a lack of storage";
      EXPECT_EQ(0, r.storage2.live()) << "the entry given back";
      EXPECT_EQ(nullptr, r.ctx.decimalHead);
    }
  }
}

}  // namespace
