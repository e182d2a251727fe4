// Request bodies in golden bytes: the placement of the cursor name, statement name and text
// (each item at the next multiple of 4), the transaction bodies, the long text form, the
// row-description block of a fetch, and the network form AmtoServer makes of a close body.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "odbc/handler/request.h"
#include "zuk_message.h"
#include "zuk_sqlcodec.h"

namespace zuk::odbc::test {

namespace {

using Bytes = std::vector<uint8_t>;

// Expects the build to succeed, so a case that must be refused calls BuildRequestBody itself.
// Empty text is passed as a null pointer, which stands for a request without text.
Bytes Body(const RequestItems& items, const Bytes& text = {}, bool longText = false, const SQLDA* rows = nullptr) {
  Bytes b;
  EXPECT_TRUE(BuildRequestBody(items, text.empty() ? nullptr : text.data(), text.size(), longText, rows, &b));
  return b;
}

// A host-form SQL text: 16-bit length, then the bytes.
Bytes ShortText(const char* text) {
  uint16_t n = static_cast<uint16_t>(std::strlen(text));
  Bytes b(2 + n);
  std::memcpy(b.data(), &n, 2);
  std::memcpy(b.data() + 2, text, n);
  return b;
}

TEST(RequestBodies, AnEightCharacterCursorNameMovesTheStatementNameTo52) {
  RequestItems items{kSrtClose, nullptr, 0, "S12", "SQLCUR12", 0};
  Bytes host = Body(items);
  // Offsets count from byte 4, behind the total, and the total leaves out its own 4 bytes: 64
  // bytes here, total 60. The cursor name takes 2 + 8 = 10 bytes from 40, rounded up to 12, so the
  // statement name starts at 52; its 2 + 3 bytes are padded to end at 60.
  const Bytes golden = {
      60, 0, 0, 0,  2, 0, 0, 0, 0, 0, 0, 0,  0, 0, 8, 0,  3, 0, 0, 0,  40, 0, 0, 0,  52, 0, 0, 0,
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
      8, 0, 'S', 'Q', 'L', 'C', 'U', 'R', '1', '2', 0, 0,
      3, 0, 'S', '1', '2', 0, 0, 0};
  EXPECT_EQ(host, golden);
  StatusBlock st;
  // Converts the body in place, so the host form has to be compared before this call. Lengths and
  // offsets turn big-endian and the names become EBCDIC, while the bytes at 4 to 11 and the
  // padding stay as they were.
  ASSERT_EQ(AmtoServer(&st, nullptr, host.data(), 0), 1);
  const Bytes network = {
      0, 0, 0, 60,  2, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 8,  0, 3, 0, 0,  0, 0, 0, 40,  0, 0, 0, 52,
      0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
      0, 8, 0xE2, 0xD8, 0xD3, 0xC3, 0xE4, 0xD9, 0xF1, 0xF2, 0, 0,
      0, 3, 0xE2, 0xF1, 0xF2, 0, 0, 0};
  EXPECT_EQ(host, network);
}

TEST(RequestBodies, CommitAndRollbackCarryOnlyTheirText) {
  struct Case {
    uint16_t type;
    const char* text;
    uint8_t option;
  };
  for (const Case& c : {Case{kSrtCommit, "COMMIT", 6}, Case{kSrtRollback, "ROLLBACK", 16}}) {
    Bytes b = Body(RequestItems{c.type, c.text, std::strlen(c.text), nullptr, nullptr, 0}, ShortText(c.text));
    const size_t n = std::strlen(c.text);
    // A text at the end gets no padding: ROLLBACK gives 44 + 2 + 8 = 54 bytes and a total of 50,
    // which is no multiple of 4. The assertion also keeps the reads below inside the body.
    ASSERT_EQ(b.size(), 44 + 2 + n);
    uint32_t total, offText;
    std::memcpy(&total, b.data(), 4);
    std::memcpy(&offText, b.data() + 28, 4);
    EXPECT_EQ(total, 40 + 2 + n);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[5], c.option);
    EXPECT_EQ(offText, 40u);
    EXPECT_EQ(b[18], n);
    EXPECT_EQ(std::memcmp(b.data() + 46, c.text, n), 0);
    // The low bytes of both name lengths, of both name offsets and of the words after the text
    // offset: an absent item leaves zeros.
    for (size_t i : {14u, 16u, 20u, 24u, 32u, 36u, 40u}) EXPECT_EQ(b[i], 0) << i;
  }
}

TEST(RequestBodies, APrepareCarriesItsMarksAndALongTextItsLongLength) {
  // The long form starts with a 4-byte host-order length. The size checked at the end shows that
  // this buffer goes into the body, not the one-character text of the items.
  Bytes text(4 + 40000, 'x');
  const uint32_t n = 40000;
  std::memcpy(text.data(), &n, 4);
  Bytes b = Body(RequestItems{kSrtPrepare, "t", 1, "S1", nullptr, 1}, text, true);
  EXPECT_EQ(b[4], 8);
  EXPECT_EQ(b[5], 1);
  EXPECT_EQ((Bytes{b[10], b[11], b[12], b[13]}), (Bytes{1, 1, 0, 1}));
  uint16_t lenText;
  uint32_t offB, offText, length;
  std::memcpy(&lenText, b.data() + 18, 2);
  std::memcpy(&offB, b.data() + 24, 4);
  std::memcpy(&offText, b.data() + 28, 4);
  // The 16-bit field cannot tell the long form's length, so it holds 0xFFFF and the real length
  // stands in front of the text, at 4 + 44.
  EXPECT_EQ(lenText, 0xFFFF);
  EXPECT_EQ(offB, 40u);  // no cursor name: the statement name comes first
  EXPECT_EQ(offText, 44u);
  std::memcpy(&length, b.data() + 4 + offText, 4);
  EXPECT_EQ(length, n);
  EXPECT_EQ(b.size(), 4 + 44 + 4 + n);
}

TEST(RequestBodies, AFetchEndsWithTheRowDescriptionOfTheResult) {
  // Raw bytes give room for two column entries; the alignment is needed because they are accessed
  // as an SQLDA.
  alignas(8) uint8_t area[ZUK_SQLDA_SIZE(2)] = {};
  auto* sqlda = reinterpret_cast<SQLDA*>(area);
  sqlda->sqln = sqlda->sqld = 2;
  sqlda->sqlvar[0].sqltype = ZUK_SQLT_INTEGER;
  sqlda->sqlvar[0].sqllen = 4;
  sqlda->sqlvar[1].sqltype = ZUK_SQLT_VARCHAR | ZUK_SQLT_NULLABLE;
  sqlda->sqlvar[1].sqllen = 30;
  Bytes b = Body(RequestItems{kSrtFetch, nullptr, 0, nullptr, "SQLCUR1", 0}, {}, false, sqlda);
  uint32_t offRow, total;
  std::memcpy(&offRow, b.data() + 32, 4);
  std::memcpy(&total, b.data(), 4);
  EXPECT_EQ(offRow, 52u);  // after the cursor name, rounded up to 4
  // A 12-byte head with the block's size and the column count, then 6 bytes a column: 12 + 2 * 6 =
  // 24. Each entry starts with type and length in host order; 0x01C1 is VARCHAR with the nullable
  // flag.
  const Bytes block = {24, 0, 0, 0, 24, 0, 0, 0, 2, 0, 2, 0, 0xF0, 0x01, 4, 0, 0, 0, 0xC1, 0x01, 30, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin() + 4 + offRow, b.end()), block);
  EXPECT_EQ(total, 52u + 24u);
}

