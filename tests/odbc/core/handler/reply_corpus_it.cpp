// Malformed replies. Real replies of the data server (a prepare with descriptions, an open
// with its first rows) are taken off the wire, then every count, offset and length in them is
// set too large or negative in turn, and once more every word of them is; the reply reader
// must answer each with a diagnostic ("08S01" for a reply that does not hold together, "HY000"
// for a missing part), never with a crash or a read outside the message (the sanitizer build
// runs this too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/reply.h"
#include "odbc/handler/request.h"
#include "odbc/statement/escape.h"
#include "support/data_server.h"
#include "zuk_msgapi.h"
#include "zuk_transport.h"

namespace zuk::odbc::test {

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A field of a reply: where it lies, how wide, and whether it is in host order (the header).
struct Field {
  std::string name;
  size_t at;
  int width;  // 2 or 4
  bool host;
};

class ReplyCorpus : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ConnectToServer("corpus");
    ASSERT_EQ(SQLExecDirect(s_, Chars("CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(20))"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s_, Chars("INSERT INTO t VALUES (1, 'one')"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s_, Chars("INSERT INTO t VALUES (2, NULL)"), SQL_NTS), SQL_SUCCESS);
  }
  StatementRecord* S() { return static_cast<StatementRecord*>(s_); }

  // Sends one request from the test's thread (the handler is idle) and takes its raw reply.
  Bytes Exchange(const RequestItems& items) {
    ConnectionRecord* c = DbcRecord();
    StatusBlock st;
    uint32_t sequence = 0;
    EXPECT_EQ(SendServerRequest(&st, items, S(), c, &sequence), 1);
    MSG1* m = nullptr;
    uint64_t bufferLength = 0, length = 0, kind = 0;
    uint32_t wait = 10000;
    EXPECT_EQ(VMGet(&st, &c->serverService, &c->serverSession, &bufferLength, &m, &length, &kind, &wait, 0), 1);
    EXPECT_EQ(kind, ZUK_EV_DATA);
    Bytes out;
    if (m != nullptr) {
      out.assign(reinterpret_cast<uint8_t*>(m), reinterpret_cast<uint8_t*>(m) + length);
      VMFree(&st, m);
    }
    return out;
  }

  // Takes a copy of the reply as the reader would get it; its return and the first record.
  int Take(uint16_t type, const Bytes& reply, std::string* state) {
    ClearDiags(&S()->h);
    StatusBlock st;
    auto* m = reinterpret_cast<MSG1*>(VMPoolAlloc(&st, S()->h.pool, 0, reply.size() - ZUK_MSG1_SIZE));
    EXPECT_NE(m, nullptr);
    std::memcpy(m, reply.data(), reply.size());
    int rc = TakeServerReply(type, S(), DbcRecord(), m, reply.size());
    DiagRecord* r = NthDiag(&S()->h, 1);
    *state = r != nullptr ? r->sqlState : "";
    ReleaseHeldRows(S());
    ReleaseDescriptions(S());
    return rc;
  }

  static std::vector<Field> HeaderFields() {
    return {{"total", 0, 4, true},       {"part 1 offset", 44, 4, true}, {"part 1 length", 48, 4, true},
            {"part 2 offset", 52, 4, true}, {"part 2 length", 56, 4, true}};
  }

  // Every field set too large and negative: a diagnostic of a broken reply each time.
  void ExpectRefused(uint16_t type, const Bytes& reply, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
      const uint32_t values[] = {f.width == 4 ? 0x7FFFFFF0u : 0x7FF0u, f.width == 4 ? 0xFFFFFFFFu : 0xFFFFu,
                                 f.width == 4 ? 0x80000000u : 0x8000u};
      for (uint32_t v : values) {
        Bytes bad = reply;
        ASSERT_LE(f.at + f.width, bad.size()) << f.name;
        if (f.host) std::memcpy(bad.data() + f.at, &v, f.width);
        else if (f.width == 4) StoreBe32(bad.data() + f.at, v);
        else StoreBe16(bad.data() + f.at, static_cast<uint16_t>(v));
        std::string state;
        EXPECT_EQ(Take(type, bad, &state), 0) << f.name << " = " << std::hex << v;
        EXPECT_TRUE(state == "08S01" || state == "HY000") << f.name << " = " << std::hex << v << ": " << state;
        EXPECT_EQ(S()->h.returnCode, SQL_ERROR) << f.name;
      }
    }
  }

