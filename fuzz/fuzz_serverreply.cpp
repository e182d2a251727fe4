// Fuzzes the driver's reading of a data-server reply: a whole message whose header the message
// API has decoded, split into its parts with every length checked, its SQLCAs decoded, then its
// body taken as a description reply (descriptor blocks into SQLDAs of exactly the size asked
// for) and as a row reply (the row block checked, the result SQLDA built).
#include "fuzz/fuzz_input.h"
#include "odbc/handler/reply_read.h"

using namespace zuk::fuzz;
using namespace zuk::odbc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exact message(size);
  if (size != 0) std::memcpy(message.p.get(), data, size);
  ReplyParts parts;
  if (ReadReplyParts(message.p.get(), size, &parts) != ReplyVerdict::kOk) return 0;
  if (parts.sqlcaCount == 0) broken("an accepted reply has an SQLCA");
  for (uint32_t i = 0; i < parts.sqlcaCount; ++i) {
    SQLCA ca;
    ReadSqlca(parts, i, &ca);
  }
  RowCountFits(parts, parts.csf.ulRows);
  if (parts.body == nullptr) return 0;
  // The body alone, in a buffer of exactly its bytes.
  Exact body(parts.bodyBytes);
  std::memcpy(body.p.get(), parts.body, parts.bodyBytes);
  StatusBlock st{};
  if (AmtoLocal(&st, nullptr, body.p.get(), parts.bodyBytes) != 1) return 0;
  for (uint32_t slot : {ZUK_AM_OFF_ROW, ZUK_AM_OFF_DESC}) {
    if (parts.bodyBytes < ZUK_AM_HEADER) break;
    uint32_t offset;
    std::memcpy(&offset, body.p.get() + slot, 4);
    const uint64_t bytes = DescriptorSqldaSize(body.p.get(), parts.bodyBytes, offset);
    if (bytes == 0) continue;
    Exact sqlda(bytes);
    const uint32_t count = CopyDescriptorBlock(body.p.get(), parts.bodyBytes, offset,
                                               reinterpret_cast<SQLDA*>(sqlda.p.get()));
    if (ZUK_SQLDA_SIZE(count) != bytes) broken("a description fills exactly its SQLDA");
  }
  if (RowBlockFits(body.p.get(), parts.bodyBytes)) readResults(body.p.get());
  return 0;
}