TEST(RequestBodies, AnUnknownTypeBuildsNothing) {
  Bytes b;
  EXPECT_FALSE(BuildRequestBody(RequestItems{7, nullptr, 0, "S1", nullptr, 0}, nullptr, 0, false, nullptr, &b));
}

TEST(RequestBodies, TheControlBlockOfARequest) {
  CSF1 csf;
  // The length comes out 8 above the size passed in: 80 gives 88, while ulWord16 keeps the 80.
  FillRequestCsf(&csf, kSrtFetch, 80);
  EXPECT_EQ(std::memcmp(csf.cEyeCatcher, "CSF1", 4), 0);
  EXPECT_EQ(csf.ulLength, 88u);
  EXPECT_EQ(csf.ulRequest, kSrtFetch);
  EXPECT_EQ(csf.ulWord16, 80u);
  uint32_t image;
  std::memcpy(&image, reinterpret_cast<uint8_t*>(&csf) + 28, 4);
  EXPECT_EQ(image, 0x7FFF0000u);
  EXPECT_EQ(csf.ulWord44, 1u);
  EXPECT_EQ(csf.ulWord48, 1u);
  EXPECT_EQ(csf.ulRows, 1u);
  // Refilling the same block shows that ulWord44 is written as 0 for an execute, since the fetch
  // before left a 1 there.
  FillRequestCsf(&csf, kSrtExecute, 80);
  EXPECT_EQ(csf.ulWord44, 0u);
}

}  // namespace

}  // namespace zuk::odbc::test