  // Every 16-bit and 32-bit word of the reply set to extreme values: any verdict but a crash.
  void SurvivesEveryWord(uint16_t type, const Bytes& reply) {
    for (size_t at = 8; at + 2 <= reply.size(); at += 2) {
      for (uint32_t v : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00010000u}) {
        Bytes bad = reply;
        if (at + 4 <= bad.size() && at % 4 == 0) std::memcpy(bad.data() + at, &v, 4);
        else std::memcpy(bad.data() + at, &v, 2);
        std::string state;
        Take(type, bad, &state);
      }
    }
    // Cut short at every length.
    for (size_t n = ZUK_MSG1_SIZE; n < reply.size(); n += 3) {
      Bytes cut(reply.begin(), reply.begin() + static_cast<long>(n));
      std::string state;
      EXPECT_EQ(Take(type, cut, &state), 0) << n;
    }
  }

};

TEST_F(ReplyCorpus, APrepareReplyWithBadCountsOffsetsAndLengthsIsRefused) {
  S()->kind = kKindSelect;
  Bytes reply = Exchange(RequestItems{kSrtPrepare, "SELECT a, b FROM t WHERE a = ?", 30, "S0", "SQLCUR0", 1});
  ASSERT_GT(reply.size(), ZUK_MSG1_SIZE + 224u);
  std::string state;
  ASSERT_EQ(Take(kSrtPrepare, reply, &state), 1) << state;  // the reply as it came is good
  const MSG1* h = reinterpret_cast<const MSG1*>(reply.data());
  const size_t part1 = h->ulPart1Offset, body = h->ulPart2Offset;
  std::vector<Field> fields = HeaderFields();
  fields.push_back({"parameter count", part1 + 88 + 96 + 8, 4, false});
  fields.push_back({"body total", body, 4, false});
  for (size_t slot : {32u, 36u}) {
    const std::string which = slot == 32 ? "parameter block " : "result block ";
    fields.push_back({which + "offset", body + slot, 4, false});
    const size_t block = body + 4 + LoadBe32(reply.data() + body + slot);
    fields.push_back({which + "size", block + 4, 4, false});
    fields.push_back({which + "count", block + 14, 2, false});
    const size_t name = LoadBe32(reply.data() + block + 16 + 8);
    fields.push_back({which + "name offset", block + 16 + 8, 4, false});
    fields.push_back({which + "name length", block + name, 2, false});
  }
  ExpectRefused(kSrtPrepare, reply, fields);
  SurvivesEveryWord(kSrtPrepare, reply);
}

TEST_F(ReplyCorpus, AnOpenReplyWithBadRowCountsOffsetsAndLengthsIsRefused) {
  ASSERT_EQ(SQLPrepare(s_, Chars("SELECT a, b FROM t"), SQL_NTS), SQL_SUCCESS);
  Bytes reply = Exchange(RequestItems{kSrtOpen, nullptr, 0, "S0", "SQLCUR0", 0});
  ASSERT_GT(reply.size(), ZUK_MSG1_SIZE + 224u);
  std::string state;
  ASSERT_EQ(Take(kSrtOpen, reply, &state), 1) << state;
  const MSG1* h = reinterpret_cast<const MSG1*>(reply.data());
  const size_t part1 = h->ulPart1Offset, body = h->ulPart2Offset;
  ASSERT_EQ(LoadBe32(reply.data() + part1 + 52), 2u);  // both rows came with the open
  const size_t block = body + 4 + LoadBe32(reply.data() + body + 32);
  std::vector<Field> fields = HeaderFields();
  fields.push_back({"rows", part1 + 52, 4, false});
  fields.push_back({"row total", body, 4, false});
  fields.push_back({"row block offset", body + 32, 4, false});
  fields.push_back({"row block size", block, 4, false});
  fields.push_back({"row data offset", block + 4, 4, false});
  fields.push_back({"row entries", block + 10, 2, false});
  fields.push_back({"value offset", block + 12 + 6 + 4, 2, false});
  fields.push_back({"value length", block + 12 + 6 + 2, 2, false});
  ExpectRefused(kSrtOpen, reply, fields);
  SurvivesEveryWord(kSrtOpen, reply);
  // Close the cursor the exchange opened, through the driver.
  S()->h.state = 6;
  EXPECT_EQ(SQLCloseCursor(s_), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, s_).text;
}

}  // namespace

}  // namespace zuk::odbc::test
